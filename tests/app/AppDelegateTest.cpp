/*
 * Runs AppDelegate through its real main window on archives that are written to a temporary
 * folder. The fixture replaces the panels and alerts with lambdas that record what they were
 * asked. A test launches on an archive, often swaps in an exporter of its own, then sends a
 * command and compares the table, title, progress bar and recorded calls with the expected ones.
 * Posted progress arrives only when the event loop runs, so a test checks the exporting state
 * first and then waits for the end. Cases that need the whole application loop or a memory bound
 * run in a child process.
 */
#include "AppDelegate.h"

#include "Application.h"
#include "ArchiveFixture.h"
#include "Bundle.h"
#include "CommaLocale.h"
#include "CorvaneArchive.h"
#include "CorvanePhoto.h"
#include "HostileFixture.h"
#include "Jp2Fixture.h"
#include "LogWindowController.h"
#include "Logging.h"
#include "MainThread.h"
#include "PhotoArrayController.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// What one call of the alert panel was given. The calls collect in m_alerts, so a test can check
// their number as well as their texts.
struct Alert {
    QString message;
    QString button;
    QString informativeText;
};

// The Unix seconds of each fixture photo; the table lists them newest first, undated last.
struct FixturePhoto {
    const char* pid;
    // An invalid QVariant stands for a photo without a date.
    QVariant unixTime;
    int year;
};
// The order differs from the one in kArrangedPids, so a table that merely kept the order of
// insertion would fail the tests.
const FixturePhoto kPhotos[] = {
    {"photo-b", 1500000000, 2017},
    {"photo-u", QVariant(), 2016},
    {"photo-c", 1600000000, 2020},
    {"photo-a", 1400000000, 2014},
};
// The pids in the order the table shows them.
const char* const kArrangedPids[] = {"photo-c", "photo-b", "photo-a", "photo-u"};

// Pads the pid with dots to 16 bytes and adds a tail: "photo-a" has 7 bytes, so it gets 9 dots and
// ends up 20 bytes long. Different pids give different backings, and the damaged photo's ZIP entry
// is named from the same value.
QByteArray BackingOf(const char* pid)
{
    return QByteArray(pid).leftJustified(16, '.') + QByteArray("tail");
}

ArchiveFixture FourPhotoArchive()
{
    ArchiveFixture archive;
    // All four photos share one image, so only the pid, the dates and the backing tell them apart.
    const QByteArray jp2 = Jp2FixtureCreateData(Jp2FixtureSpec{});
    for (const FixturePhoto& photo : kPhotos) {
        ArchiveFixturePhoto row;
        row.pid = QByteArray(photo.pid);
        row.timestamp = photo.unixTime;
        row.year = photo.year;
        row.backing = BackingOf(photo.pid);
        row.jp2 = jp2;
        archive.photos.append(row);
    }
    return archive;
}

// Formats in the local time zone of the machine, because a fixed text would match the table in one
// zone only.
QString LocalTimeText(qint64 unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Localized(const char* key)
{
    return Bundle::mainBundle().localizedString(QLatin1String(key));
}

// Reads the pids from the controller row by row, so the list has the order of the table and not
// that of the archive.
QStringList ArrangedPids(const AppDelegate& delegate)
{
    QStringList pids;
    const PhotoArrayController& controller = *delegate.arrayController();
    for (int row = 0; row < controller.rowCount(); ++row) {
        pids.append(QString::fromLatin1(controller.arrangedObjectAtRow(row)->pid()));
    }
    return pids;
}

QStringList PidsOf(const AppDelegate::PhotoList& photos)
{
    QStringList pids;
    for (const auto& photo : photos) {
        pids.append(QString::fromLatin1(photo->pid()));
    }
    return pids;
}

// Adds the rows to whatever is selected already, since no Clear flag is passed. The Rows flag
// widens the index in column 0 to the whole row.
void SelectRows(AppDelegate& delegate, std::initializer_list<int> rows)
{
    QTableView* table = delegate.tableView();
    for (int row : rows) {
        table->selectionModel()->select(table->model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// One export handed to the exporter.
struct ExportCall {
    AppDelegate::PhotoList photos;
    QString path;
    AppDelegate::ExportProgressBlock progress;
    AppDelegate::ExportCompletionBlock completion;
};

// Answers like the archive's export: every progress value, then the completion, each posted
// to the main thread; the photos at the given positions fail.
AppDelegate::Exporter PostingExporter(std::vector<ExportCall>& calls, QList<int> failing)
{
    // The vector is held by reference and must outlive every export that is run, while the failing
    // positions are copied.
    return [&calls, failing](CorvaneArchive&, const AppDelegate::PhotoList& photos, const QString& path,
               AppDelegate::ExportProgressBlock progress, AppDelegate::ExportCompletionBlock completion) {
        // Recorded before anything is posted, so a test can look at the call directly after the
        // click, without running the event loop.
        calls.push_back({photos, path, progress, completion});
        AppDelegate::PhotoList failed;
        for (qsizetype i = 0; i < photos.size(); ++i) {
            // Four photos give 0.25, 0.5, 0.75 and 1.0. With an empty list the loop body never
            // runs, so nothing is divided by zero and only the completion is posted.
            const double fraction = double(i + 1) / double(photos.size());
            PostToMainThread([progress, fraction] { progress(fraction); });
            if (failing.contains(int(i))) {
                // A failed photo has its progress reported like the others; the failure shows only
                // in the list given to the completion.
                failed.append(photos[i]);
            }
        }
        PostToMainThread([completion, failed] { completion(failed); });
    };
}

// The delegate driven through its real window, with the panels and alerts answered here and
// the caches folder (Log.db) and the settings in temporary folders.
class AppDelegateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder stays until the process ends and serves all tests of the suite.
        static QTemporaryDir home;
        // A child keeps the caches folder its parent gave it.
        if (!IsTestChild()) {
            qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral("cache")).toUtf8());
        }
        // Parent and child both redirect the settings, each to a folder of its own, so the user's
        // real settings are neither read nor changed.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The log level belongs to the process and not to the delegate, so it is saved here and
        // put back in TearDown; otherwise one test's level would carry over to the next.
        m_savedLevel = LogGetLevel();
        m_destination = m_folder.filePath(QStringLiteral("export"));
        ASSERT_TRUE(QDir().mkpath(m_destination));
    }

    void TearDown() override
    {
        // The log window is shared and outlives the delegate, so it needs closing separately. It
        // is null when no test has opened it yet. The history is closed only after the pending
        // events have run.
        m_delegate.reset();
        if (QWidget* log = LogWindowController::sharedLogWindowController()->window()) {
            log->close();
        }
        QCoreApplication::processEvents();
        LogCloseHistoryDatabase();
        LogSetLevel(m_savedLevel);
    }

    // Writes into one fixed folder under m_folder, so a second call in the same test goes to the
    // same place. The checks are EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value.
    QString writeArchive(const ArchiveFixture& archive)
    {
        const QString folder = m_folder.filePath(QStringLiteral("archive"));
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = WriteArchive(folder, archive);
        EXPECT_FALSE(path.isNull());
        return path;
    }

    // Launches with the answer of the database panel (a null text cancels it).
    AppDelegate& launch(const QString& databasePath)
    {
        // A second launch in one test replaces the delegate, and any reference returned by the
        // earlier launch is then invalid. The new delegate is constructed before the old one is
        // destroyed.
        m_delegate = std::make_unique<AppDelegate>();
        AppDelegate::Panels panels;
        // The path is copied into the lambda, so the answer is fixed at launch.
        panels.chooseDatabase = [this, databasePath](const QString& prompt) {
            m_prompts.append(prompt);
            return databasePath;
        };
        // Reads m_destination at the time of the call, so a test can still change the answer, or
        // cancel the panel with a null text, after launching.
        panels.chooseDestination = [this](const QString& prompt) {
            m_prompts.append(prompt);
            return m_destination;
        };
        panels.runAlert = [this](const QString& message, const QString& button, const QString& informativeText) {
            m_alerts.push_back({message, button, informativeText});
        };
        // The panels must be in place before the launch, because the launch itself asks for the
        // database and may raise an alert.
        m_delegate->setPanels(std::move(panels));
        m_delegate->applicationDidFinishLaunching();
        return *m_delegate;
    }

    // Follows the progress bar until the export has been reported back.
    std::vector<int> finishExport(AppDelegate& delegate)
    {
        // Call this right after starting an export, before the event loop runs again, or the first
        // values are missed. The bar signals changes only: a value equal to the current one adds
        // nothing to the result.
        std::vector<int> values;
        const QMetaObject::Connection connection = QObject::connect(delegate.progressIndicator(),
            &QProgressBar::valueChanged, [&values](int value) { values.push_back(value); });
        // Runs the event loop until the completion has been handled, for at most 300000 ms, which
        // is five minutes. A timeout fails the test but still returns the values seen so far.
        EXPECT_TRUE(QTest::qWaitFor([&delegate] { return !delegate.isExporting(); }, 300000));
        // The lambda writes to a local vector, so the connection must not outlast this function.
        QObject::disconnect(connection);
        return values;
    }

    // Looks the action up by its object name and gives null if there is none, so renaming an
    // action breaks the tests that use it.
    static QAction* action(AppDelegate& delegate, const char* name)
    {
        return delegate.mainWindow()->findChild<QAction*>(QLatin1String(name));
    }
    static QPushButton* exportButton(AppDelegate& delegate)
    {
        return delegate.mainWindow()->findChild<QPushButton*>(QStringLiteral("exportButton"));
    }

    // gtest builds a new fixture object for each test, so no test sees the files, prompts or
    // alerts of another.
    QTemporaryDir m_folder;
    QString m_destination;
    LogLevel m_savedLevel = kLogLevel_Verbose;
    std::unique_ptr<AppDelegate> m_delegate;
    // Both panels append to this one list, so it also shows the order in which they were opened.
    QStringList m_prompts;
    std::vector<Alert> m_alerts;
};

} // namespace

TEST_F(AppDelegateTest, OpensTheChosenArchiveAndListsItsPhotosNewestFirst)
{
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));

    // One prompt exactly: the launch asks for the database and not yet for a destination.
    EXPECT_EQ(m_prompts, QStringList{Localized("SELECT_DATABASE_BUTTON")});
    EXPECT_TRUE(m_alerts.empty());
    ASSERT_NE(delegate.archive(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    EXPECT_EQ(delegate.mainWindow()->windowTitle(), QStringLiteral("Ada Lovelace (ada@example.com)"));
    EXPECT_EQ(ArrangedPids(delegate), QStringList(std::begin(kArrangedPids), std::end(kArrangedPids)));
    EXPECT_TRUE(action(delegate, "actionExport")->isEnabled());
    EXPECT_TRUE(exportButton(delegate)->isEnabled());

    // What the table shows of the newest photo and of the undated one.
    const QAbstractItemModel& table = *delegate.tableView()->model();
    // Reads through the model of the view, so the texts are those the user sees and not the fields
    // of the photo objects.
    const auto shown = [&table](int row, int column) { return table.index(row, column).data().toString(); };
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_Date), LocalTimeText(1600000000));
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_Year), QStringLiteral("2020"));
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_SourceName), QStringLiteral("Phone backup"));
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_SourceType), QStringLiteral("iphone"));
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_DeviceName), QStringLiteral("Ada's phone"));
    EXPECT_EQ(shown(0, PhotoArrayController::kColumn_DeviceType), QStringLiteral("phone"));
    // A photo without a date shows an empty cell, not the start of the Unix epoch, and its year is
    // still listed.
    EXPECT_EQ(shown(3, PhotoArrayController::kColumn_Date), QString());
    EXPECT_EQ(shown(3, PhotoArrayController::kColumn_Year), QStringLiteral("2016"));
}

TEST_F(AppDelegateTest, ListsThePhotosAlsoUnderACommaLocale)
{
    // QApplication takes the locale from the environment; the photo query carries a number.
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    EXPECT_EQ(ArrangedPids(delegate), QStringList(std::begin(kArrangedPids), std::end(kArrangedPids)));
    EXPECT_EQ(delegate.tableView()->model()->index(0, PhotoArrayController::kColumn_Date).data().toString(),
        LocalTimeText(1600000000));
}

TEST_F(AppDelegateTest, TitleAndRowsFollowWhatTheArchiveHolds)
{
    struct Case {
        const char* name;
        void (*change)(ArchiveFixture&);
        QString title;
        int rows;
    };
    // Each case changes a fresh copy of the four-photo archive. Without an owner the title falls
    // back to the application's name, and without a last name that part reads "(null)". Photos
    // that have no image in a ZIP file are not listed, which gives 0 rows.
    const Case cases[] = {
        {"no owner", [](ArchiveFixture& a) { a.owners.clear(); }, QStringLiteral("Corvane-Unpacker"), 4},
        {"no ZIP file",
            [](ArchiveFixture& a) {
                for (ArchiveFixturePhoto& photo : a.photos) {
                    photo.jp2.reset();
                }
            },
            QStringLiteral("Ada Lovelace (ada@example.com)"), 0},
        {"owner without a last name", [](ArchiveFixture& a) { a.owners[0].lastName = QVariant(); },
            QStringLiteral("Ada (null) (ada@example.com)"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture archive = FourPhotoArchive();
        c.change(archive);
        // Removes the previous case's archive, so that a ZIP file left from it cannot supply
        // images to this one. For the first case there is nothing to remove.
        QDir(m_folder.filePath(QStringLiteral("archive"))).removeRecursively();
        AppDelegate& delegate = launch(writeArchive(archive));
        EXPECT_TRUE(m_alerts.empty());
        EXPECT_EQ(delegate.mainWindow()->windowTitle(), c.title);
        EXPECT_EQ(delegate.arrayController()->rowCount(), c.rows);
        // The loop launches again without passing through TearDown, so the history is closed here
        // after each case.
        LogCloseHistoryDatabase();
    }
}

TEST_F(AppDelegateTest, AnArchiveThatCannotBeOpenedIsReportedAndLeavesTheWindowEmpty)
{
    std::vector<ExportCall> calls;
    // The folder "missing" is never created, so there is no file to open at this path.
    AppDelegate& delegate = launch(m_folder.filePath(QStringLiteral("missing/Archive.sqlite")));

    EXPECT_EQ(delegate.archive(), nullptr);
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].message, Localized("ALERT_DATABASE_TITLE"));
    EXPECT_EQ(m_alerts[0].button, Localized("ALERT_DATABASE_BUTTON"));
    EXPECT_EQ(m_alerts[0].informativeText, Localized("ALERT_DATABASE_MESSAGE"));
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    EXPECT_EQ(delegate.mainWindow()->windowTitle(), QStringLiteral("Corvane-Unpacker"));
    EXPECT_EQ(delegate.arrayController()->rowCount(), 0);

    // Nothing to export from: the command is off and does nothing when sent anyway.
    EXPECT_FALSE(action(delegate, "actionExport")->isEnabled());
    EXPECT_FALSE(exportButton(delegate)->isEnabled());
    // A recording exporter makes the refusal visible: had the command gone through, calls would
    // hold an entry and a second prompt would have been recorded.
    delegate.setExporter(PostingExporter(calls, {}));
    delegate.exportPhotos();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(delegate.isExporting());
    EXPECT_EQ(m_prompts.size(), 1); // only the database panel was shown
}

TEST_F(AppDelegateTest, ExportHandsTheSelectionInTableOrderAndFollowsItsProgress)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    // Position 2 counts in table order, so the photo that fails is photo-a.
    delegate.setExporter(PostingExporter(calls, {2}));
    delegate.tableView()->selectAll();
    // Drops the database prompt of the launch, so that the check below sees the destination panel
    // alone.
    m_prompts.clear();

    exportButton(delegate)->click();

    EXPECT_EQ(m_prompts, QStringList{Localized("SELECT_DESTINATION_BUTTON")});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(PidsOf(calls[0].photos), QStringList(std::begin(kArrangedPids), std::end(kArrangedPids)));
    EXPECT_EQ(calls[0].path, m_destination);
    // The exporter has been called, but its answers are still queued, so the delegate is in the
    // middle of the export and both commands are off.
    EXPECT_TRUE(delegate.isExporting());
    EXPECT_FALSE(action(delegate, "actionExport")->isEnabled());
    EXPECT_FALSE(exportButton(delegate)->isEnabled());

    const std::vector<int> values = finishExport(delegate);
    // The bar runs to 1000, so each of four photos moves it by 250, the failed one included. The
    // last 0 is the reset once the export has been reported.
    EXPECT_EQ(values, (std::vector<int>{250, 500, 750, 1000, 0}));
    EXPECT_EQ(delegate.progressIndicator()->maximum(), 1000);
    EXPECT_TRUE(action(delegate, "actionExport")->isEnabled());
    EXPECT_TRUE(exportButton(delegate)->isEnabled());
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].message, QStringLiteral("1 of the selected photos could not be exported"));
    EXPECT_EQ(m_alerts[0].button, Localized("ALERT_EXPORT_BUTTON"));
    EXPECT_EQ(m_alerts[0].informativeText, Localized("ALERT_EXPORT_MESSAGE"));
}

TEST_F(AppDelegateTest, ExportOfPartOfTheTableTakesOnlyTheSelectedRows)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    delegate.setExporter(PostingExporter(calls, {}));
    // Row 3 is selected before row 1. The expected list still starts with photo-b from row 1, so
    // the photos must come in table order and not in the order of selection.
    SelectRows(delegate, {3, 1});

    action(delegate, "actionExport")->trigger();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(PidsOf(calls[0].photos), (QStringList{QStringLiteral("photo-b"), QStringLiteral("photo-u")}));
    // Two photos give the fractions 0.5 and 1.0, followed by the reset to 0.
    EXPECT_EQ(finishExport(delegate), (std::vector<int>{500, 1000, 0}));
    EXPECT_TRUE(m_alerts.empty()); // nothing failed
}

TEST_F(AppDelegateTest, ExportWithNothingSelectedCompletesAtOnce)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    delegate.setExporter(PostingExporter(calls, {}));

    delegate.exportPhotos();

    // An empty selection is not refused: the destination is asked for and the exporter is called
    // with no photos.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].photos.isEmpty());
    EXPECT_TRUE(finishExport(delegate).empty()); // the bar never moved from 0
    EXPECT_EQ(delegate.progressIndicator()->value(), 0);
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(AppDelegateTest, CancellingTheDestinationPanelChangesNothing)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    delegate.setExporter(PostingExporter(calls, {}));
    delegate.tableView()->selectAll();
    // A value that no export left behind. A cancelled panel must not even reset the bar, so 400
    // has to be there afterwards.
    delegate.progressIndicator()->setValue(400);
    // Changed after the launch, which works because the panel lambda reads the member when it is
    // called.
    m_destination = QString();

    delegate.exportPhotos();

    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(delegate.isExporting());
    EXPECT_EQ(delegate.progressIndicator()->value(), 400);
    EXPECT_TRUE(action(delegate, "actionExport")->isEnabled());
}

TEST_F(AppDelegateTest, ASecondExportWaitsUntilTheFirstHasBeenReported)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    // Holds on to the blocks instead of answering.
    delegate.setExporter([&calls](CorvaneArchive&, const AppDelegate::PhotoList& photos, const QString& path,
                             AppDelegate::ExportProgressBlock progress, AppDelegate::ExportCompletionBlock completion) {
        calls.push_back({photos, path, progress, completion});
    });
    delegate.tableView()->selectAll();

    delegate.exportPhotos();
    // The first export is still open because its completion has not been called. Neither the
    // direct call nor the action may ask for a destination or reach the exporter again.
    delegate.exportPhotos();
    action(delegate, "actionExport")->trigger();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(m_prompts.size(), 2); // the database panel and one destination panel

    // The blocks are called directly on the main thread, so their effect can be checked at once:
    // 0.5 of 1000 is 500.
    calls[0].progress(0.5);
    EXPECT_EQ(delegate.progressIndicator()->value(), 500);
    // Reports two photos as failed, and the number in the alert is the length of this list.
    // Completing also resets the bar and ends the exporting state.
    calls[0].completion({calls[0].photos[0], calls[0].photos[1]});
    EXPECT_FALSE(delegate.isExporting());
    EXPECT_EQ(delegate.progressIndicator()->value(), 0);
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].message, QStringLiteral("2 of the selected photos could not be exported"));

    // Once the first export has been reported, the same command is accepted again.
    delegate.exportPhotos();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AppDelegateTest, ShowLogOpensTheLogWindow)
{
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    action(delegate, "actionShowLog")->trigger();

    QWidget* log = LogWindowController::sharedLogWindowController()->window();
    // Stops here on null, since the next lines use the window.
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    // The launch's own lines are in the history it lists.
    EXPECT_TRUE(LogWindowController::sharedLogWindowController()->logTextView()->toPlainText().contains(
        QStringLiteral("photos loaded from database file")));
}

namespace {

// The panels of a child's whole application run: the database panel answers path (a null
// text cancels it), the destination panel is cancelled and no alert may come.
AppDelegate::Panels ChildPanels(const QString& path)
{
    AppDelegate::Panels panels;
    panels.chooseDatabase = [path](const QString&) { return path; };
    panels.chooseDestination = [](const QString&) { return QString(); };
    // The failure makes the child exit with a nonzero status, which the parent test checks.
    panels.runAlert = [](const QString&, const QString&, const QString&) { ADD_FAILURE() << "no alert expected"; };
    return panels;
}

} // namespace

// Run in a child: the whole application loop, with the database panel cancelled.
TEST_F(AppDelegateTest, DISABLED_CancelledDatabasePanelChild)
{
    AppDelegate delegate;
    delegate.setPanels(ChildPanels(QString()));
    ApplicationAttachDelegate(&delegate);
    // Returns only if the cancelled panel makes the application quit, as nothing else in this test
    // ends the loop.
    QApplication::exec();
    EXPECT_FALSE(delegate.mainWindow()->isVisible());
    EXPECT_EQ(delegate.archive(), nullptr);
}

// Run in a child: the whole application loop, quit by closing the main window.
TEST_F(AppDelegateTest, DISABLED_ClosingTheLastWindowChild)
{
    // The parent test writes the archive and passes its path in the environment.
    const QString path = qEnvironmentVariable("CORVANE_TEST_DATABASE");
    AppDelegate delegate;
    delegate.setPanels(ChildPanels(path));
    ApplicationAttachDelegate(&delegate);
    // Runs after the launch, which is the first thing the loop does.
    QTimer::singleShot(0, delegate.mainWindow(), [&delegate] { delegate.mainWindow()->close(); });
    QApplication::exec();
    // The loop has ended, yet the archive is still there, which shows that the launch opened it
    // before the window was closed.
    EXPECT_NE(delegate.archive(), nullptr);
}

// Run in a child: the main window closed, the log window left open, Ctrl+Q typed there.
TEST_F(AppDelegateTest, DISABLED_QuitFromTheLogWindowChild)
{
    const QString path = qEnvironmentVariable("CORVANE_TEST_DATABASE");
    AppDelegate delegate;
    delegate.setPanels(ChildPanels(path));
    ApplicationAttachDelegate(&delegate);
    QTimer::singleShot(0, delegate.mainWindow(), [&delegate] {
        delegate.showLog();
        // The log window is shown first, so the main window is not the last one open and closing
        // it must leave the application running.
        delegate.mainWindow()->close();
        QWidget* log = LogWindowController::sharedLogWindowController()->window();
        log->activateWindow();
        bool quitting = false;
        QObject::connect(delegate.mainWindow()->findChild<QAction*>(QStringLiteral("actionQuit")), &QAction::triggered,
            [&quitting] { quitting = true; });
        // A shortcut is matched only in the active window, so without activation the key is not
        // sent and the failure branch below takes over.
        if (QTest::qWaitForWindowActive(log)) {
            QTest::keyClick(log, Qt::Key_Q, Qt::ControlModifier);
        }
        // With the log window still open nothing else would end the loop, so a shortcut that did
        // not work has to end it here or the child would hang.
        if (!quitting) {
            ADD_FAILURE() << "Ctrl+Q in the log window did not quit";
            QCoreApplication::exit(1);
        }
    });
    QApplication::exec();
    EXPECT_FALSE(delegate.mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, TheApplicationQuitsWhenThePanelIsCancelledOrTheLastWindowCloses)
{
    struct Case {
        const char* test;
        bool withArchive;
    };
    const Case cases[] = {
        {"CancelledDatabasePanelChild", false},
        {"ClosingTheLastWindowChild", true},
        {"QuitFromTheLogWindowChild", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        // A caches folder for each child, so the history read below holds the lines of that single
        // run.
        const QString caches = m_folder.filePath(QStringLiteral("caches-%1").arg(QLatin1String(c.test)));
        const QString database = c.withArchive ? writeArchive(FourPhotoArchive()) : QString();
        const ChildResult child = RunTestInChild(
            QStringLiteral("AppDelegateTest.DISABLED_%1").arg(QLatin1String(c.test)),
            {QStringLiteral("XDG_CACHE_HOME=") + caches, QStringLiteral("CORVANE_TEST_DATABASE=") + database});
        // The status covers the failed expectations of the child as well, and its output is
        // printed to show which one it was.
        EXPECT_EQ(child.exitStatus, 0) << child.standardOutput.toStdString();

        // The run's history: its start and termination banners.
        const QString logPath = QDir(caches).filePath(
            Bundle::mainBundle().bundleIdentifier() + QStringLiteral("/Log.db"));
        // Opened after the child has finished, so that its termination banner is already in the
        // file.
        ASSERT_TRUE(LogOpenHistoryDatabase(logPath, 0));
        QStringList messages;
        LogReadHistory(false, 0,
            [&messages](unsigned long, AbsoluteTime, LogLevel, const QString& message) { messages.append(message); });
        LogCloseHistoryDatabase();
        // Fatal, because first() and last() must not be called on an empty list.
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_TRUE(messages.first().startsWith(QStringLiteral("===== APPLICATION STARTED")));
        EXPECT_TRUE(messages.last().startsWith(QStringLiteral("===== APPLICATION TERMINATED")));
        // The line about loaded photos appears once for a run with an archive. It must be absent
        // after a cancelled panel, where no database was opened.
        EXPECT_EQ(messages.filter(QStringLiteral("photos loaded from database file")).size(), c.withArchive ? 1 : 0);
    }
}

TEST_F(AppDelegateTest, CommandsAnswerTheirShortcuts)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    delegate.setExporter(PostingExporter(calls, {}));
    delegate.mainWindow()->activateWindow();
    // Shortcuts reach only the active window, so the key presses would be lost if the test went on
    // too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate.mainWindow()));

    QTest::keyClick(delegate.tableView(), Qt::Key_E, Qt::ControlModifier);
    // Nothing is selected, but an empty export still calls the exporter once, which is enough to
    // show that Ctrl+E works.
    EXPECT_EQ(calls.size(), 1u);
    // Runs the queued completion, so the export is over before the next command is sent.
    finishExport(delegate);

    QTest::keyClick(delegate.tableView(), Qt::Key_L, Qt::ControlModifier);
    QWidget* log = LogWindowController::sharedLogWindowController()->window();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
}

TEST_F(AppDelegateTest, TheLogWindowServesTheSameCommandsAlsoWithTheMainWindowClosed)
{
    std::vector<ExportCall> calls;
    AppDelegate& delegate = launch(writeArchive(FourPhotoArchive()));
    delegate.setExporter(PostingExporter(calls, {}));
    delegate.showLog();
    QWidget* log = LogWindowController::sharedLogWindowController()->window();
    ASSERT_NE(log, nullptr);

    // Its menu bar holds the application's menus, Quit among them.
    auto* menuBar = log->findChild<QMenuBar*>();
    ASSERT_NE(menuBar, nullptr);
    QList<QAction*> commands;
    for (QAction* menu : menuBar->actions()) {
        // Fatal, because the next line goes through the menu of each entry.
        ASSERT_NE(menu->menu(), nullptr);
        commands += menu->menu()->actions();
    }
    for (const char* name : {"actionExport", "actionShowLog", "actionQuit"}) {
        // Compares pointers: the log window must offer the very same actions as the main window,
        // so that enabling and disabling applies in both places.
        EXPECT_TRUE(commands.contains(action(delegate, name))) << name;
    }

    // The spies watch the actions themselves, so it makes no difference which window took the key.
    QSignalSpy showLog(action(delegate, "actionShowLog"), &QAction::triggered);
    QSignalSpy quit(action(delegate, "actionQuit"), &QAction::triggered);
    // Quitting for real would end the test: the spy only counts.
    QObject::disconnect(action(delegate, "actionQuit"), &QAction::triggered, qApp, nullptr);
    // The open state must come first, because the main window is not shown again after it has been
    // closed.
    for (bool mainWindowOpen : {true, false}) {
        SCOPED_TRACE(mainWindowOpen ? "main window open" : "main window closed");
        if (!mainWindowOpen) {
            delegate.mainWindow()->close();
        }
        log->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(log));
        // The counters keep running over both passes, so each pass compares with its own starting
        // values.
        const std::size_t exports = calls.size();
        const int shown = showLog.count();
        const int quits = quit.count();

        QTest::keyClick(LogWindowController::sharedLogWindowController()->logTextView(), Qt::Key_E,
            Qt::ControlModifier);
        EXPECT_EQ(calls.size(), exports + 1);
        // The export command is off during an export, so this one has to end before the next pass
        // can start another.
        finishExport(delegate);
        QTest::keyClick(LogWindowController::sharedLogWindowController()->logTextView(), Qt::Key_L,
            Qt::ControlModifier);
        // The log window is open already; the action must still be triggered, and the window must
        // stay visible.
        EXPECT_EQ(showLog.count(), shown + 1);
        EXPECT_TRUE(log->isVisible());
        QTest::keyClick(LogWindowController::sharedLogWindowController()->logTextView(), Qt::Key_Q,
            Qt::ControlModifier);
        EXPECT_EQ(quit.count(), quits + 1);
    }
}

TEST_F(AppDelegateTest, ExportWritesTheSelectedPhotosAndReportsTheOneThatFailed)
{
    ArchiveFixture archive = FourPhotoArchive();
    // Listed like the others, but its entry's compressed bytes are no deflate stream.
    ArchiveFixturePhoto damaged;
    damaged.pid = QByteArray("photo-x");
    // Lies between photo-a (1400000000) and photo-b (1500000000), so the damaged photo becomes the
    // third of five rows and the export has to go on after it.
    damaged.timestamp = 1450000000;
    damaged.backing = BackingOf("photo-x");
    archive.photos.append(damaged);
    // The entry carries the name made from the backing of photo-x, which ties it to that photo.
    // The bytes are stored as given: 0xff at the start announces block type 3, which deflate
    // reserves, so unpacking fails at the first block.
    archive.zips.append({QStringLiteral("damaged.zip"),
        {{.name = ArchiveFixtureEntryName(BackingOf("photo-x")),
            .data = QByteArray(64, '\xff'),
            .raw = true,
            .rawSize = 4096,
            .rawCrc = 0}}});
    AppDelegate& delegate = launch(writeArchive(archive));
    // The damaged photo is listed too, as listing does not unpack the image.
    ASSERT_EQ(delegate.arrayController()->rowCount(), 5);
    delegate.tableView()->selectAll();

    exportButton(delegate)->click();
    // No exporter was set in this test, so the click starts the delegate's own export into
    // m_destination.
    ASSERT_TRUE(delegate.isExporting());
    const std::vector<int> values = finishExport(delegate);

    // Five photos move the bar by 200 each. The failed one counts as well, so the bar still
    // reaches 1000.
    EXPECT_EQ(values, (std::vector<int>{200, 400, 600, 800, 1000, 0}));
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].message, QStringLiteral("1 of the selected photos could not be exported"));
    QStringList expected;
    for (const char* pid : kArrangedPids) {
        // The file name is the pid in hexadecimal: "photo-a" becomes 70686f746f2d61.jpg. Only the
        // four sound photos are expected, so a partial file of photo-x would fail the comparison.
        expected.append(QString::fromLatin1(QByteArray(pid).toHex()) + QStringLiteral(".jpg"));
    }
    expected.sort();
    const QStringList written = QDir(m_destination).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(written, expected);
    for (const QString& name : written) {
        QFile file(QDir(m_destination).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The bytes ff d8 are the start marker of a JPEG file.
        EXPECT_TRUE(file.read(2) == QByteArray("\xff\xd8")) << name.toStdString();
    }
}

// The stored inputs that once crashed or swamped an export, in one archive with the four photos,
// exported through the window: nothing crashes, the four are written, and so is each hostile photo
// whose image is sound, without its stored metadata; the one whose image claims too much is the one
// reported. In a child under a memory bound, so that a crash or a swamp fails this test alone.
TEST_F(AppDelegateTest, ExportOfHostileInputsWritesEveryOtherPhoto)
{
    // The test starts itself again in a child. The check keeps the child from starting another
    // one, so it goes on to the part below.
    if (!IsTestChild()) {
        const ChildResult child = RunTestInChild(
            QStringLiteral("AppDelegateTest.ExportOfHostileInputsWritesEveryOtherPhoto"),
            ChildMemoryBoundEnvironment());
        // Two separate checks: a child that ran no test at all would not crash either, but it
        // would not print that one test passed.
        EXPECT_FALSE(child.crashed);
        EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
            << child.standardOutput.right(3000).constData() << child.standardError.right(3000).constData();
        // Each refused blob writes one line, however long its value would print.
        EXPECT_LT(child.standardError.size(), 64 * 1024);
        return;
    }
    // Called before the archive is built, so the launch and the export run after the bound is in
    // place.
    BoundChildMemory();
    ArchiveFixture archive = FourPhotoArchive();
    const QList<HostileFixturePhoto> hostile = HostileFixturePhotos(Jp2FixtureCreateData(Jp2FixtureSpec{}));
    QStringList expected;
    for (const char* pid : kArrangedPids) {
        expected.append(QString::fromLatin1(QByteArray(pid).toHex()) + QStringLiteral(".jpg"));
    }
    for (const HostileFixturePhoto& photo : hostile) {
        archive.photos.append(photo.photo);
        // Every hostile photo joins the archive, but only those not marked as failing are expected
        // as files.
        if (!photo.fails) {
            expected.append(QString::fromLatin1(photo.photo.pid.toByteArray().toHex()) + QStringLiteral(".jpg"));
        }
    }
    expected.sort();
    AppDelegate& delegate = launch(writeArchive(archive));
    // Hostile photos are listed like the others. Without this check a photo missing from the table
    // would first show up as a missing file.
    ASSERT_EQ(delegate.arrayController()->rowCount(), archive.photos.size());
    delegate.tableView()->selectAll();

    exportButton(delegate)->click();
    ASSERT_TRUE(delegate.isExporting());
    finishExport(delegate);

    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].message, QStringLiteral("1 of the selected photos could not be exported"));
    const QStringList written = QDir(m_destination).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(written, expected);
    for (const QString& name : written) {
        QFile file(QDir(m_destination).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray jpeg = file.readAll();
        // Checks the end marker ff d9 as well as the start, so a file that was cut short does not
        // pass.
        EXPECT_TRUE(jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9")) << name.toStdString();
        // Nothing of a refused blob reaches the photo.
        EXPECT_FALSE(jpeg.contains(QByteArray(64, '\x85'))) << name.toStdString();
    }
}
