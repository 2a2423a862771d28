/*
 * Lets a test run itself again in a process of its own and bounds or measures the memory used
 * there. RunTestInChild marks the child with an environment variable that IsTestChild looks for,
 * so one test body can play both parts. In a plain build the child calls BoundChildMemory itself;
 * in a sanitizer build that call does nothing, and the parent has to pass
 * ChildMemoryBoundEnvironment when it starts the child.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif

ChildResult RunTestInChild(const QString& testFilter, const QStringList& environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_TEST_CHILD"), QStringLiteral("1"));
    for (const QString& assignment : environment) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0) {
            env.remove(assignment);
        } else {
            env.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
    }
    process.setProcessEnvironment(env);
    // Disabled tests are allowed to run, so a test meant just for the child can be disabled in a
    // normal run and still be selected here.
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

bool BuiltWithAddressSanitizer()
{
#ifdef CORVANE_ADDRESS_SANITIZER
    return true;
#else
    return false;
#endif
}

bool IsTestChild()
{
    return qEnvironmentVariableIsSet("CORVANE_TEST_CHILD");
}

long PeakResidentKiB()
{
    // VmHWM, unlike getrusage, does not carry a parent's peak over into a child it started.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // A line such as "VmHWM:   1234 kB" is cut down to "1234 kB" and then to 1234. An
            // unreadable or missing value gives 0.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

void BoundChildMemory()
{
#ifndef CORVANE_ADDRESS_SANITIZER
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return;
    }
    // The first field of statm is the mapped size in pages: 25600 pages of 4096 bytes are 100 MiB,
    // which makes the limit 3172 MiB.
    const rlim_t virtualBytes = statm.readAll().split(' ').value(0).toULongLong() * rlim_t(getpagesize());
    const rlim_t limit = virtualBytes + (rlim_t(3) << 30);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
#endif
}

QStringList ChildMemoryBoundEnvironment()
{
    // Options already in the environment are kept, joined to the new ones by a colon.
    QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    if (!sanitizerOptions.isEmpty()) {
        sanitizerOptions += ':';
    }
    sanitizerOptions += "hard_rss_limit_mb=3072:max_allocation_size_mb=2048";
    return {QStringLiteral("ASAN_OPTIONS=") + QString::fromLatin1(sanitizerOptions)};
}
