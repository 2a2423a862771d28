#include "HugePageAllocation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct ProbeRun {
    int starts = 0;
    QMap<QString, QStringList> lines; // key → values, in order
};

// Starts the probe with the arguments and GLIBC_TUNABLES (a null string: unset); a probe that
// kept starting itself is killed by the timeout and shows as more than two starts.
ProbeRun RunProbe(const QStringList& arguments, const QString& tunables)
{
    QTemporaryDir folder;
    const QString startsPath = folder.filePath(QStringLiteral("starts"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    environment.remove(QStringLiteral("CORVANE_HUGE_PAGE_RESTART"));
    if (!tunables.isNull()) {
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
    }
    environment.insert(QStringLiteral("PROBE_STARTS"), startsPath);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_HUGE_PAGE_PROBE), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    ProbeRun run;
    QFile starts(startsPath);
    if (starts.open(QIODevice::ReadOnly)) {
        run.starts = starts.readAll().count('\n');
    }
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) {
            run.lines[line.left(equals)].append(line.mid(equals + 1));
        }
    }
    return run;
}

bool SystemGrantsOnRequest()
{
    QFile policy(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return policy.open(QIODevice::ReadOnly) && policy.readAll().contains("[madvise]");
}

struct RestartCase {
    const char* name;
    QString tunables; // as the caller sets it; null: unset
    bool restarts;    // where the system grants huge pages on request
    const char* tunablesAfter;
};

TEST(HugePageAllocation, RestartsOnceWithTheSameArgumentsAndGivesTheEnvironmentBack)
{
    const QStringList arguments{QStringLiteral("--first"), QStringLiteral("two words"), QString(),
        QStringLiteral("ünïcode"), QStringLiteral("--gtest_filter=Nothing.*")};
    const RestartCase cases[] = {
        {"unset", QString(), true, "unset"},
        {"set, empty", QStringLiteral(""), true, "\"\""},
        {"other tunables", QStringLiteral("glibc.malloc.arena_max=2"), true, "\"glibc.malloc.arena_max=2\""},
        {"the caller's own choice", QStringLiteral("glibc.malloc.hugetlb=0"), false, "\"glibc.malloc.hugetlb=0\""},
    };
    for (const RestartCase& test : cases) {
        SCOPED_TRACE(test.name);
        const ProbeRun run = RunProbe(arguments, test.tunables);
        ASSERT_EQ(run.lines.value(QStringLiteral("sanitized")).size(), 1) << "the probe did not finish";
        if (run.lines.value(QStringLiteral("sanitized")).first() == QLatin1String("1")) {
            GTEST_SKIP() << "the sanitizers bring their own allocator";
        }
        if (!SystemGrantsOnRequest()) {
            EXPECT_EQ(run.starts, 1);
            continue;
        }
        EXPECT_EQ(run.starts, test.restarts ? 2 : 1);
        EXPECT_EQ(run.lines.value(QStringLiteral("result")),
            QStringList{QString::fromLatin1(test.restarts ? "restarted" : "not needed")});
        EXPECT_EQ(run.lines.value(QStringLiteral("argument")), arguments);
        EXPECT_EQ(run.lines.value(QStringLiteral("tunables")), QStringList{QString::fromUtf8(test.tunablesAfter)});
        EXPECT_EQ(run.lines.value(QStringLiteral("marks")), QStringList{QStringLiteral("none")});
        EXPECT_EQ(run.lines.value(QStringLiteral("huge pages")),
            QStringList{QString::fromLatin1(test.restarts ? "1" : "0")});
    }
}

} // namespace
