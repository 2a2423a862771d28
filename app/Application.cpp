/*
 * Builds the Qt application and its delegate, then runs the event loop that drives the delegate's
 * launch and termination steps.
 */
#include "Application.h"

#include "AppDelegate.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void ApplicationAttachDelegate(MacAppDelegate* delegate)
{
    // The zero timer fires only once exec() runs, so launch steps can call quit().
    QTimer::singleShot(0, delegate, [delegate] { delegate->applicationDidFinishLaunching(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate,
        [delegate] { delegate->applicationWillTerminate(); });
}

int ApplicationMain(int argc, char* argv[])
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(true);
    // Declared after application, so its widgets are destroyed while QApplication still exists.
    AppDelegate delegate;
    ApplicationAttachDelegate(&delegate);
    return application.exec();
}
