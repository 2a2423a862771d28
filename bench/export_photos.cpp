// Exports a generated archive of 12-megapixel photos (4000 × 3000 sYCC 4:2:0 JPEG 2000, about
// 2 bits per pixel, each with pickled metadata) and prints photos per second and the peak
// resident memory of an export of 20 photos and of all of them, each in a process of its own:
// with the concurrency the export picks for this machine, with one decoder thread per photo
// throughout, with memory for three photos at once, and (20 only) one photo after the other.
// After each export of 20, the share of each stage, run one photo after the other.
//
//   bench_export_photos [photos]                (default 200, at least 20)
//   bench_export_photos --write FOLDER PHOTOS    writes the archive into FOLDER and stops
//   bench_export_photos --export DATABASE PHOTOS WORKERS DECODER-THREADS BUDGET-BYTES STAGES
//                                                one export of the first PHOTOS of a written
//                                                archive (BUDGET-BYTES 0: a quarter of available;
//                                                STAGES 1: then the stages of 10 photos)
#include "ArchiveFixture.h"
#include "CorvaneArchive.h"
#include "CorvaneArchiveExport.h"
#include "CorvanePhoto.h"
#include "ExportInstanceRows.h"
#include "ExportScheduler.h"
#include "HugePageAllocation.h"
#include "JPEG2000Decoding.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "MetadataRewriting.h"
#include "PickleFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

QByteArray Backing(int n)
{
    QByteArray backing(20, '\0');
    for (int i = 0; i < 20; ++i) {
        backing[i] = static_cast<char>((n >> (8 * (i % 4))) + i * 7);
    }
    backing[0] = static_cast<char>(n & 0xff);
    backing[1] = static_cast<char>(n >> 8);
    return backing;
}

QByteArray StoredExif()
{
    return RewriteEXIFData(QByteArray(), 1, std::nullopt, false, std::nan(""), std::nan(""));
}

// The JP2 bytes of every photo of the benchmark.
QByteArray BenchPhoto()
{
    const Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    printf("photo: %u x %u sYCC 4:2:0, %lld bytes\n", spec.width, spec.height, static_cast<long long>(jp2.size()));
    return jp2;
}

// Writes the archive: every photo's entry holds the same JP2 bytes under its own name.
QString WriteBenchArchive(const QString& folder, int count, const QByteArray& jp2)
{

    const QByteArray blob = PickleInstanceBlobData(
        {{QStringLiteral("filePath"), QStringLiteral("/card/DCIM/IMG_0001.JPG")}},
        {{QStringLiteral("EXIF"), StoredExif()}, {QStringLiteral("TEXT"), QByteArray("benchmark photo")}});
    ArchiveFixture fixture;
    for (int n = 0; n < count; ++n) {
        ArchiveFixturePhoto photo;
        photo.pid = Backing(n).left(8);
        photo.backing = Backing(n);
        photo.timestamp = 1500000000 + n;
        photo.latitude = 48.8;
        photo.longitude = 2.35;
        photo.orientation = 1;
        photo.colorProfileId = 2;
        photo.jp2 = jp2;
        photo.zipFile = QStringLiteral("photos-%1.zip").arg(n / 50);
        photo.instances[0].blobData = blob;
        fixture.photos.append(photo);
    }
    return WriteArchive(folder, fixture);
}

// The peak resident memory of this process image (VmHWM: unlike getrusage, it does not carry
// the parent's peak over into a child that was forked and exec'd).
long PeakResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// The processor time this process has taken so far, user and system, in seconds.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The export's own stages, one photo after the other on this thread in the scheduler's order,
// each timed; the job thread's share is what bounds an export with many workers.
void MeasureStages(CorvaneArchive& archive, const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const QString& destination)
{
    double totals[kExportStageCount] = {};
    ExportDestination folder(destination);
    ExportInstanceRows instances(archive.connection());
    const ExportStageContext context{instances, folder};
    // The archive's own readers: this thread is the only one.
    ExportZipReaders readers(archive.files());
    int failed = 0;
    for (const auto& photo : photos) {
        PhotoExport work(photo);
        Clock::time_point mark = Clock::now();
        const bool ok = RunExportStagesInOrder(context, readers, work, [&](size_t stage) {
            const Clock::time_point now = Clock::now();
            totals[stage] += Seconds(mark, now);
            mark = now;
        });
        failed += ok ? 0 : 1;
    }
    double all = 0;
    double job = 0;
    for (size_t stage = 0; stage < kExportStageCount; ++stage) {
        all += totals[stage];
        job += kExportStages[stage].thread == ExportStageThread::Job ? totals[stage] : 0;
    }
    const double count = static_cast<double>(std::max<qsizetype>(1, photos.size()));
    printf("  stages, one photo after the other, %lld photos, %d failed, one decoder thread: %.0f ms per photo "
           "(%.2f photos per second); the job thread's stages %.1f ms per photo\n",
        static_cast<long long>(photos.size()), failed, 1000 * all / count, count / all, 1000 * job / count);
    for (size_t stage = 0; stage < kExportStageCount; ++stage) {
        printf("    %-16s %-6s %5.1f %%  %7.1f ms per photo\n", kExportStages[stage].name,
            kExportStages[stage].thread == ExportStageThread::Job ? "job" : "worker", 100 * totals[stage] / all,
            1000 * totals[stage] / count);
    }
}

// The child: exports the first count photos of the archive with that concurrency and prints
// its figures; with stages, then the stages of the first 10 photos one by one.
int RunExport(const QString& database, int count, CorvaneExportConcurrency concurrency, bool stages)
{
    LogSetLevel(kLogLevel_Warning);
    std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
    if (!archive) {
        return 1;
    }
    archive->setExportConcurrency(concurrency);
    QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos().mid(0, count);
    QTemporaryDir destination;
    const long before = PeakResidentKilobytes();
    const double processorBefore = ProcessorSeconds();
    const auto start = Clock::now();
    int failed = 0;
    // Sleeps between events: on a machine with few cores a polling loop would take the
    // export's time.
    QEventLoop loop;
    archive->exportPhotos(
        photos, destination.path(), [](double) {},
        [&](const auto& failures) {
        failed = static_cast<int>(failures.size());
        loop.quit();
        });
    loop.exec();
    const double elapsed = Seconds(start, Clock::now());
    const double processor = ProcessorSeconds() - processorBefore;
    const QString budget = concurrency.memoryBudget == 0
        ? QStringLiteral("a quarter of available (%1 MiB)").arg(ExportMemoryBudget(0) >> 20)
        : QStringLiteral("%1 MiB").arg(concurrency.memoryBudget >> 20);
    printf("%2d workers, decoder threads at most %2d, budget %s: %lld photos in %.2f s, %.2f photos per second, "
           "%d failed, peak resident memory %.1f MiB (%.1f MiB before the export); processor time %.0f ms per photo, "
           "%.1f cores busy on average\n",
        concurrency.workers, concurrency.decoderThreads, qPrintable(budget), static_cast<long long>(photos.size()),
        elapsed, photos.size() / elapsed, failed, PeakResidentKilobytes() / 1024.0, before / 1024.0,
        1000 * processor / std::max<qsizetype>(1, photos.size()), processor / elapsed);
    if (stages) {
        QTemporaryDir folder;
        MeasureStages(*archive, photos.mid(0, 10), folder.path());
    }
    fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // As the application starts; each export below runs in a process of its own, started so too.
    RestartWithHugePageAllocation(argv);
    QCoreApplication application(argc, argv);
    if (argc == 8 && QByteArray(argv[1]) == "--export") {
        return RunExport(QString::fromLocal8Bit(argv[2]), atoi(argv[3]),
            {atoi(argv[4]), atoi(argv[5]), QByteArray(argv[6]).toULongLong()}, atoi(argv[7]) != 0);
    }
    LogSetLevel(kLogLevel_Warning);
    if (argc == 4 && QByteArray(argv[1]) == "--write") {
        // The same archive in a folder that stays, for an export through the window.
        const QString written = WriteBenchArchive(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), BenchPhoto());
        printf("%s\n", qPrintable(written));
        return written.isNull() ? 1 : 0;
    }
    const int count = argc > 1 ? std::max(20, atoi(argv[1])) : 200;
    QTemporaryDir folder;
    const QByteArray jp2 = BenchPhoto();
    const QString database = WriteBenchArchive(folder.path(), count, jp2);
    if (database.isNull()) {
        fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    const unsigned cores = ExportAvailableCores();
    const CorvaneExportConcurrency machine = CorvaneExportConcurrencyForCores(cores);
    // What three photos of the benchmark take while transcoded, as the export counts them.
    const auto length = static_cast<size_t>(jp2.size());
    const uint64_t threePhotos = 3
        * ExportTranscodeNeedOf(JPEG2000DecodingMemoryEstimate(jp2.constData(), length), length);
    printf("%u cores: the export's choice is %d workers on %d threads, at most %d decoder threads for a decode, a "
           "memory budget of %llu MiB, %llu MiB a photo\n",
        cores, machine.workers, ExportThreadCount(machine.workers), machine.decoderThreads,
        static_cast<unsigned long long>(ExportMemoryBudget(0) >> 20),
        static_cast<unsigned long long>(threePhotos / 3 >> 20));
    fflush(stdout);
    struct Run {
        CorvaneExportConcurrency concurrency;
        bool large; // also the export of all photos
    };
    const Run runs[] = {
        {machine, true}, {{machine.workers, 0, 0}, true},               // one decoder thread each, always
        {{machine.workers, machine.decoderThreads, threePhotos}, true}, // short of memory
        {{1, 0, 0}, false},                                             // one photo after the other
    };
    int status = 0;
    // Each export in a process of its own, so that each peak is its own.
    for (const Run& run : runs) {
        QList<int> sizes{20};
        if (run.large && count > 20) {
            sizes.append(count);
        }
        for (int photos : sizes) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--export"), database, QString::number(photos),
                    QString::number(run.concurrency.workers), QString::number(run.concurrency.decoderThreads),
                    QString::number(run.concurrency.memoryBudget), QString::number(photos == 20 ? 1 : 0)});
            child.waitForFinished(-1);
            status |= child.exitCode();
        }
    }
    return status;
}
