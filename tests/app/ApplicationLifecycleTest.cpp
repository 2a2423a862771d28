/*
 * Checks what a start and an end of the application leave behind: its limit of open files, its log
 * level and the rows of its history database. One test runs the real program as a separate process
 * and reads its limits from /proc. The others call the launch and termination methods of
 * MacAppDelegate directly, with XDG_CACHE_HOME set beforehand because the log folder is derived
 * from it.
 */
#include "Bundle.h"
#include "Exception.h"
#include "Logging.h"
#include "MacAppDelegate.h"
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/resource.h>

namespace {

// One row of the history table, with the fields in the column order of the SELECT in ReadRows.
struct Row {
    int version;
    AbsoluteTime timestamp;
    int level;
    QString message;
};

// Returns the rows in rowid order. A statement that could not be prepared gives an empty list, so
// callers must check the size before they index.
std::vector<Row> ReadRows(const QString& path)
{
    std::vector<Row> rows;
    const SQLiteDatabase db = OpenSQLiteFixture(path, SQLITE_OPEN_READONLY);
    const SQLiteStatement statement = PrepareSQLiteFixture(db.get(),
        "SELECT version, timestamp, level, message FROM history ORDER BY rowid");
    while (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int(statement.get(), 0), sqlite3_column_double(statement.get(), 1),
            sqlite3_column_int(statement.get(), 2),
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 3)))});
    }
    return rows;
}

// The soft and hard limits of open files of a running process, from /proc.
std::pair<qulonglong, qulonglong> OpenFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (limits.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (line.startsWith("Max open files")) {
                // Skips the 14 characters of the label and folds the padding: "Max open files
                // 1024   4096   files" gives 1024 and 4096. The word "unlimited" would come out as
                // 0.
                const QList<QByteArray> fields = line.mid(14).simplified().split(' ');
                return {fields.value(0).toULongLong(), fields.value(1).toULongLong()};
            }
        }
    }
    // Reached when the process is gone or the line is missing.
    return {0, 0};
}

} // namespace

// Started with a soft limit of open files below the hard one, as desktop sessions leave it, the
// application raises it to the hard one.
TEST(ApplicationLifecycle, TheStartRaisesTheSoftLimitOfOpenFilesToTheHardOne)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 64 || limit.rlim_max == RLIM_INFINITY) {
        GTEST_SKIP() << "no hard limit to raise to";
    }
    // Stays below the hard limit in every case: a hard limit of 4096 gives 256, one of 100 gives
    // 50.
    const rlim_t lowered = std::min<rlim_t>(256, limit.rlim_max / 2);
    QTemporaryDir caches;
    ASSERT_TRUE(caches.isValid());
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    application.setProcessEnvironment(environment);
    // Runs in the child process before the program is started, so the limit of the test process
    // itself stays as it is.
    application.setChildProcessModifier([lowered] {
        rlimit inherited{};
        getrlimit(RLIMIT_NOFILE, &inherited);
        inherited.rlim_cur = lowered;
        setrlimit(RLIMIT_NOFILE, &inherited);
    });
    application.start(QStringLiteral(CORVANE_APPLICATION), {});
    ASSERT_TRUE(application.waitForStarted());

    // Launching is over once the start banner is out; the application then waits at its open panel.
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // Ends at the banner, when the program exits, or after about 60 seconds.
    while (!output.contains("===== APPLICATION STARTED") && application.state() == QProcess::Running
        && timer.elapsed() < 60000) {
        application.waitForReadyRead(1000);
        output += application.readAllStandardOutput();
    }
    // Must be read before the kill, because the /proc entry disappears with the process.
    const auto [soft, hard] = OpenFileLimits(application.processId());
    application.kill();
    application.waitForFinished();
    // Checked only after the kill, so a failure here leaves no application running.
    ASSERT_TRUE(output.contains("===== APPLICATION STARTED")) << output.constData();
    EXPECT_EQ(hard, limit.rlim_max);
    EXPECT_EQ(soft, limit.rlim_max);
}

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
    // Differs from the level expected after the launch, so the check for Info shows that the
    // launch sets it.
    LogSetLevel(kLogLevel_Debug);

    // A row of an earlier run that is older than a week.
    QDir().mkpath(folder);
    {
        const SQLiteDatabase db = OpenSQLiteFixture(database);
        ASSERT_TRUE(db);
        ExecuteSQLiteFixture(db.get(),
            "CREATE TABLE IF NOT EXISTS history (version INTEGER, timestamp REAL, level INTEGER, message TEXT)");
        // Eight days of 86400 seconds put the row one day past the week.
        const QByteArray insert = Format("INSERT INTO history VALUES (0, %f, 2, 'old run')",
            AbsoluteTimeGetCurrent() - 8 * 86400.0)
                                      .toUtf8();
        ExecuteSQLiteFixture(db.get(), insert.constData());
    }

    MacAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(LogGetLevel(), kLogLevel_Info);
    LOG_VERBOSE("below the threshold now");

    Exception("Test", "made and never thrown");

    delegate.applicationWillTerminate();

    const std::vector<Row> rows = ReadRows(database);
    // The start banner, the exception and the termination banner. The early exception, the verbose
    // line and the row of the old run must all be absent.
    ASSERT_EQ(rows.size(), 3u);
    const QString version = Bundle::mainBundle().objectForInfoDictionaryKey(
        QStringLiteral("CFBundleShortVersionString"));
    EXPECT_EQ(rows[0].message, QStringLiteral("===== APPLICATION STARTED (%1) =====").arg(version));
    EXPECT_EQ(rows[0].level, kLogLevel_Info);
    EXPECT_EQ(rows[0].version,
        Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toInt());
    // Constructing the exception is enough to log it; nothing was thrown.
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
    // Closes any history left open by an earlier test, whose rows would otherwise be read below.
    LogCloseHistoryDatabase();

    MacAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    bool read = false;
    LogReadHistory(false, 0, [&](unsigned long, AbsoluteTime, LogLevel, const QString&) { read = true; });
    // The callback runs once for each row, so the flag stays false only if there is no row to
    // deliver.
    EXPECT_FALSE(read);
    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(blocker + QStringLiteral("/") + Bundle::mainBundle().bundleIdentifier()));
}
