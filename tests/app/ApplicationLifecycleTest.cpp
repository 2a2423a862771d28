#include "Bundle.h"
#include "Exception.h"
#include "Logging.h"
#include "MacAppDelegate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

struct Row {
    int version;
    AbsoluteTime timestamp;
    int level;
    QString message;
};

std::vector<Row> ReadRows(const QString& path)
{
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT version, timestamp, level, message FROM history ORDER BY rowid", -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int(statement, 0), sqlite3_column_double(statement, 1),
                sqlite3_column_int(statement, 2),
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)))});
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

// Launch and termination around one run, with the caches folder in a temporary place.
TEST(ApplicationLifecycle, LaunchLogsBannerExceptionsAndTerminationPurges)
{
    QTemporaryDir caches;
    ASSERT_TRUE(caches.isValid());
    qputenv("XDG_CACHE_HOME", caches.path().toUtf8());
    const QString folder = caches.filePath(Bundle::mainBundle().bundleIdentifier());
    const QString database = folder + QStringLiteral("/Log.db");
    EXPECT_EQ(MacAppDelegate::logFolderPath(), folder);

    // Before launch nothing is stored and exceptions are not logged.
    Exception("Early", "made before launch");
    LogSetLevel(kLogLevel_Debug);

    // A row of an earlier run that is older than a week.
    QDir().mkpath(folder);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS history (version INTEGER, timestamp REAL, level INTEGER, message TEXT)", nullptr, nullptr, nullptr);
        const QByteArray insert = Format("INSERT INTO history VALUES (0, %f, 2, 'old run')", AbsoluteTimeGetCurrent() - 8 * 86400.0).toUtf8();
        ASSERT_EQ(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    MacAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(LogGetLevel(), kLogLevel_Info);
    LOG_VERBOSE("below the threshold now");

    Exception("Test", "made and never thrown");

    delegate.applicationWillTerminate();

    const std::vector<Row> rows = ReadRows(database);
    ASSERT_EQ(rows.size(), 3u);
    const QString version = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"));
    EXPECT_EQ(rows[0].message, QStringLiteral("===== APPLICATION STARTED (%1) =====").arg(version));
    EXPECT_EQ(rows[0].level, kLogLevel_Info);
    EXPECT_EQ(rows[0].version, Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toInt());
    EXPECT_EQ(rows[1].level, kLogLevel_Exception);
    EXPECT_TRUE(rows[1].message.startsWith(QStringLiteral("made and never thrown\n"))) << rows[1].message.toStdString();
    EXPECT_EQ(rows[2].message, QStringLiteral("===== APPLICATION TERMINATED (%1) =====").arg(version));
    LogCloseHistoryDatabase();
}

TEST(ApplicationLifecycle, UnwritableCachesFolderStoresNothingAndRunsOn)
{
    QTemporaryDir caches;
    const QString blocker = caches.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_CACHE_HOME", blocker.toUtf8()); // a file where the folder should be
    LogCloseHistoryDatabase();

    MacAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    bool read = false;
    LogReadHistory(false, 0, [&](unsigned long, AbsoluteTime, LogLevel, const QString&) { read = true; });
    EXPECT_FALSE(read);
    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(blocker + QStringLiteral("/") + Bundle::mainBundle().bundleIdentifier()));
}
