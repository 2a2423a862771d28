/*
 * Builds a plain main window once launching has finished, with the bundle's name as title and a
 * File menu whose Quit command ends the event loop.
 */
#include "MainWindow.h"

#include "Bundle.h"

#include <QApplication>
#include <QMenuBar>

AppDelegate::AppDelegate(QObject* parent)
    : MacAppDelegate(parent)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::finishLaunching()
{
    MacAppDelegate::finishLaunching();
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")));
    QMenu* fileMenu = m_window->menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Lets the shortcut work from any active window of the application, not just this one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    m_window->resize(900, 600);
    m_window->show();
}
