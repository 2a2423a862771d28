#include "ArchiveFixture.h"
#include "CorvaneArchive.h"
#include "CorvaneArchiveExport.h"
#include "CommaLocale.h"
#include "CorvanePhoto.h"
#include "ExportDestination.h"
#include "ExportInstanceRows.h"
#include "ExportScheduler.h"
#include "HexString.h"
#include "Jp2Fixture.h"
#include "LogCapture.h"
#include "Logging.h"
#include "PickleFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <map>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The looks at the disk by path that this process makes, whoever makes them (Qt or the export).
std::atomic<long> gPathLooks{0};

// Counts the look, then makes it through the C library's own function of that name.
template <typename... Arguments>
int CountedLook(const char* name, Arguments... arguments)
{
    ++gPathLooks;
    return reinterpret_cast<int (*)(Arguments...)>(dlsym(RTLD_NEXT, name))(arguments...);
}

} // namespace

extern "C" {
int statx(int folder, const char* path, int flags, unsigned mask, struct statx* info)
{
    return CountedLook("statx", folder, path, flags, mask, info);
}
int stat(const char* path, struct stat* info)
{
    return CountedLook("stat", path, info);
}
int stat64(const char* path, struct stat64* info)
{
    return CountedLook("stat64", path, info);
}
int lstat(const char* path, struct stat* info)
{
    return CountedLook("lstat", path, info);
}
int lstat64(const char* path, struct stat64* info)
{
    return CountedLook("lstat64", path, info);
}
int fstatat(int folder, const char* path, struct stat* info, int flags)
{
    return CountedLook("fstatat", folder, path, info, flags);
}
int fstatat64(int folder, const char* path, struct stat64* info, int flags)
{
    return CountedLook("fstatat64", folder, path, info, flags);
}
int access(const char* path, int mode)
{
    return CountedLook("access", path, mode);
}
int faccessat(int folder, const char* path, int mode, int flags)
{
    return CountedLook("faccessat", folder, path, mode, flags);
}
}

namespace {

QByteArray Jp2(uint32_t width, uint32_t height)
{
    Jp2FixtureSpec spec;
    spec.width = width;
    spec.height = height;
    spec.resolutions = 3;
    return Jp2FixtureCreateData(spec);
}

// Photo n (from 0): a one-byte pid n + 1, a backing of its own, the given JP2 bytes and, when
// filePath is given, that stored file path.
ArchiveFixturePhoto Photo(int n, const QByteArray& jp2, const QString& filePath = {})
{
    ArchiveFixturePhoto photo;
    photo.pid = QByteArray(1, static_cast<char>(n + 1));
    QByteArray backing(20, '\0');
    for (int i = 0; i < 20; ++i) {
        backing[i] = static_cast<char>(n * 7 + i);
    }
    photo.backing = backing;
    photo.jp2 = jp2;
    if (!filePath.isNull()) {
        photo.instances[0].blobData = PickleInstanceBlobData({{QStringLiteral("filePath"), filePath}}, {});
    }
    return photo;
}

// The archive's photos in the order of their pids.
QList<std::shared_ptr<CorvanePhoto>> ByPid(QList<std::shared_ptr<CorvanePhoto>> photos)
{
    std::sort(photos.begin(), photos.end(), [](const auto& a, const auto& b) { return a->pid() < b->pid(); });
    return photos;
}

// Every entry of a folder, hidden ones too, by name with its bytes (folders hold none).
std::map<QString, QByteArray> Entries(const QString& folder)
{
    std::map<QString, QByteArray> entries;
    for (const QString& name :
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(QDir(folder).filePath(name));
        entries[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return entries;
}

bool IsWholeJPEG(const QByteArray& bytes)
{
    return bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9");
}

// One export through the archive's job, waited for; the photos that failed.
QList<std::shared_ptr<CorvanePhoto>> Export(CorvaneArchive& archive, const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const QString& folder)
{
    QList<std::shared_ptr<CorvanePhoto>> failures;
    QEventLoop loop;
    archive.exportPhotos(
        photos, folder, [](double) {},
        [&](const QList<std::shared_ptr<CorvanePhoto>>& list) {
        failures = list;
        loop.quit();
        });
    loop.exec();
    return failures;
}

// The photos' stages one after the other on this thread, with the archive's own readers;
// observe hears of each stage of photo i that ran.
QList<std::shared_ptr<CorvanePhoto>> ExportStageByStage(CorvaneArchive& archive,
    const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& folder,
    const std::function<void(qsizetype photo, ExportStage stage, PhotoExport& work)>& observe)
{
    ExportDestination destination(folder);
    ExportInstanceRows instances(archive.connection());
    const ExportStageContext context{instances, destination};
    ExportZipReaders readers(archive.files());
    QList<std::shared_ptr<CorvanePhoto>> failures;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        PhotoExport work(photos[i]);
        if (!RunExportStagesInOrder(context, readers, work,
                [&](size_t stage) { observe(i, kExportStages[stage].stage, work); })) {
            failures.append(photos[i]);
        }
    }
    return failures;
}

class ExportDestinationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_archiveFolder.isValid() && m_destination.isValid());
        LogSetLevel(kLogLevel_Info);
    }

    std::shared_ptr<CorvaneArchive> open(const ArchiveFixture& fixture)
    {
        const QString database = WriteArchive(m_archiveFolder.path(), fixture);
        EXPECT_FALSE(database.isNull());
        return database.isNull() ? nullptr : CorvaneArchive::initWithPath(database);
    }

    QTemporaryDir m_archiveFolder;
    QTemporaryDir m_destination;
};

// Children of the tests below: each exports into the folder its parent names.
QString ChildFolder()
{
    return qEnvironmentVariable("CORVANE_EXPORT_FOLDER");
}

} // namespace

// Exports four photos one after the other and is killed right after the third is stored.
TEST_F(ExportDestinationTest, DISABLED_ChildKilledAfterAStore)
{
    ArchiveFixture fixture;
    for (int n = 0; n < 4; ++n) {
        fixture.photos.append(Photo(n, Jp2(64, 48)));
    }
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    ExportStageByStage(*archive, ByPid(archive->fetchAllPhotos()), ChildFolder(),
        [](qsizetype photo, ExportStage stage, PhotoExport&) {
        if (photo == 2 && stage == ExportStage::Store) {
            raise(SIGKILL);
        }
    });
}

// Exports a large photo and many small ones after it with several workers, which store the
// small ones while the large one is decoded, until it is killed from outside.
TEST_F(ExportDestinationTest, DISABLED_ChildExportsUntilKilled)
{
    ArchiveFixture fixture;
    fixture.photos.append(Photo(0, Jp2(2400, 1800)));
    const QByteArray jp2 = Jp2(64, 48);
    for (int n = 1; n < 200; ++n) {
        fixture.photos.append(Photo(n, jp2));
    }
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    archive->setExportConcurrency({4, 0, 0});
    fputs("exporting\n", stdout);
    fflush(stdout);
    Export(*archive, ByPid(archive->fetchAllPhotos()), ChildFolder());
}

// A process killed in mid export leaves in the destination nothing but whole files under their
// names: not a hidden file, not a part of one.
TEST_F(ExportDestinationTest, AKilledExportLeavesOnlyWholeFiles)
{
    struct Case {
        const char* child;
        bool killFromOutside;
    };
    const Case cases[] = {{"ChildKilledAfterAStore", false}, {"ChildExportsUntilKilled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        QTemporaryDir temporary;
        const QString folder = m_destination.filePath(QLatin1String(c.child));
        ASSERT_TRUE(QDir().mkpath(folder));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANE_TEST_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CORVANE_EXPORT_FOLDER"), folder);
        // The child's archive folder, which its kill leaves behind, goes with this one.
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=ExportDestinationTest.DISABLED_") + QLatin1String(c.child),
                QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(process.waitForStarted());
        if (c.killFromOutside) {
            // Killed a moment into its export, most likely while the large photo is decoded and
            // small ones after it wait for their names; whenever it comes, the same holds.
            while (!process.readAllStandardOutput().contains("exporting") && process.waitForReadyRead(120000)) {
            }
            QThread::msleep(300);
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        }
        ASSERT_TRUE(process.waitForFinished(120000));
        // A child killed from outside may have finished first: what it leaves must hold all the same.
        if (!c.killFromOutside) {
            EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardOutput().toStdString();
        }

        const std::map<QString, QByteArray> entries = Entries(folder);
        for (const auto& [name, bytes] : entries) {
            EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg")) && !name.startsWith(QLatin1Char('.')))
                << name.toStdString();
            EXPECT_TRUE(IsWholeJPEG(bytes)) << name.toStdString();
        }
        if (!c.killFromOutside) {
            std::vector<QString> names;
            for (const auto& entry : entries) {
                names.push_back(entry.first);
            }
            EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("01.jpg"), QStringLiteral("02.jpg")}));
        }
    }
}

// A file that another program creates under a photo's name after the name was chosen and
// before the photo is written stays as it is: the photo takes the next free name.
TEST_F(ExportDestinationTest, AFileCreatedUnderThePhotosNameMeanwhileIsNeverReplaced)
{
    ArchiveFixture fixture;
    for (int n = 0; n < 3; ++n) {
        fixture.photos.append(Photo(n, Jp2(40, 30), QStringLiteral("/card/DCIM/IMG_0001.JPG")));
    }
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    const LogCapture capture(kLogLevel_Warning);
    const QList<std::shared_ptr<CorvanePhoto>> failures = ExportStageByStage(*archive, ByPid(archive->fetchAllPhotos()),
        m_destination.path(), [&](qsizetype photo, ExportStage stage, PhotoExport& work) {
            if (photo != 1 && stage == ExportStage::Name) {
                QFile other(m_destination.filePath(work.fileName));
                ASSERT_TRUE(other.open(QIODevice::NewOnly));
                other.write("another program's file " + QByteArray::number(photo));
            }
        });
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.messages().join(u'\n').toStdString();
    const std::map<QString, QByteArray> entries = Entries(m_destination.path());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.at(QStringLiteral("IMG_0001.jpg")), QByteArray("another program's file 0"));
    EXPECT_TRUE(IsWholeJPEG(entries.at(QStringLiteral("IMG_0001 (1).jpg"))));
    EXPECT_TRUE(IsWholeJPEG(entries.at(QStringLiteral("IMG_0001 (2).jpg"))));
    EXPECT_EQ(entries.at(QStringLiteral("IMG_0001 (3).jpg")), QByteArray("another program's file 2"));
    EXPECT_TRUE(IsWholeJPEG(entries.at(QStringLiteral("IMG_0001 (4).jpg"))));
}

namespace {

// The size of the small file system that the full-disk child exports into.
constexpr int kFullDiskKiB = 1024;

// Large and small photos by turns, so that small ones still fit once a large one did not.
ArchiveFixture LargeAndSmallPhotos()
{
    ArchiveFixture fixture;
    const QByteArray large = Jp2(240, 180);
    const QByteArray small = Jp2(32, 24);
    for (int n = 0; n < 80; ++n) {
        fixture.photos.append(Photo(n, n % 2 == 0 ? large : small));
    }
    return fixture;
}

} // namespace

// In a file system of its own, too small for every photo: one photo after the other, and with
// several workers, the files written are the first photos' and no others.
TEST_F(ExportDestinationTest, DISABLED_ChildFillsASmallDisk)
{
    const QString folder = ChildFolder();
    struct statfs info {};
    ASSERT_EQ(statfs(QFile::encodeName(folder).constData(), &info), 0);
    ASSERT_LE(static_cast<long long>(info.f_blocks) * info.f_bsize, kFullDiskKiB * 1024LL);
    std::shared_ptr<CorvaneArchive> archive = open(LargeAndSmallPhotos());
    ASSERT_TRUE(archive);
    const QList<std::shared_ptr<CorvanePhoto>> photos = ByPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), 80);
    const CorvaneExportConcurrency concurrencies[] = {{1, 0, 0}, {3, 0, 0}};
    for (const CorvaneExportConcurrency& concurrency : concurrencies) {
        SCOPED_TRACE(concurrency.workers);
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(QDir(folder).filePath(name));
        }
        archive->setExportConcurrency(concurrency);
        const QList<std::shared_ptr<CorvanePhoto>> failures = Export(*archive, photos, folder);
        const std::map<QString, QByteArray> entries = Entries(folder);
        const auto written = static_cast<qsizetype>(entries.size());
        EXPECT_GT(written, 10);
        EXPECT_LT(written, photos.size());
        printf("%lld written\n", static_cast<long long>(written));
        EXPECT_EQ(failures, photos.mid(written));
        qsizetype i = 0;
        for (const auto& [name, bytes] : entries) {
            EXPECT_EQ(name, HexStringFromData(photos[i++]->pid()) + QStringLiteral(".jpg"));
            EXPECT_TRUE(IsWholeJPEG(bytes)) << name.toStdString();
        }
    }
}

namespace {

// Starts the full-disk child in a user and mount namespace of its own, with a small tmpfs over
// folder; false when this system does not let an unprivileged process have them.
bool RunInSmallFileSystem(QProcess& process, const QString& folder)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const QByteArray mountPoint = QFile::encodeName(folder);
    const QByteArray size = "size=" + QByteArray::number(kFullDiskKiB) + "k";
    process.setChildProcessModifier([uid, gid, mountPoint, size] {
        const auto write = [](const char* path, const char* text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
            if (fd >= 0) {
                ::close(fd);
            }
            return written;
        };
        char uidMap[64];
        char gidMap[64];
        snprintf(uidMap, sizeof(uidMap), "0 %u 1", static_cast<unsigned>(uid));
        snprintf(gidMap, sizeof(gidMap), "0 %u 1", static_cast<unsigned>(gid));
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny")
            || !write("/proc/self/uid_map", uidMap) || !write("/proc/self/gid_map", gidMap)
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", mountPoint.constData(), "tmpfs", 0, size.constData()) != 0) {
            _exit(77);
        }
    });
    process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=ExportDestinationTest.DISABLED_ChildFillsASmallDisk"),
            QStringLiteral("--gtest_also_run_disabled_tests")});
    return process.waitForFinished(300000)
        && !(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 77);
}

} // namespace

TEST_F(ExportDestinationTest, AFullDiskKeepsTheFirstPhotosFiles)
{
    const QString folder = m_destination.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_TEST_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("CORVANE_EXPORT_FOLDER"), folder);
    process.setProcessEnvironment(environment);
    if (!RunInSmallFileSystem(process, folder)) {
        GTEST_SKIP() << "no user namespace with a file system of its own here";
    }
    const QByteArray output = process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    printf("%s\n", output.constData());
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Photos that share a stored file name keep the names they always had ("base.jpg", then
// "base (k).jpg" with the first k free, past files already there), and each photo's naming looks
// at the disk as often as the first ones' did, however many photos of its name went before.
TEST_F(ExportDestinationTest, SharedNamesKeepTheirNumbersAtACostThatDoesNotGrow)
{
    constexpr int kPhotos = 60;
    ArchiveFixture fixture;
    const QByteArray jp2 = Jp2(16, 12);
    for (int n = 0; n < kPhotos; ++n) {
        // Every fourth photo of a second name, between the others.
        fixture.photos.append(
            Photo(n, jp2, n % 4 == 3 ? QStringLiteral("/a/image.png") : QStringLiteral("/card/IMG_0001.JPG")));
    }
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    // Names taken before the export: a file, a folder and a dangling link.
    QDir destination(m_destination.path());
    QFile existing(destination.filePath(QStringLiteral("IMG_0001 (3).jpg")));
    ASSERT_TRUE(existing.open(QIODevice::NewOnly));
    existing.close();
    ASSERT_TRUE(destination.mkdir(QStringLiteral("IMG_0001 (5).jpg")));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), destination.filePath(QStringLiteral("image (1).jpg"))));

    std::vector<long> looks(kPhotos, 0);
    long before = 0;
    const QList<std::shared_ptr<CorvanePhoto>> failures = ExportStageByStage(*archive, ByPid(archive->fetchAllPhotos()),
        m_destination.path(), [&](qsizetype photo, ExportStage stage, PhotoExport&) {
            if (stage == ExportStage::Store) {
                before = gPathLooks.load();
            } else if (stage == ExportStage::Name) {
                looks[static_cast<size_t>(photo)] = gPathLooks.load() - before;
            }
        });
    EXPECT_TRUE(failures.isEmpty());

    std::vector<QString> expected{QStringLiteral("IMG_0001 (3).jpg"), QStringLiteral("IMG_0001 (5).jpg"),
        QStringLiteral("image (1).jpg")};
    int k = 0;
    for (int n = 0; n < kPhotos; n += 4) {
        for (int i = 0; i < 3 && n + i < kPhotos; ++i, ++k) {
            while (k == 3 || k == 5) {
                ++k;
            }
            expected.push_back(k == 0 ? QStringLiteral("IMG_0001.jpg") : QStringLiteral("IMG_0001 (%1).jpg").arg(k));
        }
    }
    for (int j = 0, given = 0; given < kPhotos / 4; ++j) {
        if (j != 1) {
            expected.push_back(j == 0 ? QStringLiteral("image.jpg") : QStringLiteral("image (%1).jpg").arg(j));
            ++given;
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<QString> names;
    for (const auto& entry : Entries(m_destination.path())) {
        names.push_back(entry.first);
    }
    EXPECT_EQ(names, expected);

    ASSERT_GT(looks[1], 0) << "no look at the disk was seen";
    for (int n = 8; n < kPhotos; ++n) {
        EXPECT_LE(looks[static_cast<size_t>(n)], 2 * looks[1]) << "photo " << n;
    }
}

// Each way of storing a file: a name already there is never replaced, the file appears under a
// free name whole, and a file never named leaves nothing behind.
TEST_F(ExportDestinationTest, AStoredFileTakesOnlyAFreeNameAndLeavesNothingElse)
{
    const ExportStoredFile::Kind kinds[] = {ExportStoredFile::Kind::Unnamed, ExportStoredFile::Kind::Hidden,
        ExportStoredFile::Kind::HiddenLinked};
    const QByteArray bytes("the photo's bytes");
    for (const ExportStoredFile::Kind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        QTemporaryDir folder;
        ExportDestination destination(folder.path());
        ASSERT_GE(destination.descriptor(), 0);
        QFile other(folder.filePath(QStringLiteral("taken.jpg")));
        ASSERT_TRUE(other.open(QIODevice::NewOnly));
        other.write("another program's file");
        other.close();
        const std::map<QString, QByteArray> before = Entries(folder.path());

        int error = 0;
        std::unique_ptr<ExportStoredFile> file = ExportStoredFile::create(destination.descriptor(), bytes.constData(),
            static_cast<size_t>(bytes.size()), kind, &error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->kind(), kind) << "this file system makes no unnamed files";
        EXPECT_EQ(file->name(QStringLiteral("taken.jpg"), &error), ExportStoredFile::Naming::Taken);
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(file->name(QStringLiteral("free.jpg"), &error), ExportStoredFile::Naming::Named);
        file.reset();
        std::map<QString, QByteArray> after = before;
        after[QStringLiteral("free.jpg")] = bytes;
        EXPECT_EQ(Entries(folder.path()), after);

        std::unique_ptr<ExportStoredFile> unnamed = ExportStoredFile::create(destination.descriptor(),
            bytes.constData(), static_cast<size_t>(bytes.size()), kind, &error);
        ASSERT_TRUE(unnamed) << error;
        unnamed.reset();
        EXPECT_EQ(Entries(folder.path()), after);
    }
}

// A free name for each of many photos of one base, each one written before the next is named,
// under a locale that groups and points numbers its own way: the numbers stay plain, the names
// go on past what another program took meanwhile, and a name given but never written is given
// again.
TEST_F(ExportDestinationTest, FreeNamesCountOnPlainlyPastNamesTaken)
{
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);
    ExportDestination destination(m_destination.path());
    const auto take = [&](const QString& name) {
        QFile file(m_destination.filePath(name));
        return file.open(QIODevice::NewOnly);
    };
    for (int k = 0; k <= 1200; ++k) {
        const QString expected = k == 0 ? QStringLiteral("base.jpg") : QStringLiteral("base (%1).jpg").arg(k);
        ASSERT_EQ(destination.freeFileName(QStringLiteral("base")), expected);
        if (k == 1000) {
            // Not written: the next photo gets it.
            ASSERT_EQ(destination.freeFileName(QStringLiteral("base")), expected);
        }
        ASSERT_TRUE(take(expected));
        if (k == 1100) {
            ASSERT_TRUE(take(QStringLiteral("base (1101).jpg")));
            ++k;
        }
    }
    EXPECT_EQ(destination.freeFileName(QStringLiteral("other")), QStringLiteral("other.jpg"));
}
