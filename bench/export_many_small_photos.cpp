// Exports a generated archive of many small photos (320 × 240 sYCC 4:2:0 JPEG 2000, each with
// pickled metadata) whose entries all lie in one ZIP file and whose database holds no index
// but the primary key of photos, through the archive's export with the concurrency it picks,
// and prints the seconds, photos per second and the time each quarter of the photos took: an
// export whose cost per photo grows with the archive shows in later quarters taking longer.
// With --one-name every photo has the same stored file name, as uploads named "image.jpg" have,
// which measures the search for a free name.
//
//   bench_export_many_small_photos [photos] [--one-name]  (default 2000)
//   bench_export_many_small_photos --write FOLDER PHOTOS [ZIPS] [one-name]
//        writes the archive into FOLDER and stops, for bench_export_window: its entries spread
//        over ZIPS ZIP files (1 by default) and, with one-name, every photo under one file name
#include "ArchiveFixture.h"
#include "CorvaneArchive.h"
#include "CorvanePhoto.h"
#include "HugePageAllocation.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "MetadataRewriting.h"
#include "PickleFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// 20 bytes of its own for each photo.
QByteArray Backing(int n)
{
    return QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha1);
}

// Between two readings of a timer's nanoseconds.
double Seconds(qint64 from, qint64 to)
{
    return static_cast<double>(to - from) / 1e9;
}

QString WriteBenchArchive(const QString& folder, int count, int zips = 1, bool oneName = false)
{
    // The colours and rate of the large benchmark photos, at 320 x 240.
    Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    spec.width = 320;
    spec.height = 240;
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    const QByteArray exif = RewriteEXIFData(QByteArray(), 1, std::nullopt, false, std::nan(""), std::nan(""));
    ArchiveFixture fixture;
    for (int n = 0; n < count; ++n) {
        ArchiveFixturePhoto photo;
        photo.backing = Backing(n);
        photo.pid = photo.backing.toByteArray().left(8);
        photo.jp2 = jp2;
        photo.zipFile = zips == 1 ? QStringLiteral("photos.zip") : QStringLiteral("photos-%1.zip").arg(n % zips);
        // A name of its own unless asked otherwise: photos of one name measure the search for a
        // free name.
        const QString path = oneName ? QStringLiteral("/card/DCIM/image.jpg")
                                     : QStringLiteral("/card/DCIM/IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0'));
        photo.instances[0].blobData = PickleInstanceBlobData({{QStringLiteral("filePath"), path}},
            {{QStringLiteral("EXIF"), exif}, {QStringLiteral("TEXT"), QByteArray("benchmark photo")}});
        fixture.photos.append(photo);
    }
    const QString database = WriteArchive(folder, fixture);
    // The photos' primary key, and no other index.
    const bool keyed = !database.isNull()
        && ExecuteArchiveSQL(database,
            QStringLiteral(
                "CREATE TABLE keyed (pid BLOB PRIMARY KEY, timestamp INTEGER, year INTEGER, backing BLOB, "
                "visibility INTEGER, latitude REAL, longitude REAL, orientation INTEGER, "
                "color_profile_id INTEGER);"
                "INSERT INTO keyed SELECT * FROM photos; DROP TABLE photos; ALTER TABLE keyed RENAME TO photos;"));
    printf("archive: %d photos of %u x %u sYCC 4:2:0 (%lld bytes each) in %d ZIP file%s%s\n", count, spec.width,
        spec.height, static_cast<long long>(jp2.size()), zips, zips == 1 ? "" : "s",
        oneName ? ", all of one file name" : "");
    return keyed ? database : QString();
}

} // namespace

int main(int argc, char** argv)
{
    // As the application starts.
    RestartWithHugePageAllocation(argv);
    QCoreApplication application(argc, argv);
    LogSetLevel(kLogLevel_Warning);
    if (argc >= 4 && QByteArray(argv[1]) == "--write") {
        const int zips = argc > 4 ? std::max(1, atoi(argv[4])) : 1;
        const bool oneName = argc > 5 && QByteArray(argv[5]) == "one-name";
        const QString written = WriteBenchArchive(QString::fromLocal8Bit(argv[2]), std::max(4, atoi(argv[3])), zips,
            oneName);
        printf("%s\n", qPrintable(written));
        return written.isNull() ? 1 : 0;
    }
    const int count = argc > 1 ? std::max(4, atoi(argv[1])) : 2000;
    const bool oneName = argc > 2 && QByteArray(argv[2]) == "--one-name";
    QTemporaryDir folder;
    const QString database = WriteBenchArchive(folder.path(), count, 1, oneName);
    if (database.isNull()) {
        fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
    if (!archive) {
        return 1;
    }
    const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
    printf("opening and listing: %.2f s, %lld photos\n", Seconds(0, clock.nsecsElapsed()),
        static_cast<long long>(photos.size()));
    QTemporaryDir destination;
    const qint64 start = clock.nsecsElapsed();
    // The time at which each quarter's last photo was begun.
    qint64 quarters[4] = {start, start, start, start};
    int reached = 0;
    int failed = 0;
    QEventLoop loop;
    archive->exportPhotos(
        photos, destination.path(),
        [&](double progress) {
        while (reached < 4 && progress >= (reached + 1) / 4.0) {
            quarters[reached++] = clock.nsecsElapsed();
        }
        },
        [&](const QList<std::shared_ptr<CorvanePhoto>>& failures) {
        failed = static_cast<int>(failures.size());
        loop.quit();
    });
    loop.exec();
    const double elapsed = Seconds(start, clock.nsecsElapsed());
    printf("export: %lld photos in %.2f s, %.1f photos per second, %d failed\n", static_cast<long long>(photos.size()),
        elapsed, photos.size() / elapsed, failed);
    qint64 from = start;
    for (int quarter = 0; quarter < 4; ++quarter) {
        printf("  quarter %d begun in %.2f s\n", quarter + 1, Seconds(from, quarters[quarter]));
        from = quarters[quarter];
    }
    return failed == 0 ? 0 : 1;
}
