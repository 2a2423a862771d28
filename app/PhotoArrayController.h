// The photo list behind the main window's table: holds the photos, arranges them by the
// table's sort column and answers which photos a selection covers, in the arranged order.
#pragma once

#include <QList>
#include <QSortFilterProxyModel>

#include <memory>

class CorvanePhoto;
class QItemSelectionModel;

class PhotoArrayController : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // The columns the table shows.
    enum Column {
        kColumn_Date, // capture date and time, local time
        kColumn_Year,
        kColumn_SourceName,
        kColumn_SourceType,
        kColumn_DeviceName,
        kColumn_DeviceType,
        kColumn_Count
    };

    explicit PhotoArrayController(QObject* parent = nullptr);
    ~PhotoArrayController() override;

    // The photos in the order they were given; replacing them rearranges the table.
    void setContent(const QList<std::shared_ptr<CorvanePhoto>>& photos);
    const QList<std::shared_ptr<CorvanePhoto>>& content() const;

    // The photo shown in an arranged row.
    std::shared_ptr<CorvanePhoto> arrangedObjectAtRow(int row) const;
    // The photos of the selected rows, in the arranged order.
    QList<std::shared_ptr<CorvanePhoto>> selectedObjects(const QItemSelectionModel& selection) const;
};
