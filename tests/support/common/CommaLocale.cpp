/*
 * Switches the locale of the whole process for the life of a CommaLocale and puts the earlier one
 * back at its end. If the system does not know the locale, GenerateLocale has localedef build it,
 * LOCPATH is pointed at the result and the switch is tried once more. A number printed as a check
 * then decides whether the object is active; any failure on the way leaves a reason instead.
 * LOCPATH stays set afterwards.
 */
#include "CommaLocale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kLocaleName = "de_DE.UTF-8";

bool NumbersPrintWithAComma()
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::strcmp(text, "1,5") == 0;
}

// Compiles the locale once per machine into a folder of the temporary directory that glibc
// is pointed at through LOCPATH. Tests running side by side each compile into a folder of
// their own and the first to finish moves its result in place.
QString GenerateLocale(QString& reason)
{
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("corvane-test-locales"));
    const QString target = QDir(folder).filePath(QLatin1String(kLocaleName));
    // A folder of this name is taken as complete, because it gets its name only after localedef
    // has finished.
    if (QFileInfo(target).isDir()) {
        return folder;
    }
    QDir().mkpath(folder);
    // The scratch folder lies beside the target so that the rename below stays within one file
    // system.
    QTemporaryDir scratch(QDir(folder).filePath(QStringLiteral("building-XXXXXX")));
    if (!scratch.isValid()) {
        reason = QStringLiteral("no temporary folder for the comma locale");
        return QString();
    }
    const QString built = scratch.filePath(QLatin1String(kLocaleName));
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"), built});
    // The exit code is not consulted: a normal exit and an existing folder are what count.
    if (!localedef.waitForFinished(120000) || localedef.exitStatus() != QProcess::NormalExit
        || !QFileInfo(built).isDir()) {
        reason = QStringLiteral("de_DE.UTF-8 is not installed and localedef could not build it: ")
            + QString::fromLocal8Bit(localedef.readAll()).trimmed() + localedef.errorString();
        return QString();
    }
    // The rename also fails when another process got there first, and then its folder serves as
    // well.
    if (!QDir().rename(built, target) && !QFileInfo(target).isDir()) {
        reason = QStringLiteral("the built comma locale could not be put in place");
        return QString();
    }
    return folder;
}

} // namespace

CommaLocale::CommaLocale()
{
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    if (const char* current = std::setlocale(LC_ALL, nullptr)) {
        m_previous = current;
    }
    if (!std::setlocale(LC_ALL, kLocaleName)) {
        const QString folder = GenerateLocale(m_reason);
        if (folder.isNull()) {
            return;
        }
        setenv("LOCPATH", QFile::encodeName(folder).constData(), 1);
        if (!std::setlocale(LC_ALL, kLocaleName)) {
            m_reason = QStringLiteral("de_DE.UTF-8 was built but cannot be set");
            return;
        }
    }
    m_active = NumbersPrintWithAComma();
    if (!m_active) {
        m_reason = QStringLiteral("de_DE.UTF-8 does not print numbers with a comma here");
    }
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_ALL, m_previous.empty() ? "C" : m_previous.c_str());
}
