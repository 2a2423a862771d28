// Every fuzz target's seeds and committed reproducers run once through the target's entry
// function, so that a fault the fuzzers found stays fixed. The reproducers run in a child
// process each, under a memory bound, so that a fault that is back costs a failed test and
// not the machine.
#include "FuzzSeeds.h"
#include "FuzzTargetList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <string>
#include <vector>

// Each name in the target list becomes a declaration with C linkage. A name whose entry function
// is not linked in therefore breaks the build instead of going untested.
#define CORVANE_FUZZ_DECLARE(name) extern "C" int FuzzEntry_##name(const uint8_t* data, size_t size);
CORVANE_FUZZ_TARGETS(CORVANE_FUZZ_DECLARE)
#undef CORVANE_FUZZ_DECLARE

namespace {

struct FuzzTarget {
    QString name;
    int (*entry)(const uint8_t* data, size_t size);
};

const std::vector<FuzzTarget>& FuzzTargets()
{
// The list name supplies both the string and the function pointer, so the two cannot drift apart.
#define CORVANE_FUZZ_ENTRY(name) {QStringLiteral(#name), FuzzEntry_##name},
    // Built once, on the first call. FindTarget hands out pointers into this vector, which stay
    // valid because it is const and lives until the process ends.
    static const std::vector<FuzzTarget> targets = {CORVANE_FUZZ_TARGETS(CORVANE_FUZZ_ENTRY)};
#undef CORVANE_FUZZ_ENTRY
    return targets;
}

// Compares the whole name, case included, and gives null for an unknown one, so callers check the
// result before they use it.
const FuzzTarget* FindTarget(const QString& name)
{
    for (const FuzzTarget& target : FuzzTargets()) {
        if (target.name == name) {
            return &target;
        }
    }
    return nullptr;
}

// The entry function's return value is dropped. What counts is that the call comes back, and how
// far memory grew around it.
void RunInput(const FuzzTarget& target, const QByteArray& bytes)
{
    target.entry(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// No input of a few kilobytes has any business with more memory than this.
constexpr long kMaximumGrowthKiB = 512L * 1024;

TEST(FuzzReplayTest, SeedsRunThroughEveryTarget)
{
    ASSERT_FALSE(FuzzTargets().empty());
    for (const FuzzTarget& target : FuzzTargets()) {
        SCOPED_TRACE(target.name.toStdString());
        const QList<FuzzSeed> seeds = FuzzSeeds(target.name);
        EXPECT_FALSE(seeds.isEmpty()) << "a target without seeds";
        for (const FuzzSeed& seed : seeds) {
            SCOPED_TRACE(seed.name.toStdString());
            EXPECT_FALSE(seed.bytes.isEmpty());
            // Seeds run inside the test process itself, so the growth is measured from the peak
            // just before this one input.
            const long before = PeakResidentKiB();
            RunInput(target, seed.bytes);
            EXPECT_LE(PeakResidentKiB() - before, kMaximumGrowthKiB);
        }
    }
}

QString ReproducerFolder()
{
    // The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
    return QStringLiteral(CORVANE_FUZZ_REPRODUCERS);
}

// A folder of reproducers under a name that is no target would never be replayed.
TEST(FuzzReplayTest, ReproducerFoldersNameTargets)
{
    const QStringList folders = QDir(ReproducerFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A missing or mistyped root also lists as empty, and without this check the loop below would
    // pass without testing anything.
    ASSERT_FALSE(folders.isEmpty());
    for (const QString& folder : folders) {
        EXPECT_NE(FindTarget(folder), nullptr) << folder.toStdString();
        EXPECT_FALSE(QDir(ReproducerFolder() + QLatin1Char('/') + folder).entryList(QDir::Files).isEmpty())
            << folder.toStdString();
    }
}

struct Reproducer {
    QString target;
    QString path;
};

// gtest finds this overload by argument lookup and prints the path instead of a dump of the
// object's bytes.
void PrintTo(const Reproducer& reproducer, std::ostream* stream)
{
    *stream << reproducer.path.toStdString();
}

// Called to supply the test parameters, before a test body runs. Parent and child both build this
// list, so a test name the parent passes on exists in the child as well.
std::vector<Reproducer> Reproducers()
{
    std::vector<Reproducer> reproducers;
    const QDir root(ReproducerFolder());
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir files(root.filePath(folder));
        for (const QString& file : files.entryList(QDir::Files, QDir::Name)) {
            reproducers.push_back({folder, files.filePath(file)});
        }
    }
    return reproducers;
}

class FuzzReproducerTest : public ::testing::TestWithParam<Reproducer> {};

TEST_P(FuzzReproducerTest, RunsCleanlyThroughItsTarget)
{
    const Reproducer& reproducer = GetParam();
    const FuzzTarget* target = FindTarget(reproducer.target);
    ASSERT_NE(target, nullptr);
    // The same body runs twice. The parent skips this block and starts a child for just this test,
    // and the child does the work here. The return keeps the child from starting a child of its
    // own.
    if (IsTestChild()) {
        QFile file(reproducer.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file is already read at this point, so loading it counts neither against the bound
        // nor as growth caused by the target.
        BoundChildMemory();
        const long before = PeakResidentKiB();
        RunInput(*target, bytes);
        EXPECT_LE(PeakResidentKiB() - before, kMaximumGrowthKiB);
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const ChildResult child = RunTestInChild(
        QString::fromStdString(std::string(test->test_suite_name()) + "." + test->name()),
        ChildMemoryBoundEnvironment());
    EXPECT_FALSE(child.crashed);
    EXPECT_EQ(child.exitStatus, 0);
    // Shows the sanitizer's report from its first line; what follows it can be long.
    qsizetype report = child.standardError.indexOf("runtime error");
    if (report < 0) {
        report = child.standardError.indexOf("Sanitizer");
    }
    // Goes back to the line break before the match. On the first line lastIndexOf gives -1, and
    // adding 1 yields 0, the start of the text.
    report = report < 0 ? 0 : child.standardError.lastIndexOf('\n', report) + 1;
    // Exit status 0 alone does not show that a test ran, so the summary has to name exactly one
    // passed test.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
        << child.standardOutput.right(2000).toStdString() << child.standardError.mid(report, 4000).toStdString();
}

// gtest accepts letters, digits and underscores here and needs unique names. Folder "x" with file
// "crash-1.bin" gives "x_crash_1_bin", so files in one folder must differ in more than their
// punctuation.
std::string ReproducerTestName(const ::testing::TestParamInfo<Reproducer>& info)
{
    QString name = info.param.target + QLatin1Char('_') + QFileInfo(info.param.path).fileName();
    return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Reproducers, FuzzReproducerTest, ::testing::ValuesIn(Reproducers()), ReproducerTestName);

} // namespace
