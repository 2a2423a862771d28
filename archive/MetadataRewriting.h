// Rebuilding a photo's stored EXIF block and XMP packet through Exiv2 so that the service's own
// knowledge of the photo (colour space, orientation, capture time in UTC, GPS position)
// replaces or completes the camera's.
//
// An EXIF block, in and out, is a TIFF structure (byte-order mark, IFD0 and the directories it
// points to) without the "Exif\0\0" identifier that precedes it in a JPEG APP1 segment. An XMP
// packet, in and out, is XMP text.
//
// Both functions keep no state, take no locks of their own and let no exception out: every
// failure is logged at ERROR and gives a null QByteArray. They may run on any thread, one
// call at a time per thread; the XMP toolkit is initialised when the program loads.
#pragma once

#include "AbsoluteTime.h"

#include <QByteArray>

#include <exiv2/types.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Exiv2 {
class ExifData;
class XmpData;
}

// A new EXIF block from the stored one, or built from nothing when storedBlock is null.
//  - storedBlock: the stored EXIF block, or a null QByteArray for none (an empty block holds
//    nothing either). A block that is not a TIFF structure fails.
//  - orientation: written as "Exif.Image.Orientation", any 16-bit value unchanged.
//  - date: the capture time; when given, the image and original dates are replaced by it in
//    UTC and the other stored dates and sub-second times are removed; std::nullopt leaves the
//    stored dates untouched.
//  - sRGB: colour space 1 (sRGB) when true, else 65535 (uncalibrated).
//  - latitude, longitude: signed decimal degrees, north and east positive; NaN in either one
//    means no position. The position is written only when the block has no GPS directory.
// The thumbnail is always dropped and "Exif.Image.ProcessingSoftware" names the program.
// Returns the new block, or a null QByteArray after a logged failure.
QByteArray RewriteEXIFData(const QByteArray& storedBlock, uint16_t orientation, std::optional<AbsoluteTime> date,
    bool sRGB, double latitude, double longitude);

// A new XMP packet from the stored one; a null or empty storedPacket is an empty packet.
// Takes the same arguments as RewriteEXIFData; latitude and longitude are not used. Without a
// date the packet's creation and original dates are removed; the modification and digitising
// dates always are. Returns the compact packet, or a null QByteArray after a logged failure.
QByteArray RewriteXMPData(const QByteArray& storedPacket, uint16_t orientation, std::optional<AbsoluteTime> date,
    bool sRGB, double latitude, double longitude);

// Remove every datum bearing the key (a valid Exiv2 key, e.g. "Exif.Photo.SubSecTime").
void EraseExifKey(Exiv2::ExifData& exifData, const std::string& key);
void EraseXmpKey(Exiv2::XmpData& xmpData, const std::string& key);

// One coordinate in the form the EXIF GPS tags take: whole degrees / 1, minutes with three
// decimals / 1000, seconds 0 / 1, and the reference letter.
struct GPSRationalCoordinate {
    Exiv2::URational degrees;
    Exiv2::URational minutes;
    Exiv2::URational seconds;
    const char* ref;
};

// Fills every field from a coordinate in signed decimal degrees: ref is negativeRef below
// zero, else positiveRef. Degrees and minutes pass through single precision, so a value
// within about a millionth of a degree below a whole number gives that number and 0 minutes.
void GPSRationalCoordinateMake(const char* positiveRef, const char* negativeRef, GPSRationalCoordinate* coordinate,
    double value);
