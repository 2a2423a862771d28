#include "LogWindowController.h"

#include "ui_LogWindowController.h"

#include "Bundle.h"
#include "DateExtensions.h"
#include "MainThread.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSettings>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {

constexpr unsigned long kLogWindowHistoryLimit = 1000;
const char* const kLogWindowFrameKey = "logWindow";

LogWindowController* gSharedLogWindowController = nullptr;

// One line per message, stored or live: local time, level name, the message as logged.
QString LogWindowLine(AbsoluteTime time, LogLevel level, const QString& message)
{
    const QString date = DateStringWithCachedFormat(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.SSS"),
        QStringLiteral("en_US"));
    return Format("[%@ | %s] %@\n", date, LogGetLevelName(level), message);
}

// Every appended piece of text looks the same: the system's fixed-width font, dark grey.
const QTextCharFormat& LogTextAttributes()
{
    static const QTextCharFormat attributes = [] {
        QTextCharFormat format;
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(9.0);
        format.setFont(font);
        format.setForeground(QColor::fromRgbF(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0));
        return format;
    }();
    return attributes;
}

// The window frame is kept with the application's other settings, under its identifier.
QString SettingsOrganization()
{
    return Bundle::mainBundle().bundleIdentifier();
}

} // namespace

LogWindowController* LogWindowController::sharedLogWindowController()
{
    if (!gSharedLogWindowController) {
        gSharedLogWindowController = new LogWindowController();
    }
    return gSharedLogWindowController;
}

LogWindowController::LogWindowController() = default;

LogWindowController::~LogWindowController() = default;

QWidget* LogWindowController::window() const
{
    return m_window.get();
}

QPlainTextEdit* LogWindowController::logTextView() const
{
    return m_ui ? m_ui->logTextView : nullptr;
}

void LogWindowController::loadWindow()
{
    if (m_window) {
        return;
    }
    m_window = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::LogWindowController>();
    m_ui->setupUi(m_window.get());
    const QSettings settings(SettingsOrganization());
    m_window->restoreGeometry(settings.value(QLatin1String(kLogWindowFrameKey)).toByteArray());
    m_window->installEventFilter(this);
    connect(m_ui->copyButton, &QPushButton::clicked, this, &LogWindowController::copyLog);
    connect(m_ui->clearButton, &QPushButton::clicked, this, &LogWindowController::clearLog);
    connect(m_ui->verboseCheckBox, &QCheckBox::toggled, this, &LogWindowController::toggleVerboseLogging);
    installApplicationMenus();
    // A window still open when the application quits keeps its frame too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_window->isVisible()) {
            saveWindowFrame();
        }
    });
    windowDidLoad();
}

void LogWindowController::setApplicationMenus(const QList<QMenu*>& menus)
{
    m_applicationMenus.clear();
    for (QMenu* menu : menus) {
        m_applicationMenus.append(menu);
    }
    if (m_window) {
        installApplicationMenus();
    }
}

void LogWindowController::installApplicationMenus()
{
    if (m_applicationMenus.isEmpty() && !m_menuBar) {
        return;
    }
    if (!m_menuBar) {
        m_menuBar = new QMenuBar(m_window.get());
        m_ui->mainLayout->setMenuBar(m_menuBar);
    }
    // The menus stay their owner's; the bar only shows them.
    m_menuBar->clear();
    for (const QPointer<QMenu>& menu : m_applicationMenus) {
        if (menu) {
            m_menuBar->addMenu(menu);
        }
    }
}

void LogWindowController::windowDidLoad()
{
    m_window->setWindowTitle(
        Format("%@ Log", Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleName"))));
}

void LogWindowController::showWindow()
{
    loadWindow();
    // The history is read before the hook goes in: what is logged from here on comes live.
    reloadLog();
    LogSetCallback(LogWindowCallback, this);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool LogWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        windowShouldClose();
    }
    return QObject::eventFilter(watched, event);
}

void LogWindowController::windowShouldClose()
{
    // Lines already handed to the main thread still arrive after this, into the empty view.
    LogSetCallback(nullptr, nullptr);
    m_ui->logTextView->setPlainText(QString());
    saveWindowFrame();
}

void LogWindowController::saveWindowFrame() const
{
    QSettings settings(SettingsOrganization());
    settings.setValue(QLatin1String(kLogWindowFrameKey), m_window->saveGeometry());
}

void LogWindowController::appendLog(const QString& text)
{
    QPlainTextEdit* view = m_ui->logTextView;
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text, LogTextAttributes());
    // The end of the text in view, as the newest line is what the reader follows.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void LogWindowController::reloadLog()
{
    QStringList lines;
    lines.reserve(kLogWindowHistoryLimit);
    // Runs under the history lock: nothing in here may log at INFO or above.
    LogReadHistory(true, kLogWindowHistoryLimit,
        [&lines](unsigned long version, AbsoluteTime timestamp, LogLevel level, const QString& message) {
        lines.append(LogWindowLine(timestamp, level, message));
    });
    QString text;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        text += *line;
    }
    // One append for the whole history, so the view lays out once.
    m_ui->logTextView->setPlainText(QString());
    appendLog(text);
}

void LogWindowController::copyLog()
{
    QGuiApplication::clipboard()->setText(m_ui->logTextView->toPlainText());
}

void LogWindowController::clearLog()
{
    LogPurgeHistory(0);
    reloadLog();
}

void LogWindowController::toggleVerboseLogging()
{
    LogSetLevel(m_ui->verboseCheckBox->isChecked() ? kLogLevel_Verbose : kLogLevel_Info);
    LOG_INFO("----- Log level updated to '%s' -----", LogGetLevelName(LogGetLevel()));
}

void LogWindowController::LogWindowCallback(LogLevel level, const QString& message, void* context, AbsoluteTime time)
{
    auto* controller = static_cast<LogWindowController*>(context);
    // Formatted here, on the logging thread; the main thread only appends.
    PostToMainThread([controller, line = LogWindowLine(time, level, message)] { controller->appendLog(line); });
}
