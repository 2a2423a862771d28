#include "Logging.h"

#include "CommaLocale.h"
#include "LogCapture.h"
#include "SQLiteFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

struct StoredRow {
    unsigned long version;
    AbsoluteTime timestamp;
    LogLevel level;
    QString message;
};

std::vector<StoredRow> ReadAll(bool descending = false, unsigned long limit = 0)
{
    std::vector<StoredRow> rows;
    LogReadHistory(descending, limit,
        [&](unsigned long version, AbsoluteTime timestamp, LogLevel level, const QString& message) {
        rows.push_back({version, timestamp, level, message});
    });
    return rows;
}

// What the log writes to standard output while the object lives.
class StandardOutputCapture {
public:
    explicit StandardOutputCapture(const QString& path)
        : m_path(path)
    {
        // Text still in the buffer belongs to the old output. Unflushed, it would end up in the
        // capture file.
        std::fflush(stdout);
        // Keeps the real output reachable under another descriptor, so that restore() can put it
        // back.
        m_saved = dup(1);
        const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        // Descriptor 1 now refers to the file as well, so this extra one is not needed.
        close(file);
    }
    ~StandardOutputCapture() { restore(); }
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // Restoring first flushes the buffer, so the file is complete when it is read. The
    // destructor's later call then finds nothing to do.
    QByteArray finish()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            // Must come before the switch back, or the captured text still in the buffer would go
            // to the real output.
            std::fflush(stdout);
            dup2(m_saved, 1);
            close(m_saved);
            // Marks the work as done, since both finish() and the destructor come through here.
            m_saved = -1;
        }
    }

    QString m_path;
    int m_saved = -1;
};

// Adds rows of an earlier run straight into the history file, with their ages in seconds.
void AddEarlierRows(const QString& path, std::initializer_list<std::pair<double, const char*>> rows)
{
    // The table must exist already, so callers open the log once and close it again before they
    // add rows.
    const SQLiteDatabase db = OpenSQLiteFixture(path);
    ASSERT_TRUE(db);
    // The fixed values are version 7, which differs from the versions the tests open with, and
    // level 2, which is INFO.
    const SQLiteStatement insert = PrepareSQLiteFixture(db.get(), "INSERT INTO history VALUES (7, ?1, 2, ?2)");
    ASSERT_TRUE(insert);
    const AbsoluteTime now = AbsoluteTimeGetCurrent();
    for (const auto& [age, message] : rows) {
        sqlite3_bind_double(insert.get(), 1, now - age);
        // SQLITE_STATIC makes SQLite use the text without copying it, which is fine for literals
        // that outlive the statement.
        sqlite3_bind_text(insert.get(), 2, message, -1, SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
        // A statement that has been stepped takes no new values until it is reset.
        sqlite3_reset(insert.get());
    }
}

// Each test gets a history of its own and leaves the log as it found it.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Saved before the level changes below, so that TearDown can restore what the process had.
        m_savedLevel = LogGetLevel();
        LogCloseHistoryDatabase();
        // Lets every level through, so that a row missing from the history is due to the storing
        // rule and not to the threshold.
        LogSetLevel(kLogLevel_Debug);
    }
    void TearDown() override
    {
        LogSetCallback(nullptr, nullptr);
        // The folder is a member and is deleted after this, so the database is closed before its
        // file goes.
        LogCloseHistoryDatabase();
        LogSetLevel(m_savedLevel);
    }
    QString databasePath() const { return m_folder.filePath(QStringLiteral("Log.db")); }

    QTemporaryDir m_folder;
    LogLevel m_savedLevel = kLogLevel_Verbose;
};

} // namespace

TEST_F(LoggingTest, LevelNames)
{
    // Indexed by the level's number, so the order here must follow the levels from DEBUG at 0 to
    // ABORT at 6.
    const char* expected[] = {"DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR", "EXCEPTION", "ABORT"};
    for (uint32_t level = kLogLevel_Debug; level <= kLogLevel_Abort; ++level) {
        EXPECT_STREQ(LogGetLevelName(static_cast<LogLevel>(level)), expected[level]);
    }
}

TEST_F(LoggingTest, OnlyInfoAndAboveAreStoredWithTheVersion)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 12));
    // The second open reports success, yet the first path and version stay in use. The rows below
    // carry 12 and not 99, and Other.db is not created.
    EXPECT_TRUE(LogOpenHistoryDatabase(m_folder.filePath(QStringLiteral("Other.db")), 99)); // already open: no change
    LogMessage(kLogLevel_Debug, "debug %i", 0);
    LogMessage(kLogLevel_Verbose, "verbose %i", 1);
    LogMessage(kLogLevel_Info, "info %i", 2);
    LogMessage(kLogLevel_Warning, "warning %i", 3);
    LogMessage(kLogLevel_Error, "error %i", 4);

    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].message, QStringLiteral("info 2"));
    EXPECT_EQ(rows[0].level, kLogLevel_Info);
    EXPECT_EQ(rows[1].message, QStringLiteral("warning 3"));
    EXPECT_EQ(rows[2].message, QStringLiteral("error 4"));
    for (const auto& row : rows) {
        EXPECT_EQ(row.version, 12u);
    }
    EXPECT_FALSE(QFile::exists(m_folder.filePath(QStringLiteral("Other.db"))));
}

// Without an open history the calls must do nothing and return. The purge has no result to check;
// getting past it is the test. SQLite creates a missing file but not missing folders, which is why
// the second path fails.
TEST_F(LoggingTest, ClosedHistoryStoresReadsAndPurgesNothing)
{
    LogMessage(kLogLevel_Error, "not stored");
    bool called = false;
    LogReadHistory(false, 0, [&](unsigned long, AbsoluteTime, LogLevel, const QString&) { called = true; });
    EXPECT_FALSE(called);
    LogPurgeHistory(0);

    // A path that cannot hold a database leaves the history closed.
    EXPECT_FALSE(LogOpenHistoryDatabase(m_folder.filePath(QStringLiteral("missing/folder/Log.db")), 1));
    LogMessage(kLogLevel_Error, "still not stored");
    LogReadHistory(false, 0, [&](unsigned long, AbsoluteTime, LogLevel, const QString&) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(LoggingTest, AHistoryThatCannotBeSetUpIsLeftClosed)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    };
    const Case cases[] = {
        {"no database", [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Not a database header, so SQLite rejects the file once it reads from it; opening
             // alone need not notice.
             file.write(QByteArray(4096, 'x'));
         }},
        {"a history of another shape", [](const QString& path) {
             const SQLiteDatabase db = OpenSQLiteFixture(path);
             ASSERT_TRUE(db);
             // The name is right but there is one column, while a history row has four values.
             ExecuteSQLiteFixture(db.get(), "CREATE TABLE history (line TEXT)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = m_folder.filePath(QString::fromLatin1(c.what) + QStringLiteral(".db"));
        c.make(path);
        EXPECT_FALSE(LogOpenHistoryDatabase(path, 1));
        LogMessage(kLogLevel_Error, "not stored");
        bool called = false;
        LogReadHistory(false, 0, [&](unsigned long, AbsoluteTime, LogLevel, const QString&) { called = true; });
        EXPECT_FALSE(called);

        // A good history opens after a failed one; what the failed one made is released (the
        // sanitizer pass checks for leaks).
        EXPECT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
        // The next case needs a closed history: while one is open, opening another path returns
        // true without trying it.
        LogCloseHistoryDatabase();
    }
}

TEST_F(LoggingTest, HookGetsEveryLevelWithTheStoredClockReading)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    QList<LogLine> lines;
    QList<AbsoluteTime> times;
    {
        // The hook is in place for this block alone, so both lists are copied out before it ends.
        const LogCapture capture;
        LogMessage(kLogLevel_Debug, "one");
        LogMessage(kLogLevel_Info, "two");
        // LogString takes its text as it is, so the percent signs must not be read as conversions.
        LogString(kLogLevel_Warning, QStringLiteral("100% %@ %s unchanged"));
        lines = capture.lines();
        times = capture.times();
    }
    // Stored but no longer captured: it is the third row and is not among the three lines.
    LogMessage(kLogLevel_Info, "after removal");

    ASSERT_EQ(lines.size(), 3);
    ASSERT_EQ(times.size(), 3);
    EXPECT_EQ(lines[0], (LogLine{kLogLevel_Debug, QStringLiteral("one")}));
    EXPECT_EQ(lines[2].message, QStringLiteral("100% %@ %s unchanged"));

    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].timestamp, times[1]);
    EXPECT_EQ(rows[1].message, QStringLiteral("100% %@ %s unchanged"));
    EXPECT_EQ(rows[1].timestamp, times[2]);
}

TEST_F(LoggingTest, BacktraceOnlyAtException)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    LogMessage(kLogLevel_Error, "plain error");
    LogMessage(kLogLevel_Exception, "with frames");
    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message, QStringLiteral("plain error"));
    EXPECT_TRUE(rows[1].message.startsWith(QStringLiteral("with frames\n")));
    // One line break ends the message, and at least one more must come from the frames.
    EXPECT_GE(rows[1].message.count(QLatin1Char('\n')), 2);
    // gtest builds the test's name into the class it generates, so the name appears in the frame's
    // symbol even when that is mangled.
    EXPECT_TRUE(rows[1].message.contains(QStringLiteral("BacktraceOnlyAtException"))) << rows[1].message.toStdString();
}

TEST_F(LoggingTest, ReadOrderAndLimit)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    for (int i = 0; i < 1500; ++i) {
        LogMessage(kLogLevel_Info, "line %i", i);
    }
    EXPECT_EQ(ReadAll().size(), 1500u);
    // The limit counts from the end where reading starts: 1000 rows down from 1499 end at 500.
    const auto newest = ReadAll(true, 1000);
    ASSERT_EQ(newest.size(), 1000u);
    EXPECT_EQ(newest.front().message, QStringLiteral("line 1499"));
    EXPECT_EQ(newest.back().message, QStringLiteral("line 500"));
    const auto oldest = ReadAll(false, 2);
    ASSERT_EQ(oldest.size(), 2u);
    EXPECT_EQ(oldest[0].message, QStringLiteral("line 0"));
    EXPECT_EQ(oldest[1].message, QStringLiteral("line 1"));
}

TEST_F(LoggingTest, PurgeKeepsRecentRowsAndCompacts)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    LogMessage(kLogLevel_Info, "recent");
    // The rows below are written through other connections, so the log lets go of the file first.
    LogCloseHistoryDatabase();

    // Rows of an earlier run, 8 and 6 days old, another version.
    AddEarlierRows(databasePath(), {{8 * 86400.0, "eight days"}, {6 * 86400.0, "six days"}});
    {
        const SQLiteDatabase db = OpenSQLiteFixture(databasePath());
        ASSERT_TRUE(db);
        // Deleting rows leaves free pages in the file and does not shrink it. This large row, with
        // a time far in the past, makes the compaction visible in the file's size.
        const QByteArray padding(200000, 'x');
        ExecuteSQLiteFixture(db.get(), "INSERT INTO history VALUES (7, 1.0, 2, '" + padding + "')");
    }
    const qint64 sizeBefore = QFileInfo(databasePath()).size();

    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 2));
    // 604800 seconds are seven days, so the row of eight days (691200) goes and the one of six
    // days (518400) stays.
    LogPurgeHistory(604800);
    auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 2u);
    // This row was inserted after "recent" and still comes first, so reading goes by time and not
    // by insertion.
    EXPECT_EQ(rows[0].message, QStringLiteral("six days"));
    EXPECT_EQ(rows[0].version, 7u);
    EXPECT_EQ(rows[1].message, QStringLiteral("recent"));
    EXPECT_LT(QFileInfo(databasePath()).size(), sizeBefore);

    // An age of zero or less keeps nothing, not even the row written just before.
    for (double seconds : {0.0, -5.0}) {
        LogMessage(kLogLevel_Info, "again");
        LogPurgeHistory(seconds);
        EXPECT_TRUE(ReadAll().empty());
    }
}

TEST_F(LoggingTest, OutputLineAndPurgeKeepTheirPointUnderACommaLocale)
{
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);

    // Made after the skip, so the skip message is not captured.
    StandardOutputCapture capture(m_folder.filePath(QStringLiteral("stdout.txt")));
    LogString(kLogLevel_Info, QStringLiteral("hello"));
    const QString line = QString::fromUtf8(capture.finish());
    // The point before the three decimals is escaped, so a comma in the seconds fails the match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[INFO \\| [0-9]+\\.[0-9]{3}\\] hello\n$")).match(line).hasMatch())
        << line.toStdString();

    // The purge statement carries its time as SQL reads it, or nothing is trimmed.
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    // The log was opened just to create the table that the next call fills.
    LogCloseHistoryDatabase();
    AddEarlierRows(databasePath(), {{8 * 86400.0, "eight days"}, {6 * 86400.0, "six days"}});
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    LogPurgeHistory(604800);
    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, QStringLiteral("six days"));
}

TEST_F(LoggingTest, ACallbackThatThrowsLeavesTheHistoryToCloseAndToOthers)
{
    ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 1));
    for (int i = 0; i < 3; ++i) {
        LogMessage(kLogLevel_Info, "line %i", i);
    }
    int calls = 0;
    EXPECT_THROW(LogReadHistory(
                     false, 0,
                     [&calls](unsigned long, AbsoluteTime, LogLevel, const QString&) {
        ++calls;
        throw std::runtime_error("stop");
                     }),
        std::runtime_error);
    EXPECT_EQ(calls, 1);

    // The lock is free and the read is over: logging and reading go on.
    LogMessage(kLogLevel_Info, "after");
    EXPECT_EQ(ReadAll().size(), 4u);
    LogCloseHistoryDatabase();

    // Closed for real: no read lock is left on the file, another connection may write.
    const SQLiteDatabase db = OpenSQLiteFixture(databasePath());
    ASSERT_TRUE(db);
    ExecuteSQLiteFixture(db.get(), "DELETE FROM history");
}

TEST_F(LoggingTest, FilteredStatementEvaluatesNothing)
{
    int evaluated = 0;
    // Counts how often an argument is really computed.
    auto argument = [&] {
        ++evaluated;
        return 1;
    };
    LogSetLevel(kLogLevel_Warning);
    // The macro compares the level before it touches its arguments, so a filtered line costs no
    // formatting and has no side effects.
    LOG_INFO("%i", argument());
    LOG_VERBOSE("%i", argument());
    EXPECT_EQ(evaluated, 0);
    LOG_WARNING("%i", argument());
    EXPECT_EQ(evaluated, 1);
    LogSetLevel(static_cast<LogLevel>(UINT32_MAX));
    LOG_ABORT("%i", argument()); // silenced by a threshold above every level
    EXPECT_EQ(evaluated, 1);
}

// Runs in a child: prints the threshold the load-time start-up read from the environment.
TEST(LoggingChild, DISABLED_PrintStartupLevel)
{
    // Called directly and not through a macro, so the line is written even when the threshold lies
    // above every level.
    LogString(kLogLevel_Error, Format("threshold=%u", static_cast<unsigned>(LogGetLevel())));
}

TEST(LoggingStartup, ThresholdFromEnvironment)
{
    const struct {
        const char* value;
        unsigned expected;
    } cases[] = {{nullptr, 1}, {"3", 3}, {"0", 0}, {"verbose", 0}, {"-1", UINT32_MAX}};
    for (const auto& c : cases) {
        QStringList environment;
        if (c.value) {
            environment << QStringLiteral("logLevel=") + QString::fromLatin1(c.value);
        }
        ChildResult result = c.value
            ? RunTestInChild(QStringLiteral("LoggingChild.DISABLED_PrintStartupLevel"), environment)
            : RunTestInChild(QStringLiteral("LoggingChild.DISABLED_PrintStartupLevel"),
                {QStringLiteral("logLevel")}); // a lone name removes the variable
        EXPECT_TRUE(result.standardOutput.contains(Format("threshold=%u", c.expected).toUtf8()))
            << (c.value ? c.value : "(unset)") << "\n"
            << result.standardOutput.constData();
    }
}

// Runs in a child: an ABORT is written, handed to the hook and stored, then the process aborts.
TEST(LoggingChild, DISABLED_AbortAfterStoring)
{
    const QString path = qEnvironmentVariable("CORVANE_TEST_LOG_DB");
    LogOpenHistoryDatabase(path, 3);
    LogSetCallback(
        [](LogLevel level, const QString& message, void*, AbsoluteTime) {
        if (level == kLogLevel_Abort) {
            (void)write(1, "hook saw abort\n", 15);
        }
        },
        nullptr);
    LogSetLevel(kLogLevel_Info);
    LOG_CONDITION_FAILED();
    (void)write(1, "not reached\n", 12);
}

TEST(LoggingAbort, AbortEndsTheProcessAfterTheRowIsStored)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Log.db"));
    const ChildResult result = RunTestInChild(QStringLiteral("LoggingChild.DISABLED_AbortAfterStoring"),
        {QStringLiteral("CORVANE_TEST_LOG_DB=") + path});
    // An abort ends the process by a signal, which counts as a crash and not as an exit status.
    EXPECT_TRUE(result.crashed);
    EXPECT_TRUE(result.standardOutput.contains("[ABORT | "));
    EXPECT_TRUE(result.standardOutput.contains("<CONDITION FAILED>\n"));
    EXPECT_TRUE(result.standardOutput.contains("hook saw abort"));
    EXPECT_FALSE(result.standardOutput.contains("not reached"));

    // The child is dead by now, so a row found here was committed before the abort.
    const SQLiteDatabase db = OpenSQLiteFixture(path, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db);
    const SQLiteStatement statement = PrepareSQLiteFixture(db.get(), "SELECT version, level, message FROM history");
    ASSERT_TRUE(statement);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 3);
    // 6 is the number of ABORT.
    EXPECT_EQ(sqlite3_column_int(statement.get(), 1), 6);
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 2)));
    // The line break right after the message shows that more text follows it in the stored row, as
    // with an exception's frames.
    EXPECT_TRUE(message.startsWith(QStringLiteral("<CONDITION FAILED>\n"))) << message.toStdString();
    EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_DONE);
}
