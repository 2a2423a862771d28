/*
 * Checks the two functions that rewrite a stored EXIF block or XMP packet with a new orientation,
 * colour space, capture date and position, along with the coordinate conversion and key erasing
 * helpers. The tests build input in memory with Exiv2 or by hand, pass it to RewriteEXIFData or
 * RewriteXMPData, then decode the result again and compare its entries as text. A null result
 * stands for failure and goes with one logged error, whereas a missing or empty input is valid and
 * yields a new block. The whole program runs under a local zone far from UTC, so a date written in
 * local time cannot pass unnoticed.
 */
#include "MetadataRewriting.h"

#include "LogCapture.h"
#include "Logging.h"

#include <gtest/gtest.h>

#include <exiv2/exif.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <unicode/timezone.h>

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

// NaN in either coordinate means that there is no position. It compares unequal even to itself, so
// code that receives it has to test with isnan rather than with ==.
constexpr double kNoCoordinate = std::numeric_limits<double>::quiet_NaN();

// Fourteen hours ahead of UTC: a capture time written in local time would change its day.
class FarFromUTCEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The C library and ICU hold separate default zones, so both are changed. tzset() makes
        // the C library read the new TZ value, and adoptDefault() takes ownership of the zone
        // passed to it.
        setenv("TZ", "Pacific/Kiritimati", 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Pacific/Kiritimati"));
    }
};

// Registration happens during static initialisation, before main() runs the tests; SetUp() then
// runs once ahead of the first test. GoogleTest owns the environment and deletes it, so nothing
// here may do so.
[[maybe_unused]] testing::Environment* const gFarFromUTCEnvironment = testing::AddGlobalTestEnvironment(
    new FarFromUTCEnvironment);

// Converts a UTC calendar time to AbsoluteTime by way of Unix seconds, then shifts by the distance
// between the two epochs. The explicit UTC zone keeps the result independent of the environment
// above, which matters because kCaptureDate is computed before SetUp() has run.
AbsoluteTime UTCDate(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime dateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone("UTC"));
    return double(dateTime.toSecsSinceEpoch()) - kAbsoluteTimeIntervalSince1970;
}

// In the test zone this moment is 08:30:05 on 5 July, so a result written in local time would
// differ in day as well as hour.
const AbsoluteTime kCaptureDate = UTCDate(2012, 7, 4, 18, 30, 5);

// Copies the bytes, so the result outlives the blob, which is a local variable in EncodeExif.
QByteArray ByteArrayFromBlob(const Exiv2::Blob& blob)
{
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray EncodeExif(const Exiv2::ExifData& exifData, Exiv2::ByteOrder byteOrder)
{
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, byteOrder, exifData);
    return ByteArrayFromBlob(blob);
}

// The byte order that decode() returns is dropped here. Tests that care about it look at the first
// bytes of the block instead.
Exiv2::ExifData DecodeExif(const QByteArray& block)
{
    Exiv2::ExifData exifData;
    Exiv2::ExifParser::decode(exifData, reinterpret_cast<const Exiv2::byte*>(block.constData()),
        uint32_t(block.size()));
    return exifData;
}

// The datum's text, or "<none>" when the key is missing.
std::string ExifText(const Exiv2::ExifData& exifData, const char* key)
{
    // findKey() gives the first datum with the key, so a duplicate further on would not show in
    // this text.
    const auto datum = exifData.findKey(Exiv2::ExifKey(key));
    return datum == exifData.end() ? "<none>" : datum->toString();
}

// Each key's text in the block, "<none>" for a key that must be missing.
void ExpectExifTexts(const QByteArray& block, std::initializer_list<std::pair<const char*, const char*>> expected)
{
    const Exiv2::ExifData exifData = DecodeExif(block);
    for (const auto& [key, text] : expected) {
        // The left side is a std::string, so the comparison is by content and not by pointer. A
        // mismatch is reported with its key and the loop goes on to the remaining ones.
        EXPECT_EQ(ExifText(exifData, key), text) << key;
    }
}

// Finds a single leftover entry of a directory, whichever tag it has, which a check of chosen keys
// could miss.
bool HasGroup(const Exiv2::ExifData& exifData, const std::string& group)
{
    for (const Exiv2::Exifdatum& datum : exifData) {
        if (datum.groupName() == group) {
            return true;
        }
    }
    return false;
}

// A camera's block: its own dates and sub-second times, a maker, and on request a thumbnail
// and a GPS directory.
QByteArray CameraBlock(bool withThumbnail, bool withGPS, Exiv2::ByteOrder byteOrder = Exiv2::bigEndian)
{
    // Assigning a string to a new key parses it by the tag's default type: "48/1 51/1 24/1"
    // becomes three rationals and "2 2 0 0" four bytes. The values are picked to be told apart
    // from rewritten ones: colour space 2 is neither the 1 nor the 65535 that a rewrite gives, and
    // the digitized time ends in 06 where the others end in 05.
    Exiv2::ExifData exifData;
    exifData["Exif.Image.Make"] = std::string("Harbour Optics");
    exifData["Exif.Image.Model"] = std::string("HO-1");
    exifData["Exif.Image.Orientation"] = uint16_t(1);
    exifData["Exif.Image.DateTime"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Image.DateTimeOriginal"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Image.PreviewDateTime"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Photo.DateTimeOriginal"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Photo.DateTimeDigitized"] = std::string("2010:01:02 03:04:06");
    exifData["Exif.Photo.SubSecTime"] = std::string("12");
    exifData["Exif.Photo.SubSecTimeOriginal"] = std::string("34");
    exifData["Exif.Photo.SubSecTimeDigitized"] = std::string("56");
    exifData["Exif.Photo.ColorSpace"] = uint16_t(2);
    exifData["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    if (withGPS) {
        exifData["Exif.GPSInfo.GPSVersionID"] = std::string("2 2 0 0");
        exifData["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
        exifData["Exif.GPSInfo.GPSLatitude"] = std::string("48/1 51/1 24/1");
        exifData["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
        exifData["Exif.GPSInfo.GPSLongitude"] = std::string("2/1 21/1 3/1");
    }
    if (withThumbnail) {
        // The thumbnail directory stores the bytes as they are; they need not decode.
        const std::vector<Exiv2::byte> thumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xD9};
        // ExifThumb works on the ExifData it is given, so this adds the thumbnail entries to
        // exifData and must come before the encoding.
        Exiv2::ExifThumb(exifData).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    }
    return EncodeExif(exifData, byteOrder);
}

// A TIFF structure written by hand, little-endian, for the damaged blocks.
class TiffBytes {
public:
    // Appends the low byte first; the methods return the object itself so that a whole structure
    // can be written as one chain.
    TiffBytes& u16(uint16_t value)
    {
        m_bytes.append(char(value & 0xFF)).append(char(value >> 8));
        return *this;
    }
    // The low half goes first, which keeps the 32-bit value little-endian: 0x10000 becomes the
    // bytes 00 00 01 00.
    TiffBytes& u32(uint32_t value) { return u16(uint16_t(value & 0xFFFF)).u16(uint16_t(value >> 16)); }
    // Writes the eight header bytes: the byte order mark, the TIFF number 42 and the offset of the
    // first directory. An offset of 8 therefore means that the directory follows directly.
    TiffBytes& header(uint32_t firstDirectory)
    {
        m_bytes.append("II");
        return u16(42).u32(firstDirectory);
    }
    // One directory entry takes 12 bytes. The last field holds the value itself when it fits in
    // four bytes, and otherwise its offset from the start of the block. The entry count before the
    // entries and the next-directory offset after them are written by the caller with u16() and
    // u32().
    TiffBytes& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueOrOffset)
    {
        return u16(tag).u16(type).u32(count).u32(valueOrOffset);
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Field type codes of the TIFF format: a short takes two bytes, a long four, and ASCII one per
// character.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kAscii = 2;

TEST(MetadataRewritingTest, NewBlockFromNothingCarriesColourSpaceOrientationAndSoftware)
{
    struct Case {
        bool sRGB;
        uint16_t orientation;
        const char* colourSpace;
    };
    // Colour space 1 stands for sRGB and 65535 for uncalibrated. Orientations 0 and 65535 lie
    // outside the defined range of 1 to 8 and are expected to come through unchanged, with no
    // clamping.
    const Case cases[] = {
        {true, 1, "1"},
        {false, 6, "65535"},
        {true, 0, "1"},
        {false, 65535, "65535"},
    };
    // An empty stored block holds nothing, like no block at all.
    for (const QByteArray& stored : {QByteArray(), QByteArray("")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "stored " << (stored.isNull() ? "none" : "empty") << ", sRGB " << c.sRGB
                                            << ", orientation " << c.orientation);
            const QByteArray block = RewriteEXIFData(stored, c.orientation, std::nullopt, c.sRGB, kNoCoordinate,
                kNoCoordinate);
            ASSERT_FALSE(block.isEmpty());
            // The length is given because the mark ends in a zero byte, which a plain string
            // constructor would drop. A block made from nothing is little-endian.
            EXPECT_TRUE(block.startsWith(QByteArray("II*\0", 4)));
            const Exiv2::ExifData exifData = DecodeExif(block);
            EXPECT_EQ(ExifText(exifData, "Exif.Image.ProcessingSoftware"), "Corvane-Unpacker");
            EXPECT_EQ(ExifText(exifData, "Exif.Photo.ColorSpace"), c.colourSpace);
            EXPECT_EQ(ExifText(exifData, "Exif.Image.Orientation"), std::to_string(c.orientation));
            // A short and a long holding the same number print the same text, so the stored type
            // is checked separately.
            EXPECT_EQ(exifData.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"))->typeId(), Exiv2::unsignedShort);
            EXPECT_EQ(exifData.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->typeId(), Exiv2::unsignedShort);
            EXPECT_EQ(ExifText(exifData, "Exif.Image.DateTime"), "<none>");
            EXPECT_EQ(ExifText(exifData, "Exif.Photo.DateTimeOriginal"), "<none>");
            EXPECT_FALSE(HasGroup(exifData, "GPSInfo"));
            // The pointer to the GPS directory belongs to the Image group, so HasGroup() with
            // "GPSInfo" would not notice one left behind without its directory.
            EXPECT_EQ(ExifText(exifData, "Exif.Image.GPSTag"), "<none>");
        }
    }
}

TEST(MetadataRewritingTest, StoredBlockLosesItsThumbnailAndKeepsItsByteOrder)
{
    const QByteArray stored = CameraBlock(true, false);
    // Makes sure that the input does hold a thumbnail; otherwise the checks for its removal would
    // pass without proving anything.
    ASSERT_TRUE(HasGroup(DecodeExif(stored), "Thumbnail"));
    for (const std::optional<AbsoluteTime>& date : {std::optional<AbsoluteTime>(), std::optional(kCaptureDate)}) {
        SCOPED_TRACE(date.has_value() ? "with a date" : "without a date");
        const QByteArray block = RewriteEXIFData(stored, 3, date, true, kNoCoordinate, kNoCoordinate);
        ASSERT_FALSE(block.isEmpty());
        // CameraBlock() encodes big-endian by default, unlike a block made from nothing, so "MM"
        // shows that the stored order was taken over.
        EXPECT_TRUE(block.startsWith("MM"));
        // Not const, because ExifThumb is constructed from a modifiable ExifData.
        Exiv2::ExifData exifData = DecodeExif(block);
        EXPECT_FALSE(HasGroup(exifData, "Thumbnail"));
        EXPECT_EQ(Exiv2::ExifThumb(exifData).copy().size_, 0);
        EXPECT_EQ(ExifText(exifData, "Exif.Image.Make"), "Harbour Optics");
        EXPECT_EQ(ExifText(exifData, "Exif.Photo.ExposureTime"), "1/250");
        EXPECT_EQ(ExifText(exifData, "Exif.Image.Orientation"), "3");
        EXPECT_EQ(ExifText(exifData, "Exif.Photo.ColorSpace"), "1");
        EXPECT_EQ(ExifText(exifData, "Exif.Image.ProcessingSoftware"), "Corvane-Unpacker");
    }
}

TEST(MetadataRewritingTest, GivenDateReplacesTheStoredDatesInUTC)
{
    const QByteArray stored = CameraBlock(false, false);
    // The entries of this array and the next run parallel to otherKeys, so the order of the three
    // must stay in step.
    const char* const kStored[6] = {"2010:01:02 03:04:05", "2010:01:02 03:04:05", "2010:01:02 03:04:06", "12", "34",
        "56"};
    const char* const kRemoved[6] = {"<none>", "<none>", "<none>", "<none>", "<none>", "<none>"};
    const char* const otherKeys[6] = {"Exif.Image.DateTimeOriginal", "Exif.Image.PreviewDateTime",
        "Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTime", "Exif.Photo.SubSecTimeOriginal",
        "Exif.Photo.SubSecTimeDigitized"};
    // A given date goes into Image.DateTime and Photo.DateTimeOriginal, and the six other date and
    // sub-second entries are removed, since they would contradict it. Without a date, the eight
    // stored entries stay as they were.
    struct Expectation {
        std::optional<AbsoluteTime> date;
        const char* newDate;
        const char* const* others;
    };
    // The second date is the last second of 1999 in UTC. In the test zone it is already 13:59:59
    // on 1 January 2000, so a local conversion would change day, month and year.
    const Expectation cases[] = {
        {kCaptureDate, "2012:07:04 18:30:05", kRemoved},
        {UTCDate(1999, 12, 31, 23, 59, 59), "1999:12:31 23:59:59", kRemoved},
        {std::nullopt, "2010:01:02 03:04:05", kStored},
    };
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.newDate);
        const QByteArray block = RewriteEXIFData(stored, 1, c.date, false, kNoCoordinate, kNoCoordinate);
        ASSERT_FALSE(block.isEmpty());
        const Exiv2::ExifData exifData = DecodeExif(block);
        EXPECT_EQ(ExifText(exifData, "Exif.Image.DateTime"), c.newDate);
        EXPECT_EQ(ExifText(exifData, "Exif.Photo.DateTimeOriginal"), c.newDate);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ExifText(exifData, otherKeys[i]), c.others[i]) << otherKeys[i];
        }
    }
}

TEST(MetadataRewritingTest, PositionIsAddedWhenTheBlockHasNoGPSDirectory)
{
    struct Case {
        double latitude;
        double longitude;
        const char* latitudeText; // "<none>": no GPS entries at all
        const char* latitudeRef;
        const char* longitudeText;
        const char* longitudeRef;
    };
    // Positions are written as whole degrees, thousandths of a minute and zero seconds: for
    // 33.8688 the fraction 0.8688 times 60 is 52.128 minutes, hence 52128/1000. The sign goes into
    // the reference letter. Zero latitude and longitude are a real position and are written, while
    // one missing coordinate is enough to leave out both.
    const Case cases[] = {
        {-33.8688, 151.2093, "33/1 52128/1000 0/1", "S", "151/1 12558/1000 0/1", "E"},
        {0.0, 0.0, "0/1 0/1000 0/1", "N", "0/1 0/1000 0/1", "E"},
        {51.4779, -0.5, "51/1 28674/1000 0/1", "N", "0/1 30000/1000 0/1", "W"},
        {kNoCoordinate, 151.2093, "<none>", "", "", ""},
        {-33.8688, kNoCoordinate, "<none>", "", "", ""},
    };
    // Covers both ways to a missing GPS directory: no stored block, and a stored block with other
    // entries but no position.
    for (const bool fromNothing : {true, false}) {
        const QByteArray stored = fromNothing ? QByteArray() : CameraBlock(true, false, Exiv2::littleEndian);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                << (fromNothing ? "new block " : "stored block ") << c.latitude << ", " << c.longitude);
            const QByteArray block = RewriteEXIFData(stored, 1, kCaptureDate, true, c.latitude, c.longitude);
            ASSERT_FALSE(block.isEmpty());
            const Exiv2::ExifData exifData = DecodeExif(block);
            // Wrapped in std::string to compare the characters; two const char pointers would be
            // compared by address.
            if (std::string(c.latitudeText) == "<none>") {
                EXPECT_FALSE(HasGroup(exifData, "GPSInfo"));
                continue;
            }
            EXPECT_EQ(ExifText(exifData, "Exif.GPSInfo.GPSLatitude"), c.latitudeText);
            EXPECT_EQ(ExifText(exifData, "Exif.GPSInfo.GPSLatitudeRef"), c.latitudeRef);
            EXPECT_EQ(ExifText(exifData, "Exif.GPSInfo.GPSLongitude"), c.longitudeText);
            EXPECT_EQ(ExifText(exifData, "Exif.GPSInfo.GPSLongitudeRef"), c.longitudeRef);
            // A new directory gets version 2 0 0 0, whereas the one from CameraBlock() has 2 2 0
            // 0, so the version tells a created directory from a kept one.
            EXPECT_EQ(ExifText(exifData, "Exif.GPSInfo.GPSVersionID"), "2 0 0 0");
            EXPECT_EQ(exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"))->typeId(), Exiv2::unsignedByte);
            EXPECT_EQ(exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"))->typeId(), Exiv2::unsignedRational);
        }
    }
}

TEST(MetadataRewritingTest, StoredGPSDirectoryKeepsItsPosition)
{
    // The stored position differs from the one passed below in both coordinates and in the
    // latitude letter, so overwriting even part of it would show.
    const QByteArray stored = CameraBlock(false, true);
    const QByteArray block = RewriteEXIFData(stored, 1, kCaptureDate, true, -33.8688, 151.2093);
    ASSERT_FALSE(block.isEmpty());
    ExpectExifTexts(block,
        {
            {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"},
            {"Exif.GPSInfo.GPSLatitudeRef", "N"},
            {"Exif.GPSInfo.GPSLongitude", "2/1 21/1 3/1"},
            {"Exif.GPSInfo.GPSLongitudeRef", "E"},
            {"Exif.GPSInfo.GPSVersionID", "2 2 0 0"},
        });
}

TEST(MetadataRewritingTest, RewritingLeavesTheCallersBytesAlone)
{
    // A block this function wrote itself can be updated in place by the encoder: the result must
    // still be the whole block, and the caller's copy untouched.
    const QByteArray first = RewriteEXIFData(CameraBlock(false, false), 1, kCaptureDate, true, 10.0, 20.0);
    ASSERT_FALSE(first.isEmpty());
    // Copies the bytes through the pointer on purpose. Plain assignment would make both arrays
    // share one buffer, and a write into that buffer through a raw pointer would change both, so
    // the comparison below would still succeed.
    const QByteArray stored(first.constData(), first.size());
    // The new orientation and colour space fit in the two bytes of the old ones, so no value has
    // to grow and an update in place is possible. The position comes out as 10 degrees because the
    // first rewrite stored it.
    const QByteArray second = RewriteEXIFData(stored, 8, kCaptureDate, false, 10.0, 20.0);
    EXPECT_EQ(stored, first);
    ASSERT_FALSE(second.isEmpty());
    ExpectExifTexts(second,
        {
            {"Exif.Image.Orientation", "8"},
            {"Exif.Photo.ColorSpace", "65535"},
            {"Exif.Image.DateTime", "2012:07:04 18:30:05"},
            {"Exif.GPSInfo.GPSLatitude", "10/1 0/1000 0/1"},
            {"Exif.Image.Make", "Harbour Optics"},
        });
}

TEST(MetadataRewritingTest, BlockThatIsNoTIFFStructureGivesNothing)
{
    // Explicit lengths keep the zero bytes inside the literals. The wrapped block is 14 bytes, six
    // of prefix and eight of TIFF header, and the third case stops before the offset of the first
    // directory.
    const QByteArray notTiff[] = {
        QByteArray("not a TIFF structure at all"),
        QByteArray("Exif\0\0II*\0\x08\0\0\0", 14), // still wrapped for a JPEG segment
        QByteArray("II*\0", 4),
        TiffBytes().header(0x10000).bytes(), // first directory past the end
    };
    for (const QByteArray& stored : notTiff) {
        SCOPED_TRACE(stored.toHex().toStdString());
        // Created anew for each block, so that the expected count of one message applies to that
        // block alone.
        LogCapture log(kLogLevel_Error);
        EXPECT_TRUE(RewriteEXIFData(stored, 1, kCaptureDate, true, 1.0, 2.0).isNull());
        ASSERT_EQ(log.messages().size(), 1) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(log.messages()[0].startsWith("libexiv2 exception: ")) << log.messages()[0].toStdString();
        // The message must go on after the prefix, so the text of the exception may not be lost.
        EXPECT_GT(log.messages()[0].size(), QString("libexiv2 exception: ").size());
    }
}

// Either outcome is accepted for a damaged block: null with one logged exception, or a rewritten
// block with no error. What may not happen is a crash, or a result that disagrees with the log.
TEST(MetadataRewritingTest, DamagedBlocksNeverCrash)
{
    // A block with one entry is 8 + 2 + 12 + 4 = 26 bytes long, so the value offset 26 points just
    // past its end. In the overflow case, 0x40000001 longs of four bytes make 0x100000004 bytes,
    // which 32-bit arithmetic would cut down to 4 and take for a tiny value.
    std::vector<QByteArray> damaged = {
        // The first directory names itself as the next one.
        TiffBytes().header(8).u16(1).entry(0x0112, kShort, 1, 1).u32(8).bytes(),
        // Its Exif pointer leads back to the first directory.
        TiffBytes().header(8).u16(2).entry(0x0112, kShort, 1, 1).entry(0x8769, kLong, 1, 8).u32(0).bytes(),
        // A value far past the end.
        TiffBytes().header(8).u16(1).entry(0x010F, kAscii, 100, 0xFFFFFF00).u32(0).bytes(),
        // A value whose size overflows 32 bits.
        TiffBytes().header(8).u16(1).entry(0x010F, kLong, 0x40000001, 26).u32(0).bytes(),
        // Far more entries than the block holds.
        TiffBytes().header(8).u16(0xFFFF).entry(0x0112, kShort, 1, 1).bytes(),
        // A GPS pointer past the end.
        TiffBytes().header(8).u16(1).entry(0x8825, kLong, 1, 0x7FFFFFF0).u32(0).bytes(),
    };
    // With both a thumbnail and a GPS directory, the cuts below can fall in more kinds of
    // structure.
    const QByteArray camera = CameraBlock(true, true);
    // Nine bytes leave one byte after the header, too few for an entry count. The last length
    // drops just the final seven bytes, so most of the structure can still be read.
    for (const qsizetype length :
        {qsizetype(9), qsizetype(20), camera.size() / 3, camera.size() / 2, camera.size() - 7}) {
        damaged.push_back(camera.left(length));
    }
    for (const QByteArray& stored : damaged) {
        SCOPED_TRACE(stored.left(64).toHex().toStdString());
        LogCapture log(kLogLevel_Error);
        const QByteArray block = RewriteEXIFData(stored, 1, kCaptureDate, true, 1.0, 2.0);
        if (block.isNull()) {
            ASSERT_EQ(log.messages().size(), 1);
            EXPECT_TRUE(log.messages()[0].startsWith("libexiv2 exception: "));
        } else {
            // What Exiv2 could read is rewritten like any other block.
            EXPECT_TRUE(log.messages().isEmpty());
            EXPECT_EQ(ExifText(DecodeExif(block), "Exif.Image.ProcessingSoftware"), "Corvane-Unpacker");
        }
    }
}

TEST(MetadataRewritingTest, CoordinatesPassThroughSinglePrecision)
{
    struct Case {
        double value;
        uint32_t degrees;
        uint32_t minutes;
        const char* ref;
    };
    // The value is narrowed to float before it is split. 10.99999999 becomes exactly 11 there and
    // gives 11 degrees and 0 minutes; split as a double it would give 10 degrees and a minute
    // value rounding to 60000 thousandths. Minus zero takes the letter for positive values, so the
    // sign is decided by comparison with zero and not by the sign bit.
    const Case cases[] = {
        {-33.8688, 33, 52128, "W"}, {151.2093, 151, 12558, "E"}, {-0.5, 0, 30000, "W"}, {0.0, 0, 0, "E"},
        {-0.0, 0, 0, "E"}, {10.99999999, 11, 0, "E"}, {180.0, 180, 0, "E"}, {-179.9999, 179, 59994, "W"},
        {0.0000083, 0, 0, "E"}, // 0.498 thousandths of a minute: rounds down
        {0.0000084, 0, 1, "E"}, // 0.504 thousandths: rounds up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Filled with values that no case expects, so a field that the function leaves unset makes
        // the test fail.
        GPSRationalCoordinate coordinate{{7, 7}, {7, 7}, {7, 7}, nullptr};
        // The first letter is for zero and above, the second for below zero. The function takes
        // them as given, which is why -33.8688 gets "W" here although it served as a latitude
        // above.
        GPSRationalCoordinateMake("E", "W", &coordinate, c.value);
        // URational is a pair, so numerator and denominator must match one by one: 0/1000 would
        // not equal 0/1.
        EXPECT_EQ(coordinate.degrees, Exiv2::URational(c.degrees, 1));
        EXPECT_EQ(coordinate.minutes, Exiv2::URational(c.minutes, 1000));
        EXPECT_EQ(coordinate.seconds, Exiv2::URational(0, 1));
        EXPECT_STREQ(coordinate.ref, c.ref);
    }
}

TEST(MetadataRewritingTest, ErasingAKeyRemovesEveryDatumBearingIt)
{
    // add() stores a copy of each value.
    const Exiv2::AsciiValue first("1"), kept("kept"), second("2");
    // add() appends even if the key exists, where operator[] would return the existing datum, so
    // it can make duplicates. The entry to keep stands between them, so erasing must go on past a
    // datum that does not match.
    Exiv2::ExifData exifData;
    exifData.add(Exiv2::ExifKey("Exif.Photo.SubSecTime"), &first);
    exifData.add(Exiv2::ExifKey("Exif.Image.Make"), &kept);
    exifData.add(Exiv2::ExifKey("Exif.Photo.SubSecTime"), &second);
    EraseExifKey(exifData, "Exif.Photo.SubSecTime");
    EXPECT_EQ(exifData.count(), 1);
    EXPECT_EQ(ExifText(exifData, "Exif.Image.Make"), "kept");
    // Erasing a key that is no longer there changes nothing.
    EraseExifKey(exifData, "Exif.Photo.SubSecTime");
    EXPECT_EQ(exifData.count(), 1);

    const Exiv2::XmpTextValue a("a"), rating("3"), b("b");
    // The same arrangement for XMP, which has its own container and its own erase function.
    Exiv2::XmpData xmpData;
    xmpData.add(Exiv2::XmpKey("Xmp.tiff.DateTime"), &a);
    xmpData.add(Exiv2::XmpKey("Xmp.xmp.Rating"), &rating);
    xmpData.add(Exiv2::XmpKey("Xmp.tiff.DateTime"), &b);
    EraseXmpKey(xmpData, "Xmp.tiff.DateTime");
    EXPECT_EQ(xmpData.count(), 1);
    EXPECT_EQ(xmpData.findKey(Exiv2::XmpKey("Xmp.tiff.DateTime")), xmpData.end());
}

// ---------------------------------------------------------------------------------------------
// XMP

const char kCameraPacket[] = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <xmp:CreateDate>2010-01-02T03:04:05+01:00</xmp:CreateDate>
   <xmp:Rating>4</xmp:Rating>
   <exif:DateTimeOriginal>2010-01-02T03:04:05</exif:DateTimeOriginal>
   <exif:DateTimeDigitized>2010-01-02T03:04:06</exif:DateTimeDigitized>
   <exif:ColorSpace>2</exif:ColorSpace>
   <tiff:DateTime>2010-01-02T03:04:07</tiff:DateTime>
   <tiff:Orientation>1</tiff:Orientation>
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour at dusk</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// Holds a rating and no dates, written as an attribute and without the xpacket lines, so this form
// of input is covered too.
const char kPacketWithoutDates[] = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="2"/>
 </rdf:RDF>
</x:xmpmeta>)";

Exiv2::XmpData DecodeXmp(const QByteArray& packet)
{
    Exiv2::XmpData xmpData;
    // The XMP decoder reports failure through its return value, so a nonzero result has to be
    // checked here; otherwise a broken packet would look like one with no properties.
    EXPECT_EQ(Exiv2::XmpParser::decode(xmpData, packet.toStdString()), 0);
    return xmpData;
}

std::string XmpText(const Exiv2::XmpData& xmpData, const char* key)
{
    const auto datum = xmpData.findKey(Exiv2::XmpKey(key));
    return datum == xmpData.end() ? "<none>" : datum->toString();
}

// Unlike EXIF, a rewrite without a date removes the stored dates from the packet instead of
// keeping them.
TEST(MetadataRewritingTest, XMPPacketTakesTheNewColourSpaceOrientationAndDates)
{
    struct Case {
        const char* name;
        QByteArray stored;
        std::optional<AbsoluteTime> date;
        bool sRGB;
        uint16_t orientation;
        const char* createDate;
        const char* rating;
        const char* title;
        long count; // properties in the result
    };
    // The camera packet has eight properties. With a date, tiff:DateTime and
    // exif:DateTimeDigitized go, leaving 6; without one, xmp:CreateDate and exif:DateTimeOriginal
    // go as well, leaving 4. The packet with just a rating gains colour space and orientation,
    // which makes 3, and two dates more make 5.
    const Case cases[] = {
        {"camera packet, date", kCameraPacket, kCaptureDate, true, 6, "2012-07-04T18:30:05", "4",
            "lang=\"x-default\" Harbour at dusk", 6},
        {"camera packet, no date", kCameraPacket, std::nullopt, false, 8, "<none>", "4",
            "lang=\"x-default\" Harbour at dusk", 4},
        {"packet without dates, no date", kPacketWithoutDates, std::nullopt, true, 0, "<none>", "2", "<none>", 3},
        {"packet without dates, date", kPacketWithoutDates, kCaptureDate, false, 3, "2012-07-04T18:30:05", "2",
            "<none>", 5},
        {"empty packet, no date", QByteArray(""), std::nullopt, true, 1, "<none>", "<none>", "<none>", 2},
        {"no packet, date", QByteArray(), kCaptureDate, false, 1, "2012-07-04T18:30:05", "<none>", "<none>", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(kLogLevel_Error);
        // A real position is passed, so that the check for "GPS" at the end of the loop can fail
        // if it gets into the packet.
        const QByteArray packet = RewriteXMPData(c.stored, c.orientation, c.date, c.sRGB, -33.8688, 151.2093);
        ASSERT_FALSE(packet.isEmpty());
        // Missing and empty packets are among the cases, so they must not be logged as a failed
        // decode.
        EXPECT_TRUE(log.messages().isEmpty());
        const Exiv2::XmpData xmpData = DecodeXmp(packet);
        EXPECT_EQ(XmpText(xmpData, "Xmp.exif.ColorSpace"), c.sRGB ? "1" : "65535");
        EXPECT_EQ(XmpText(xmpData, "Xmp.tiff.Orientation"), std::to_string(c.orientation));
        EXPECT_EQ(XmpText(xmpData, "Xmp.xmp.CreateDate"), c.createDate);
        // Both dates are written from the same value, in UTC and without a zone suffix.
        EXPECT_EQ(XmpText(xmpData, "Xmp.exif.DateTimeOriginal"), c.createDate);
        EXPECT_EQ(XmpText(xmpData, "Xmp.tiff.DateTime"), "<none>");
        EXPECT_EQ(XmpText(xmpData, "Xmp.exif.DateTimeDigitized"), "<none>");
        EXPECT_EQ(XmpText(xmpData, "Xmp.xmp.Rating"), c.rating);
        EXPECT_EQ(XmpText(xmpData, "Xmp.dc.title"), c.title);
        EXPECT_EQ(xmpData.count(), c.count);
        // The position is the EXIF block's business alone.
        EXPECT_FALSE(packet.contains("GPS"));
    }
}

TEST(MetadataRewritingTest, XMPPacketIsWrittenInCompactForm)
{
    const QByteArray packet = RewriteXMPData(kCameraPacket, 6, kCaptureDate, true, kNoCoordinate, kNoCoordinate);
    // Simple properties become attributes of their description.
    EXPECT_TRUE(packet.contains("exif:ColorSpace=\"1\"")) << packet.toStdString();
    EXPECT_TRUE(packet.contains("xmp:CreateDate=\"2012-07-04T18:30:05\"")) << packet.toStdString();
    // The stored packet has this property as an element, so its absence shows that the packet was
    // written anew and not patched as text.
    EXPECT_FALSE(packet.contains("<exif:ColorSpace>"));
    // No padding after the packet.
    EXPECT_TRUE(packet.endsWith("<?xpacket end=\"w\"?>")) << packet.right(80).toStdString();
}

TEST(MetadataRewritingTest, PacketThatIsNotXMPGivesNothing)
{
    // Well-formed, but nested far deeper than any real packet.
    QByteArray deep = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject>";
    // Two elements per round give 200,000 open levels inside the subject. The second loop closes
    // them again, so depth is the one thing wrong with this packet.
    for (int i = 0; i < 100000; ++i) {
        deep += "<rdf:Bag><rdf:li>";
    }
    for (int i = 0; i < 100000; ++i) {
        deep += "</rdf:li></rdf:Bag>";
    }
    deep += "</dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    // Besides plain text and the deep packet, there are unclosed elements, a camera packet cut in
    // half and 8 MiB of a control character that XML does not allow.
    const QByteArray notXmp[] = {
        QByteArray("this is not XML"),
        QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>"),
        QByteArray(kCameraPacket).left(int(sizeof(kCameraPacket)) / 2),
        QByteArray(8 << 20, '\x01'),
        deep,
    };
    for (const QByteArray& stored : notXmp) {
        SCOPED_TRACE(stored.left(40).toStdString());
        LogCapture log(kLogLevel_Error);
        EXPECT_TRUE(RewriteXMPData(stored, 1, kCaptureDate, true, kNoCoordinate, kNoCoordinate).isNull());
        // Exactly one message with a fixed text is expected, with no exception text after it as in
        // the EXIF case.
        EXPECT_EQ(log.messages(), QStringList{"libexiv2 failed decoding XMP"});
    }
}

TEST(MetadataRewritingTest, HugePacketIsRewrittenWhole)
{
    // Exiv2 takes any size; whether the result fits a JPEG segment is the re-wrapping's concern.
    const QByteArray description(4 << 20, 'x');
    QByteArray stored = kCameraPacket;
    // The replacement ends with the opening tag that it replaces, so the rating stays whole and
    // the label lands just before it.
    stored.replace("<xmp:Rating>", "<xmp:Label>" + description + "</xmp:Label><xmp:Rating>");
    const QByteArray packet = RewriteXMPData(stored, 1, std::nullopt, true, kNoCoordinate, kNoCoordinate);
    ASSERT_FALSE(packet.isEmpty());
    // Comparing the full text catches a label cut short as well as one that was dropped.
    EXPECT_EQ(XmpText(DecodeXmp(packet), "Xmp.xmp.Label"), description.toStdString());
}

}
