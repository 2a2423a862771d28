// The instance rows of an export's photos: for each photo, the rows its instance query gives,
// in the order it gives them.
//
// Run once per photo, the query scans photos_instances and, where photo_instance_blobs has no
// index, has SQLite build a temporary one over that table each time: an export then costs the
// square of the archive's size. So at the first photo one pass runs the same join over every
// instance (the same tables, join and blob columns) and maps each photo to its instance and
// blob row ids in the order of the pass; each photo's rows are then read by row id. The order
// of the query's rows is that of SQLite's plan (ties included: the temporary index orders a
// blob key's rows by their data before their row id), so the map is only trusted when SQLite
// plans the pass exactly as it plans the query; otherwise the query runs as it stands for
// each photo, and so it does for a photo whose rows cannot be read by row id, failure line and
// all.
//
// Nothing is written to the database. One thread at a time, like the connection.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class DatabaseConnection;

class ExportInstanceRows {
public:
    explicit ExportInstanceRows(DatabaseConnection& database);
    ~ExportInstanceRows();
    ExportInstanceRows(const ExportInstanceRows&) = delete;
    ExportInstanceRows& operator=(const ExportInstanceRows&) = delete;

    DatabaseConnection& database() const;

    // The rows of the photo whose PID text is given; none when the instance query fails, after
    // its failure line.
    std::optional<QList<QVariantMap>> rowsForPhoto(const QString& pidText);

    // Whether the rows come from the map, once the first photo has asked.
    bool isMapped() const;

    // The instance query itself, run for one photo.
    static std::optional<QList<QVariantMap>> queryRows(DatabaseConnection& database, const QString& pidText);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
