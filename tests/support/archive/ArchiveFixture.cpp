#include "ArchiveFixture.h"

#include "SQLiteFixture.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace {

using Database = SQLiteDatabase;
using Statement = SQLiteStatement;

// Column types as a service export might declare them; values are stored by their own kind
// regardless, which is what the readers must cope with.
constexpr const char* kSchema = R"sql(
    CREATE TABLE users (user_id INTEGER PRIMARY KEY, email TEXT, first_name TEXT, last_name TEXT, timezone TEXT);
    CREATE TABLE photos (pid BLOB, timestamp INTEGER, year INTEGER, backing BLOB, visibility INTEGER,
        latitude REAL, longitude REAL, orientation INTEGER, color_profile_id INTEGER);
    CREATE TABLE photos_instances (pid BLOB, source_pid BLOB, user_id INTEGER, source_metadata BLOB, headers BLOB,
        bid BLOB, source_uuid BLOB);
    CREATE TABLE photo_instance_blobs (user_id INTEGER, source_pid BLOB, blob_data BLOB);
    CREATE TABLE sources (source_uuid BLOB, source_type INTEGER, device_type INTEGER, source_name TEXT,
        device_name TEXT);
    CREATE TABLE sources__source_type (enum_id INTEGER PRIMARY KEY, enum_value TEXT);
    CREATE TABLE sources__device_type (enum_id INTEGER PRIMARY KEY, enum_value TEXT);
)sql";

int Bind(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return sqlite3_bind_null(statement, index);
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
            SQLITE_TRANSIENT);
    }
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(statement, index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, index, value.toDouble());
    default:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    }
}

bool Insert(sqlite3* database, const char* sql, const QVariantList& values)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK) {
        return false;
    }
    Statement statement(raw);
    for (int i = 0; i < values.size(); ++i) {
        if (Bind(statement.get(), i + 1, values[i]) != SQLITE_OK) {
            return false;
        }
    }
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}

QVariant PrimaryIdentifier(const QVariant& backing)
{
    if (backing.typeId() != QMetaType::QByteArray) {
        return backing;
    }
    return backing.toByteArray().left(16);
}

bool WriteDatabase(const QString& path, const ArchiveFixture& archive)
{
    QFile::remove(path);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK || sqlite3_exec(database.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(database.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = true;
    for (const ArchiveFixtureOwner& owner : archive.owners) {
        ok = ok
            && Insert(database.get(), "INSERT INTO users (email, first_name, last_name, timezone) VALUES (?, ?, ?, ?)",
                {owner.email, owner.firstName, owner.lastName, owner.timezone});
    }
    for (const ArchiveFixtureSource& source : archive.sources) {
        ok = ok
            && Insert(database.get(),
                "INSERT INTO sources (source_uuid, source_type, device_type, source_name, device_name) "
                "VALUES (?, ?, ?, ?, ?)",
                {source.uuid, source.sourceType, source.deviceType, source.sourceName, source.deviceName});
    }
    for (auto type = archive.sourceTypes.begin(); type != archive.sourceTypes.end(); ++type) {
        ok = ok
            && Insert(database.get(), "INSERT INTO sources__source_type (enum_id, enum_value) VALUES (?, ?)",
                {type.key(), type.value()});
    }
    for (auto type = archive.deviceTypes.begin(); type != archive.deviceTypes.end(); ++type) {
        ok = ok
            && Insert(database.get(), "INSERT INTO sources__device_type (enum_id, enum_value) VALUES (?, ?)",
                {type.key(), type.value()});
    }
    const QVariant firstSource = archive.sources.isEmpty() ? QVariant() : archive.sources.first().uuid;
    for (const ArchiveFixturePhoto& photo : archive.photos) {
        ok = ok
            && Insert(database.get(),
                "INSERT INTO photos (pid, timestamp, year, backing, visibility, latitude, longitude, orientation, "
                "color_profile_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {photo.pid, photo.timestamp, photo.year, photo.backing, photo.visibility, photo.latitude,
                    photo.longitude, photo.orientation, photo.colorProfileId});
        for (int index = 0; index < photo.instances.size(); ++index) {
            const ArchiveFixtureInstance& instance = photo.instances[index];
            const QVariant sourcePid = instance.sourcePid.value_or(photo.pid.typeId() == QMetaType::QByteArray
                    ? QVariant(photo.pid.toByteArray() + QByteArray::number(index))
                    : QVariant());
            ok = ok
                && Insert(database.get(),
                    "INSERT INTO photos_instances (pid, source_pid, user_id, source_metadata, headers, bid, "
                    "source_uuid) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {photo.pid, sourcePid, instance.userId, instance.sourceMetadata, instance.headers,
                        instance.bid.value_or(PrimaryIdentifier(photo.backing)),
                        instance.sourceUuid.value_or(firstSource)});
            if (instance.blobData) {
                ok = ok
                    && Insert(database.get(),
                        "INSERT INTO photo_instance_blobs (user_id, source_pid, blob_data) VALUES (?, ?, ?)",
                        {instance.userId, sourcePid, *instance.blobData});
            }
        }
    }
    return ok && sqlite3_exec(database.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

QByteArray ArchiveFixtureEntryName(const QByteArray& backing)
{
    const QByteArray hex = backing.toHex();
    return hex.left(2) + '/' + hex + ".jp2";
}

QString WriteArchive(const QString& folder, const ArchiveFixture& archive)
{
    const QString databasePath = QDir(folder).filePath(archive.databaseName);
    if (!WriteDatabase(databasePath, archive)) {
        return QString();
    }
    // ZIP files in the order they are first named, photo entries before the extra ones.
    QList<ArchiveFixtureZip> zips;
    const auto zipNamed = [&zips](const QString& fileName) -> QList<ZipFixtureEntry>& {
        for (ArchiveFixtureZip& zip : zips) {
            if (zip.fileName == fileName) {
                return zip.entries;
            }
        }
        zips.append({fileName, {}});
        return zips.last().entries;
    };
    for (const ArchiveFixturePhoto& photo : archive.photos) {
        if (photo.jp2) {
            zipNamed(photo.zipFile)
                .append({.name = ArchiveFixtureEntryName(photo.backing.toByteArray()),
                    .data = *photo.jp2,
                    .deflate = false});
        }
    }
    for (const ArchiveFixtureZip& extra : archive.zips) {
        zipNamed(extra.fileName).append(extra.entries);
    }
    for (const ArchiveFixtureZip& zip : zips) {
        if (!WriteZipFile(QDir(folder).filePath(zip.fileName), zip.entries)) {
            return QString();
        }
    }
    return databasePath;
}

bool ExecuteArchiveSQL(const QString& databasePath, const QString& sql)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &raw, SQLITE_OPEN_READWRITE,
        nullptr);
    Database database(raw);
    return opened == SQLITE_OK
        && sqlite3_exec(database.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}
