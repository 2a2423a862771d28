#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How the probe is started: the way the application starts, or with a tool between it and the
// system.
enum class Starter {
    Directly,
    Traced,   // under a tracer of the test's own, as a debugger runs it
    Valgrind, // under valgrind --tool=none
};

struct ProbeStart {
    QString program = QStringLiteral(CORVANE_HUGE_PAGE_PROBE);
    QStringList arguments{};
    QString tunables{};        // GLIBC_TUNABLES as the caller sets it; null: unset
    QStringList environment{}; // more "NAME=value"
    Starter starter = Starter::Directly;
};

struct ProbeRun {
    int starts = 0;
    QMap<QString, QStringList> lines; // key → values, in order
    QString comm;                     // the process's name, read from outside while it ran
    QByteArray errors;
};

QProcessEnvironment ProbeEnvironment(const ProbeStart& start, const QString& startsPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
        {"GLIBC_TUNABLES", "CORVANE_HUGE_PAGE_RESTART", "CORVANE_HUGE_PAGE_NAME", "CORVANE_NO_RESTART", "LD_PRELOAD"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (!start.tunables.isNull()) {
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), start.tunables);
    }
    for (const QString& assignment : start.environment) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    environment.insert(QStringLiteral("PROBE_STARTS"), startsPath);
    return environment;
}

void ReadLines(const QByteArray& output, ProbeRun* run)
{
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) {
            run->lines[line.left(equals)].append(line.mid(equals + 1));
        }
    }
}

QString ProcessName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QByteArray name = comm.readAll();
    if (name.endsWith('\n')) {
        name.chop(1);
    }
    return QString::fromUtf8(name);
}

// Starts the probe and reads its name from /proc while it waits for the end of its input.
QByteArray RunWaitingProbe(const ProbeStart& start, const QProcessEnvironment& environment, ProbeRun* run)
{
    QProcessEnvironment waiting = environment;
    waiting.insert(QStringLiteral("PROBE_WAIT"), QStringLiteral("1"));
    QString program = start.program;
    QStringList arguments = start.arguments;
    if (start.starter == Starter::Valgrind) {
        arguments = QStringList{QStringLiteral("--tool=none"), QStringLiteral("-q"), program} + arguments;
        program = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    }
    QProcess process;
    process.setProcessEnvironment(waiting);
    process.start(program, arguments);
    // Only a guard against a probe that hangs; nothing is asserted on the time.
    const QDeadlineTimer deadline(120000);
    QByteArray output;
    while (!output.contains("state=waiting\n") && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(1000);
        output += process.readAllStandardOutput();
    }
    if (process.state() != QProcess::NotRunning) {
        run->comm = ProcessName(process.processId());
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    run->errors = process.readAllStandardError();
    return output + process.readAllStandardOutput();
}

// Starts the probe under a tracer of its own, as a debugger does: the child asks to be traced
// and every stop is continued, with its signal unless it is the stop at an exec.
QByteArray RunTracedProbe(const ProbeStart& start, const QProcessEnvironment& environment, const QString& outputPath)
{
    std::vector<std::string> strings{start.program.toStdString()};
    for (const QString& argument : start.arguments) {
        strings.push_back(argument.toStdString());
    }
    const size_t argumentCount = strings.size();
    for (const QString& assignment : environment.toStringList()) {
        strings.push_back(assignment.toStdString());
    }
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (size_t i = 0; i < strings.size(); ++i) {
        (i < argumentCount ? argv : envp).push_back(strings[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int output = open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        return QByteArray();
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(output, STDOUT_FILENO);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        const int signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(intptr_t(signal == SIGTRAP ? 0 : signal)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        return QByteArray("untraceable=1\n");
    }
    QFile file(outputPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the probe once; a probe that kept starting itself shows as more than two starts.
ProbeRun RunProbe(const ProbeStart& start)
{
    QTemporaryDir folder;
    const QString startsPath = folder.filePath(QStringLiteral("starts"));
    const QProcessEnvironment environment = ProbeEnvironment(start, startsPath);
    ProbeRun run;
    const QByteArray output = start.starter == Starter::Traced
        ? RunTracedProbe(start, environment, folder.filePath(QStringLiteral("output")))
        : RunWaitingProbe(start, environment, &run);
    ReadLines(output, &run);
    QFile starts(startsPath);
    if (starts.open(QIODevice::ReadOnly)) {
        run.starts = starts.readAll().count('\n');
    }
    return run;
}

bool SystemGrantsOnRequest()
{
    QFile policy(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return policy.open(QIODevice::ReadOnly) && policy.readAll().contains("[madvise]");
}

// Why the probe would not restart here whatever it is asked: a null text when it would.
QString WhyNoRestartHere()
{
    const ProbeRun run = RunProbe(ProbeStart{});
    if (run.lines.value(QStringLiteral("sanitized")) != QStringList{QStringLiteral("0")}) {
        return QStringLiteral("the sanitizers bring their own allocator");
    }
    if (!SystemGrantsOnRequest()) {
        return QStringLiteral("the system does not grant huge pages on request");
    }
    return QString();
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
        const ProbeRun run = RunProbe({.arguments = arguments, .tunables = test.tunables});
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
        EXPECT_EQ(run.lines.value(QStringLiteral("program")), QStringList{QStringLiteral(CORVANE_HUGE_PAGE_PROBE)});
        EXPECT_EQ(run.lines.value(QStringLiteral("argument")), arguments);
        EXPECT_EQ(run.lines.value(QStringLiteral("tunables")), QStringList{QString::fromUtf8(test.tunablesAfter)});
        EXPECT_EQ(run.lines.value(QStringLiteral("marks")), QStringList{QStringLiteral("none")});
        EXPECT_EQ(run.lines.value(QStringLiteral("huge pages")),
            QStringList{QString::fromLatin1(test.restarts ? "1" : "0")});
    }
}

enum class Placing {
    Itself,       // started from its own file
    Link,         // through a symbolic link of another name
    RemovedCopy,  // a copy that removes its file before it restarts
    ReplacedCopy, // a copy whose file is replaced by another program before it restarts
};

struct NameCase {
    const char* name;
    Placing placing;
    QString startedAs; // the file name it is started by; empty: its own
    bool fileGone;     // its path names another file or none when it restarts
};

// The kernel names a process after the file it was started from, cut to 15 bytes; the restarted
// probe must carry that name, as seen from outside and by itself. The kernel names it so itself
// while its path still names the same file; otherwise it starts again as the program it is.
TEST(HugePageAllocation, TheRestartedProgramKeepsItsName)
{
    if (const QString reason = WhyNoRestartHere(); !reason.isNull()) {
        GTEST_SKIP() << qPrintable(reason);
    }
    const NameCase cases[] = {
        {"its own file", Placing::Itself, QString(), false},
        {"a link of a short name", Placing::Link, QStringLiteral("corvane"), false},
        {"a link of a long name", Placing::Link, QStringLiteral("corvane-unpacker-link"), false},
        {"a copy removed once started", Placing::RemovedCopy, QStringLiteral("removed-copy"), true},
        {"a copy replaced once started", Placing::ReplacedCopy, QStringLiteral("replaced-copy"), true},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        ProbeStart start;
        if (test.placing != Placing::Itself) {
            start.program = folder.filePath(test.startedAs);
        }
        if (test.placing == Placing::Link) {
            ASSERT_TRUE(QFile::link(QStringLiteral(CORVANE_HUGE_PAGE_PROBE), start.program));
        } else if (test.placing == Placing::RemovedCopy) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_HUGE_PAGE_PROBE), start.program));
            start.environment.append(QStringLiteral("PROBE_REMOVE_SELF=1"));
        } else if (test.placing == Placing::ReplacedCopy) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_HUGE_PAGE_PROBE), start.program));
            const QString replacement = folder.filePath(QStringLiteral("replacement"));
            QFile script(replacement);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho replaced=1\n");
            script.close();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
            start.environment.append(QStringLiteral("PROBE_REPLACE_SELF=") + replacement);
        }
        const QString expected = QFileInfo(start.program).fileName().toUtf8().left(15);
        const ProbeRun run = RunProbe(start);
        EXPECT_EQ(run.starts, 2);
        EXPECT_EQ(run.lines.value(QStringLiteral("result")), QStringList{QStringLiteral("restarted")});
        EXPECT_EQ(run.comm, expected);
        EXPECT_EQ(run.lines.value(QStringLiteral("name")), QStringList{expected});
        EXPECT_EQ(run.lines.value(QStringLiteral("program")), QStringList{start.program});
        EXPECT_FALSE(run.lines.contains(QStringLiteral("replaced")));
        const QString startedBy = test.fileGone ? QStringLiteral("/proc/self/exe")
                                                : QFileInfo(start.program).canonicalFilePath();
        EXPECT_EQ(run.lines.value(QStringLiteral("started by")), QStringList{startedBy});
    }
}

struct ToolCase {
    const char* name;
    Starter starter;
    QStringList environment;
    const char* result;
    const char* preloadInMain; // LD_PRELOAD as main sees it; null: not looked at
};

// A debugger, valgrind or a preloaded library stands between the program and the system: a
// restart would run it outside the tool, or not at all. The user can turn the restart off too.
TEST(HugePageAllocation, DoesNotRestartWhereAToolStandsBetweenOrWhenTurnedOff)
{
    if (const QString reason = WhyNoRestartHere(); !reason.isNull()) {
        GTEST_SKIP() << qPrintable(reason);
    }
    const bool valgrind = !QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty();
    const ToolCase cases[] = {
        {"a tracer attached", Starter::Traced, {}, "tool attached", "unset"},
        {"valgrind", Starter::Valgrind, {}, "tool attached", nullptr},
        {"a preloaded library", Starter::Directly, {QStringLiteral("LD_PRELOAD=libc.so.6")}, "tool attached",
            "\"libc.so.6\""},
        {"an empty preload", Starter::Directly, {QStringLiteral("LD_PRELOAD=")}, "tool attached", "\"\""},
        // As heaptrack's library does: the loader read the variable, and it is gone before main.
        {"a preload that hides itself", Starter::Directly, {QStringLiteral("LD_PRELOAD=" CORVANE_HUGE_PAGE_PRELOAD)},
            "tool attached", "unset"},
        {"turned off", Starter::Directly, {QStringLiteral("CORVANE_NO_RESTART=1")}, "turned off", "unset"},
    };
    const QStringList arguments{QStringLiteral("--first"), QStringLiteral("two words")};
    for (const ToolCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.starter == Starter::Valgrind && !valgrind) {
            std::printf("valgrind is not installed: its case is left out\n");
            continue;
        }
        const ProbeRun run = RunProbe(
            {.arguments = arguments, .environment = test.environment, .starter = test.starter});
        if (run.lines.contains(QStringLiteral("untraceable"))) {
            std::printf("this system lets no process be traced: that case is left out\n");
            continue;
        }
        EXPECT_EQ(run.starts, 1);
        EXPECT_EQ(run.lines.value(QStringLiteral("result")), QStringList{QString::fromLatin1(test.result)})
            << run.errors.constData();
        EXPECT_EQ(run.lines.value(QStringLiteral("argument")), arguments);
        EXPECT_EQ(run.lines.value(QStringLiteral("tunables")), QStringList{QStringLiteral("unset")});
        if (test.preloadInMain) {
            EXPECT_EQ(run.lines.value(QStringLiteral("preload")), QStringList{QString::fromUtf8(test.preloadInMain)});
        }
    }
}

// valgrind --tool=none runs the application itself, which starts and stays up until it is killed.
TEST(HugePageAllocation, TheApplicationStaysUpUnderValgrind)
{
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    if (RunProbe(ProbeStart{}).lines.value(QStringLiteral("sanitized")) != QStringList{QStringLiteral("0")}) {
        GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
    }
    QTemporaryDir caches;
    QProcessEnvironment environment = ProbeEnvironment(ProbeStart{}, QString());
    environment.remove(QStringLiteral("PROBE_STARTS"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(valgrind,
        {QStringLiteral("--tool=none"), QStringLiteral("-q"), QStringLiteral(CORVANE_APPLICATION)});
    const QDeadlineTimer deadline(180000); // a guard against a hang only
    QByteArray output;
    while (!output.contains("===== APPLICATION STARTED") && application.state() != QProcess::NotRunning
        && !deadline.hasExpired()) {
        application.waitForReadyRead(1000);
        output += application.readAllStandardOutput();
    }
    EXPECT_TRUE(output.contains("===== APPLICATION STARTED")) << application.readAllStandardError().constData();
    EXPECT_FALSE(application.waitForFinished(3000)) << "it ended: " << application.readAllStandardError().constData();
    application.kill();
    application.waitForFinished();
}

} // namespace
