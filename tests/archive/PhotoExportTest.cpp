#include "ArchiveFixture.h"
#include "CorvaneArchive.h"
#include "CorvaneArchiveExport.h"
#include "CommaLocale.h"
#include "CorvanePhoto.h"
#include "ExportDestination.h"
#include "ExportInstanceRows.h"
#include "ExportScheduler.h"
#include "Format.h"
#include "HexString.h"
#include "JPEGFixture.h"
#include "LogCapture.h"
#include "Jp2Fixture.h"
#include "Logging.h"
#include "MetadataBridge.h"
#include "PaddedEntryFixture.h"
#include "PickleFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace {

// Takes int values so that bytes above 7f can be written as they are, which a braced list of char
// would reject as narrowing. Zero bytes are kept.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// A backing of 20 bytes whose first 16 are the primary instance's bid.
QByteArray Backing(int n)
{
    // Photo 1 gets 10 11 12 and so on, photo 2 gets 20 21 22. Only n modulo 16 counts, so the
    // backings of 1 and 17 are the same; WideBacking serves tests that need more.
    QByteArray backing(20, '\0');
    for (int i = 0; i < 20; ++i) {
        backing[i] = static_cast<char>(0x10 * (n % 16) + i);
    }
    return backing;
}

// The defaults give a valid image for tests that need just some entry that can be transcoded. At
// 40 by 30 pixels it keeps archives small and exports quick.
QByteArray SmallJp2(Jp2FixtureColour colour = Jp2FixtureColour::sRGB, Jp2FixtureChroma chroma = Jp2FixtureChroma::k444)
{
    Jp2FixtureSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colour = colour;
    spec.chroma = chroma;
    spec.resolutions = 3;
    return Jp2FixtureCreateData(spec);
}

// A stored EXIF block (TIFF structure) with a camera make and a GPS directory of its own.
QByteArray StoredExif()
{
    // Make and Model are the only tags set here, so an orientation, date or position found later
    // in an exported file came from the photo's row and was merged in by the export.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "EOS 5D";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
}

QByteArray StoredXmp()
{
    return QByteArray(
        "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:format>image/jpeg</dc:format></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
}

// A blob_data value with the text-valued and byte-valued dictionaries of one instance.
QByteArray BlobData(const QVariantMap& text, const QVariantMap& bytes)
{
    // The check is an EXPECT because GoogleTest's ASSERT macros work only in functions that return
    // void.
    const QByteArray blob = PickleInstanceBlobData(text, bytes);
    EXPECT_FALSE(blob.isEmpty());
    return blob;
}

// What one export gave back through its callbacks and its log, gathered so that tests can compare
// whole runs with each other.
struct ExportRun {
    QList<std::shared_ptr<CorvanePhoto>> failures;
    QList<double> progress;
    std::vector<QString> errorLines;
    std::vector<QString> warningLines;
    std::vector<QString> lines; // both, in the order they were logged
};

// The warning and error lines a capture kept, into the run.
void TakeLines(const LogCapture& capture, ExportRun& run)
{
    // Lines of other levels are dropped. Those kept are stored twice, once by level and once in
    // the common list, where the order between warnings and errors is preserved.
    for (const LogLine& line : capture.lines()) {
        if (line.level == kLogLevel_Error || line.level == kLogLevel_Warning) {
            run.lines.push_back(line.message);
            (line.level == kLogLevel_Error ? run.errorLines : run.warningLines).push_back(line.message);
        }
    }
}

// Runs the main thread's event loop until done is set (or two minutes have passed).
void ProcessEventsUntil(const bool& done)
{
    // The flag is taken by reference because a callback that runs inside processEvents changes it.
    // A copy would never become true and the loop would wait out its limit.
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Turns a callback that never comes into a failed test instead of a hang.
    EXPECT_TRUE(done);
}

// Runs one export through the background job and the main thread's event loop.
ExportRun RunExport(CorvaneArchive& archive, const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& folder)
{
    ExportRun run;
    const LogCapture capture(kLogLevel_Warning);
    bool completed = false;
    archive.exportPhotos(
        photos, folder, [&](double value) { run.progress.append(value); },
        [&](const QList<std::shared_ptr<CorvanePhoto>>& failures) {
        EXPECT_FALSE(completed);
        run.failures = failures;
        completed = true;
        });
    ProcessEventsUntil(completed);
    TakeLines(capture, run);
    return run;
}

// The metadata of one JPEG file with the identifiers in front removed, so that it can be compared
// directly with the bytes that were stored.
struct Segments {
    QByteArray comment, exif, xmp, irb, icc;
    std::vector<int> markers; // after SOI, up to SOS
};

Segments ReadSegments(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    Segments segments;
    // The lengths are given because these identifiers end in NUL bytes; a constructor without a
    // length would stop at the first. The counts 6, 29 and 12 include them, so startsWith checks
    // them as well.
    static const QByteArray exifIdentifier("Exif\0\0", 6);
    static const QByteArray xmpIdentifier("http://ns.adobe.com/xap/1.0/\0", 29);
    static const QByteArray iccIdentifier("ICC_PROFILE\0", 12);
    for (const JPEGFixtureSegment& segment : JPEGFixtureReadSegments(file.readAll())) {
        if (segment.marker == kJPEGMarkerSOI) {
            continue;
        }
        // Noted before the segment is sorted by kind, so segments that match none of the kinds
        // below still appear in the marker list.
        segments.markers.push_back(segment.marker);
        if (segment.marker == kJPEGMarkerCOM) {
            segments.comment = segment.data;
        } else if (segment.marker == kJPEGMarkerAPP1 && segment.data.startsWith(exifIdentifier)) {
            // EXIF and XMP share the marker APP1 and differ only by identifier. What is left after
            // its six bytes is the bare TIFF block, the form StoredExif builds and DecodeExif
            // takes.
            segments.exif = segment.data.mid(6);
        } else if (segment.marker == kJPEGMarkerAPP1 && segment.data.startsWith(xmpIdentifier)) {
            segments.xmp = segment.data.mid(29);
        } else if (segment.marker == kJPEGMarkerAPP13) {
            segments.irb = segment.data.mid(14); // "Photoshop 3.0\0"
        } else if (segment.marker == kJPEGMarkerAPP2 && segment.data.startsWith(iccIdentifier)) {
            // Appended rather than assigned, since a large profile may be spread over several APP2
            // segments. The 14 bytes dropped from each are 12 of identifier and one each for
            // number and count.
            segments.icc += segment.data.mid(14); // identifier, sequence number, count
        }
    }
    return segments;
}

Exiv2::ExifData DecodeExif(const QByteArray& block)
{
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.constData()), block.size());
    return exif;
}

std::string ExifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? std::string("<none>") : found->toString();
}

QStringList TemporaryJp2Files(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jp2")}, QDir::Files | QDir::Hidden);
}

// Photo n of a test archive: pid n, a backing of its own and a small JP2 entry.
ArchiveFixturePhoto NumberedPhoto(int n)
{
    // A pid of one byte holds values up to 255 and makes the order of pids the order of the
    // numbers. A photo without a stored file path is exported under its pid in hex, for example
    // 0b.jpg for photo 11.
    ArchiveFixturePhoto photo;
    photo.pid = Bytes({n});
    photo.backing = Backing(n);
    photo.jp2 = SmallJp2();
    return photo;
}

// An archive of n photos with pids 1 to n and nothing stored but their JP2 entries.
ArchiveFixture PlainPhotos(int n)
{
    // Backings repeat every 16 numbers, so up to 16 photos have entries of their own; a 17th would
    // share the backing of the first.
    ArchiveFixture fixture;
    for (int i = 1; i <= n; ++i) {
        fixture.photos.append(NumberedPhoto(i));
    }
    return fixture;
}

// A backing of 20 bytes for any n below 65536, its first 16 bytes the primary instance's bid.
QByteArray WideBacking(int n)
{
    // The number goes into the first two bytes, high byte first, and the rest comes from
    // Backing(0). For 999, which is 3e7 in hex, the result begins 03 e7 02 03. With the high byte
    // first, sorting by bytes is sorting by number.
    QByteArray backing = Backing(0);
    backing[0] = static_cast<char>(n >> 8);
    backing[1] = static_cast<char>(n & 0xff);
    return backing;
}

// Every file of a folder, by name, with its bytes.
std::map<QString, QByteArray> FolderContents(const QString& folder)
{
    // A map lets two whole folders be compared in one step, names and bytes together. Hidden files
    // are included so that a leftover one would make a difference.
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        contents[name] = file.readAll();
    }
    return contents;
}

// The warning and error lines of a run by the photo they name ("" for lines that name none),
// each photo's lines in the order they were logged.
std::map<QString, QStringList> LinesByPhoto(const ExportRun& run)
{
    // The five characters of PID and its opening quote are skipped and the text up to the next
    // quote is taken, for instance <04>. Grouping makes runs with several workers comparable:
    // lines of different photos may mix there, while those of one photo keep their order.
    std::map<QString, QStringList> lines;
    for (const QString& line : run.lines) {
        const qsizetype from = line.indexOf(QStringLiteral("PID '"));
        const QString photo = from < 0 ? QString() : line.mid(from + 5).section(QLatin1Char('\''), 0, 0);
        lines[photo].append(line);
    }
    return lines;
}

// Failures hold shared pointers, which say little when a comparison fails. Pids make the lists
// comparable by value, in unchanged order.
QList<QByteArray> Pids(const QList<std::shared_ptr<CorvanePhoto>>& photos)
{
    QList<QByteArray> pids;
    for (const auto& photo : photos) {
        pids.append(photo->pid());
    }
    return pids;
}

class PhotoExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_archiveFolder.isValid() && m_destination.isValid() && m_temporary.isValid());
        // The export's temporary files go here, so the test can see that none remain.
        qputenv("TMPDIR", m_temporary.path().toUtf8());
        LogSetLevel(kLogLevel_Info);
    }

    // Failed checks are recorded here, but a null archive is still returned, so callers assert on
    // the result before they use it.
    std::shared_ptr<CorvaneArchive> open(const ArchiveFixture& fixture)
    {
        const QString database = WriteArchive(m_archiveFolder.path(), fixture);
        EXPECT_FALSE(database.isNull());
        std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
        EXPECT_TRUE(archive);
        return archive;
    }

    // The archive's photos in the order of their pids' first byte, whatever order the list has.
    static QList<std::shared_ptr<CorvanePhoto>> byPid(QList<std::shared_ptr<CorvanePhoto>> photos)
    {
        // The list is taken by value and sorted as a copy. Tests need this order to know which
        // index belongs to which photo when they insert records or compare failures.
        std::sort(photos.begin(), photos.end(), [](const auto& a, const auto& b) { return a->pid() < b->pid(); });
        return photos;
    }

    QString destinationFile(const QString& name) const { return m_destination.filePath(name); }

    // Exports photo n for case n (from 1), each made by fill from its case; none may fail.
    template <typename Case, size_t N, typename Fill>
    void exportOnePhotoEach(const Case (&cases)[N], Fill fill)
    {
        // Numbers start at 1, so the case at index 0 becomes photo 1 with pid 01. fill runs on a
        // complete photo and may overwrite any part of it. A failed ASSERT leaves only this
        // helper, and the calling test then goes on to its own checks.
        ArchiveFixture fixture;
        int n = 1;
        for (const Case& c : cases) {
            ArchiveFixturePhoto photo = NumberedPhoto(n++);
            fill(photo, c);
            fixture.photos.append(photo);
        }
        std::shared_ptr<CorvaneArchive> archive = open(fixture);
        ASSERT_TRUE(archive);
        const ExportRun run = RunExport(*archive, byPid(archive->fetchAllPhotos()), m_destination.path());
        EXPECT_TRUE(run.failures.isEmpty());
    }

    // Twelve entries that state their size honestly, each a small JP2 followed by 256 MiB of
    // zeros, beside plain photos, exported by 12 workers under that budget: the memory grows by
    // no more than mostHeld and a photo's small decode, none goes through a temporary file
    // (TMPDIR is a file here) and every photo is exported.
    void exportPaddedEntriesWithin(uint64_t budget, uint64_t mostHeld);

    QTemporaryDir m_archiveFolder;
    QTemporaryDir m_destination;
    QTemporaryDir m_temporary;
};

} // namespace

TEST_F(PhotoExportTest, ExportsMergedMetadataNamesFilesAndListsFailures)
{
    ArchiveFixture fixture;
    // 1: everything stored; colour profile 0 embeds the stored profile.
    ArchiveFixturePhoto full;
    full.pid = Bytes({0x01, 0x0a, 0x1b, 0x2c});
    full.backing = Backing(1);
    full.timestamp = 1500000000; // 2017-07-14 02:40:00 UTC
    full.latitude = 51.5;
    full.longitude = -0.125;
    full.orientation = 6;
    full.colorProfileId = 0;
    full.jp2 = SmallJp2(Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420);
    full.instances = {ArchiveFixtureInstance{}};
    full.instances[0].blobData = BlobData({{QStringLiteral("filePath"), QStringLiteral("/card/DCIM/IMG_0001.JPG")}},
        {{QStringLiteral("EXIF"), StoredExif()}, {QStringLiteral("XMP"), StoredXmp()},
            {QStringLiteral("TEXT"), QByteArray("a comment")}, {QStringLiteral("IRB"), QByteArray("8BIM resources")},
            {QStringLiteral("ICC"), QByteArray("stored profile bytes")}});

    // 2: the same base name; colour profile 1 is sRGB and embeds nothing, even when stored.
    ArchiveFixturePhoto same = full;
    same.pid = Bytes({0x02});
    same.backing = Backing(2);
    same.colorProfileId = 1;
    same.latitude = QVariant();
    same.jp2 = SmallJp2();

    // 3: an instance without stored metadata: a new EXIF block, the PID as name, a shipped profile.
    ArchiveFixturePhoto bare;
    bare.pid = Bytes({0x03, 0xab});
    bare.backing = Backing(3);
    bare.colorProfileId = 2;
    bare.jp2 = SmallJp2(Jp2FixtureColour::Grey);

    // 4: its JP2 entry is missing.
    ArchiveFixturePhoto missing = bare;
    missing.pid = Bytes({0x04});
    missing.backing = Backing(4);
    missing.jp2.reset();

    // 5: a damaged JP2 entry.
    ArchiveFixturePhoto damaged = bare;
    damaged.pid = Bytes({0x05});
    damaged.backing = Backing(5);
    QByteArray broken = SmallJp2();
    broken.truncate(broken.size() / 2);
    damaged.jp2 = broken;

    fixture.photos = {full, same, bare, missing, damaged};
    // The entry of photo 4 has to be in the map for the photo list, but not for the export:
    // open with all five entries, then export a record whose backing names no entry.
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), 4); // photo 4 has no entry, so it is not listed
    auto missingRecord = std::make_shared<CorvanePhoto>();
    missingRecord->setPid(missing.pid.toByteArray());
    missingRecord->setBacking(missing.backing.toByteArray());
    photos.insert(3, missingRecord);

    const ExportRun run = RunExport(*archive, photos, m_destination.path());

    // Failures in processing order, each after its line; progress before each photo.
    ASSERT_EQ(run.failures.size(), 2);
    EXPECT_EQ(run.failures[0], photos[3]);
    EXPECT_EQ(run.failures[1], photos[4]);
    EXPECT_EQ(run.progress, (QList<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
    ASSERT_GE(run.errorLines.size(), 2u);
    EXPECT_NE(std::find(run.errorLines.begin(), run.errorLines.end(),
                  QStringLiteral("Missing backing for photo with PID '<04>'")),
        run.errorLines.end());
    EXPECT_EQ(run.errorLines.back(), QStringLiteral("Failed transcoding photo with PID '<05>'"));

    EXPECT_EQ(QDir(m_destination.path()).entryList(QDir::Files, QDir::Name),
        (QStringList{QStringLiteral("03ab.jpg"), QStringLiteral("IMG_0001 (1).jpg"), QStringLiteral("IMG_0001.jpg")}));
    EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());

    // Photo 1: every segment, in order, with the service's data merged into EXIF.
    const Segments first = ReadSegments(destinationFile(QStringLiteral("IMG_0001.jpg")));
    const std::vector<int> allSegments = {kJPEGMarkerAPP0, kJPEGMarkerCOM, kJPEGMarkerAPP1, kJPEGMarkerAPP1,
        kJPEGMarkerAPP13, kJPEGMarkerAPP2};
    ASSERT_GE(first.markers.size(), allSegments.size());
    EXPECT_EQ(std::vector<int>(first.markers.begin(), first.markers.begin() + 6), allSegments);
    EXPECT_EQ(first.comment, QByteArray("a comment"));
    EXPECT_EQ(first.irb, QByteArray("8BIM resources"));
    EXPECT_EQ(first.icc, QByteArray("stored profile bytes"));
    EXPECT_TRUE(first.xmp.contains("image/jpeg"));
    const Exiv2::ExifData exif = DecodeExif(first.exif);
    EXPECT_EQ(ExifText(exif, "Exif.Image.ProcessingSoftware"), "Corvane-Unpacker");
    EXPECT_EQ(ExifText(exif, "Exif.Image.Make"), "Canon");
    EXPECT_EQ(ExifText(exif, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(ExifText(exif, "Exif.Photo.ColorSpace"), "65535");
    EXPECT_EQ(ExifText(exif, "Exif.Photo.DateTimeOriginal"), "2017:07:14 02:40:00");
    EXPECT_EQ(ExifText(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(ExifText(exif, "Exif.GPSInfo.GPSLongitudeRef"), "W");

    // Photo 2: sRGB, no ICC although one is stored, no latitude.
    const Segments second = ReadSegments(destinationFile(QStringLiteral("IMG_0001 (1).jpg")));
    EXPECT_TRUE(second.icc.isEmpty());
    const Exiv2::ExifData secondExif = DecodeExif(second.exif);
    EXPECT_EQ(ExifText(secondExif, "Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(ExifText(secondExif, "Exif.GPSInfo.GPSLatitudeRef"), "<none>");

    // Photo 3: a new EXIF block, nothing else stored, the shipped Adobe RGB profile.
    const Segments third = ReadSegments(destinationFile(QStringLiteral("03ab.jpg")));
    EXPECT_EQ(third.markers.front(), kJPEGMarkerAPP0);
    EXPECT_TRUE(third.comment.isEmpty());
    EXPECT_TRUE(third.xmp.isEmpty());
    EXPECT_TRUE(third.irb.isEmpty());
    EXPECT_EQ(third.icc, ColorProfileNamed(QStringLiteral("Adobe_RGB_1998")));
    EXPECT_EQ(ExifText(DecodeExif(third.exif), "Exif.Image.ProcessingSoftware"), "Corvane-Unpacker");
}

TEST_F(PhotoExportTest, FileNamesAvoidExistingFilesAndFolders)
{
    struct Case {
        QVariant filePath;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("/card/DCIM/IMG_0001.JPG"), QStringLiteral("IMG_0001 (2).jpg")}, // .jpg and (1) taken
        {QStringLiteral("/"), QStringLiteral("02.jpg")},                                 // a lone slash
        {QStringLiteral(""), QStringLiteral("03.jpg")},                                  // an empty base
        {QStringLiteral("holiday.tar.gz"), QStringLiteral("holiday.tar.jpg")},
        {42, QStringLiteral("05.jpg")}, // not text: absent
        {QStringLiteral("../../escape.png"), QStringLiteral("escape.jpg")},
        {QString::fromUtf8("/x/F\0nul.JPG", 12), QStringLiteral("F.jpg")}, // the path ends at a NUL
        {QString::fromUtf8("\0/a/b.jpg", 9), QStringLiteral("08.jpg")},    // nothing before it
    };
    QFile(destinationFile(QStringLiteral("IMG_0001.jpg"))).open(QIODevice::WriteOnly);
    QDir(m_destination.path()).mkdir(QStringLiteral("IMG_0001 (1).jpg"));

    exportOnePhotoEach(cases, [](ArchiveFixturePhoto& photo, const Case& c) {
        photo.instances = {ArchiveFixtureInstance{}};
        photo.instances[0].sourceMetadata = PickleFromVariant(QVariantMap{{QStringLiteral("filePath"), c.filePath}});
    });
    for (const Case& c : cases) {
        EXPECT_TRUE(QFileInfo(destinationFile(c.expected)).isFile()) << c.expected.toStdString();
    }
    EXPECT_EQ(QDir(m_destination.path()).entryList(QDir::Files).size(), 1 + std::size(cases));
}

TEST_F(PhotoExportTest, PrimaryInstanceWinsAndOthersFillIn)
{
    ArchiveFixturePhoto photo;
    photo.pid = Bytes({0x0a});
    photo.backing = Backing(7);
    photo.jp2 = SmallJp2();
    ArchiveFixtureInstance other;
    other.bid = QByteArray("not the primary!");
    other.sourceMetadata = PickleFromVariant(QVariantMap{{QStringLiteral("filePath"), QStringLiteral("other.jpg")}});
    other.headers = PickleFromVariant(QVariantMap{{QStringLiteral("TEXT"), QByteArray("from the other")}});
    ArchiveFixtureInstance primary;
    primary.sourceMetadata = PickleFromVariant(
        QVariantMap{{QStringLiteral("filePath"), QStringLiteral("primary.jpg")}});
    ArchiveFixtureInstance duplicate = primary;
    duplicate.sourceMetadata = PickleFromVariant(QVariantMap{{QStringLiteral("filePath"), QStringLiteral("dup.jpg")}});
    ArchiveFixtureInstance empty; // decodes to nothing: plays no part
    empty.sourceMetadata = QByteArray("not a pickle");
    photo.instances = {other, empty, primary, duplicate};

    ArchiveFixture fixture;
    fixture.photos = {photo};
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    // The photo list has one row per instance that shares the primary identifier.
    const ExportRun run = RunExport(*archive, archive->fetchAllPhotos().mid(0, 1), m_destination.path());
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_NE(std::find(run.warningLines.begin(), run.warningLines.end(),
                  QStringLiteral("Duplicate primary photo instance for photo with PID '<0a>'")),
        run.warningLines.end());
    ASSERT_TRUE(QFileInfo::exists(destinationFile(QStringLiteral("primary.jpg"))));
    EXPECT_EQ(ReadSegments(destinationFile(QStringLiteral("primary.jpg"))).comment, QByteArray("from the other"));
}

// The three photos fail on the missing row, fail on the damaged ZIP entry and succeed, in that
// order. Neither failure may end the run.
TEST_F(PhotoExportTest, MissingRowAndDamagedEntryFailAndTheNextPhotoGoesOn)
{
    ArchiveFixture fixture;
    ArchiveFixturePhoto damaged;
    damaged.pid = Bytes({0x02});
    damaged.backing = Backing(2);
    // A deflated entry whose stream is garbage and whose checksum is wrong.
    fixture.zips = {ArchiveFixtureZip{QStringLiteral("photos-1.zip"),
        {ZipFixtureEntry{ArchiveFixtureEntryName(damaged.backing.toByteArray()), QByteArray(300, '\x5a'), true, false,
            true, 4096, 0x12345678}}}};
    ArchiveFixturePhoto good;
    good.pid = Bytes({0x03});
    good.backing = Backing(3);
    good.jp2 = SmallJp2(Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422);
    fixture.photos = {damaged, good};
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), 2);
    auto unknown = std::make_shared<CorvanePhoto>(); // no row in the database
    unknown->setPid(Bytes({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
    // The record borrows the backing of the good photo, so its entry does exist. The only thing it
    // lacks is a row in the database, and the expected message has to be about that.
    unknown->setBacking(good.backing.toByteArray());
    photos.prepend(unknown);

    const ExportRun run = RunExport(*archive, photos, m_destination.path());
    ASSERT_EQ(run.failures.size(), 2);
    EXPECT_EQ(run.failures[0], unknown);
    // After the prepend, index 1 is the photo with pid 02.
    EXPECT_EQ(run.failures[1], photos[1]);
    EXPECT_NE(std::find(run.errorLines.begin(), run.errorLines.end(),
                  QStringLiteral("Failed fetching photo with PID '<0a1b2c3d 4e5f>'")),
        run.errorLines.end());
    // The stream breaks while the entry is unpacked, so the message names extraction and not
    // transcoding, and the half-written temporary file has to be removed as well.
    EXPECT_EQ(run.errorLines.back(), QStringLiteral("Failed extracting backing for photo with PID '<02>'"));
    EXPECT_EQ(QDir(m_destination.path()).entryList(QDir::Files), QStringList{QStringLiteral("03.jpg")});
    EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());
}

TEST_F(PhotoExportTest, TheArchiveFolderIsNeverWritten)
{
    ArchiveFixture fixture = PlainPhotos(4);
    ArchiveFixtureInstance other;
    other.bid = QByteArray("another instance");
    fixture.photos[1].instances.append(other);
    fixture.photos[2].instances[0].blobData = BlobData({{QStringLiteral("filePath"), QStringLiteral("/a/b.JPG")}}, {});
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    const std::map<QString, QByteArray> before = FolderContents(m_archiveFolder.path());
    ASSERT_EQ(before.count(fixture.databaseName), 1u);
    const ExportRun run = RunExport(*archive, byPid(archive->fetchAllPhotos()), m_destination.path());
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_EQ(QDir(m_destination.path()).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(FolderContents(m_archiveFolder.path()), before);
    archive.reset();
    EXPECT_EQ(FolderContents(m_archiveFolder.path()), before);
}

TEST_F(PhotoExportTest, UnwritableDestinationFailsEveryPhotoAndLeavesNothing)
{
    const ArchiveFixture fixture = PlainPhotos(2);
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    // Two of the levels above the last folder are missing too. The export does not create any of
    // them; each photo is processed up to writing its file and fails there.
    const QString nowhere = m_destination.filePath(QStringLiteral("no/such/folder"));
    const ExportRun run = RunExport(*archive, byPid(archive->fetchAllPhotos()), nowhere);
    EXPECT_EQ(run.failures.size(), 2);
    EXPECT_EQ(run.errorLines.back(), QStringLiteral("Failed writing JPEG file for photo with PID '<02>'"));
    EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());
    // Neither a file nor the first level, no, may have appeared in the destination.
    EXPECT_TRUE(QDir(m_destination.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PhotoExportTest, EmptyListAndSecondExportWhileOneRuns)
{
    const ArchiveFixture fixture = PlainPhotos(12);
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);

    const ExportRun empty = RunExport(*archive, {}, m_destination.path());
    EXPECT_TRUE(empty.progress.isEmpty());
    EXPECT_TRUE(empty.failures.isEmpty());

    // While the first export runs, a second one is refused and completes at once.
    const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
    bool firstDone = false;
    bool secondDone = false;
    QList<std::shared_ptr<CorvanePhoto>> secondFailures{nullptr};
    archive->exportPhotos(
        photos, m_destination.path(), [](double) {}, [&](const auto&) { firstDone = true; });
    archive->exportPhotos(
        photos, m_destination.filePath(QStringLiteral("second")), [](double) { ADD_FAILURE(); },
        [&](const auto& failures) {
        secondFailures = failures;
        secondDone = true;
        });
    ProcessEventsUntil(firstDone);
    ProcessEventsUntil(secondDone);
    EXPECT_TRUE(secondFailures.isEmpty());
    EXPECT_EQ(QDir(m_destination.path()).entryList(QDir::Files).size(), photos.size());
    EXPECT_FALSE(QFileInfo::exists(m_destination.filePath(QStringLiteral("second"))));

    // Once it is done, the archive takes the next export.
    const ExportRun again = RunExport(*archive, photos.mid(0, 1), m_destination.path());
    EXPECT_TRUE(again.failures.isEmpty());
    EXPECT_EQ(again.progress, QList<double>{1.0});
}

TEST_F(PhotoExportTest, StoredRealsGiveTheirIntegerValueByTruncation)
{
    struct Case {
        QVariant orientation;
        QVariant colorProfileId;
        const char* exifOrientation;
        const char* exifColorSpace;
        const char* profile; // a shipped profile's name, or nullptr for none
    };
    const Case cases[] = {
        {1.6, 1.6, "1", "1", nullptr},              // sRGB, not Adobe RGB
        {6.5, 2.9, "6", "65535", "Adobe_RGB_1998"}, // not 7, not Apple RGB
        {-1.5, -1.5, "65535", "65535", nullptr},    // -1 in 16 bits
        {1e300, 5.99, "65535", "65535", "Camera_RGB"}, {-1e300, -1e300, "0", "65535", nullptr},
        {3, 4, "3", "65535", "Generic_RGB"}, // integers unchanged
    };
    exportOnePhotoEach(cases, [](ArchiveFixturePhoto& photo, const Case& c) {
        photo.orientation = c.orientation;
        photo.colorProfileId = c.colorProfileId;
    });
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation.toString().toStdString());
        const Segments segments = ReadSegments(destinationFile(Format("%02x.jpg", n++)));
        const Exiv2::ExifData exif = DecodeExif(segments.exif);
        EXPECT_EQ(ExifText(exif, "Exif.Image.Orientation"), c.exifOrientation);
        EXPECT_EQ(ExifText(exif, "Exif.Photo.ColorSpace"), c.exifColorSpace);
        EXPECT_EQ(segments.icc, c.profile ? ColorProfileNamed(QLatin1String(c.profile)) : QByteArray());
    }
}

TEST_F(PhotoExportTest, ExportStartedFromTheCompletionIsNeverRefused)
{
    std::shared_ptr<CorvaneArchive> archive = open(PlainPhotos(1));
    ASSERT_TRUE(archive);
    ExportRun run;
    LogCapture capture(kLogLevel_Warning);
    constexpr int kExports = 200;
    int completions = 0;
    bool done = false;
    CorvaneExportCompletionBlock next = [&](const QList<std::shared_ptr<CorvanePhoto>>& failures) {
        EXPECT_TRUE(failures.isEmpty());
        if (++completions == kExports) {
            done = true;
        } else {
            archive->exportPhotos(
                {}, m_destination.path(), [](double) {}, next);
        }
    };
    archive->exportPhotos(
        {}, m_destination.path(), [](double) {}, next);
    ProcessEventsUntil(done);
    TakeLines(capture, run);
    EXPECT_EQ(completions, kExports);
    EXPECT_TRUE(run.warningLines.empty())
        << run.warningLines.size()
        << " refused, first: " << (run.warningLines.empty() ? "" : qPrintable(run.warningLines.front()));
}

TEST_F(PhotoExportTest, SeveralWorkersGiveTheFilesFailuresProgressAndLinesOfOne)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        Jp2FixtureColour colour;
        Jp2FixtureChroma chroma;
        double bitsPerPixel;  // 0: lossless
        const char* filePath; // nullptr: named after the PID
        int colorProfileId;
        bool damaged;
    };
    const Case cases[] = {
        {40, 30, Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444, 0, "/card/DCIM/IMG_0001.JPG", 0, false},
        {257, 131, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420, 2, "/card/DCIM/IMG_0001.JPG", 2, false},
        {640, 480, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422, 1.5, nullptr, 1, false},
        {33, 17, Jp2FixtureColour::Grey, Jp2FixtureChroma::k444, 0, "IMG_0001.png", 5, false},
        {120, 90, Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444, 0, "IMG_0001.JPG", 3, true},
        {320, 240, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k444, 3, "b.jpg", 4, false},
        {128, 96, Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444, 1, "b.jpg", 7, false},
        {1000, 750, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420, 2, "big.jpg", 2, false},
        {64, 64, Jp2FixtureColour::Unspecified, Jp2FixtureChroma::k444, 0, "b", 0, true},
        {41, 29, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k440, 0, "IMG_0001.JPG", -1, false},
        {500, 20, Jp2FixtureColour::Grey, Jp2FixtureChroma::k444, 1, nullptr, 2, false},
        {17, 333, Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444, 0, "b.jpg", 1, false},
    };
    ArchiveFixture fixture;
    int n = 1;
    for (const Case& c : cases) {
        ArchiveFixturePhoto photo = NumberedPhoto(n++);
        Jp2FixtureSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.colour = c.colour;
        spec.chroma = c.chroma;
        spec.bitsPerPixel = c.bitsPerPixel;
        QByteArray jp2 = Jp2FixtureCreateData(spec);
        ASSERT_FALSE(jp2.isEmpty());
        if (c.damaged) {
            jp2.truncate(jp2.size() / 2);
        }
        photo.jp2 = jp2;
        photo.colorProfileId = c.colorProfileId;
        photo.orientation = n % 8 + 1;
        photo.latitude = 10.0 * n;
        photo.longitude = -3.5 * n;
        QVariantMap text;
        if (c.filePath) {
            text.insert(QStringLiteral("filePath"), QString::fromUtf8(c.filePath));
        }
        photo.instances[0].blobData = BlobData(text,
            {{QStringLiteral("EXIF"), StoredExif()}, {QStringLiteral("XMP"), StoredXmp()},
                {QStringLiteral("TEXT"), QByteArray("comment of photo ") + QByteArray::number(n)},
                {QStringLiteral("ICC"), QByteArray("stored profile ") + QByteArray::number(n)}});
        // Two ZIP files: each worker reads both through readers of its own.
        if (n % 3 == 0) {
            photo.zipFile = QStringLiteral("photos-2.zip");
        }
        fixture.photos.append(photo);
    }
    // Last, a photo whose entry is damaged inside its ZIP file: it fails in extraction.
    ArchiveFixturePhoto damagedEntry = NumberedPhoto(n);
    damagedEntry.jp2.reset();
    fixture.zips = {ArchiveFixtureZip{QStringLiteral("photos-3.zip"),
        {ZipFixtureEntry{ArchiveFixtureEntryName(damagedEntry.backing.toByteArray()), QByteArray(300, '\x5a'), true,
            false, true, 4096, 0x12345678}}}};
    fixture.photos.append(damagedEntry);
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), static_cast<qsizetype>(std::size(cases)) + 1);
    // Among them a photo without a row and one whose entry is missing.
    auto unknown = std::make_shared<CorvanePhoto>();
    unknown->setPid(Bytes({0x7f}));
    unknown->setBacking(Backing(1));
    photos.insert(3, unknown);
    auto missing = std::make_shared<CorvanePhoto>();
    missing->setPid(photos[7]->pid());
    missing->setBacking(WideBacking(999));
    photos.insert(8, missing);

    struct Run {
        CorvaneExportConcurrency concurrency;
        QString folder;
        ExportRun run;
    };
    // One photo after the other; a few workers with and without decoder threads; many workers
    // of one decoder thread each; the machine's kind of choice, whose last photos get the idle
    // cores; memory for one photo at a time, and for a few small ones but not the large one.
    Run runs[] = {{{1, 0, 0}, QStringLiteral("one"), {}}, {{4, 2, 0}, QStringLiteral("four"), {}},
        {{3, 0, 0}, QStringLiteral("three"), {}}, {{12, 0, 0}, QStringLiteral("twelve"), {}},
        {{15, 15, 0}, QStringLiteral("fifteen"), {}}, {{8, 8, 1}, QStringLiteral("tiny budget"), {}},
        {{6, 3, 2 << 20}, QStringLiteral("small budget"), {}}};
    for (Run& r : runs) {
        ASSERT_TRUE(QDir(m_destination.path()).mkdir(r.folder));
        // A file that is there before: the first name collides with it in every run.
        QFile(m_destination.filePath(r.folder + QStringLiteral("/b.jpg"))).open(QIODevice::WriteOnly);
        archive->setExportConcurrency(r.concurrency);
        r.run = RunExport(*archive, photos, m_destination.filePath(r.folder));
    }

    const Run& one = runs[0];
    const std::map<QString, QByteArray> expected = FolderContents(m_destination.filePath(one.folder));
    // Twelve photos, two damaged, plus the file that was there.
    EXPECT_EQ(expected.size(), 11u);
    EXPECT_EQ(Pids(one.run.failures),
        (QList<QByteArray>{photos[3]->pid(), photos[5]->pid(), photos[8]->pid(), photos[10]->pid(),
            photos[14]->pid()}));
    for (const char* name : {"IMG_0001.jpg", "IMG_0001 (1).jpg", "IMG_0001 (2).jpg", "IMG_0001 (3).jpg", "b (1).jpg",
             "b (2).jpg", "b (3).jpg", "big.jpg", "03.jpg", "0b.jpg"}) {
        EXPECT_EQ(expected.count(QLatin1String(name)), 1u) << name;
    }
    QList<double> progress;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        progress.append(static_cast<double>(i + 1) / static_cast<double>(photos.size()));
    }
    EXPECT_EQ(one.run.progress, progress);

    // Every file written has the permissions of a plain new file.
    QFile plain(m_destination.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    const QFileDevice::Permissions permissions = plain.permissions();
    for (const Run& r : runs) {
        SCOPED_TRACE(r.folder.toStdString());
        for (const auto& [name, bytes] : FolderContents(m_destination.filePath(r.folder))) {
            if (name != QStringLiteral("b.jpg")) {
                EXPECT_EQ(QFile::permissions(m_destination.filePath(r.folder + u'/' + name)), permissions)
                    << name.toStdString();
            }
        }
        EXPECT_TRUE(FolderContents(m_destination.filePath(r.folder)) == expected);
        EXPECT_EQ(Pids(r.run.failures), Pids(one.run.failures));
        EXPECT_EQ(r.run.progress, one.run.progress);
        EXPECT_EQ(LinesByPhoto(r.run), LinesByPhoto(one.run));
    }
    EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());
}

// Readers over many ZIP files, under the usual desktop limit of 1,024 open files, soft and hard,
// with several workers: every photo exports, however many ZIP files there are. In a child,
// whose limit is its own.
TEST_F(PhotoExportTest, ManyZipFilesExportUnderTheOpenFileLimit)
{
    if (!IsTestChild()) {
        const ChildResult child = RunTestInChild(
            QStringLiteral("PhotoExportTest.ManyZipFilesExportUnderTheOpenFileLimit"));
        EXPECT_FALSE(child.crashed);
        EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
            << child.standardOutput.right(3000).constData() << child.standardError.right(3000).constData();
        return;
    }
    const rlimit limit{1024, 1024};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Case {
        int zipFiles;
        int photosEach;
    };
    const QByteArray jp2 = SmallJp2();
    for (const Case& c : {Case{100, 12}, Case{600, 2}}) {
        SCOPED_TRACE(c.zipFiles);
        ArchiveFixture fixture;
        for (int n = 0; n < c.zipFiles * c.photosEach; ++n) {
            ArchiveFixturePhoto photo;
            photo.pid = QByteArray(1, static_cast<char>(n >> 8)) + QByteArray(1, static_cast<char>(n & 0xff));
            photo.backing = WideBacking(n);
            photo.jp2 = jp2;
            photo.zipFile = QStringLiteral("photos-%1.zip").arg(n % c.zipFiles);
            fixture.photos.append(photo);
        }
        const QString folder = m_archiveFolder.filePath(QString::number(c.zipFiles));
        const QString destination = m_destination.filePath(QString::number(c.zipFiles));
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(destination));
        const QString database = WriteArchive(folder, fixture);
        ASSERT_FALSE(database.isNull());
        const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
        ASSERT_TRUE(archive);
        archive->setExportConcurrency({12, 0, 0});
        const ExportRun run = RunExport(*archive, archive->fetchAllPhotos(), destination);
        EXPECT_TRUE(run.failures.isEmpty()) << run.failures.size() << " failed";
        EXPECT_EQ(QDir(destination).entryList(QDir::Files).size(), c.zipFiles * c.photosEach);
        EXPECT_TRUE(run.errorLines.empty()) << (run.errorLines.empty() ? "" : run.errorLines.front().toStdString());
    }
}

// Damaged, encrypted, lying and misdirected entries fail their photos with their lines; a ZIP
// file rewritten in place after the archive opened (same length, entries in another order) still
// gives each photo its own bytes. One worker, so that the archive's own readers do the reading.
TEST_F(PhotoExportTest, EachPhotoGetsItsOwnEntryIntactOrFailsWithItsLines)
{
    ArchiveFixture fixture;
    QList<ZipFixtureEntry> entries; // photo n's at n - 1
    for (int n = 1; n <= 8; ++n) {
        ArchiveFixturePhoto photo = NumberedPhoto(n);
        Jp2FixtureSpec spec;
        spec.width = 30 + n; // pixels of its own, so that a swap shows
        spec.height = 20 + n;
        spec.resolutions = 3;
        photo.jp2.reset();
        fixture.photos.append(photo);
        entries.append({.name = ArchiveFixtureEntryName(photo.backing.toByteArray()),
            .data = Jp2FixtureCreateData(spec),
            .deflate = n == 2 || n == 3}); // 4 and 5, 7 and 8 of one method, which minizip compares
        ASSERT_FALSE(entries.last().data.isEmpty());
    }
    const auto name = [&](int n) { return entries[n - 1].name; };
    const auto write = [](const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
        QFile file(path);
        return !bytes.isEmpty() && file.open(mode) && file.write(bytes) == bytes.size();
    };
    const auto archiveFile = [&](const char* zip) { return m_archiveFolder.filePath(QLatin1String(zip)); };
    const QString database = WriteArchive(m_archiveFolder.path(), fixture);
    ASSERT_FALSE(database.isNull());

    // Intact first: what each photo gives from its own entry.
    // More than a stdio buffer after the photos, as in any real ZIP file, so that nothing read
    // before the rewrite (the listing ends at the last entry) can still be served from memory.
    const ZipFixtureEntry filler{.name = "filler.bin", .data = QByteArray(1 << 16, 'x'), .deflate = false};
    const QByteArray rewritten = ZipFileBytes({entries[6], entries[7], filler});
    ASSERT_TRUE(write(archiveFile("intact.zip"), ZipFileBytes(entries), QIODevice::WriteOnly));
    QTemporaryDir intactDestination;
    {
        const std::shared_ptr<CorvaneArchive> intact = CorvaneArchive::initWithPath(database);
        ASSERT_TRUE(intact);
        intact->setExportConcurrency({1, 0, 0});
        const ExportRun run = RunExport(*intact, byPid(intact->fetchAllPhotos()), intactDestination.path());
        ASSERT_TRUE(run.failures.isEmpty());
    }
    ASSERT_TRUE(QFile::remove(archiveFile("intact.zip")));

    struct Zip {
        const char* file;
        QByteArray bytes;
    };
    const Zip zips[] = {
        {"good.zip", ZipFileBytes({entries[0]})},
        {"checksum.zip", WithFlippedDataBit(ZipFileBytes({entries[1]}), name(2))},
        {"encrypted.zip", WithFlags(ZipFileBytes({entries[2]}), name(3), 1)},
        // Data descriptors, so that minizip compares nothing; photo 5's entry leads to photo 4's.
        {"misdirected.zip",
            WithEntryLeadingTo(WithZip64Sizes(ZipFileBytes({entries[3], entries[4]})), name(5), name(4))},
        {"lying.zip", WithZip64Claim(WithZip64Sizes(ZipFileBytes({entries[5]})), name(6), 16 << 20, 16 << 20)},
        {"rewritten.zip", rewritten},
    };
    for (const Zip& zip : zips) {
        ASSERT_TRUE(write(archiveFile(zip.file), zip.bytes, QIODevice::WriteOnly)) << zip.file;
    }
    // Long before, so that the rewrite's time differs however fast it follows.
    {
        QFile file(archiveFile("rewritten.zip"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime));
    }
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
    ASSERT_TRUE(archive);
    archive->setExportConcurrency({1, 0, 0});
    const QByteArray reordered = ZipFileBytes({entries[7], entries[6], filler});
    ASSERT_EQ(reordered.size(), rewritten.size());
    ASSERT_TRUE(write(archiveFile("rewritten.zip"), reordered, QIODevice::ReadWrite));

    const ExportRun run = RunExport(*archive, byPid(archive->fetchAllPhotos()), m_destination.path());
    EXPECT_EQ(Pids(run.failures), QList<QByteArray>({Bytes({2}), Bytes({3}), Bytes({5}), Bytes({6})}));
    const auto reading = [&](int n, const char* how) {
        return QStringLiteral("Failed reading %1\"%2\" from ZIP archive")
            .arg(QLatin1String(how), QString::fromLatin1(name(n)));
    };
    const auto extracting = [](int n) {
        return QStringLiteral("Failed extracting backing for photo with PID '<0%1>'").arg(n);
    };
    EXPECT_EQ(run.errorLines,
        std::vector<QString>({reading(2, ""), extracting(2), reading(3, "encrypted "), extracting(3), reading(5, ""),
            extracting(5), reading(6, ""), extracting(6)}));
    const std::map<QString, QByteArray> exported = FolderContents(m_destination.path());
    const std::map<QString, QByteArray> intact = FolderContents(intactDestination.path());
    EXPECT_EQ(exported.size(), 4u);
    for (const char* file : {"01.jpg", "04.jpg", "07.jpg", "08.jpg"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(exported.count(QLatin1String(file)) && intact.count(QLatin1String(file)));
        EXPECT_EQ(exported.at(QLatin1String(file)), intact.at(QLatin1String(file)));
    }
    EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());
}

TEST_F(PhotoExportTest, DestroyingTheArchiveStopsAfterThePhotosInHand)
{
    // The benchmark's kind of photo, smaller.
    Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    spec.width = 600;
    spec.height = 400;
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    ArchiveFixture fixture;
    constexpr int kPhotos = 60;
    for (int n = 0; n < kPhotos; ++n) {
        ArchiveFixturePhoto photo;
        photo.pid = WideBacking(n).left(2);
        photo.backing = WideBacking(n);
        photo.jp2 = jp2;
        fixture.photos.append(photo);
    }
    const QString database = WriteArchive(m_archiveFolder.path(), fixture);
    ASSERT_FALSE(database.isNull());
    // A few workers; one photo after the other; a worker per core with decoder threads for the
    // last photos; memory for one photo at a time.
    const CorvaneExportConcurrency concurrencies[] = {{3, 0, 0}, {1, 0, 0}, {15, 15, 0}, {8, 8, 1}};
    for (const CorvaneExportConcurrency& concurrency : concurrencies) {
        SCOPED_TRACE(testing::Message() << concurrency.workers << " workers, " << concurrency.decoderThreads
                                        << " decoder threads, budget " << concurrency.memoryBudget);
        std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(database);
        ASSERT_TRUE(archive);
        const QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
        ASSERT_EQ(photos.size(), kPhotos);
        archive->setExportConcurrency(concurrency);
        const QString folder = m_destination.filePath(QString::number(concurrency.workers));
        ASSERT_TRUE(QDir().mkpath(folder));

        auto progress = std::make_shared<QList<double>>();
        auto failures = std::make_shared<std::optional<QList<std::shared_ptr<CorvanePhoto>>>>();
        archive->exportPhotos(
            photos, folder, [progress](double value) { progress->append(value); },
            [failures](const QList<std::shared_ptr<CorvanePhoto>>& list) { *failures = list; });
        QElapsedTimer timer;
        timer.start();
        while (progress->isEmpty() && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_FALSE(progress->isEmpty());
        // As on quit: the archive goes while its export runs.
        archive.reset();
        const bool done = true;
        ProcessEventsUntil(done);
        QCoreApplication::processEvents();

        // Every photo begun is written whole, in the photos' order, and no other.
        ASSERT_TRUE(failures->has_value());
        EXPECT_TRUE((*failures)->isEmpty());
        const std::map<QString, QByteArray> written = FolderContents(folder);
        ASSERT_EQ(written.size(), static_cast<size_t>(progress->size()));
        for (qsizetype i = 0; i < progress->size(); ++i) {
            EXPECT_EQ(progress->at(i), static_cast<double>(i + 1) / kPhotos);
            const auto file = written.find(HexStringFromData(photos[i]->pid()) + QStringLiteral(".jpg"));
            ASSERT_NE(file, written.end()) << i;
            EXPECT_TRUE(file->second.startsWith("\xff\xd8") && file->second.endsWith("\xff\xd9")) << i;
        }
        EXPECT_TRUE(TemporaryJp2Files(m_temporary.path()).isEmpty());
    }
}

// Photo n of a test archive whose entry, in the ZIP file zip, is a small JP2 followed by zeros.
ArchiveFixturePhoto PaddedPhoto(int n, ArchiveFixtureZip& zip, const ZipFixtureEntry& padded)
{
    ArchiveFixturePhoto photo = NumberedPhoto(n);
    photo.jp2.reset();
    ZipFixtureEntry entry = padded;
    entry.name = ArchiveFixtureEntryName(photo.backing.toByteArray());
    zip.entries.append(entry);
    return photo;
}

// Runs the current test again in a child with TMPDIR a folder of its own, so that whatever the
// child leaves there, a crashed one included, is seen; true when the test passed there.
void RunInChildAndSeeNothingLeft(const char* test)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const ChildResult child = RunTestInChild(QStringLiteral("PhotoExportTest.") + QLatin1String(test),
        {QStringLiteral("TMPDIR=") + temporary.path()});
    EXPECT_FALSE(child.crashed);
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
        << child.standardOutput.right(4000).constData() << child.standardError.right(2000).constData();
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

constexpr uint64_t kPaddingZeros = uint64_t(256) << 20;

void PhotoExportTest::exportPaddedEntriesWithin(uint64_t budget, uint64_t mostHeld)
{
    ArchiveFixture fixture = PlainPhotos(3);
    ArchiveFixtureZip bombs{QStringLiteral("padded.zip"), {}};
    const ZipFixtureEntry padded = PaddedEntryFixture({}, SmallJp2(), kPaddingZeros);
    for (int n = 4; n <= 15; ++n) {
        fixture.photos.append(PaddedPhoto(n, bombs, padded));
    }
    fixture.zips = {bombs};
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    const QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), 15);
    const QString notAFolder = m_temporary.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    qputenv("TMPDIR", notAFolder.toUtf8());

    archive->setExportConcurrency({12, 0, budget});
    const long before = PeakResidentKiB();
    const ExportRun run = RunExport(*archive, photos, m_destination.path());
    const long grown = PeakResidentKiB() - before;

    EXPECT_TRUE(run.failures.isEmpty()) << run.errorLines.size();
    EXPECT_EQ(QDir(m_destination.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 15);
    if (!BuiltWithAddressSanitizer()) {
        EXPECT_LT(grown, static_cast<long>((mostHeld + (32 << 20)) >> 10)) << grown << " KiB";
    }
    EXPECT_EQ(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("file")});
}

// Under a budget of 300 MiB no two of them are in memory at once.
TEST_F(PhotoExportTest, EntriesFarLargerThanTheirPhotosStayWithinTheBudget)
{
    if (!IsTestChild()) {
        RunInChildAndSeeNothingLeft("EntriesFarLargerThanTheirPhotosStayWithinTheBudget");
        return;
    }
    exportPaddedEntriesWithin(uint64_t(300) << 20, uint64_t(300) << 20);
}

// Under a budget that would hold three of them, they are still read one at a time: the bytes
// beyond what their decodes need do not fill the budget.
TEST_F(PhotoExportTest, EntriesFarLargerThanTheirPhotosAreReadAFewAtATime)
{
    if (!IsTestChild()) {
        RunInChildAndSeeNothingLeft("EntriesFarLargerThanTheirPhotosAreReadAFewAtATime");
        return;
    }
    constexpr uint64_t kBudget = uint64_t(1000) << 20;
    static_assert(ExportEntryBound(kBudget) < kPaddingZeros && 3 * kPaddingZeros < kBudget);
    exportPaddedEntriesWithin(kBudget, kPaddingZeros);
}

// Entries of a gigabyte each with the address space bounded to 3 GiB more than is mapped: the
// export does not crash, each photo is exported or fails with its line, one whose entry states
// more than the export could ever hold is refused before it is read, and nothing is left in the
// temporary folder.
TEST_F(PhotoExportTest, EntriesBeyondTheAddressSpaceFailAloneAndLeaveNothing)
{
    if (BuiltWithAddressSanitizer()) {
        GTEST_SKIP() << "the sanitizer's reserves take the bounded address space";
    }
    if (!IsTestChild()) {
        RunInChildAndSeeNothingLeft("EntriesBeyondTheAddressSpaceFailAloneAndLeaveNothing");
        return;
    }
    ArchiveFixture fixture = PlainPhotos(2);
    ArchiveFixtureZip bombs{QStringLiteral("padded.zip"), {}};
    const ZipFixtureEntry padded = PaddedEntryFixture({}, SmallJp2(), uint64_t(1) << 30);
    for (int n = 3; n <= 6; ++n) {
        fixture.photos.append(PaddedPhoto(n, bombs, padded));
    }
    // Its central header states 64 GiB in a Zip64 field.
    ArchiveFixturePhoto lying = NumberedPhoto(7);
    lying.jp2.reset();
    bombs.entries.append(ZipFixtureEntry{ArchiveFixtureEntryName(lying.backing.toByteArray()), QByteArray(64, '\x5a'),
        true, true, true, uint64_t(64) << 30, 0});
    fixture.photos.append(lying);
    fixture.zips = {bombs};
    std::shared_ptr<CorvaneArchive> archive = open(fixture);
    ASSERT_TRUE(archive);
    const QList<std::shared_ptr<CorvanePhoto>> photos = byPid(archive->fetchAllPhotos());
    ASSERT_EQ(photos.size(), 7);

    BoundChildMemory();
    // A budget far beyond the bound: the bound decides.
    archive->setExportConcurrency({12, 0, uint64_t(64) << 30});
    const ExportRun run = RunExport(*archive, photos, m_destination.path());

    const std::map<QString, QStringList> lines = LinesByPhoto(run);
    const QList<QByteArray> failed = Pids(run.failures);
    for (const auto& photo : photos) {
        const QString pid = Describe(photo->pid());
        const bool written = QFileInfo::exists(
            destinationFile(HexStringFromData(photo->pid()) + QStringLiteral(".jpg")));
        EXPECT_NE(written, failed.contains(photo->pid())) << pid.toStdString();
        EXPECT_EQ(lines.count(pid) != 0, !written) << pid.toStdString();
    }
    EXPECT_FALSE(failed.contains(photos[0]->pid()));
    EXPECT_FALSE(failed.contains(photos[1]->pid()));
    ASSERT_EQ(lines.count(QStringLiteral("<07>")), 1u);
    EXPECT_TRUE(lines.at(QStringLiteral("<07>"))
                    .last()
                    .startsWith(QStringLiteral("Refused photo with PID '<07>': it needs 65536.0 MiB, more than the ")));
    EXPECT_EQ(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// A photo that needs more than the export could ever have is refused with one line, whose
// figures are written with a point in any locale; one that fits goes on.
TEST_F(PhotoExportTest, APhotoBeyondTheCeilingIsRefusedWithOneLine)
{
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);
    std::shared_ptr<CorvaneArchive> archive = open(PlainPhotos(1));
    ASSERT_TRUE(archive);
    const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
    ASSERT_EQ(photos.size(), 1);
    ExportInstanceRows instances(archive->connection());
    ExportDestination folder(m_destination.path());
    ExportZipReaders readers(archive->files());
    PhotoExport photo(photos[0]);
    ASSERT_TRUE(ExportLocate(readers, photo));
    ASSERT_GT(photo.entrySize, 0u);

    struct Case {
        uint64_t ceiling;
        bool extracted;
    };
    const Case cases[] = {{photo.entrySize - 1, false}, {photo.entrySize, true}, {uint64_t(3) << 29, true}};
    for (const Case& c : cases) {
        const LogCapture capture(kLogLevel_Warning);
        const ExportStageContext context{instances, folder, c.ceiling};
        EXPECT_EQ(RunExportStage(ExportStage::Extract, context, readers, photo), c.extracted) << c.ceiling;
        ExportRun run;
        TakeLines(capture, run);
        EXPECT_EQ(run.errorLines.size(), c.extracted ? 0u : 1u) << c.ceiling;
    }
    photo.entrySize = uint64_t(3) << 30;
    const LogCapture capture(kLogLevel_Warning);
    const ExportStageContext context{instances, folder, (uint64_t(3) << 29) + (uint64_t(1) << 19)};
    EXPECT_FALSE(RunExportStage(ExportStage::Extract, context, readers, photo));
    ExportRun run;
    TakeLines(capture, run);
    EXPECT_EQ(run.errorLines,
        std::vector<QString>{QStringLiteral("Refused photo with PID '<01>': it needs 3072.0 MiB, "
                                            "more than the 1536.5 MiB this machine can give the "
                                            "export")});
}

TEST(CorvaneExportConcurrency, AWorkerPerCoreAndDecoderThreadsOnlyWhereCoresWouldIdle)
{
    struct Case {
        unsigned cores;
        int workers;
        int decoderThreads;
    };
    // No core count known, or one core: one worker decoding on its own thread.
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 2, 2}, {3, 3, 3}, {15, 15, 15}};
    for (const Case& c : cases) {
        const CorvaneExportConcurrency concurrency = CorvaneExportConcurrencyForCores(c.cores);
        EXPECT_EQ(concurrency.workers, c.workers) << c.cores;
        EXPECT_EQ(concurrency.decoderThreads, c.decoderThreads) << c.cores;
        EXPECT_EQ(concurrency.memoryBudget, 0u) << c.cores;
    }

    struct Share {
        int workers;
        int mostThreads;
        long long photosLeft;
        long long photosByMemory;
        int coresFree;
        int cores;
    };
    const Share shares[] = {
        {15, 15, 200, 1000, 15, 1}, // more photos than cores: one thread each
        {15, 15, 15, 1000, 15, 1},
        {15, 15, 5, 1000, 15, 3}, // the last five share the cores
        {15, 15, 1, 1000, 15, 15},
        {15, 15, 200, 3, 15, 5},  // memory for three: three photos of five threads
        {15, 15, 200, 3, 5, 5},   // the next of the three, once one has ended
        {15, 15, 200, 0, 15, 15}, // memory for less than one: one photo alone, with every core
        {15, 4, 1, 1000, 15, 4},  // at most the decoder threads given
        {15, 0, 1, 1000, 15, 1},  // none given: always on the worker's own thread
        {15, 15, 8, 1000, 15, 1}, // 15 / 8 is one core each
        {15, 15, 1, 1000, 4, 4},  // at most the cores free
        {15, 15, 5, 1000, 10, 3},
        {15, 15, 7, 1000, 2, 1}, // seven could start and two cores are free: one each
        {15, 15, 5, 1000, 1, 1},
        {1, 1, 1, 1, 1, 1},
        {2, 2, 1, 1, 2, 2},
    };
    for (const Share& c : shares) {
        EXPECT_EQ(ExportDecodeCores(c.workers, c.mostThreads, c.photosLeft, c.photosByMemory, c.coresFree), c.cores)
            << c.workers << " " << c.mostThreads << " " << c.photosLeft << " " << c.photosByMemory << " "
            << c.coresFree;
    }
    // However many photos are left and cores free, the photos side by side never take more than
    // the cores free.
    for (int workers = 1; workers <= 64; ++workers) {
        for (long long left = 1; left <= 70; ++left) {
            for (int free = 1; free <= workers; ++free) {
                const int cores = ExportDecodeCores(workers, workers, left, 1000, free);
                EXPECT_LE(cores * std::min<long long>(left, free / cores), free) << workers << " " << left;
                EXPECT_LE(cores, free);
            }
        }
    }
    EXPECT_EQ(ExportMemoryBudget(12345), 12345u);
    EXPECT_GT(ExportMemoryBudget(0), 0u);
}

// Who may transcode now, and on how many cores.
TEST(CorvaneExportConcurrency, TheGateLetsPhotosInByCoresAndBudgetAndTheLastOnesBeside)
{
    constexpr uint64_t kPhoto = 100;
    struct Case {
        const char* name;
        ExportGateState state;
        uint64_t need;
        int cores;
    };
    // 15 cores, decodes of up to 15 threads, photos of 100 bytes, memory for 50 of them unless
    // said otherwise.
    const auto state = [](long long left, int coresInUse, int transcoding, uint64_t budget = 5000) {
        return ExportGateState{15, 15, budget, left, coresInUse, transcoding, uint64_t(transcoding) * kPhoto};
    };
    const Case cases[] = {
        {"the first of many", state(200, 0, 0), kPhoto, 1},
        {"cores free", state(100, 10, 10), kPhoto, 1},
        {"every core taken", state(100, 15, 15), kPhoto, 0},
        {"one of the last five, every core taken", state(5, 15, 15), kPhoto, 1},
        {"the last five and more beside", state(1, 15, 19), kPhoto, 1},
        {"no more beside than a third of the cores", state(1, 15, 20), kPhoto, 0},
        {"six left, every core taken", state(6, 15, 15), kPhoto, 0},
        {"the last ones beside, but no memory", state(3, 15, 15, 15 * kPhoto), kPhoto, 0},
        {"the last five share the cores", state(5, 0, 0), kPhoto, 3},
        {"the last one takes what is free", state(1, 11, 11), kPhoto, 4},
        {"memory for three", state(200, 0, 0, 3 * kPhoto), kPhoto, 5},
        {"memory for three, two in", state(200, 10, 2, 3 * kPhoto), kPhoto, 5},
        {"memory for three, three in", state(200, 15, 3, 3 * kPhoto), kPhoto, 0},
        {"larger than the budget, alone", state(200, 0, 0, kPhoto), 10 * kPhoto, 15},
        {"larger than the budget, beside another", state(200, 1, 1, 10 * kPhoto), 10 * kPhoto, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExportTranscodeCores(c.state, c.need), c.cores) << c.name;
    }
    EXPECT_EQ(ExportExtraPhotos(15), 5);
    EXPECT_EQ(ExportExtraPhotos(2), 0);

    // Who may read an entry of that many bytes into memory now, with entriesInUse of the bytes
    // in use held by entries; those may take a quarter of the budget, 12.5 photos.
    struct Entry {
        const char* name;
        uint64_t inUse;
        uint64_t entriesInUse;
        uint64_t bytes;
        bool fits;
    };
    const Entry entries[] = {
        {"nothing in use, however large", 0, 0, 100 * kPhoto, true},
        {"room beside those in use", 40 * kPhoto, 0, 10 * kPhoto, true},
        {"no room beside those in use", 41 * kPhoto, 0, 10 * kPhoto, false},
        {"more in use than the budget", 60 * kPhoto, 0, 1, false},
        {"room beside the entries held", 20 * kPhoto, 2 * kPhoto, 10 * kPhoto, true},
        {"the budget has room, the entries' share not", 20 * kPhoto, 3 * kPhoto, 10 * kPhoto, false},
        {"entries held fill their share", 20 * kPhoto, 13 * kPhoto, 1, false},
        {"the only entry, beyond the entries' share", 20 * kPhoto, 0, 30 * kPhoto, true},
        {"the only entry, beyond the budget's room", 20 * kPhoto, 0, 31 * kPhoto, false},
    };
    for (const Entry& c : entries) {
        ExportGateState gateState = state(200, 0, 0);
        gateState.bytesInUse = c.inUse;
        gateState.entryBytesInUse = c.entriesInUse;
        EXPECT_EQ(ExportEntryFits(gateState, c.bytes), c.fits) << c.name;
    }
}

// The export's threads and the memory it counts for a photo.
TEST(CorvaneExportConcurrency, ThePolicyNumbersOfAnExport)
{
    struct Threads {
        int workers;
        int disk;    // threads beside the photos transcoding
        int threads; // all of them
    };
    const Threads threads[] = {{2, 1, 3}, {3, 1, 5}, {5, 1, 7}, {10, 2, 15}, {15, 3, 23}, {64, 12, 97}};
    for (const Threads& c : threads) {
        EXPECT_EQ(ExportDiskThreads(c.workers), c.disk) << c.workers;
        EXPECT_EQ(ExportThreadCount(c.workers), c.threads) << c.workers;
    }

    struct Need {
        uint64_t decoding;
        uint64_t jp2;
        uint64_t need;
    };
    const Need needs[] = {
        // A 12-megapixel 4:2:0 photo of 3 MB: 18 million samples of 5 bytes each in the decode.
        {90'000'000, 3'000'000, 111'000'000},
        {0, 1000, 1000}, // a header that does not read: its bytes alone
        {5, 0, 6},       // the encoder's share rounds down
        {0, uint64_t(256) << 20, uint64_t(256) << 20},
    };
    for (const Need& c : needs) {
        EXPECT_EQ(ExportTranscodeNeedOf(c.decoding, c.jp2), c.need) << c.decoding << " " << c.jp2;
    }

    struct Budget {
        uint64_t asked;
        uint64_t ceiling;
        uint64_t budget;
    };
    const Budget budgets[] = {
        {uint64_t(1) << 30, uint64_t(16) << 30, uint64_t(1) << 30},
        {uint64_t(64) << 30, uint64_t(6) << 30, uint64_t(3) << 30},
        {100, 201, 100},
        {100, 199, 99},
    };
    for (const Budget& c : budgets) {
        EXPECT_EQ(ExportBudgetWithinCeiling(c.asked, c.ceiling), c.budget) << c.asked << " " << c.ceiling;
    }
}

// Photos that wait at the gate go through by their index, whatever the order they came in:
// those waiting to transcode, and those waiting to read their entries into memory.
TEST(CorvaneExportConcurrency, TheGateLetsWaitingPhotosThroughInTheirOrder)
{
    for (const bool reading : {false, true}) {
        ExportTranscodeGate gate(1, 0, 1000, 10);
        // The first photo takes the core, or the whole budget.
        const ExportTranscodeGate::Pass first = reading ? ExportTranscodeGate::Pass{0, gate.hold(1000, 0)}
                                                        : gate.enter(10, 0);
        std::mutex mutex;
        std::vector<long long> order;
        std::vector<std::thread> threads;
        const long long arrivals[] = {5, 3, 4, 1};
        for (long long index : arrivals) {
            threads.emplace_back([&, index] {
                if (reading) {
                    const uint64_t held = gate.hold(600, index);
                    {
                        std::lock_guard lock(mutex);
                        order.push_back(index);
                    }
                    gate.release(held);
                } else {
                    const ExportTranscodeGate::Pass pass = gate.enter(10, index);
                    {
                        std::lock_guard lock(mutex);
                        order.push_back(index);
                    }
                    gate.leave(pass);
                }
            });
            while ((reading ? gate.holdingCount() : gate.waitingCount()) < threads.size()) {
                std::this_thread::yield();
            }
        }
        if (reading) {
            gate.release(first.need);
        } else {
            gate.leave(first);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(order, (std::vector<long long>{1, 3, 4, 5})) << reading;
    }
}

// An entry read counts among the entries held until its photo is done transcoding, or fails
// before: while it is held, the next entry that would take the entries beyond their share of the
// budget waits, though the budget has room.
TEST(CorvaneExportConcurrency, TheGateHoldsEntriesUntilTheirPhotosAreTranscoded)
{
    for (const bool transcoding : {false, true}) {
        ExportTranscodeGate gate(2, 0, 4000, 10); // entries may hold 1000 bytes
        const uint64_t held = gate.hold(600, 0);
        ExportTranscodeGate::Pass pass{0, held};
        if (transcoding) {
            pass = gate.enter(10, 0, held);
        }
        std::mutex mutex;
        std::vector<std::string> order;
        std::atomic<bool> read = false;
        std::thread next([&] {
            const uint64_t bytes = gate.hold(600, 1);
            {
                std::lock_guard lock(mutex);
                order.push_back("next read");
            }
            read = true;
            gate.release(bytes);
        });
        // Waiting is seen only when the photo did not pass at once.
        while (gate.holdingCount() == 0 && !read) {
            std::this_thread::yield();
        }
        {
            std::lock_guard lock(mutex);
            order.push_back("first done");
        }
        if (transcoding) {
            gate.leave(pass);
        } else {
            gate.release(held);
        }
        next.join();
        EXPECT_EQ(order, (std::vector<std::string>{"first done", "next read"})) << transcoding;
    }
}

// Limited to fewer cores than the machine has (as taskset or a container does), the export
// counts only those.
TEST(CorvaneExportConcurrency, CountsTheCoresThisProcessMayRunOn)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) < 2) {
        GTEST_SKIP() << "one core only";
    }
    EXPECT_EQ(ExportAvailableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const unsigned cores = ExportAvailableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(cores, 2u);
}

TEST(MetadataObjectForKey, PrimaryThenOthersInOrder)
{
    const QVariantMap primary{{QStringLiteral("a"), 1}};
    const QList<QVariantMap> others{{{QStringLiteral("b"), 2}},
        {{QStringLiteral("a"), 3}, {QStringLiteral("b"), 4}, {QStringLiteral("c"), 5}}};
    EXPECT_EQ(MetadataObjectForKey(&primary, others, QStringLiteral("a")), QVariant(1));
    EXPECT_EQ(MetadataObjectForKey(&primary, others, QStringLiteral("b")), QVariant(2));
    EXPECT_EQ(MetadataObjectForKey(&primary, others, QStringLiteral("c")), QVariant(5));
    EXPECT_EQ(MetadataObjectForKey(nullptr, others, QStringLiteral("a")), QVariant(3));
    EXPECT_FALSE(MetadataObjectForKey(&primary, others, QStringLiteral("d")).isValid());
    EXPECT_FALSE(MetadataObjectForKey(nullptr, {}, QStringLiteral("a")).isValid());
}
