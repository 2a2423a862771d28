// Exports a generated archive of 12-megapixel photos (4000 × 3000 sYCC 4:2:0 JPEG 2000, about
// 2 bits per pixel, each with pickled metadata) and prints photos per second, the share of
// each stage of one photo's road, and the peak resident memory of an export of 10 photos and
// of all of them, each measured in a process of its own.
//
//   bench_export_photos [photos]        (default 100)
#include "ArchiveFixture.h"
#include "CorvaneArchive.h"
#include "CorvanePhoto.h"
#include "DatabaseConnection.h"
#include "JPEG2000Decoding.h"
#include "JPEGEncoding.h"
#include "JPEGMetadata.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "MetadataBridge.h"
#include "MetadataRewriting.h"
#include "MiniZip.h"
#include "PickleFixture.h"
#include "PixelBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// Writes the archive: every photo's entry holds the same JP2 bytes under its own name.
QString WriteBenchArchive(const QString& folder, int count)
{
    const Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    printf("photo: %u x %u sYCC 4:2:0, %lld bytes\n", spec.width, spec.height, static_cast<long long>(jp2.size()));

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

// One photo's road, stage by stage, with the same calls the export makes.
void MeasureStages(CorvaneArchive& archive, const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& destination)
{
    enum { kExtract, kDecode, kEncode, kMetadata, kRewrap, kWrite, kStages };
    const char* names[kStages] = {"extraction", "decoding", "encoding", "metadata", "re-wrapping", "writing"};
    double totals[kStages] = {};
    const QString temporary = QDir(QDir::tempPath()).filePath(QStringLiteral("bench-export.jp2"));
    int n = 0;
    for (const auto& photo : photos) {
        auto t0 = Clock::now();
        const QString entry = CorvaneArchive::entryNameForBacking(photo->backing());
        archive.files().value(entry)->extractFile(entry, temporary);
        QFile file(temporary);
        file.open(QIODevice::ReadOnly);
        const QByteArray jp2 = file.readAll();
        file.close();
        auto t1 = Clock::now();
        _PixelBuffer* buffer = PixelBufferCreateFromJPEG2000Data(jp2.constData(), static_cast<size_t>(jp2.size()),
            kJPEG2000FitModeNone, kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0});
        auto t2 = Clock::now();
        void* jpeg = nullptr;
        size_t jpegLength = 0;
        JPEGDataCreateFromPixelBuffer(buffer, kJPEGSubsampling444, 95, false, JDCT_ISLOW, &jpeg, &jpegLength);
        PixelBufferRelease(buffer);
        auto t3 = Clock::now();
        const QVariantMap metadata = MetadataFromInstanceRow(
            archive.connection()
                .executeRawSQLStatement(QStringLiteral("SELECT blob_data AS blobData FROM photo_instance_blobs LIMIT 1"))
                .value_or(QList<QVariantMap>{})
                .value(0));
        const QByteArray exif = RewriteEXIFData(metadata.value(QStringLiteral("EXIF")).toByteArray(), 1,
            AbsoluteTime(5e8), false, 48.8, 2.35);
        const QByteArray& icc = ColorProfileNamed(QStringLiteral("Adobe_RGB_1998"));
        auto t4 = Clock::now();
        JPEGMetadata record{};
        record.exif = exif.constData();
        record.exifLength = static_cast<uint32_t>(exif.size());
        record.icc = icc.constData();
        record.iccLength = static_cast<uint32_t>(icc.size());
        void* out = nullptr;
        size_t outLength = 0;
        JPEGDataCreateWithMetadata(jpeg, jpegLength, &record, &out, &outLength);
        free(jpeg);
        auto t5 = Clock::now();
        QSaveFile save(QDir(destination).filePath(QStringLiteral("stage-%1.jpg").arg(n++)));
        save.open(QIODevice::WriteOnly);
        save.write(static_cast<const char*>(out), static_cast<qint64>(outLength));
        save.commit();
        free(out);
        QFile::remove(temporary);
        auto t6 = Clock::now();
        const Clock::time_point marks[] = {t0, t1, t2, t3, t4, t5, t6};
        for (int stage = 0; stage < kStages; ++stage) {
            totals[stage] += Seconds(marks[stage], marks[stage + 1]);
        }
    }
    double all = 0;
    for (double total : totals) {
        all += total;
    }
    printf("stages over %lld photos (%.0f ms per photo):\n", static_cast<long long>(photos.size()),
        1000 * all / std::max<qsizetype>(1, photos.size()));
    for (int stage = 0; stage < kStages; ++stage) {
        printf("  %-12s %5.1f %%  %7.1f ms per photo\n", names[stage], 100 * totals[stage] / all,
            1000 * totals[stage] / std::max<qsizetype>(1, photos.size()));
    }
}

// The child: exports the first count photos of the archive and prints its figures.
int RunExport(const QString& database, int count)
{
    LogSetLevel(kLogLevel_Warning);
    std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
    if (!archive) {
        return 1;
    }
    QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos().mid(0, count);
    QTemporaryDir destination;
    const long before = PeakResidentKilobytes();
    const auto start = Clock::now();
    bool done = false;
    int failed = 0;
    archive->exportPhotos(photos, destination.path(), [](double) {}, [&](const auto& failures) {
        failed = static_cast<int>(failures.size());
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    const double elapsed = Seconds(start, Clock::now());
    printf("export of %lld photos: %.1f s, %.2f photos per second, %d failed, peak resident memory %.1f MiB "
           "(%.1f MiB before the export)\n",
        static_cast<long long>(photos.size()), elapsed, photos.size() / elapsed, failed,
        PeakResidentKilobytes() / 1024.0, before / 1024.0);
    if (count <= 10) {
        MeasureStages(*archive, photos, destination.path());
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--export") {
        return RunExport(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    }
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 100;
    QTemporaryDir folder;
    LogSetLevel(kLogLevel_Warning);
    const QString database = WriteBenchArchive(folder.path(), count);
    if (database.isNull()) {
        fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    fflush(stdout);
    int status = 0;
    for (int photos : {10, count}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--export"), database, QString::number(photos)});
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
