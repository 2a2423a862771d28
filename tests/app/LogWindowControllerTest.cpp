/*
 * Tests the log window against a real SQLite history file and the live logger. The fixture gives
 * each test a temporary folder, closes any open history and sets the threshold to INFO; a test
 * then seeds rows with openHistory, shows the window and compares its plain text with lines built
 * separately here. Live messages reach the view only once the event loop has run, so a test calls
 * DeliverPostedLines between logging and looking. The controller, the logger's level, its callback
 * and its open database are shared by all tests, which is why TearDown puts them back.
 */
#include "LogWindowController.h"

#include "AbsoluteTime.h"
#include "Logging.h"

#include "SQLiteFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <thread>
#include <vector>


namespace {

// One row as it goes into the database; the tests build the expected window text from the same
// values.
struct HistoryRow {
    AbsoluteTime timestamp;
    LogLevel level;
    QString message;
};

// A history written straight into Log.db, with times chosen by the test.
void WriteHistory(const QString& path, const std::vector<HistoryRow>& rows)
{
    const SQLiteDatabase database = OpenSQLiteFixture(path);
    ASSERT_TRUE(database);
    sqlite3* raw = database.get();
    // The open transaction makes the inserts one commit instead of one per row, which matters for
    // the test with 1500 rows. CREATE TABLE fails if the table is already there, so each call
    // needs a path without an earlier history.
    ASSERT_EQ(sqlite3_exec(raw,
                  "CREATE TABLE history (version INTEGER, timestamp REAL, level INTEGER, message TEXT);"
                  "BEGIN",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The 7 is the version that openHistory also passes to LogOpenHistoryDatabase. The statement
    // is declared after the database and so is destroyed before it, as SQLite wants statements
    // finalized before their connection closes.
    const SQLiteStatement statement = PrepareSQLiteFixture(raw, "INSERT INTO history VALUES (7, ?1, ?2, ?3)");
    ASSERT_TRUE(statement);
    sqlite3_stmt* rawStatement = statement.get();
    for (const HistoryRow& row : rows) {
        const QByteArray message = row.message.toUtf8();
        sqlite3_bind_double(rawStatement, 1, row.timestamp);
        sqlite3_bind_int(rawStatement, 2, static_cast<int>(row.level));
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since message dies at the end of each pass
        // while the binding stays. The length -1 means the text is read up to its terminating
        // null.
        sqlite3_bind_text(rawStatement, 3, message.constData(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(rawStatement), SQLITE_DONE);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next row depends on this.
        sqlite3_reset(rawStatement);
    }
    ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// The line the window should show, worked out with Qt's own local time.
QString ExpectedLine(AbsoluteTime timestamp, const char* level, const QString& message)
{
    // The sum moves the timestamp to the 1970 epoch in seconds. The cast cuts off anything below a
    // millisecond rather than rounding it.
    const auto milliseconds = static_cast<qint64>((timestamp + kAbsoluteTimeIntervalSince1970) * 1000.0);
    const QString date = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // One arg call with three texts fills all places in a single pass, so a message that itself
    // holds "%1" is not filled in again.
    return QStringLiteral("[%1 | %2] %3\n").arg(date, QLatin1String(level), message);
}

// A live line: its time is the moment of logging, so only its shape is fixed.
QRegularExpression LiveLine(const char* level, const QString& message)
{
    // The pattern is anchored at both ends, so matching it against the whole shown text also
    // proves that no other message is there. The message is escaped because it is meant literally.
    return QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| %1\\] %2\\n$")
                                  .arg(QLatin1String(level), QRegularExpression::escape(message)));
}

// Each line ends in a newline, so "a\nb\n" splits into "a", "b" and an empty rest, which is
// dropped. An empty text gives an empty list, not one empty line. A message with line breaks
// counts as several lines.
QStringList LinesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

int StoredRowCount()
{
    int count = 0;
    LogReadHistory(false, 0, [&count](unsigned long, AbsoluteTime, LogLevel, const QString&) { ++count; });
    return count;
}

// Keeps the order in which the history is read, oldest first, so last() is the message stored most
// recently.
QStringList StoredMessages()
{
    QStringList messages;
    LogReadHistory(false, 0,
        [&messages](unsigned long, AbsoluteTime, LogLevel, const QString& message) { messages.append(message); });
    return messages;
}

// Lines handed to the main thread arrive through its event loop.
void DeliverPostedLines()
{
    // Handles what is already queued and returns without waiting for more. Lines from another
    // thread must therefore have been logged before this call.
    QCoreApplication::processEvents();
}

// The one shared controller, shown over a history of each test's own; a fresh launch's
// threshold (INFO) and the switch off.
class LogWindowControllerTest : public ::testing::Test {
protected:
    // Sends the user's settings to a temporary folder, so that the saved window frame does not
    // touch the real ones. The path counts only for QSettings objects created afterwards, hence
    // before the first test; the folder is static because it must outlast the single tests.
    static void SetUpTestSuite()
    {
        static QTemporaryDir settingsFolder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_savedLevel = LogGetLevel();
        // Without this, a test that never calls openHistory could still find a history open.
        LogCloseHistoryDatabase();
        LogSetLevel(kLogLevel_Info);
        controller = LogWindowController::sharedLogWindowController();
    }

    void TearDown() override
    {
        if (QWidget* window = controller->window()) {
            window->close();
            QCheckBox* verbose = window->findChild<QCheckBox*>(QStringLiteral("verboseCheckBox"));
            // Unchecking the box would otherwise run the switch's own handler, which changes the
            // threshold and logs a message about it.
            const QSignalBlocker blocker(verbose);
            verbose->setChecked(false);
        }
        // The callback goes first so that no new lines are posted; the event loop then uses up
        // those still queued, which could otherwise turn up in the next test.
        LogSetCallback(nullptr, nullptr);
        DeliverPostedLines();
        // The database is closed while its folder still exists: m_folder is removed with the
        // fixture, after TearDown.
        LogCloseHistoryDatabase();
        LogSetLevel(m_savedLevel);
    }

    QString databasePath() const { return m_folder.filePath(QStringLiteral("Log.db")); }

    // The file is written and its connection closed before the logger opens it. Without rows it
    // still creates an empty history table, which is not the same as having no history open.
    void openHistory(const std::vector<HistoryRow>& rows = {})
    {
        WriteHistory(databasePath(), rows);
        ASSERT_TRUE(LogOpenHistoryDatabase(databasePath(), 7));
    }

    QString shownText() const { return controller->logTextView()->toPlainText(); }

    template <typename T>
    T* control(const char* name) const
    {
        T* found = controller->window()->findChild<T*>(QLatin1String(name));
        // A function that returns a value cannot use googletest's fatal assertions, so a missing
        // control is recorded here and null is returned.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    LogWindowController* controller = nullptr;
    QTemporaryDir m_folder;
    LogLevel m_savedLevel = kLogLevel_Verbose;
};

} // namespace

TEST_F(LogWindowControllerTest, ShowingListsTheNewestThousandRowsOldestFirstScrolledToTheEnd)
{
    std::vector<HistoryRow> rows;
    QString expected;
    // Steps of 61.5 seconds from a start at .25 give fractions of .25 and .75 in turn, so the
    // milliseconds are tested along with the minutes and seconds.
    const AbsoluteTime start = 700000000.25;
    for (int i = 0; i < 1500; ++i) {
        const LogLevel level = i % 3 == 0 ? kLogLevel_Warning : kLogLevel_Info;
        rows.push_back({start + i * 61.5, level, QStringLiteral("row %1").arg(i)});
        // Of rows 0 to 1499 the newest thousand are 500 to 1499. The first expected line is row
        // 500, an INFO since 500 % 3 is 2; row 501 is a WARNING.
        if (i >= 500) {
            expected += ExpectedLine(rows.back().timestamp, LogGetLevelName(level), rows.back().message);
        }
    }
    openHistory(rows);

    controller->showWindow();

    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Corvane-Unpacker Log"));
    const QString text = shownText();
    EXPECT_EQ(LinesOf(text).size(), 1000);
    EXPECT_EQ(text, expected);
    const QScrollBar* bar = controller->logTextView()->verticalScrollBar();
    // If everything fitted in the view, value and maximum would both be 0 and the next check would
    // prove nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogWindowControllerTest, FollowsNewMessagesLiveAfterTheHistory)
{
    const HistoryRow stored{123456789.5, kLogLevel_Error, QStringLiteral("stored before")};
    openHistory({stored});
    controller->showWindow();
    EXPECT_EQ(shownText(), ExpectedLine(stored.timestamp, "ERROR", stored.message));

    LOG_INFO("live %i", 1);
    LOG_WARNING("live %@", QStringLiteral("two"));
    LOG_VERBOSE("below the threshold");
    DeliverPostedLines();

    const QStringList lines = LinesOf(shownText());
    ASSERT_EQ(lines.size(), 3);
    // LinesOf took the newline away and LiveLine demands one, so it is put back.
    EXPECT_TRUE(LiveLine("INFO", QStringLiteral("live 1")).match(lines[1] + QLatin1Char('\n')).hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(LiveLine("WARNING", QStringLiteral("live two")).match(lines[2] + QLatin1Char('\n')).hasMatch())
        << lines[2].toStdString();
}

TEST_F(LogWindowControllerTest, EmptyHistoryShowsNothingUntilTheNextMessage)
{
    openHistory();
    controller->showWindow();
    EXPECT_EQ(shownText(), QString());

    LOG_INFO("first");
    DeliverPostedLines();
    EXPECT_TRUE(LiveLine("INFO", QStringLiteral("first")).match(shownText()).hasMatch()) << shownText().toStdString();
}

TEST_F(LogWindowControllerTest, WithoutAHistoryLiveLinesStillAppear)
{
    controller->showWindow();
    EXPECT_EQ(shownText(), QString());
    LOG_ERROR("no history here");
    DeliverPostedLines();
    EXPECT_TRUE(LiveLine("ERROR", QStringLiteral("no history here")).match(shownText()).hasMatch());
}

TEST_F(LogWindowControllerTest, LinesLoggedOnOtherThreadsArriveInTheirOrder)
{
    openHistory();
    controller->showWindow();

    std::thread logger([] {
        for (int i = 0; i < 200; ++i) {
            LOG_INFO("from thread %i", i);
        }
    });
    // Joining first ensures that all 200 lines have been posted before the event loop runs once.
    logger.join();
    DeliverPostedLines();

    const QStringList lines = LinesOf(shownText());
    ASSERT_EQ(lines.size(), 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("] from thread %1").arg(i))) << lines[i].toStdString();
    }
}

TEST_F(LogWindowControllerTest, ShowingAgainReplacesLiveLinesWithTheHistory)
{
    openHistory();
    controller->showWindow();
    LOG_VERBOSE("never stored");
    LOG_INFO("stored");
    DeliverPostedLines();
    ASSERT_EQ(LinesOf(shownText()).size(), 1); // the threshold is INFO

    // Set directly rather than by the check box, which would log a line of its own and upset the
    // count of two.
    LogSetLevel(kLogLevel_Verbose);
    LOG_VERBOSE("shown live only");
    DeliverPostedLines();
    ASSERT_EQ(LinesOf(shownText()).size(), 2);

    // The window is still open here; showing it again reloads it from the history, where the
    // verbose line was not stored.
    controller->showWindow();
    const QStringList lines = LinesOf(shownText());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("| INFO] stored")));
}

TEST_F(LogWindowControllerTest, VerboseSwitchSetsTheThresholdAndSaysSo)
{
    openHistory();
    controller->showWindow();
    QCheckBox* verbose = control<QCheckBox>("verboseCheckBox");
    ASSERT_NE(verbose, nullptr);
    EXPECT_FALSE(verbose->isChecked()); // agrees with a fresh launch's INFO

    struct Step {
        bool on;
        LogLevel threshold;
        const char* name;
    };
    const Step steps[] = {{true, kLogLevel_Verbose, "VERBOSE"}, {false, kLogLevel_Info, "INFO"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Emptied so that the match on the whole text below sees this step's message alone.
        controller->logTextView()->setPlainText(QString());
        verbose->click();
        ASSERT_EQ(verbose->isChecked(), step.on);
        EXPECT_EQ(LogGetLevel(), step.threshold);
        const QString message = QStringLiteral("----- Log level updated to '%1' -----").arg(QLatin1String(step.name));
        // Checked before the event loop runs: the message is stored at once, and only its way to
        // the view is deferred. Being an INFO line, it passes the threshold in both steps.
        EXPECT_EQ(StoredMessages().last(), message);
        DeliverPostedLines();
        EXPECT_TRUE(LiveLine("INFO", message).match(shownText()).hasMatch()) << shownText().toStdString();
    }
}

TEST_F(LogWindowControllerTest, VerboseMessagesShowLiveWhileTheSwitchIsOn)
{
    openHistory();
    controller->showWindow();
    control<QCheckBox>("verboseCheckBox")->click();
    LOG_VERBOSE("chatty");
    DeliverPostedLines();
    // The click has already logged its own line about the new level, so only the last line is
    // looked at.
    EXPECT_TRUE(LinesOf(shownText()).last().endsWith(QStringLiteral("| VERBOSE] chatty")));
    EXPECT_FALSE(StoredMessages().contains(QStringLiteral("chatty")));
}

TEST_F(LogWindowControllerTest, ClearEmptiesTheViewAndTheHistory)
{
    openHistory({{1000.0, kLogLevel_Info, QStringLiteral("a")}, {2000.0, kLogLevel_Error, QStringLiteral("b")}});
    controller->showWindow();
    ASSERT_EQ(LinesOf(shownText()).size(), 2);

    control<QPushButton>("clearButton")->click();
    EXPECT_EQ(shownText(), QString());
    EXPECT_EQ(StoredRowCount(), 0);

    LOG_INFO("after clearing");
    DeliverPostedLines();
    EXPECT_TRUE(LiveLine("INFO", QStringLiteral("after clearing")).match(shownText()).hasMatch());
}

TEST_F(LogWindowControllerTest, ClearWithoutAHistoryStillEmptiesTheView)
{
    controller->showWindow();
    LOG_INFO("live only");
    DeliverPostedLines();
    ASSERT_FALSE(shownText().isEmpty());
    control<QPushButton>("clearButton")->click();
    EXPECT_EQ(shownText(), QString());
}

TEST_F(LogWindowControllerTest, ClosingStopsFollowingAndTheNextShowingListsTheHistoryAnew)
{
    openHistory();
    controller->showWindow();
    LOG_INFO("while open");
    DeliverPostedLines();
    ASSERT_EQ(LinesOf(shownText()).size(), 1);

    controller->window()->close();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(shownText(), QString());
    // Closing the window stops the view, not the logger: this line still goes into the history and
    // is the second of the two listed below.
    LOG_INFO("while closed");
    DeliverPostedLines();
    EXPECT_EQ(shownText(), QString());

    controller->showWindow();
    const QStringList lines = LinesOf(shownText());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] while open")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] while closed")));
}

TEST_F(LogWindowControllerTest, ClosingKeepsTheWindowFrame)
{
    controller->showWindow();
    controller->window()->resize(640, 360);
    controller->window()->close();

    // Read through a QSettings object of the test's own, then applied to a plain widget, so the
    // stored bytes must be a geometry that Qt itself can restore.
    const QByteArray frame
        = QSettings(QStringLiteral("com.corvane.unpacker")).value(QStringLiteral("logWindow")).toByteArray();
    ASSERT_FALSE(frame.isEmpty());
    QWidget restored;
    ASSERT_TRUE(restored.restoreGeometry(frame));
    EXPECT_EQ(restored.size(), QSize(640, 360));
}

TEST_F(LogWindowControllerTest, CopyPutsExactlyTheShownTextOnTheClipboard)
{
    struct Case {
        const char* name;
        std::vector<HistoryRow> rows;
    };
    const Case cases[] = {
        {"empty", {}},
        {"two lines",
            {{10.0, kLogLevel_Info, QStringLiteral("one")}, {20.0, kLogLevel_Warning, QStringLiteral("two")}}},
        {"multi-line message", {{30.0, kLogLevel_Error, QStringLiteral("first\nsecond")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh file at the same path, so the logger lets go of the old one
        // before it is removed.
        LogCloseHistoryDatabase();
        QFile::remove(databasePath());
        openHistory(c.rows);
        controller->showWindow();
        QString expected;
        for (const HistoryRow& row : c.rows) {
            expected += ExpectedLine(row.timestamp, LogGetLevelName(row.level), row.message);
        }
        // Ensures that the text compared comes from this click. In the empty case the button must
        // replace it with an empty text, not leave the clipboard alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        control<QPushButton>("copyButton")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

TEST_F(LogWindowControllerTest, ExceptionLinesCarryTheirBacktraceLiveAndStored)
{
    openHistory();
    controller->showWindow();
    LogString(kLogLevel_Exception, QStringLiteral("something broke"));
    DeliverPostedLines();
    const QString live = shownText();
    const QStringList lines = LinesOf(live);
    // More than one line means that something follows the message itself, here the backtrace.
    ASSERT_GT(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("| EXCEPTION] something broke")));

    controller->showWindow();
    // The view now comes from the history, so equality shows that time, level, message and
    // backtrace were stored just as they were shown live.
    EXPECT_EQ(shownText(), live);
}
