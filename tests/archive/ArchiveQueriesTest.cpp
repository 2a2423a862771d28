// The archive's queries are logged verbatim when they fail, so their texts are part of what
// the program shows: each is pinned here, white space and all, through the line that the
// connection logs when the database lacks a table or a column that the query reads.
#include "CorvaneArchive.h"
#include "CorvaneArchiveExport.h"
#include "CorvanePhoto.h"
#include "ExportInstanceRows.h"

#include "ArchiveFixture.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

namespace {

// The photo list, which must find the one photo of the fixture.
QList<std::shared_ptr<CorvanePhoto>> OnePhoto(CorvaneArchive& archive)
{
    QList<std::shared_ptr<CorvanePhoto>> photos = archive.fetchAllPhotos();
    EXPECT_EQ(photos.size(), 1);
    return photos;
}

// The export's reading of the one photo's row and instance rows.
void FetchRows(CorvaneArchive& archive)
{
    ExportInstanceRows instances(archive.connection());
    for (const std::shared_ptr<CorvanePhoto>& photo : OnePhoto(archive)) {
        PhotoExport work(photo);
        ExportFetchRows(instances, work);
    }
}

TEST(ArchiveQueries, EachFailingQueryIsLoggedWithItsExactText)
{
    struct Case {
        const char* query;
        const char* damage; // run on the written archive
        std::function<void(CorvaneArchive&)> run;
        QString text; // as logged: the query with its placeholder filled
        QString reason;
    };
    const Case cases[] = {
        {"owner", "DROP TABLE users", [](CorvaneArchive& archive) { EXPECT_FALSE(archive.fetchUser()); },
            QStringLiteral(
                "     SELECT CAST(email AS VARCHAR) AS email, CAST(first_name AS VARCHAR) AS firstName,"
                " CAST(last_name AS VARCHAR) AS lastName, CAST(timezone AS VARCHAR) AS timezone FROM users   "),
            QStringLiteral("no such table: users")},
        {"photo list", "DROP TABLE sources__device_type",
            [](CorvaneArchive& archive) { EXPECT_TRUE(archive.fetchAllPhotos().isEmpty()); },
            QStringLiteral(
                "     SELECT photos.pid, timestamp - 978307200.000000 AS timestamp, year,"
                " sources__source_type.enum_value AS sourceType, CAST(source_name AS VARCHAR) AS sourceName,"
                " sources__device_type.enum_value AS deviceType, CAST(device_name AS VARCHAR) AS deviceName, backing"
                "     FROM photos"
                "     JOIN photos_instances ON photos_instances.bid = SUBSTR(photos.backing, 1, 16)"
                "     JOIN sources ON sources.source_uuid = photos_instances.source_uuid"
                "     LEFT JOIN sources__source_type ON sources__source_type.enum_id = sources.source_type"
                "     LEFT JOIN sources__device_type ON sources__device_type.enum_id = sources.device_type"
                "     WHERE visibility >= 0   "),
            QStringLiteral("no such table: sources__device_type")},
        {"photo row", "ALTER TABLE photos DROP COLUMN latitude", FetchRows,
            QStringLiteral(
                "         SELECT timestamp, latitude, longitude, orientation, color_profile_id AS colorProfileID"
                "         FROM photos"
                "         WHERE pid = X'5030'       "),
            QStringLiteral("no such column: latitude")},
        {"instances", "DROP TABLE photo_instance_blobs", FetchRows,
            QStringLiteral(
                "           SELECT photos_instances.source_pid AS sourcePID, source_metadata AS sourceMetadata, headers,"
                " blob_data AS blobData, bid"
                "           FROM photos_instances"
                "           LEFT JOIN photo_instance_blobs ON photo_instance_blobs.user_id = photos_instances.user_id"
                " AND photo_instance_blobs.source_pid = photos_instances.source_pid"
                "           WHERE pid = X'5030'         "),
            QStringLiteral("no such table: photo_instance_blobs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ArchiveFixture fixture;
        ArchiveFixturePhoto photo;
        photo.pid = QByteArray("P0"); // 5030 in hexadecimal
        photo.backing = QByteArray("a-backing-identity");
        photo.jp2 = QByteArray("jp2 bytes");
        fixture.photos = {photo};
        const QString path = WriteArchive(folder.path(), fixture);
        ASSERT_FALSE(path.isNull());
        ASSERT_TRUE(ExecuteArchiveSQL(path, QString::fromUtf8(c.damage)));
        const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
        ASSERT_TRUE(archive);

        LogCapture log(kLogLevel_Error);
        c.run(*archive);
        const QStringList failures
            = log.messages(kLogLevel_Error).filter(QStringLiteral("Failed preparing raw SQL statement"));
        EXPECT_EQ(failures,
            QStringList{QStringLiteral("Failed preparing raw SQL statement \"%1\": %2 (1)").arg(c.text, c.reason)});
    }
}

} // namespace
