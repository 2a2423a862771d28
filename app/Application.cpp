#include "Application.h"

#include "AppDelegate.h"

#include <QApplication>
#include <QTimer>

void ApplicationAttachDelegate(MacAppDelegate* delegate)
{
    QTimer::singleShot(0, delegate, [delegate] { delegate->applicationDidFinishLaunching(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate,
        [delegate] { delegate->applicationWillTerminate(); });
}

int ApplicationMain(int argc, char* argv[])
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(true);
    AppDelegate delegate;
    ApplicationAttachDelegate(&delegate);
    return application.exec();
}
