/*
 * Brackets the application's run with logging. At launch the level is set and the history database
 * opened before the subclass's finishLaunching runs; at termination willTerminate runs before the
 * closing log line and the purge of the history. Subclass work can therefore log at both ends.
 */
#include "MacAppDelegate.h"

#include "Bundle.h"
#include "Exception.h"
#include "Logging.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// Every exception object of the application's type is logged once, when it is made.
void ExceptionInitHook(const Exception& exception)
{
    // Checked first so that the description is not built when this level is off.
    if (LogIsEnabled(kLogLevel_Exception)) {
        LogString(kLogLevel_Exception, exception.description());
    }
}

// The leading decimal digits of a text, as a number; 0 when there are none.
int IntegerValue(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+'))) {
        ++end;
    }
    while (end < trimmed.size() && trimmed[end].isDigit()) {
        ++end;
    }
    // "12.3" stops at the dot and gives 12. A lone sign, or a number too large for int, makes
    // toInt return 0.
    return trimmed.left(end).toInt();
}

} // namespace

MacAppDelegate::MacAppDelegate(QObject* parent)
    : QObject(parent)
{
}

QString MacAppDelegate::logFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
        + Bundle::mainBundle().bundleIdentifier();
}

void MacAppDelegate::applicationDidFinishLaunching()
{
    const Bundle& bundle = Bundle::mainBundle();
    LogSetLevel(kLogLevel_Info);

    const QString folder = logFolderPath();
    // Creates missing parent folders too; the database file is opened inside this folder next.
    QDir().mkpath(folder);
    const int version = IntegerValue(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
    LogOpenHistoryDatabase(folder + QStringLiteral("/Log.db"), version);

    LOG_INFO("===== APPLICATION STARTED (%@) =====",
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")));

    // Installed once the history is open and before finishLaunching, so exceptions made during the
    // subclass's launch steps are logged too.
    Exception::setCreationHook(ExceptionInitHook);

    finishLaunching();
}

void MacAppDelegate::applicationWillTerminate()
{
    willTerminate();
    LOG_INFO("===== APPLICATION TERMINATED (%@) =====",
        Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")));
    LogPurgeHistory(604800.0);
}
