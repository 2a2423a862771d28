#include "ExportInstanceRows.h"

#include "DatabaseConnection.h"
#include "Format.h"
#include "UniqueHandle.h"

#include <QByteArray>
#include <QHash>

#include <sqlite3.h>

#include <vector>

namespace {

using Statement = UniqueHandle<sqlite3_stmt, FinalizeStatementCallBack>;

// The instance query of one photo, the PID text standing in a blob literal.
QString InstanceQuery(const QString& pidText)
{
    return Format(
        "           SELECT photos_instances.source_pid AS sourcePID, source_metadata AS sourceMetadata, headers, blob_data AS blobData, bid           FROM photos_instances           LEFT JOIN photo_instance_blobs ON photo_instance_blobs.user_id = photos_instances.user_id AND photo_instance_blobs.source_pid = photos_instances.source_pid           WHERE pid = X'%@'         ",
        pidText);
}

// Every instance row whose pid a blob literal can match, joined as the instance query joins
// it: the same tables, the same join and the same columns of photo_instance_blobs, so that
// SQLite walks both tables as it does for the instance query (the plans are compared before
// the pass is trusted). pid = X'..' holds for a blob of the same bytes, nothing else.
constexpr const char* kMapQuery
    = "SELECT photos_instances.rowid, photos_instances.pid, photo_instance_blobs.rowid, "
      "photo_instance_blobs.blob_data IS NULL FROM photos_instances LEFT JOIN photo_instance_blobs "
      "ON photo_instance_blobs.user_id = photos_instances.user_id AND photo_instance_blobs.source_pid = "
      "photos_instances.source_pid WHERE typeof(photos_instances.pid) = 'blob'";

// One row of the instance query by its two row ids (the second NULL for an instance without
// a blob row): the same tables, so the same columns under the same names.
constexpr const char* kRowQuery
    = "SELECT photos_instances.source_pid AS sourcePID, source_metadata AS sourceMetadata, headers, blob_data AS "
      "blobData, bid FROM photos_instances LEFT JOIN photo_instance_blobs ON photo_instance_blobs.rowid = ?2 "
      "WHERE photos_instances.rowid = ?1";

// Both tables are tables of this database with row ids that no column hides.
constexpr const char* kTablesQuery
    = "SELECT (SELECT count(*) FROM pragma_table_list WHERE lower(name) IN ('photos_instances', "
      "'photo_instance_blobs')) = 2 AND (SELECT count(*) FROM pragma_table_list WHERE lower(name) IN "
      "('photos_instances', 'photo_instance_blobs') AND schema = 'main' AND type = 'table' AND wr = 0) = 2 AND "
      "(SELECT count(*) FROM pragma_table_xinfo('photos_instances') WHERE lower(name) = 'rowid') = 0 AND "
      "(SELECT count(*) FROM pragma_table_xinfo('photo_instance_blobs') WHERE lower(name) = 'rowid') = 0";

// The statement, or null when it does not compile; no line is logged either way.
Statement Prepare(sqlite3* database, const QByteArray& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql.constData(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Statement();
    }
    return Statement(raw);
}

// The plan SQLite picks for a statement, one line per step; none when it does not compile.
std::optional<QStringList> Plan(sqlite3* database, const QByteArray& sql)
{
    const Statement statement = Prepare(database, "EXPLAIN QUERY PLAN " + sql);
    if (!statement) {
        return std::nullopt;
    }
    QStringList plan;
    int result;
    while ((result = DatabaseStepStatement(statement.get())) == SQLITE_ROW) {
        plan.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 3))));
    }
    return result == SQLITE_DONE ? std::optional(plan) : std::nullopt;
}

bool IsTrue(sqlite3* database, const char* sql)
{
    const Statement statement = Prepare(database, sql);
    return statement && DatabaseStepStatement(statement.get()) == SQLITE_ROW
        && sqlite3_column_int(statement.get(), 0) == 1;
}

// The bytes a blob literal of the text stands for; none when it is no literal (odd length,
// or anything but hexadecimal digits).
std::optional<QByteArray> LiteralBytes(const QString& text)
{
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

struct RowIds {
    sqlite3_int64 instance;
    std::optional<sqlite3_int64> blob;
};

} // namespace

struct ExportInstanceRows::Private {
    DatabaseConnection& database;
    bool asked = false;
    Statement rowStatement; // set while the map serves
    QHash<QByteArray, std::vector<RowIds>> rows;

    // The map, when the instance query's plan is that of the pass; else the query runs.
    void build()
    {
        sqlite3* handle = database.rawHandle();
        if (!IsTrue(handle, kTablesQuery)) {
            return;
        }
        const std::optional<QStringList> queryPlan = Plan(handle, InstanceQuery(QStringLiteral("00")).toUtf8());
        const std::optional<QStringList> mapPlan = Plan(handle, kMapQuery);
        if (!queryPlan || queryPlan != mapPlan) {
            return;
        }
        Statement statement = Prepare(handle, kMapQuery);
        Statement rowStatement = Prepare(handle, kRowQuery);
        if (!statement || !rowStatement) {
            return;
        }
        QHash<QByteArray, std::vector<RowIds>> map;
        int result;
        while ((result = DatabaseStepStatement(statement.get())) == SQLITE_ROW) {
            const auto* pid = static_cast<const char*>(sqlite3_column_blob(statement.get(), 1));
            const QByteArray key = pid ? QByteArray(pid, sqlite3_column_bytes(statement.get(), 1)) : QByteArray("");
            RowIds ids{sqlite3_column_int64(statement.get(), 0), std::nullopt};
            if (sqlite3_column_type(statement.get(), 2) != SQLITE_NULL) {
                ids.blob = sqlite3_column_int64(statement.get(), 2);
            }
            map[key].push_back(ids);
        }
        if (result != SQLITE_DONE) {
            return;
        }
        rows = std::move(map);
        this->rowStatement = std::move(rowStatement);
    }

    // The rows by their ids; none when any bind or read fails or finds other than one row.
    std::optional<QList<QVariantMap>> read(const std::vector<RowIds>& ids)
    {
        sqlite3_stmt* statement = rowStatement.get();
        QList<QVariantMap> result;
        for (const RowIds& id : ids) {
            // A step after a failed bind would run the bindings of the row before.
            const bool bound = sqlite3_bind_int64(statement, 1, id.instance) == SQLITE_OK
                && (id.blob ? sqlite3_bind_int64(statement, 2, *id.blob) : sqlite3_bind_null(statement, 2))
                    == SQLITE_OK;
            bool one = bound && DatabaseStepStatement(statement) == SQLITE_ROW;
            if (one) {
                QVariantMap row;
                for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                    // As raw SQL's dictionary rows have it: no value, no key.
                    QVariant value = DatabaseColumnValue(statement, column);
                    const QString name = QString::fromUtf8(sqlite3_column_name(statement, column));
                    if (value.isValid()) {
                        row.insert(name, std::move(value));
                    } else {
                        row.remove(name);
                    }
                }
                result.append(std::move(row));
                one = DatabaseStepStatement(statement) == SQLITE_DONE;
            }
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            if (!one) {
                return std::nullopt;
            }
        }
        return result;
    }
};

ExportInstanceRows::ExportInstanceRows(DatabaseConnection& database)
    : d(std::make_unique<Private>(Private{.database = database, .rowStatement = {}, .rows = {}}))
{
}

ExportInstanceRows::~ExportInstanceRows() = default;

DatabaseConnection& ExportInstanceRows::database() const
{
    return d->database;
}

std::optional<QList<QVariantMap>> ExportInstanceRows::rowsForPhoto(const QString& pidText)
{
    if (!d->asked) {
        d->asked = true;
        d->build();
    }
    const std::optional<QByteArray> pid = LiteralBytes(pidText);
    if (d->rowStatement && pid) {
        const auto found = d->rows.constFind(*pid);
        if (found == d->rows.cend()) {
            return QList<QVariantMap>();
        }
        if (std::optional<QList<QVariantMap>> rows = d->read(found.value())) {
            return rows;
        }
    }
    // The query as it stands: its rows, or its failure line.
    return queryRows(d->database, pidText);
}

bool ExportInstanceRows::isMapped() const
{
    return d->rowStatement != nullptr;
}

std::optional<QList<QVariantMap>> ExportInstanceRows::queryRows(DatabaseConnection& database, const QString& pidText)
{
    return database.executeRawSQLStatement(InstanceQuery(pidText));
}
