/*
 * Checks where the image log writes, how it lays out a line and which levels it lets through. Path
 * building and line layout are tested inside the test process, with environment variables swapped
 * for a scope or standard error captured. The threshold and the target file are settled when a
 * process loads, so those tests start a child with a chosen environment. The child runs one of two
 * disabled tests that do nothing but log, and the parent then judges its standard error, its exit
 * status or the log file it leaves behind.
 */
#include "ImageLog.h"
#include "UniqueHandle.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using Path = UniqueHandle<char, FreeMallocBlock>;

// Copies the text so that EXPECT_EQ compares characters and not pointers. A null handle becomes
// nullopt, which keeps "no path" apart from an empty path.
std::optional<std::string> Text(const Path& path)
{
    return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

// Sets or removes environment variables for one scope and puts the old values back after it.
class ScopedEnvironment {
public:
    // A null value removes the variable. List each name once: the destructor restores front to
    // back, so a name given twice would end up with the value its first entry had set.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name);
            // The old value is copied before setenv or unsetenv runs, because the pointer from
            // getenv may not survive a change to the environment.
            saved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A nullopt in expected means that the function has to return null.
struct ResolvedCase {
    const char* value;
    const char* base;
    std::optional<std::string> expected;
};

class ResolvedPath : public testing::TestWithParam<ResolvedCase> {};

TEST_P(ResolvedPath, JoinsTheValueToTheBaseUnlessItIsAbsolute)
{
    // HOME is fixed so that the tilde cases do not depend on who runs the test.
    const ScopedEnvironment environment{{"HOME", "/home/someone"}};
    EXPECT_EQ(Text(Path(ImageLogCreateResolvedPath(GetParam().value, GetParam().base))), GetParam().expected);
}

// The join is plain concatenation with a slash, so base "/" and "img.log" give "//img.log". A
// leading tilde is replaced by HOME with nothing put in between, which turns "~img.log" into
// "/home/someoneimg.log". An empty value gives no path at all.
INSTANTIATE_TEST_SUITE_P(Values, ResolvedPath,
    testing::Values(ResolvedCase{"", "/work", std::nullopt}, ResolvedCase{"/tmp/img.log", "/work", "/tmp/img.log"},
        ResolvedCase{"img.log", "/work", "/work/img.log"}, ResolvedCase{"img.log", "/", "//img.log"},
        ResolvedCase{"logs/img.log", "/a/b", "/a/b/logs/img.log"},
        ResolvedCase{"~/img.log", "/work", "/home/someone/img.log"},
        ResolvedCase{"~img.log", "/work", "/home/someoneimg.log"}, ResolvedCase{"~", "/work", "/home/someone"}));

TEST(ImageLog, TildeWithoutHomeGivesNoPath)
{
    const ScopedEnvironment environment{{"HOME", nullptr}};
    EXPECT_EQ(Text(Path(ImageLogCreateResolvedPath("~/img.log", "/work"))), std::nullopt);
}

// A null pwd or libraryPath means that the variable is unset, not empty.
struct TargetCase {
    const char* pwd;
    const char* libraryPath;
    std::string expected;
};

class TargetPath : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetPath, ResolvesAgainstPWDThenTheLibraryPathThenTheRoot)
{
    const ScopedEnvironment environment{{"PWD", GetParam().pwd}, {"DYLD_LIBRARY_PATH", GetParam().libraryPath}};
    EXPECT_EQ(Text(Path(ImageLogCreateTargetPath("img.log"))), GetParam().expected);
}

// PWD wins even when the library path is set as well. The library path is used as one string and
// not split at its colons, so "/a:/b" gives "/a:/b/img.log". With neither variable the base is
// "/", hence the double slash.
INSTANTIATE_TEST_SUITE_P(Bases, TargetPath,
    testing::Values(TargetCase{"/work", "/lib/x", "/work/img.log"}, TargetCase{nullptr, "/lib/x", "/lib/x/img.log"},
        TargetCase{nullptr, "/a:/b", "/a:/b/img.log"}, TargetCase{nullptr, nullptr, "//img.log"}));

// gtest allows one standard error capture at a time, so calls must not nest, and body has to
// return normally for the capture to be ended.
std::string CapturedOutput(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

class MessageLength : public testing::TestWithParam<size_t> {};

TEST_P(MessageLength, IsWrittenWhole)
{
    const std::string text(GetParam(), 'm');
    const std::string output = CapturedOutput([&] { ImageLogMessage(LOG_LEVEL_WARNING, "%s", text.c_str()); });
    EXPECT_EQ(output, "[WARNING] " + text + "\n");
}

// Around the 1024-byte stack buffer: the last length that fits and the first ones that do not.
INSTANTIATE_TEST_SUITE_P(Lengths, MessageLength, testing::Values(0, 1, 1022, 1023, 1024, 1025, 70000));

TEST(ImageLog, FormatsItsArguments)
{
    EXPECT_EQ(CapturedOutput([] { ImageLogMessage(LOG_LEVEL_ERROR, "%d photos, %s", 3, "done"); }),
        "[ERROR] 3 photos, done\n");
}

TEST(ImageLog, NamesEveryLevel)
{
    const std::string output = CapturedOutput([] {
        // Counts on the levels being consecutive integers from debug to error. The output function
        // is called directly, not through the macros, and the debug line is expected too.
        for (int level = LOG_LEVEL_DEBUG; level <= LOG_LEVEL_ERROR; ++level) {
            ImageLogOutput(static_cast<LOG_LEVEL>(level), "text");
        }
    });
    EXPECT_EQ(output, "[DEBUG] text\n[VERBOSE] text\n[INFO] text\n[WARNING] text\n[ERROR] text\n");
}

// The log adds its own line break without looking at the end of the text, so "warning text\n"
// comes out with two.
TEST(ImageLog, TextEndingInALineBreakIsFollowedByAnEmptyLine)
{
    EXPECT_EQ(CapturedOutput([] { ImageLogOutput(LOG_LEVEL_INFO, "warning text\n"); }), "[INFO] warning text\n\n");
}

TEST(ImageLog, SuppressedStatementEvaluatesNothing)
{
    // The threshold is a global shared by the whole test process, so it is put back before the
    // results are compared.
    const int threshold = gImageLogLevel;
    gImageLogLevel = LOG_LEVEL_WARNING;
    int evaluated = 0;
    const std::string output = CapturedOutput([&] {
        // Info lies below the warning threshold, so the macro must skip its arguments too. The
        // counter then goes from 0 to 1 in the warning statement alone, which prints "1" and not
        // "2".
        IMAGE_LOG_INFO("%d", ++evaluated);
        IMAGE_LOG_WARNING("%d", ++evaluated);
    });
    gImageLogLevel = threshold;
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(output, "[WARNING] 1\n");
}

// --- Load-time behaviour, in child processes with their own environment.

TEST(ImageLogChild, DISABLED_LogsOneMessagePerLevel)
{
    IMAGE_LOG_DEBUG("debug message");
    IMAGE_LOG_VERBOSE("verbose message");
    IMAGE_LOG_INFO("info message");
    IMAGE_LOG_WARNING("warning message");
    IMAGE_LOG_ERROR("error message");
}

TEST(ImageLogChild, DISABLED_LogsAndEndsWithoutExitProcessing)
{
    IMAGE_LOG_WARNING("last words");
    // Ends the process without atexit handlers and without flushing stdio buffers, so a message
    // still held in a buffer would be lost.
    _exit(0);
}

// Only the image log's lines from a child's standard error.
std::string ImageLogLines(const QByteArray& output)
{
    // Drops whatever else the child prints, such as output of the test runner. Splitting removes
    // the line breaks, so each kept line gets one back.
    std::string lines;
    for (const QByteArray& line : output.split('\n')) {
        for (const char* name : gImageLogLevelNames) {
            if (line.startsWith(QByteArray("[") + name + "] ")) {
                lines += line.toStdString() + "\n";
            }
        }
    }
    return lines;
}

// A null logLevel runs the child without the variable.
struct ThresholdCase {
    const char* logLevel;
    std::string expected;
};

class Threshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, IsReadFromLogLevelAtLoadTime)
{
    // An environment entry without an equals sign takes the variable away from the child. An entry
    // ending in the sign would set it to an empty string, which is a different case.
    const QString level = GetParam().logLevel != nullptr ? QStringLiteral("logLevel=") + GetParam().logLevel
                                                         : QStringLiteral("logLevel");
    // Removing logTarget keeps a value in the developer's own environment from sending the lines
    // to a file.
    const ChildResult child = RunTestInChild(QStringLiteral("ImageLogChild.DISABLED_LogsOneMessagePerLevel"),
        {level, QStringLiteral("logTarget")});
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(ImageLogLines(child.standardError), GetParam().expected);
}

const std::string kFromVerbose
    = "[VERBOSE] verbose message\n[INFO] info message\n[WARNING] warning message\n[ERROR] error message\n";
// Has to stay below kFromVerbose, since constants in one file are initialized from top to bottom.
const std::string kAll = "[DEBUG] debug message\n" + kFromVerbose;

// Without the variable the log starts at verbose. Leading spaces and a plus sign are accepted and
// trailing text is ignored, so " +4 and more" reads as 4 and leaves errors. Text without a number
// and negative values let everything through, while 5 or a number too large for an int silences
// the log.
INSTANTIATE_TEST_SUITE_P(LogLevelValues, Threshold,
    testing::Values(ThresholdCase{nullptr, kFromVerbose}, ThresholdCase{"0", kAll},
        ThresholdCase{"3", "[WARNING] warning message\n[ERROR] error message\n"},
        ThresholdCase{" +4 and more", "[ERROR] error message\n"}, ThresholdCase{"5", ""},
        ThresholdCase{"99999999999999", ""}, ThresholdCase{"letters", kAll}, ThresholdCase{"-2", kAll}));

class LogTargetFile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The earlier line shows whether the child appends to the file or truncates it. The file
        // is closed when SetUp returns, so the line is on disk before a child opens it.
        file.write("earlier line\n");
    }
    QString logPath() const { return folder.filePath(QStringLiteral("img.log")); }
    QByteArray logContents() const
    {
        QFile file(logPath());
        // A file that cannot be opened reads as empty, which fails the comparison with the
        // expected lines.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Level 3 leaves two of the five messages, warning and error, and keeps the expected contents
    // short.
    ChildResult runChild(const QStringList& environment, const char* test = "DISABLED_LogsOneMessagePerLevel")
    {
        return RunTestInChild(QStringLiteral("ImageLogChild.") + test,
            QStringList{QStringLiteral("logLevel=3")} + environment);
    }

    QTemporaryDir folder;
};

const QByteArray kAppended = "earlier line\n[WARNING] warning message\n[ERROR] error message\n";

TEST_F(LogTargetFile, AbsolutePathIsAppendedTo)
{
    const ChildResult child = runChild({QStringLiteral("logTarget=") + logPath()});
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(logContents(), kAppended);
    // With a target file in use, the same lines must not also appear on standard error.
    EXPECT_EQ(ImageLogLines(child.standardError), "");
}

TEST_F(LogTargetFile, RelativePathLiesInPWD)
{
    // The test passes the folder in the variable PWD, which is where the log looks for its base.
    const ChildResult child = runChild({QStringLiteral("logTarget=img.log"), QStringLiteral("PWD=") + folder.path()});
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(logContents(), kAppended);
}

TEST_F(LogTargetFile, RelativePathLiesInTheLibraryPathWithoutPWD)
{
    // PWD has no equals sign and is thus removed. Left in place, it would win over the library
    // path.
    const ChildResult child = runChild({QStringLiteral("logTarget=img.log"), QStringLiteral("PWD"),
        QStringLiteral("DYLD_LIBRARY_PATH=") + folder.path()});
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(logContents(), kAppended);
}

TEST_F(LogTargetFile, TildeStandsForHome)
{
    const ChildResult child = runChild(
        {QStringLiteral("logTarget=~/img.log"), QStringLiteral("HOME=") + folder.path()});
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(logContents(), kAppended);
}

// The child leaves through _exit, so the line can be in the file only if the log flushed it when
// it was written.
TEST_F(LogTargetFile, EveryLineIsFlushedAtOnce)
{
    const ChildResult child = runChild({QStringLiteral("logTarget=") + logPath()},
        "DISABLED_LogsAndEndsWithoutExitProcessing");
    ASSERT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_EQ(logContents(), "earlier line\n[WARNING] last words\n");
}

struct UnusableTargetCase {
    const char* name;
    QStringList environment;
};

class UnusableTarget : public testing::TestWithParam<UnusableTargetCase> {};

// An unusable target has to end in an orderly exit with a message, not in a crash. The missing "[
// RUN" line shows that the process stopped while loading, before gtest started the test.
TEST_P(UnusableTarget, StopsTheProcessBeforeItStarts)
{
    const ChildResult child = RunTestInChild(QStringLiteral("ImageLogChild.DISABLED_LogsOneMessagePerLevel"),
        GetParam().environment);
    EXPECT_FALSE(child.crashed);
    EXPECT_NE(child.exitStatus, 0);
    EXPECT_TRUE(child.standardError.contains("Image log: logTarget")) << child.standardError.toStdString();
    EXPECT_FALSE(child.standardOutput.contains("[ RUN      ]")) << child.standardOutput.toStdString();
}

// An empty logTarget is an error, although leaving the variable out is fine. "/" exists but is a
// folder and cannot be opened for writing. The names become part of the test names, so they hold
// letters only.
INSTANTIATE_TEST_SUITE_P(Targets, UnusableTarget,
    testing::Values(UnusableTargetCase{"Empty", {QStringLiteral("logTarget=")}},
        UnusableTargetCase{"MissingFolder", {QStringLiteral("logTarget=/nonexistent-folder/for/img.log")}},
        UnusableTargetCase{"Folder", {QStringLiteral("logTarget=/")}},
        UnusableTargetCase{"TildeWithoutHome", {QStringLiteral("logTarget=~/img.log"), QStringLiteral("HOME")}}),
    [](const testing::TestParamInfo<UnusableTargetCase>& info) { return info.param.name; });

} // namespace
