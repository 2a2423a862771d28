// Writes one archive that holds every hostile input beside ordinary photos, for an export through
// the window (bench_export_window): the stored blobs and JP2 files that once crashed or swamped an
// export, and ZIP entries that are damaged, encrypted, misdirected, lying about their size or far
// larger than their photo. Prints the database's path, then each hostile photo's pid and whether
// it must fail.
//
//   bench_hostile_archive FOLDER [ORDINARY] [small]
//        ORDINARY ordinary photos (200 by default) of 12 megapixels, or of 320 x 240 with small
//   bench_hostile_archive FOLDER ORDINARY small|large blobs
//        only the ordinary photos and those whose stored metadata is hostile but which export
//   bench_hostile_archive FOLDER many-tiles
//        only the photo of 8,192 tiles of 32 x 32, to time its export alone
#include "ArchiveFixture.h"
#include "HostileFixture.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "PaddedEntryFixture.h"
#include "MetadataRewriting.h"
#include "PickleFixture.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A ZIP file of the archive written by hand, beside the database.
struct HandWrittenZip {
    QString file;
    QByteArray bytes;
};

// 4096 x 2048 in 8,192 tiles of 32 x 32: more tiles than threads can gain from.
QByteArray ManyTiles()
{
    Jp2FixtureSpec spec;
    spec.width = 4096;
    spec.height = 2048;
    spec.tileSize = 32;
    spec.resolutions = 3;
    spec.bitsPerPixel = 0.3;
    return Jp2FixtureCreateData(spec);
}

QByteArray FromBytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    LogSetLevel(kLogLevel_Warning);
    if (argc < 2) {
        fprintf(stderr, "usage: bench_hostile_archive FOLDER [ORDINARY]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (argc > 2 && QByteArray(argv[2]) == "many-tiles") {
        ArchiveFixture fixture;
        fixture.photos.append(HostileFixtureRow("jp2-many-tiles"));
        fixture.photos.last().jp2 = ManyTiles();
        const QString database = WriteArchive(folder.path(), fixture);
        printf("%s\n", qPrintable(database));
        return database.isNull() ? 1 : 0;
    }
    const int ordinary = argc > 2 ? std::max(0, atoi(argv[2])) : 200;

    Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    if (argc > 3 && QByteArray(argv[3]) == "small") {
        spec.width = 320;
        spec.height = 240;
    }
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    const QByteArray exif = RewriteEXIFData(QByteArray(), 1, std::nullopt, false, std::nan(""), std::nan(""));
    ArchiveFixture fixture;
    for (int n = 0; n < ordinary; ++n) {
        ArchiveFixturePhoto photo = HostileFixtureRow(QByteArray("ordinary-") + QByteArray::number(n), 1500000000 + n);
        photo.jp2 = jp2;
        photo.zipFile = QStringLiteral("ordinary.zip");
        photo.instances[0].blobData = PickleInstanceBlobData(
            {{QStringLiteral("filePath"), QStringLiteral("/card/DCIM/IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0'))}},
            {{QStringLiteral("EXIF"), exif}});
        fixture.photos.append(photo);
    }

    struct Listed {
        QByteArray pid;
        const char* what;
        bool fails;
    };
    QList<Listed> listed;
    for (HostileFixturePhoto hostile : HostileFixturePhotos(Jp2FixtureCreateData(Jp2FixtureSpec{}))) {
        hostile.photo.zipFile = QStringLiteral("hostile.zip");
        listed.append({hostile.photo.pid.toByteArray(), hostile.name, hostile.fails});
        fixture.photos.append(hostile.photo);
    }

    // JP2 files that claim 65,535 quality layers in 128, 2,048 and 8,192 tiles, and one of many
    // small tiles that decodes.
    struct Layered {
        const char* pid;
        const char* what;
        uint32_t width, height;
        uint16_t components;
        uint8_t levels;
    };
    const Layered layered[] = {
        {"jp2-layers-128", "65,535 layers in 128 tiles of 33 resolutions", 512, 256, 1, 32},
        {"jp2-layers-2048", "65,535 layers in 2,048 tiles", 2048, 1024, 1, 5},
        {"jp2-layers-8192", "65,535 layers in 8,192 tiles of 3 components", 4096, 2048, 3, 5},
    };
    for (const Layered& file : layered) {
        ArchiveFixturePhoto photo = HostileFixtureRow(file.pid);
        photo.jp2 = FromBytes(Jp2FixtureCreateHeaders({.width = file.width,
            .height = file.height,
            .tileSize = 32,
            .components = file.components,
            .layers = 65535,
            .levels = file.levels,
            .everyTile = true}));
        photo.zipFile = QStringLiteral("hostile.zip");
        fixture.photos.append(photo);
        listed.append({file.pid, file.what, true});
    }
    ArchiveFixturePhoto manyTiles = HostileFixtureRow("jp2-many-tiles");
    manyTiles.jp2 = ManyTiles();
    manyTiles.zipFile = QStringLiteral("hostile.zip");
    fixture.photos.append(manyTiles);
    listed.append({"jp2-many-tiles", "8,192 tiles of 32 x 32", false});

    // The ZIP entries that lie, each in a ZIP file of its own, written once the database is.
    QList<HandWrittenZip> zips;
    const auto entryOf = [&](const char* pid, const char* what, const QByteArray& data, bool deflate) {
        ArchiveFixturePhoto photo = HostileFixtureRow(pid);
        fixture.photos.append(photo);
        listed.append({pid, what, true});
        return ZipFixtureEntry{.name = ArchiveFixtureEntryName(photo.backing.toByteArray()),
            .data = data,
            .deflate = deflate};
    };
    const QByteArray small = Jp2FixtureCreateData(Jp2FixtureSpec{});
    const ZipFixtureEntry flipped = entryOf("zip-checksum", "one flipped bit", small, true);
    zips.append({QStringLiteral("checksum.zip"), WithFlippedDataBit(ZipFileBytes({flipped}), flipped.name)});
    const ZipFixtureEntry encrypted = entryOf("zip-encrypted", "an encrypted entry", small, false);
    zips.append({QStringLiteral("encrypted.zip"), WithFlags(ZipFileBytes({encrypted}), encrypted.name, 1)});
    const ZipFixtureEntry lying = entryOf("zip-lying", "a Zip64 size of 3 GiB in a 10 KB file", small, false);
    zips.append({QStringLiteral("lying.zip"),
        WithZip64Claim(WithZip64Sizes(ZipFileBytes({lying})), lying.name, 3ull << 30, 3ull << 30)});
    // An ordinary photo whose entry the next one's central header also leads to.
    ArchiveFixturePhoto target = HostileFixtureRow("zip-target");
    fixture.photos.append(target);
    listed.append({"zip-target", "the entry another leads to", false});
    const ZipFixtureEntry targetEntry{.name = ArchiveFixtureEntryName(target.backing.toByteArray()), .data = small};
    const ZipFixtureEntry misdirected = entryOf("zip-misdirected", "an entry leading to another's", small, true);
    zips.append({QStringLiteral("misdirected.zip"),
        WithEntryLeadingTo(WithZip64Sizes(ZipFileBytes({targetEntry, misdirected})), misdirected.name,
            targetEntry.name)});

    // Honest entries far larger than their photos: a small JP2 followed by 256 MiB of zeros each.
    ArchiveFixtureZip padded{QStringLiteral("padded.zip"), {}};
    for (int n = 0; n < 12; ++n) {
        ArchiveFixturePhoto photo = HostileFixtureRow(QByteArray("zip-padded-") + QByteArray::number(n));
        padded.entries.append(
            PaddedEntryFixture(ArchiveFixtureEntryName(photo.backing.toByteArray()), small, uint64_t(256) << 20));
        fixture.photos.append(photo);
        listed.append({photo.pid.toByteArray(), "a small JP2 and 256 MiB of zeros", false});
    }
    fixture.zips.append(padded);

    if (argc > 4 && QByteArray(argv[4]) == "blobs") {
        const auto other = [](const QByteArray& pid) {
            return !pid.startsWith("ordinary-") && (!pid.startsWith("hostile-") || pid == "hostile-tiles");
        };
        fixture.photos.removeIf([&](const ArchiveFixturePhoto& photo) { return other(photo.pid.toByteArray()); });
        listed.removeIf([&](const Listed& photo) { return other(photo.pid); });
        fixture.zips.clear();
        zips.clear();
    }
    const QString database = WriteArchive(folder.path(), fixture);
    if (database.isNull()) {
        fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    for (const HandWrittenZip& zip : zips) {
        QFile file(folder.filePath(zip.file));
        if (zip.bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(zip.bytes) != zip.bytes.size()) {
            fprintf(stderr, "could not write %s\n", qPrintable(zip.file));
            return 1;
        }
    }
    printf("%s\n", qPrintable(database));
    printf("%d ordinary photos of %u x %u (%lld bytes each) and %lld hostile ones:\n", ordinary, spec.width,
        spec.height, static_cast<long long>(jp2.size()), static_cast<long long>(listed.size()));
    for (const Listed& photo : listed) {
        printf("  %-20s %-5s %s\n", photo.pid.constData(), photo.fails ? "fails" : "good", photo.what);
    }
    return 0;
}
