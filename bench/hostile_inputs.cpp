// The stored inputs that once crashed or swamped an export: for each, in a process of its own,
// the time and the growth of peak resident memory of deciding its metadata blob alone (and of the
// costliest blobs the bounds let through), and of
// exporting an archive that holds it as its one photo (with the window's export, minus the
// window); then of exporting normal photos alone and beside every hostile photo whose image is sound.
//
//   bench_hostile_inputs [rounds]     (default 5; the figures are the median of the rounds)
#include "CorvaneArchive.h"
#include "CorvanePhoto.h"
#include "HostileFixture.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "MetadataBridge.h"
#include "PickleFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Blob {
    const char* name;
    QByteArray (*make)();
    const char* column;
};

// The costliest blobs that still pass every bound of the walk: as many opcodes as it takes.
QByteArray LargestDict()
{
    return PickleFromPython(QStringLiteral("{b'k%i' % i: i for i in range(33000)}"));
}

QByteArray LongNumbers()
{
    return "\x80\x02" + ("\x8a\xff" + QByteArray(255, '\x7f')).repeated(99998) + ".";
}

const Blob kBlobs[] = {
    {"a tuple key nested 150,000 deep", HostileFixtureDeepTupleKey, "headers"},
    {"99,980 references to a 4,299-digit number", HostileFixtureSharedLongNumber, "sourceMetadata"},
    {"999,000 nested 1-tuples", HostileFixtureNestedTuples, "headers"},
    {"999,000 nested lists", HostileFixtureNestedLists, "headers"},
    {"1 MB of small opcodes", HostileFixtureSmallOpcodes, "headers"},
    {"33,330 pairs of one hash in a set", HostileFixtureCollidingPairSet, "headers"},
    {"24,998 pair keys of one hash", HostileFixtureCollidingPairDict, "headers"},
    {"a 100 MiB value that is not UTF-8", HostileFixtureLongValue, "sourceMetadata"},
    {"a dict of 33,000 numbers (passes)", LargestDict, "headers"},
    {"99,998 numbers of 255 bytes (passes)", LongNumbers, "headers"},
};

// What the bridge writes to standard error goes nowhere while the clock runs.
void SilenceStandardError()
{
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
}

int DecideBlob(int index, int rounds)
{
    SilenceStandardError();
    MetadataBridgeInitialize();
    const Blob& blob = kBlobs[index];
    const QVariantMap row = {{QLatin1String(blob.column), blob.make()}};
    const long before = PeakResidentKiB();
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        MetadataFromInstanceRow(row);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    printf("  blob %-44s %8lld bytes  %7.1f ms  peak +%.1f MiB\n", blob.name,
        static_cast<long long>(row.first().toByteArray().size()), 1000 * times[times.size() / 2],
        (PeakResidentKiB() - before) / 1024.0);
    return 0;
}

// Exports the archive once per round, with the window's export minus the window, and prints the
// median time and the growth of peak resident memory.
int ExportArchive(const char* name, const ArchiveFixture& fixture, int rounds)
{
    SilenceStandardError();
    LogSetLevel(kLogLevel_Exception);
    QTemporaryDir folder;
    const QString database = WriteArchive(folder.path(), fixture);
    std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
    if (!archive) {
        return 1;
    }
    const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
    const long before = PeakResidentKiB();
    std::vector<double> times;
    qsizetype failed = 0;
    qsizetype written = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir destination;
        const auto start = Clock::now();
        QEventLoop loop;
        archive->exportPhotos(
            photos, destination.path(), [](double) {},
            [&](const auto& failures) {
            failed = failures.size();
            loop.quit();
            });
        loop.exec();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        written = QDir(destination.path()).entryList(QDir::Files).size();
    }
    std::sort(times.begin(), times.end());
    printf("  export %-42s %7.1f ms  peak +%.1f MiB  %lld written, %lld failed\n", name, 1000 * times[times.size() / 2],
        (PeakResidentKiB() - before) / 1024.0, static_cast<long long>(written), static_cast<long long>(failed));
    return 0;
}

int ExportPhoto(int index, int rounds)
{
    const HostileFixturePhoto photo = HostileFixturePhotos(Jp2FixtureCreateData(Jp2FixtureSpec{})).value(index);
    ArchiveFixture fixture;
    fixture.photos.append(photo.photo);
    return ExportArchive(photo.name, fixture, rounds);
}

constexpr int kNormalPhotos = 40;

// kNormalPhotos photos with a small headers blob each, and with hostile set, every hostile photo
// whose image is sound beside them.
int ExportBesideNormalPhotos(bool hostile, int rounds)
{
    const QByteArray jp2 = Jp2FixtureCreateData(Jp2FixtureSpec{});
    const QByteArray headers = PickleFromPython(QStringLiteral("{b'Make': b'Canon', b'XMP': b'<x/>'}"));
    ArchiveFixture fixture;
    for (int index = 0; index < kNormalPhotos; ++index) {
        ArchiveFixturePhoto photo = HostileFixtureRow(QByteArray("normal-") + QByteArray::number(index),
            1450000000 + index);
        photo.jp2 = jp2;
        photo.instances[0].headers = headers;
        fixture.photos.append(photo);
    }
    if (hostile) {
        for (const HostileFixturePhoto& photo : HostileFixturePhotos(jp2)) {
            if (!photo.fails) {
                fixture.photos.append(photo.photo);
            }
        }
    }
    return ExportArchive(hostile ? "40 photos beside the sound hostile ones" : "40 photos", fixture, rounds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4) {
        const int index = atoi(argv[2]);
        const int rounds = atoi(argv[3]);
        const QByteArray mode(argv[1]);
        return mode == "--blob"  ? DecideBlob(index, rounds)
            : mode == "--beside" ? ExportBesideNormalPhotos(index != 0, rounds)
                                 : ExportPhoto(index, rounds);
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    printf("hostile inputs, each in a process of its own, median of %d rounds:\n", rounds);
    fflush(stdout);
    const int photos = static_cast<int>(HostileFixturePhotos(QByteArray()).size());
    for (const char* mode : {"--blob", "--export", "--beside"}) {
        const int count = QByteArray(mode) == "--blob" ? int(std::size(kBlobs))
            : QByteArray(mode) == "--export"           ? photos
                                                       : 2;
        for (int index = 0; index < count; ++index) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(mode), QString::number(index), QString::number(rounds)});
            child.waitForFinished(-1);
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                printf("  %s %d: the child failed\n", mode, index);
            }
        }
    }
    return 0;
}
