#include "MetadataRewriting.h"

#include "DateExtensions.h"
#include "Logging.h"

#include <exiv2/exif.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

namespace {

// The XMP toolkit's own set-up is not thread-safe: it runs once while the program loads,
// after the application log (101) and before the image layer (103), and so before any thread
// can decode a packet. It lives here so that every program that rewrites metadata links it.
__attribute__((constructor(102))) void InitializeXmpToolkit()
{
    Exiv2::XmpParser::initialize();
}

// Capture times are always written in UTC with fixed English digits and names.
std::string UTCDateText(AbsoluteTime date, const QString& format)
{
    return DateStringWithCachedFormat(date, format, QStringLiteral("en_US"), GMTTimeZone()).toStdString();
}

// Degrees, minutes and seconds as the 24-byte little-endian image the GPS tags are read from.
Exiv2::URationalValue GPSCoordinateValue(const GPSRationalCoordinate& coordinate)
{
    std::array<Exiv2::byte, 24> image{};
    Exiv2::ur2Data(image.data(), coordinate.degrees, Exiv2::littleEndian);
    Exiv2::ur2Data(image.data() + 8, coordinate.minutes, Exiv2::littleEndian);
    Exiv2::ur2Data(image.data() + 16, coordinate.seconds, Exiv2::littleEndian);
    return Exiv2::URationalValue(image.data(), long(image.size()), Exiv2::littleEndian, Exiv2::unsignedRational);
}

void AddGPSPosition(Exiv2::ExifData& exifData, double latitude, double longitude)
{
    GPSRationalCoordinate coordinate{};
    GPSRationalCoordinateMake("N", "S", &coordinate, latitude);
    exifData["Exif.GPSInfo.GPSLatitude"] = GPSCoordinateValue(coordinate);
    exifData["Exif.GPSInfo.GPSLatitudeRef"] = std::string(coordinate.ref);

    GPSRationalCoordinateMake("E", "W", &coordinate, longitude);
    exifData["Exif.GPSInfo.GPSLongitude"] = GPSCoordinateValue(coordinate);
    exifData["Exif.GPSInfo.GPSLongitudeRef"] = std::string(coordinate.ref);

    // Version 2.0.0.0.
    const std::array<Exiv2::byte, 4> version{2, 0, 0, 0};
    exifData["Exif.GPSInfo.GPSVersionID"] = Exiv2::DataValue(version.data(), long(version.size()),
        Exiv2::invalidByteOrder, Exiv2::unsignedByte);
}

void ReplaceExifDates(Exiv2::ExifData& exifData, AbsoluteTime date)
{
    // EXIF separates the date with colons too, as in "2020:05:01 12:30:00".
    const std::string text = UTCDateText(date, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    exifData["Exif.Image.DateTime"] = text;
    EraseExifKey(exifData, "Exif.Image.DateTimeOriginal");
    EraseExifKey(exifData, "Exif.Image.PreviewDateTime");
    exifData["Exif.Photo.DateTimeOriginal"] = text;
    EraseExifKey(exifData, "Exif.Photo.DateTimeDigitized");
    // The new text has whole seconds; fractions left from the stored time would be read as part of
    // the new one.
    EraseExifKey(exifData, "Exif.Photo.SubSecTime");
    EraseExifKey(exifData, "Exif.Photo.SubSecTimeOriginal");
    EraseExifKey(exifData, "Exif.Photo.SubSecTimeDigitized");
}

QByteArray ByteArrayFromBytes(const Exiv2::byte* bytes, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
}

// A key may stand more than once; a fresh key object is looked up on every pass.
template <typename Key, typename Container>
void EraseEveryDatum(Container& container, const std::string& key)
{
    // Erasing can invalidate iterators, so the search starts over after each removal. Every pass
    // removes one datum, so the loop ends; an absent key changes nothing.
    for (;;) {
        const auto datum = container.findKey(Key(key));
        if (datum == container.end()) {
            return;
        }
        container.erase(datum);
    }
}

// Whole numbers beyond the 32-bit range (coordinates far outside the globe) saturate instead
// of overflowing the conversion.
uint32_t SaturatedUInt32(float value)
{
    // The negated comparison also catches NaN, which would pass a plain "value <= 0" test.
    if (!(value > 0.0f)) {
        return 0;
    }
    // The limit is 2^32, which a float holds exactly; the largest uint32_t has no exact float
    // form.
    if (value >= 4294967296.0f) {
        return std::numeric_limits<uint32_t>::max();
    }
    return uint32_t(value);
}

}

QByteArray RewriteEXIFData(const QByteArray& storedBlock, uint16_t orientation, std::optional<AbsoluteTime> date,
    bool sRGB, double latitude, double longitude)
{
    try {
        Exiv2::ExifData exifData;
        Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;
        if (!storedBlock.isNull()) {
            byteOrder = Exiv2::ExifParser::decode(exifData,
                reinterpret_cast<const Exiv2::byte*>(storedBlock.constData()), uint32_t(storedBlock.size()));
        }
        Exiv2::ExifThumb(exifData).erase();

        exifData["Exif.Image.ProcessingSoftware"] = std::string("Corvane-Unpacker");
        exifData["Exif.Photo.ColorSpace"] = uint16_t(sRGB ? 1 : 65535);
        exifData["Exif.Image.Orientation"] = orientation;
        if (date.has_value()) {
            ReplaceExifDates(exifData, *date);
        }
        // A stored GPS directory is the camera's own fix: it stays.
        if (!std::isnan(latitude) && !std::isnan(longitude)
            && exifData.findKey(Exiv2::ExifKey("Exif.Image.GPSTag")) == exifData.end()) {
            AddGPSPosition(exifData, latitude, longitude);
        }

        // The encoder may patch the bytes it is given in place, so it works on a private copy.
        std::vector<Exiv2::byte> buffer(storedBlock.begin(), storedBlock.end());
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method = Exiv2::ExifParser::encode(blob, buffer.data(), uint32_t(buffer.size()),
            byteOrder, exifData);
        if (method == Exiv2::wmNonIntrusive) {
            return ByteArrayFromBytes(buffer.data(), buffer.size());
        }
        return ByteArrayFromBytes(blob.data(), blob.size());
    } catch (const std::exception& exception) {
        LOG_ERROR("libexiv2 exception: %s", exception.what());
    } catch (...) {
        LOG_ERROR("libexiv2 exception: %s", "unknown exception");
    }
    return QByteArray();
}

QByteArray RewriteXMPData(const QByteArray& storedPacket, uint16_t orientation, std::optional<AbsoluteTime> date,
    bool sRGB, double latitude, double longitude)
{
    // The position is not written to XMP; the parameters only mirror those of RewriteEXIFData.
    Q_UNUSED(latitude);
    Q_UNUSED(longitude);
    try {
        Exiv2::XmpData xmpData;
        // The parser reports bad packets by its return code, so the handlers below would not
        // notice them.
        if (Exiv2::XmpParser::decode(xmpData, storedPacket.toStdString()) != 0) {
            LOG_ERROR("libexiv2 failed decoding XMP");
            return QByteArray();
        }

        xmpData["Xmp.exif.ColorSpace"] = uint16_t(sRGB ? 1 : 65535);
        xmpData["Xmp.tiff.Orientation"] = orientation;
        if (date.has_value()) {
            // The quotes keep the T literal, as in "2020-05-01T12:30:00".
            const std::string text = UTCDateText(*date, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
            xmpData["Xmp.xmp.CreateDate"] = text;
            xmpData["Xmp.exif.DateTimeOriginal"] = text;
        } else {
            // With no known date, a stored capture date must not survive in the packet.
            EraseXmpKey(xmpData, "Xmp.xmp.CreateDate");
            EraseXmpKey(xmpData, "Xmp.exif.DateTimeOriginal");
        }
        EraseXmpKey(xmpData, "Xmp.tiff.DateTime");
        EraseXmpKey(xmpData, "Xmp.exif.DateTimeDigitized");

        std::string packet;
        // The last argument asks for no padding after the compact packet.
        if (Exiv2::XmpParser::encode(packet, xmpData, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
            LOG_ERROR("libexiv2 failed encoding XMP");
            return QByteArray();
        }
        return QByteArray(packet.data(), qsizetype(packet.size()));
    } catch (const std::exception& exception) {
        LOG_ERROR("libexiv2 exception: %s", exception.what());
    } catch (...) {
        LOG_ERROR("libexiv2 exception: %s", "unknown exception");
    }
    return QByteArray();
}

void EraseExifKey(Exiv2::ExifData& exifData, const std::string& key)
{
    EraseEveryDatum<Exiv2::ExifKey>(exifData, key);
}

void EraseXmpKey(Exiv2::XmpData& xmpData, const std::string& key)
{
    EraseEveryDatum<Exiv2::XmpKey>(xmpData, key);
}

// Splits a signed coordinate into a hemisphere letter and unsigned rationals. With "N" and "S",
// -33.8688 gives "S", 33/1 degrees and 0.8688 * 60000 = 52128, stored as 52128/1000 minutes.
// Seconds stay 0/1 because the minutes carry the fraction. Zero takes the positive letter.
void GPSRationalCoordinateMake(const char* positiveRef, const char* negativeRef, GPSRationalCoordinate* coordinate,
    double value)
{
    coordinate->ref = value < 0.0 ? negativeRef : positiveRef;
    const double magnitude = std::fabs(value);
    const float degrees = std::trunc(float(magnitude));
    // The fraction is taken from the double, as a float would lose digits. The float degrees can
    // round up past the magnitude: 9.99999999 gives 10, and the tiny negative rest ends as 0
    // minutes.
    const float minutes = std::round(float((magnitude - double(degrees)) * 60.0 * 1000.0));
    coordinate->degrees = Exiv2::URational(SaturatedUInt32(degrees), 1);
    coordinate->minutes = Exiv2::URational(SaturatedUInt32(minutes), 1000);
    coordinate->seconds = Exiv2::URational(0, 1);
}
