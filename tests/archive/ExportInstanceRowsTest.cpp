/*
 * Checks that looking up photos' instance rows through one shared ExportInstanceRows gives the
 * same rows, order and log lines as running the plain instance query for each photo. Each test
 * writes a fresh SQLite file into a temporary folder, opens it through DatabaseConnection and asks
 * for photos by the hex text of their pid. The static queryRows serves as the reference, so most
 * expectations follow whatever SQLite does with a given schema. The first lookup matters: the
 * tests that inspect the row statement or count instructions make one beforehand, so that the map
 * is already in place.
 */
#include "ExportInstanceRows.h"

#include "DatabaseConnection.h"
#include "HexString.h"
#include "LogCapture.h"
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// Rows stored out of their row ids' order, instances sharing one blob key, blob keys matched
// twice, instances without a blob row, and keys of every kind SQLite may or may not join on.
constexpr const char* kRows = R"sql(
    INSERT INTO photos_instances (rowid, pid, source_pid, user_id, source_metadata, headers, bid) VALUES
        (10, X'01', 'a', 1, X'0a', X'1a', X'b1'),
        (3, X'02', 'b', 1, X'0b', NULL, X'b2'),
        (7, X'01', 'c', 2, NULL, X'1c', X'b1'),
        (5, X'01', 'a', 2, X'0d', X'1d', NULL),
        (12, X'01', 'a', 1, X'0e', X'1e', 'text bid'),
        (20, '01', 'a', 1, X'0f', NULL, NULL),
        (21, X'', 'a', 1, X'10', NULL, NULL),
        (22, NULL, 'a', 1, X'11', NULL, NULL),
        (23, X'03', 'a', NULL, X'12', NULL, NULL),
        (24, X'03', 7, 1, X'13', NULL, NULL),
        (25, X'03', 'b', 1.0, X'14', NULL, NULL),
        (26, X'03', '7', '1', X'15', NULL, NULL),
        (2, X'0102', 'b', 1, X'16', NULL, NULL);
    INSERT INTO photo_instance_blobs (rowid, user_id, source_pid, blob_data) VALUES
        (9, 1, 'a', X'aa'),
        (2, 1, 'a', X'bb'),
        (4, 2, 'a', X'cc'),
        (6, 1, 'b', NULL),
        (8, 1, '7', X'dd'),
        (11, 1, 7, X'ee'),
        (13, NULL, 'a', X'ff'),
        (14, 1, 'b', X''),
        (1, 2, 'a', X'cc');
)sql";

// The declared types decide what can join. INTEGER affinity turns the user ids 1.0 and '1' of the
// rows above into the integer 1, while BLOB columns convert nothing, so the source pids 7 and '7'
// stay different keys and the text '01' is not the blob X'01'.
constexpr const char* kTables = R"sql(
    CREATE TABLE photos_instances (pid BLOB, source_pid BLOB, user_id INTEGER, source_metadata BLOB, headers BLOB,
        bid BLOB, source_uuid BLOB);
    CREATE TABLE photo_instance_blobs (user_id INTEGER, source_pid BLOB, blob_data BLOB);
)sql";

QString WriteDatabase(const QString& path, const QString& sql)
{
    const SQLiteDatabase database = OpenSQLiteFixture(path);
    ExecuteSQLiteFixture(database.get(), sql.toUtf8().constData());
    return path;
}

// A file that cannot be opened reads as empty bytes.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each photo gets exactly the rows, in the order, and the lines of its instance query.
TEST(ExportInstanceRows, RowsAndOrderAreThoseOfTheInstanceQuery)
{
    // mapped is what isMapped() must answer once the lookups are done. Rows and lines must equal
    // the query's whether it is true or false.
    struct Case {
        const char* what;
        QString schema;
        bool mapped;
    };
    const QString tables = QString::fromLatin1(kTables);
    // Several schemas change what a name means in SQLite: a declared column called rowid hides the
    // built-in row id, a WITHOUT ROWID table has none, and a pid column in both tables makes an
    // unqualified pid in a join an error. The indexes are there because they can change the order
    // in which a query without a full ordering returns its rows.
    const Case cases[] = {
        {"no index", tables, true},
        {"an index on the instances' pid", tables + "CREATE INDEX by_pid ON photos_instances (pid, bid);", false},
        {"an index on the blobs' key",
            tables + "CREATE INDEX by_key ON photo_instance_blobs (user_id, source_pid, blob_data DESC);", true},
        {"a column named rowid",
            "CREATE TABLE photos_instances (pid BLOB, source_pid BLOB, user_id INTEGER, source_metadata BLOB, "
            "headers BLOB, bid BLOB, source_uuid BLOB);"
            "CREATE TABLE photo_instance_blobs (user_id INTEGER, source_pid BLOB, blob_data BLOB, rowid INTEGER);",
            false},
        {"a blob table without row ids",
            "CREATE TABLE photos_instances (pid BLOB, source_pid BLOB, user_id INTEGER, source_metadata BLOB, "
            "headers BLOB, bid BLOB, source_uuid BLOB);"
            "CREATE TABLE photo_instance_blobs (id INTEGER PRIMARY KEY, user_id INTEGER, source_pid BLOB, "
            "blob_data BLOB) WITHOUT ROWID;",
            false},
        {"no blob table",
            "CREATE TABLE photos_instances (pid BLOB, source_pid BLOB, user_id INTEGER, "
            "source_metadata BLOB, headers BLOB, bid BLOB, source_uuid BLOB);",
            false},
        {"an ambiguous pid", tables + "ALTER TABLE photo_instance_blobs ADD COLUMN pid BLOB;", false},
    };
    // Besides pids with rows, this asks for one that no instance has (04), an empty text, an odd
    // number of digits, text that is not hex, and upper-case hex.
    const QStringList pidTexts = {HexStringFromData(QByteArray("\x01", 1)), HexStringFromData(QByteArray("\x02", 1)),
        HexStringFromData(QByteArray("\x03", 1)), HexStringFromData(QByteArray("\x01\x02", 2)),
        HexStringFromData(QByteArray("\x04", 1)), QStringLiteral(""), QStringLiteral("0"), QStringLiteral("zz"),
        QStringLiteral("0A")};
    const LogThreshold threshold(kLogLevel_Debug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QString sql = c.schema;
        if (c.schema.contains(QLatin1String("WITHOUT ROWID"))) {
            // Only the blob insert begins its column list with "(rowid, user_id"; the instance
            // insert has "(rowid, pid" and keeps its row ids.
            sql += QString::fromLatin1(kRows).replace(QLatin1String("(rowid, user_id"), QLatin1String("(id, user_id"));
        } else if (c.schema.contains(QLatin1String("photo_instance_blobs"))) {
            sql += QString::fromLatin1(kRows);
        } else {
            // Section 0 is the text before the blob insert, so only the instances are inserted
            // where there is no table for blobs.
            sql += QString::fromLatin1(kRows).section(QLatin1String("INSERT INTO photo_instance_blobs"), 0, 0);
        }
        const QString path = WriteDatabase(folder.filePath(QStringLiteral("Archive.sqlite")), sql);
        const std::shared_ptr<DatabaseConnection> database = DatabaseConnection::initWithDatabaseAtPath(path, false);
        ASSERT_TRUE(database);
        ExportInstanceRows instances(*database);
        QList<std::optional<QList<QVariantMap>>> answers;
        QList<QStringList> lines;
        // All lookups go through the same object before any reference query runs. Each has a
        // capture of its own, so its lines can be compared photo by photo.
        for (const QString& pidText : pidTexts) {
            LogCapture capture(kLogLevel_Verbose);
            answers.append(instances.rowsForPhoto(pidText));
            lines.append(capture.messages());
        }
        EXPECT_EQ(instances.isMapped(), c.mapped);
        for (qsizetype i = 0; i < pidTexts.size(); ++i) {
            SCOPED_TRACE(pidTexts[i].toStdString());
            LogCapture capture(kLogLevel_Verbose);
            EXPECT_EQ(answers[i], ExportInstanceRows::queryRows(*database, pidTexts[i]));
            EXPECT_EQ(lines[i], capture.messages());
        }
        // The order written out below holds for the schema without indexes, so the other cases are
        // compared with the query alone.
        if (c.schema == tables) {
            // The fixture holds what it is meant to: photo 01's seven rows, by instance row id and
            // then in the order of the index SQLite makes over the blobs (its data, then row id).
            ASSERT_TRUE(answers[0]);
            QStringList blobs;
            for (const QVariantMap& row : *answers[0]) {
                blobs.append(QString::fromLatin1(row.value(QStringLiteral("sourceMetadata")).toByteArray().toHex() + ":"
                    + row.value(QStringLiteral("blobData")).toByteArray().toHex()));
            }
            // Instance 5 (user 2, 'a') matches blob rows 1 and 4, both cc. Instance 7 has neither
            // metadata nor a blob but still yields a row, shown as ":". Instances 10 and 12 (user
            // 1, 'a') each match blob rows 9 and 2, and aa comes first although its row id is the
            // higher one. The blob with a NULL user id joins nothing.
            EXPECT_EQ(blobs, QStringList({"0d:cc", "0d:cc", ":", "0a:aa", "0a:bb", "0e:aa", "0e:bb"}));
        }
    }
}

// The row statement by its text, among the connection's prepared statements.
sqlite3_stmt* RowStatement(sqlite3* database)
{
    for (sqlite3_stmt* statement = sqlite3_next_stmt(database, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(database, statement)) {
        // sqlite3_sql gives the text as prepared, with ?2 still a placeholder. The search
        // therefore depends on the statement's exact wording and finds nothing before a lookup has
        // prepared it.
        if (QByteArray(sqlite3_sql(statement)).contains("photo_instance_blobs.rowid = ?2")) {
            return statement;
        }
    }
    return nullptr;
}

// A bind that fails (here because the row statement was left finished but not reset, so that
// stepping it again runs its old bindings) fails that lookup as a failed step does: the photo
// gets its instance query's rows and lines, and the map still serves the photos after it.
TEST(ExportInstanceRows, AFailedBindFallsBackToTheInstanceQuery)
{
    QTemporaryDir folder;
    const QString path = WriteDatabase(folder.filePath(QStringLiteral("Archive.sqlite")),
        QString::fromLatin1(kTables) + QString::fromLatin1(kRows));
    const std::shared_ptr<DatabaseConnection> database = DatabaseConnection::initWithDatabaseAtPath(path, false);
    ASSERT_TRUE(database);
    ExportInstanceRows instances(*database);
    // This lookup builds the map and prepares the row statement that is searched for next.
    ASSERT_TRUE(instances.rowsForPhoto(QStringLiteral("02")));
    ASSERT_TRUE(instances.isMapped());
    sqlite3_stmt* const statement = RowStatement(database->rawHandle());
    ASSERT_NE(statement, nullptr);
    // Instance row 3 belongs to photo 02, not to the photo asked for below.
    ASSERT_EQ(sqlite3_bind_int64(statement, 1, 3), SQLITE_OK);
    // No row id equals NULL, so the old bindings name instance row 3 without any blob.
    ASSERT_EQ(sqlite3_bind_null(statement, 2), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    // Proves the setup: SQLite refuses to bind to a statement that was stepped and not reset, and
    // parameter 1 keeps its old value.
    ASSERT_EQ(sqlite3_bind_int64(statement, 1, 3), SQLITE_MISUSE);

    const LogThreshold threshold(kLogLevel_Debug);
    // Photo 01 meets the failed bind first; 03 and 02 then show that later lookups are right too.
    for (const QString& pidText : {QStringLiteral("01"), QStringLiteral("03"), QStringLiteral("02")}) {
        SCOPED_TRACE(pidText.toStdString());
        // Declared outside the block so that they outlive the lookup's capture, which ends before
        // the query's own begins.
        std::optional<QList<QVariantMap>> rows;
        QStringList lines;
        {
            LogCapture capture(kLogLevel_Verbose);
            rows = instances.rowsForPhoto(pidText);
            lines = capture.messages();
        }
        LogCapture capture(kLogLevel_Verbose);
        EXPECT_EQ(rows, ExportInstanceRows::queryRows(*database, pidText));
        EXPECT_EQ(lines, capture.messages());
    }
    // One failed lookup must not make the object give up its map.
    EXPECT_TRUE(instances.isMapped());
}

// After the first photo, a photo's rows cost the same number of SQLite instructions in an
// archive ten times the size.
TEST(ExportInstanceRows, PerPhotoCostDoesNotGrowWithTheArchive)
{
    const auto instructionsPerPhoto = [](int photos) -> long long {
        QTemporaryDir folder;
        QString sql = QString::fromLatin1(kTables) + QStringLiteral("BEGIN;");
        for (int n = 0; n < photos; ++n) {
            for (int k = 0; k < 2; ++k) {
                // Each photo gets two instances with one blob each, hence two rows. Photo 9 has
                // pid 00000009 and the source pids 0000000900 and 0000000901, so no key is shared
                // between photos.
                sql += QStringLiteral("INSERT INTO photos_instances (pid, source_pid, user_id, source_metadata) "
                                      "VALUES (X'%1', X'%1%2', 1, X'00');"
                                      "INSERT INTO photo_instance_blobs (user_id, source_pid, blob_data) "
                                      "VALUES (1, X'%1%2', X'01');")
                           .arg(n, 8, 16, QLatin1Char('0'))
                           .arg(k, 2, 16, QLatin1Char('0'));
            }
        }
        sql += QStringLiteral("COMMIT;");
        const QString path = WriteDatabase(folder.filePath(QStringLiteral("Archive.sqlite")), sql);
        const std::shared_ptr<DatabaseConnection> database = DatabaseConnection::initWithDatabaseAtPath(path, false);
        EXPECT_TRUE(database);
        ExportInstanceRows instances(*database);
        const auto pidText = [](int n) { return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')); };
        // Made before counting starts, because the first lookup may read the whole archive to
        // build the map.
        EXPECT_EQ(instances.rowsForPhoto(pidText(0))->size(), 2);
        long long instructions = 0;
        // With an interval of 1, SQLite calls the handler about once per virtual machine
        // instruction.
        sqlite3_progress_handler(
            database->rawHandle(), 1,
            [](void* count) {
            ++*static_cast<long long*>(count);
            // Any value other than 0 would interrupt the running statement.
            return 0;
            },
            &instructions);
        constexpr int kAsked = 10;
        for (int i = 1; i <= kAsked; ++i) {
            // Spreads the ten photos over the archive without asking for photo 0 again: 4, 9, 13
            // up to 45 of 50, and 45, 90 up to 454 of 500.
            EXPECT_EQ(instances.rowsForPhoto(pidText(i * photos / (kAsked + 1)))->size(), 2);
        }
        // Removed before the connection closes, since the handler writes to a local variable that
        // is gone by then.
        sqlite3_progress_handler(database->rawHandle(), 0, nullptr, nullptr);
        return instructions / kAsked;
    };
    const long long small = instructionsPerPhoto(50);
    const long long large = instructionsPerPhoto(500);
    // A count of zero would mean that the handler never ran, and the comparison below would prove
    // nothing.
    EXPECT_GT(small, 0);
    // Leaves a quarter for small differences, such as deeper tables: 400 instructions would allow
    // 500, far from tenfold growth.
    EXPECT_LE(large, small + small / 4) << "50 photos: " << small << ", 500 photos: " << large;
}

// The export only reads the archive's database: the file keeps its bytes and nothing is
// left beside it.
TEST(ExportInstanceRows, TheDatabaseFileIsNeverWritten)
{
    QTemporaryDir folder;
    const QString path = WriteDatabase(folder.filePath(QStringLiteral("Archive.sqlite")),
        QString::fromLatin1(kTables) + QString::fromLatin1(kRows));
    const QByteArray before = ReadAll(path);
    // Hidden files are listed as well, so a journal or any other side file would show up.
    const QStringList files = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    {
        // The block closes the connection before the last checks. The folder is compared both
        // while the database is open and after closing, as SQLite can create or remove side files
        // at either time.
        const std::shared_ptr<DatabaseConnection> database = DatabaseConnection::initWithDatabaseAtPath(path, false);
        ASSERT_TRUE(database);
        ExportInstanceRows instances(*database);
        EXPECT_TRUE(instances.rowsForPhoto(QStringLiteral("01")));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), files);
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), files);
}

} // namespace
