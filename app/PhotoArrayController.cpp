/*
 * Presents a list of photos as a sortable table. A private source model turns each photo into one
 * row, and the proxy above it rearranges those rows while the stored list keeps its given order.
 * Cells answer two roles, one with text to show and one with a value to compare, so dates and
 * years are ordered as numbers. Arranged row numbers are mapped back to the source before the list
 * is read.
 */
#include "PhotoArrayController.h"

#include "CorvanePhoto.h"
#include "DateExtensions.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>

#include <limits>

namespace {

constexpr int kSortRole = Qt::UserRole;

// By column, in the order of PhotoArrayController::Column.
const char* const kColumnTitles[PhotoArrayController::kColumn_Count] = {"Date", "Year", "Source", "Source Type",
    "Device", "Device Type"};

// A missing number sorts below every real one, so that undated photos end up last when
// the newest come first.
QVariant SortableNumber(const QVariant& value)
{
    return value.isValid() && !value.isNull() ? QVariant(value.toDouble())
                                              : QVariant(-std::numeric_limits<double>::infinity());
}

QString DateText(const QVariant& timestamp)
{
    // Without this check a missing timestamp would convert to 0 and show as a real date.
    if (!timestamp.isValid() || timestamp.isNull()) {
        return QString();
    }
    return DateStringWithCachedFormat(timestamp.toDouble(), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("en_US"));
}

// The photos as given, one row each.
class PhotoTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setContent(const QList<std::shared_ptr<CorvanePhoto>>& photos)
    {
        // The reset makes the proxy drop its row mapping and sort again; without it, mapped rows
        // could point past the end of a shorter new list.
        beginResetModel();
        m_photos = photos;
        endResetModel();
    }
    const QList<std::shared_ptr<CorvanePhoto>>& content() const { return m_photos; }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_photos.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : PhotoArrayController::kColumn_Count;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_photos.size() || (role != Qt::DisplayRole && role != kSortRole)) {
            return QVariant();
        }
        const CorvanePhoto& photo = *m_photos[index.row()];
        const bool display = role == Qt::DisplayRole;
        switch (index.column()) {
        case PhotoArrayController::kColumn_Date:
            return display ? QVariant(DateText(photo.timestamp())) : SortableNumber(photo.timestamp());
        case PhotoArrayController::kColumn_Year:
            return display ? QVariant(photo.year().toString()) : SortableNumber(photo.year());
        // The text columns give both roles the same value, so they sort by what they show.
        case PhotoArrayController::kColumn_SourceName:
            return photo.sourceName();
        case PhotoArrayController::kColumn_SourceType:
            return photo.sourceType();
        case PhotoArrayController::kColumn_DeviceName:
            return photo.deviceName();
        case PhotoArrayController::kColumn_DeviceType:
            return photo.deviceType();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        if (section < 0 || section >= PhotoArrayController::kColumn_Count) {
            return QVariant();
        }
        return QString::fromLatin1(kColumnTitles[section]);
    }

private:
    QList<std::shared_ptr<CorvanePhoto>> m_photos;
};

} // namespace

PhotoArrayController::PhotoArrayController(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The static casts below rely on this source model staying in place; the controller owns it as
    // its parent.
    setSourceModel(new PhotoTableModel(this));
    setSortRole(kSortRole);
}

PhotoArrayController::~PhotoArrayController() = default;

void PhotoArrayController::setContent(const QList<std::shared_ptr<CorvanePhoto>>& photos)
{
    static_cast<PhotoTableModel*>(sourceModel())->setContent(photos);
}

const QList<std::shared_ptr<CorvanePhoto>>& PhotoArrayController::content() const
{
    return static_cast<const PhotoTableModel*>(sourceModel())->content();
}

std::shared_ptr<CorvanePhoto> PhotoArrayController::arrangedObjectAtRow(int row) const
{
    // Sorting may put source row 2 at arranged row 0, and row 0 then yields content().at(2). An
    // out-of-range row gives an invalid index and so nullptr.
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? content().at(source.row()) : nullptr;
}

QList<std::shared_ptr<CorvanePhoto>> PhotoArrayController::selectedObjects(const QItemSelectionModel& selection) const
{
    QList<std::shared_ptr<CorvanePhoto>> photos;
    const int rows = rowCount();
    // Walking the arranged rows, not the selection's ranges, gives the arranged order whatever
    // order the rows were selected in. A row counts only when all its columns are selected, and
    // the selection must be on this model for the row numbers to match.
    for (int row = 0; row < rows; ++row) {
        if (selection.isRowSelected(row, QModelIndex())) {
            photos.append(arrangedObjectAtRow(row));
        }
    }
    return photos;
}
