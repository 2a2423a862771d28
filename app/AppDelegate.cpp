/*
 * Ties the main window to one archive and at most one running export. The launch hook asks for a
 * database, opens it and fills the table; exportPhotos then passes the selected photos to the
 * exporter, whose blocks come back through showExportProgress and showExportResult. The open
 * archive and the exporting flag together decide whether Export is enabled. Dialogs and the export
 * itself run through replaceable function objects, so a replacement for the database question must
 * be set before the launch hook runs.
 */
#include "AppDelegate.h"

#include "ui_MainWindow.h"

#include "Bundle.h"
#include "CorvaneArchive.h"
#include "CorvanePhoto.h"
#include "CorvaneUser.h"
#include "Format.h"
#include "LogWindowController.h"
#include "OpenPanel.h"
#include "PhotoArrayController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QString LocalizedString(const char* key)
{
    return Bundle::mainBundle().localizedString(QLatin1String(key));
}

// A text of the string table used as a format.
template <typename... Args>
QString LocalizedFormat(const char* key, const Args&... arguments)
{
    // The format text is known only at run time, so its placeholders must agree with the arguments
    // in number and type.
    return FormatUnchecked(LocalizedString(key), arguments...);
}

// A modal dialog of its own must not count as the application's last window: closing it
// before the main window shows would quit.
template <typename Dialog>
void KeepRunningWhenClosed(Dialog& dialog)
{
    dialog.setAttribute(Qt::WA_QuitOnClose, false);
}

AppDelegate::Panels ModalPanels(QWidget* parent)
{
    AppDelegate::Panels panels;
    panels.chooseDatabase = [](const QString& prompt) {
        // The main window is not shown yet: the panel stands on its own.
        return OpenPanel(nullptr, prompt, {QStringLiteral("sqlite")}).runModal();
    };
    // An empty type list turns OpenPanel into a folder chooser, while the list with sqlite above
    // makes it a file chooser.
    panels.chooseDestination = [parent](const QString& prompt) { return OpenPanel(parent, prompt, {}).runModal(); };
    panels.runAlert = [parent](const QString& message, const QString& button, const QString& informativeText) {
        QMessageBox alert(QMessageBox::Warning,
            Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")), message,
            QMessageBox::NoButton, parent);
        KeepRunningWhenClosed(alert);
        alert.setInformativeText(informativeText);
        alert.setDefaultButton(alert.addButton(button, QMessageBox::AcceptRole));
        alert.exec();
    };
    return panels;
}

// The archive's own background export.
void RunArchiveExport(CorvaneArchive& archive, const AppDelegate::PhotoList& photos, const QString& path,
    AppDelegate::ExportProgressBlock progressBlock, AppDelegate::ExportCompletionBlock completionBlock)
{
    archive.exportPhotos(photos, path, std::move(progressBlock), std::move(completionBlock));
}

} // namespace

// m_mainWindow is declared before m_panels, so it exists when ModalPanels captures its raw pointer
// and it outlives those closures.
AppDelegate::AppDelegate(QObject* parent)
    : MacAppDelegate(parent)
    , m_mainWindow(std::make_unique<QMainWindow>())
    , m_ui(std::make_unique<Ui::MainWindow>())
    , m_arrayController(new PhotoArrayController(this))
    , m_panels(ModalPanels(m_mainWindow.get()))
    , m_exporter(RunArchiveExport)
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    m_ui->setupUi(m_mainWindow.get());
    m_ui->tableView->setModel(m_arrayController);
    connect(m_ui->actionExport, &QAction::triggered, this, &AppDelegate::exportPhotos);
    connect(m_ui->exportButton, &QPushButton::clicked, this, &AppDelegate::exportPhotos);
    connect(m_ui->actionShowLog, &QAction::triggered, this, &AppDelegate::showLog);
    connect(m_ui->actionQuit, &QAction::triggered, qApp, &QCoreApplication::quit);
    // One set of menus serves every window: the log window shows them too.
    LogWindowController::sharedLogWindowController()->setApplicationMenus({m_ui->menuFile, m_ui->menuWindow});
    updateExportCommand();
}

// Defined here, where QMainWindow and Ui::MainWindow are complete types, as deleting them through
// the unique_ptr members requires.
AppDelegate::~AppDelegate() = default;

// Replaces all three at once; each must hold a callable, since calling an empty std::function
// throws std::bad_function_call.
void AppDelegate::setPanels(Panels panels)
{
    m_panels = std::move(panels);
}

void AppDelegate::setExporter(Exporter exporter)
{
    m_exporter = std::move(exporter);
}

QMainWindow* AppDelegate::mainWindow() const
{
    return m_mainWindow.get();
}

QTableView* AppDelegate::tableView() const
{
    return m_ui->tableView;
}

PhotoArrayController* AppDelegate::arrayController() const
{
    return m_arrayController;
}

QProgressBar* AppDelegate::progressIndicator() const
{
    return m_ui->progressIndicator;
}

bool AppDelegate::isExporting() const
{
    return m_exporting;
}

void AppDelegate::setExporting(bool exporting)
{
    if (m_exporting == exporting) {
        return;
    }
    m_exporting = exporting;
    // Comes before the signal, so that listeners find the menu item and button already matching
    // the flag.
    updateExportCommand();
    emit exportingChanged(exporting);
}

const std::shared_ptr<CorvaneArchive>& AppDelegate::archive() const
{
    return m_archive;
}

void AppDelegate::finishLaunching()
{
    MacAppDelegate::finishLaunching();

    const QString path = m_panels.chooseDatabase(LocalizedString("SELECT_DATABASE_BUTTON"));
    // Only a null text counts as cancelled. quit() works here because the launch steps run inside
    // the event loop; before exec() it would have no effect.
    if (path.isNull()) {
        QCoreApplication::quit();
        return;
    }

    m_archive = CorvaneArchive::initWithPath(path);
    if (m_archive) {
        if (const std::shared_ptr<CorvaneUser> user = m_archive->fetchUser()) {
            m_mainWindow->setWindowTitle(Format("%@ %@ (%@)", user->firstName(), user->lastName(), user->email()));
        }
        m_arrayController->setContent(m_archive->fetchAllPhotos());
        m_ui->tableView->sortByColumn(PhotoArrayController::kColumn_Date, Qt::DescendingOrder);
    } else {
        // A database that fails to open does not end the program: after the alert the window still
        // shows, with Export disabled.
        m_panels.runAlert(LocalizedString("ALERT_DATABASE_TITLE"), LocalizedString("ALERT_DATABASE_BUTTON"),
            LocalizedFormat("ALERT_DATABASE_MESSAGE"));
    }
    updateExportCommand();

    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void AppDelegate::exportPhotos()
{
    // The command is disabled in both cases; an archive serves one export at a time.
    if (!m_archive || m_exporting) {
        return;
    }
    const QString path = m_panels.chooseDestination(LocalizedString("SELECT_DESTINATION_BUTTON"));
    if (path.isNull()) {
        return;
    }
    m_ui->progressIndicator->setValue(m_ui->progressIndicator->minimum());
    // Set before the exporter starts. A replacement may finish at once and call showExportResult
    // from inside m_exporter; setting the flag afterwards would undo that reset and leave Export
    // disabled.
    setExporting(true);

    const PhotoList photos = m_arrayController->selectedObjects(*m_ui->tableView->selectionModel());
    // The blocks may run after the delegate is gone; the QPointer is null by then and the call is
    // dropped.
    const QPointer<AppDelegate> self(this);
    m_exporter(
        *m_archive, photos, path,
        [self](double progress) {
        if (self) {
            self->showExportProgress(progress);
        }
        },
        [self](const PhotoList& failedPhotos) {
        if (self) {
            self->showExportResult(failedPhotos);
        }
    });
}

void AppDelegate::showLog()
{
    LogWindowController::sharedLogWindowController()->showWindow();
}

void AppDelegate::showExportProgress(double progress)
{
    QProgressBar* bar = m_ui->progressIndicator;
    // Maps a progress of 0.0 to 1.0 onto the bar's own range: from 0 to 200, 0.256 gives 0 +
    // qRound(51.2) = 51.
    bar->setValue(bar->minimum() + qRound(progress * (bar->maximum() - bar->minimum())));
}

void AppDelegate::showExportResult(const PhotoList& failedPhotos)
{
    // The flag and the bar are reset before the alert, because the modal one blocks until
    // dismissed and would leave the window looking busy meanwhile.
    setExporting(false);
    m_ui->progressIndicator->setValue(m_ui->progressIndicator->minimum());
    if (!failedPhotos.isEmpty()) {
        m_panels.runAlert(LocalizedFormat("ALERT_EXPORT_TITLE", static_cast<unsigned long long>(failedPhotos.size())),
            LocalizedString("ALERT_EXPORT_BUTTON"), LocalizedFormat("ALERT_EXPORT_MESSAGE"));
    }
}

// Must run after each change of m_archive or m_exporting, so that the menu item and the button
// stay in step.
void AppDelegate::updateExportCommand()
{
    const bool enabled = m_archive && !m_exporting;
    m_ui->actionExport->setEnabled(enabled);
    m_ui->exportButton->setEnabled(enabled);
}
