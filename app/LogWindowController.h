// The log window: on each showing it lists the newest stored messages of the log history,
// oldest first, then follows every new message live until it is closed. One controller
// serves the whole run.
#pragma once

#include "Logging.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QWidget;

namespace Ui {
class LogWindowController;
}

class LogWindowController : public QObject {
    Q_OBJECT

public:
    // The one controller, created on first use (main thread only).
    static LogWindowController* sharedLogWindowController();

    ~LogWindowController() override;

    // Loads the window on first use, lists the history, installs the live hook and brings
    // the window to the front. Showing it again while it is open lists the history anew.
    void showWindow();

    // The application's menus, shown in the window's own menu bar too, so that their commands
    // and shortcuts serve this window as well (also when every other window is closed).
    void setApplicationMenus(const QList<QMenu*>& menus);

    // The window and its text view; both null until the window has been loaded.
    QWidget* window() const;
    QPlainTextEdit* logTextView() const;

public slots:
    // Puts the whole shown text on the clipboard.
    void copyLog();
    // Deletes the whole history, then lists it again (which empties the view).
    void clearLog();
    // Verbose logging from the state of the verbose switch.
    void toggleVerboseLogging();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LogWindowController();

    void loadWindow();
    void windowDidLoad();
    void windowShouldClose();
    void saveWindowFrame() const;
    void appendLog(const QString& text);
    void reloadLog();
    void installApplicationMenus();

    // Runs on whichever thread logs; hands the formatted line to the main thread.
    static void LogWindowCallback(LogLevel level, const QString& message, void* context, AbsoluteTime time);

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Ui::LogWindowController> m_ui;
    QMenuBar* m_menuBar = nullptr; // a child of the window
    QList<QPointer<QMenu>> m_applicationMenus;
};
