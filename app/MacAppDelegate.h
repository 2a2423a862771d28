// The base application delegate: sets up the application log when launching has finished
// and tidies the log database on termination. The application's own work goes into the
// finishLaunching and willTerminate hooks of a subclass.
#pragma once

#include <QObject>
#include <QString>

class MacAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit MacAppDelegate(QObject* parent = nullptr);

    // Called once on the main thread when the event loop runs, and when the application quits.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // The folder of Log.db: the bundle identifier inside the user's caches folder.
    static QString logFolderPath();

protected:
    virtual void finishLaunching() {}
    virtual void willTerminate() {}
};
