#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

ChildResult RunTestInChild(const QString& testFilter, const QStringList& environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_TEST_CHILD"), QStringLiteral("1"));
    for (const QString& assignment : environment) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0) {
            env.remove(assignment);
        } else {
            env.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
    }
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=") + testFilter, QStringLiteral("--gtest_also_run_disabled_tests")});
    process.waitForFinished(120000);
    ChildResult result;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitStatus = result.crashed ? -1 : process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

bool IsTestChild()
{
    return qEnvironmentVariableIsSet("CORVANE_TEST_CHILD");
}
