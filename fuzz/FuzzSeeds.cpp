/*
 * Builds the starting inputs of a fuzz target, which FuzzSeeds picks by name before running the
 * one builder registered for it. Each builder makes payloads with the fixtures and puts the
 * target's parameters around them through FuzzInputWriter. The order and width of these writes
 * must match the reads in the target: FuzzInput accepts any bytes, so a mismatch raises no error
 * and merely turns the seed into a different input. The two rewriting targets share a builder,
 * which also runs the rewriter itself to obtain one of its payloads.
 */
#include "FuzzSeeds.h"

#include "FuzzInput.h"
#include "JPEGFixture.h"
#include "Jp2Fixture.h"
#include "MetadataParameters.h"
#include "MetadataRewriting.h"
#include "PickleFixture.h"
#include "ZipFixture.h"

#include <exiv2/exiv2.hpp>

#include <functional>
#include <map>

namespace {

QList<FuzzSeed> ZipReaderSeeds()
{
    // Six entries stay within the 8 names above which the target returns without extracting
    // anything.
    const QList<ZipFixtureEntry> entries = {
        {"photos/0a/0a1b.jp2", QByteArray(200, 'j')},
        {"stored.txt", "stored as it is", false},
        {"folder/", {}},
        {".hidden/invisible.txt", "invisible"},
        {"back\\slash.txt", "backslashes"},
        {"../outside.txt", "never written"},
    };
    QList<ZipFixtureEntry> zip64 = {{"big.bin", QByteArray(300, 'z'), true, true}};
    const QByteArray plain = ZipFileBytes(entries);
    auto seed = [](const QString& name, uint8_t options, const QByteArray& archive) {
        return FuzzSeed{name, FuzzInputWriter().byte(options).rest(archive).bytes()};
    };
    // The options byte holds the skip-invisible flag in bit 0 and, above it, the index of the
    // entry to extract alone, taken modulo the number of names. 1 | (3 << 1) is 7: skip, and index
    // 3. The 2 of zip64-sizes is index 1 without skipping.
    return {
        seed(QStringLiteral("entries"), 0, plain),
        seed(QStringLiteral("entries-skip-invisible"), 1 | (3 << 1), plain),
        seed(QStringLiteral("zip64-extra"), 0, ZipFileBytes(zip64)),
        seed(QStringLiteral("zip64-sizes"), 2, WithZip64Sizes(plain)),
        seed(QStringLiteral("empty"), 0, ZipFileBytes({})),
    };
}

QList<FuzzSeed> JPEG2000DecodingSeeds()
{
    struct Case {
        const char* name;
        Jp2FixtureSpec spec;
        uint8_t fitMode, orientation;
        uint16_t targetSize;
        bool keepYCbCr;
        int16_t region[4];
    };
    Jp2FixtureSpec grey;
    grey.colour = Jp2FixtureColour::Grey;
    grey.width = 20;
    grey.height = 30;
    Jp2FixtureSpec sycc;
    sycc.colour = Jp2FixtureColour::sYCC;
    sycc.chroma = Jp2FixtureChroma::k420;
    sycc.width = 33;
    sycc.height = 17;
    Jp2FixtureSpec tiled;
    tiled.tileSize = 16;
    tiled.bitsPerPixel = 2;
    Jp2FixtureSpec deep;
    deep.precision = 12;
    deep.width = 16;
    deep.height = 16;
    // The target takes the fit mode modulo 6, and the six cases use each value from 0 to 5 once.
    const Case cases[] = {
        {"srgb-whole", Jp2FixtureSpec{}, 0, 1, 0, false, {0, 0, 0, 0}},
        {"grey-fit-width", grey, 1, 6, 8, false, {0, 0, 0, 0}},
        {"sycc-keep", sycc, 3, 1, 0, true, {0, 0, 0, 0}},
        {"sycc-region", sycc, 4, 8, 10, true, {3, 2, 20, 9}},
        {"tiled-region", tiled, 2, 3, 12, false, {10, 5, 30, 30}},
        {"deep-transposed", deep, 5, 5, 4, false, {0, 0, 0, 0}},
    };
    QList<FuzzSeed> seeds;
    for (const Case& c : cases) {
        FuzzInputWriter writer;
        // The target computes the orientation as 1 plus this byte modulo 8, so it is stored one
        // lower: 6 is written as 5 and read back as 1 + 5 % 8 = 6.
        writer.byte(c.fitMode).byte(c.orientation - 1).u16(c.targetSize).byte(c.keepYCbCr);
        for (int16_t value : c.region) {
            writer.u16(static_cast<uint16_t>(value));
        }
        seeds.append({QString::fromLatin1(c.name), writer.rest(Jp2FixtureCreateData(c.spec)).bytes()});
    }
    // Coded in a few layers, then claiming many: one below the lowered packet bound, one above.
    Jp2FixtureSpec layered = tiled;
    layered.layers = 3;
    const std::vector<uint8_t> coded = Jp2FixtureCreate(layered);
    for (const auto& [name, layers] :
        {std::pair{"tiled-layers-within", 3000}, std::pair{"tiled-layers-beyond", 65535}}) {
        const std::vector<uint8_t> file = Jp2FixtureClaimingLayers(coded, static_cast<uint16_t>(layers));
        FuzzInputWriter writer;
        // The same 13-byte header as in the cases above: fit mode 0, orientation 1, target size 0
        // and keepYCbCr set, then a region of four zeros.
        writer.byte(0).byte(0).u16(0).byte(1);
        for (int i = 0; i < 4; ++i) {
            writer.u16(0);
        }
        const QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
        seeds.append({QString::fromLatin1(name), writer.rest(bytes).bytes()});
    }
    return seeds;
}

QByteArray EncodedExif(const Exiv2::ExifData& exifData)
{
    Exiv2::Blob blob;
    // The byte order is fixed, so the block does not depend on the machine that builds it.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exifData);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
}

QByteArray CameraExif()
{
    Exiv2::ExifData exifData;
    exifData["Exif.Image.Make"] = std::string("Harbour Optics");
    exifData["Exif.Image.Orientation"] = uint16_t(6);
    exifData["Exif.Image.DateTime"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Photo.DateTimeOriginal"] = std::string("2010:01:02 03:04:05");
    exifData["Exif.Photo.SubSecTime"] = std::string("12");
    exifData["Exif.Photo.ColorSpace"] = uint16_t(2);
    exifData["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exifData["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    // Exiv2 parses an assigned string as the tag's own type, so this becomes three rationals: 48
    // degrees, 51 minutes and 24 seconds, about 48.8567 degrees.
    exifData["Exif.GPSInfo.GPSLatitude"] = std::string("48/1 51/1 24/1");
    return EncodedExif(exifData);
}

// CreateDate carries a zone offset and DateTimeOriginal has none, so one packet holds both forms
// of date.
const char kCameraPacket[] = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <xmp:CreateDate>2010-01-02T03:04:05+01:00</xmp:CreateDate>
   <exif:DateTimeOriginal>2010-01-02T03:04:05</exif:DateTimeOriginal>
   <exif:ColorSpace>2</exif:ColorSpace>
   <tiff:Orientation>1</tiff:Orientation>
   <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>dusk</rdf:li></rdf:Bag></dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// Each stored item with two sets of arguments, and what the rewriter made of the first as a
// stored item of its own.
QList<FuzzSeed> RewritingSeeds(const QList<std::pair<QString, QByteArray>>& stored, MetadataRewriter rewrite)
{
    QList<FuzzSeed> seeds;
    auto seed = [&](const QString& name, const QByteArray& item, bool plain) {
        FuzzInputWriter writer;
        if (plain) {
            // The flags come out as 2, sRGB alone. The absent date and position are still written,
            // as zeros, so the stored item starts at byte 15 in both forms.
            WriteMetadataParameters(writer, 1, std::nullopt, true, std::nullopt);
        } else {
            // The flags are 1 | 4 = 5. The position is in millionths of a degree: -33868800 is
            // read back as -33.8688 and 151209300 as 151.2093.
            WriteMetadataParameters(writer, 8, 500000000, false, std::pair(-33868800, 151209300));
        }
        seeds.append({name, writer.rest(item).bytes()});
    };
    for (const auto& [name, item] : stored) {
        seed(name, item, true);
        seed(name + QStringLiteral("-dated-position"), item, false);
    }
    // The list must not be empty, as its first item is rewritten here. Orientation, colour space
    // and position differ from those the seed then asks for, so the target is given new values for
    // a block the rewriter wrote.
    const QByteArray rewritten = rewrite(stored.first().second, 3, AbsoluteTime(500000000), true, 10.5, -20.25);
    seed(QStringLiteral("rewritten"), rewritten, false);
    return seeds;
}

QList<FuzzSeed> JPEGRewrapSeeds()
{
    const QByteArray jpeg = JPEGFixtureCreate(24, 16);
    // The order is the target's: comment, EXIF, IRB, XMP, ICC. The IRB bytes contain zeros, so
    // their length is given; without it QByteArray would stop at the first zero, after 6 bytes.
    const QByteArray items[5] = {"A comment", CameraExif(), QByteArray("8BIM\x04\x04\0\0\0\0\0\0", 12),
        QByteArray(kCameraPacket), QByteArray(600, 'p')};
    auto seed = [&](const QString& name, unsigned present, const QByteArray& image) {
        FuzzInputWriter writer;
        for (unsigned i = 0; i < 5; ++i) {
            // An absent item still gets its presence byte and an empty chunk, because the target
            // reads both for all five items; leaving them out would shift everything after them.
            writer.byte((present >> i) & 1).chunk((present >> i) & 1 ? items[i] : QByteArray());
        }
        return FuzzSeed{name, writer.rest(image).bytes()};
    };
    // Bit i of the mask stands for items[i]: 0x12 sets bits 1 and 4, EXIF and ICC.
    return {
        seed(QStringLiteral("bare"), 0, jpeg),
        seed(QStringLiteral("all-items"), 0x1f, jpeg),
        seed(QStringLiteral("exif-icc"), 0x12, JPEGFixtureCreate(40, 8, kPixelFormatYCbCr420Planar)),
    };
}

QList<FuzzSeed> MetadataBridgeSeeds()
{
    const QString dict = QStringLiteral("{u'Make': u'Canon', u'ISO': 200, u'FNumber': 2.8, u'Flash': True}");
    const QString headers = QStringLiteral("{u'Content-Type': b'image/jp2', u'ETag': b'\"abc\"'}");
    // Bits 0, 1 and 2 of the columns byte select blobData, sourceMetadata and headers, so 6 means
    // the last two. Nothing follows the three chunks, so the target's Repeat finds an empty piece
    // and changes nothing.
    auto seed = [](const QString& name, uint8_t columns, const QByteArray& blobData, const QByteArray& source,
                    const QByteArray& header) {
        return FuzzSeed{name, FuzzInputWriter().byte(columns).chunk(blobData).chunk(source).chunk(header).bytes()};
    };
    QList<FuzzSeed> seeds;
    seeds.append(seed(QStringLiteral("blob-data"), 1,
        PickleInstanceBlobData({{QStringLiteral("Model"), QStringLiteral("EOS")}},
            {{QStringLiteral("raw"), QByteArray("\x01\x02", 2)}}),
        {}, {}));
    for (int protocol : {0, 2, 4, 5}) {
        seeds.append(seed(QStringLiteral("columns-protocol-%1").arg(protocol), 6, {}, PickleFromPython(dict, protocol),
            PickleFromPython(headers, protocol)));
    }
    // Headers holding a list nested 20 deep, written as one level repeated.
    FuzzInputWriter nested;
    // The literal is split after \x04 because the letters "dee" would otherwise be read as more
    // hexadecimal digits. The pickle puts None under the key "deep", then has 20 append opcodes
    // ("a"), one for each list still to be inserted.
    nested.byte(4).chunk({}).chunk({}).chunk(QByteArray("\x80\x02}U\x04"
                                                        "deepN",
                                                 10)
        + QByteArray(20, 'a') + "s.");
    // In column 2, offset 9 lies just after "deep" and before "N". Inserting the empty-list opcode
    // "]" there 20 times opens as many lists as the appends close; the two counts must stay equal.
    seeds.append({QStringLiteral("headers-nested-by-repetition"), nested.byte(2).u32(9).u32(20).rest("]").bytes()});
    return seeds;
}

} // namespace

QList<FuzzSeed> FuzzSeeds(const QString& target)
{
    // The table holds functions, not seeds, so a lookup builds the inputs of the requested target
    // alone.
    static const std::map<QString, std::function<QList<FuzzSeed>()>> kSeeds = {
        {QStringLiteral("zip_reader"), ZipReaderSeeds},
        {QStringLiteral("jpeg2000_decoding"), JPEG2000DecodingSeeds},
        {QStringLiteral("jpeg_rewrap"), JPEGRewrapSeeds},
        {QStringLiteral("exif_rewriting"),
            [] {
                // The camera item comes first because RewritingSeeds rewrites the first one; the
                // empty item reaches the rewriter as no stored block.
                return RewritingSeeds(
                    {{QStringLiteral("camera"), CameraExif()}, {QStringLiteral("none"), QByteArray()}}, RewriteEXIFData);
            }},
        {QStringLiteral("xmp_rewriting"),
            [] {
                return RewritingSeeds(
                    {{QStringLiteral("camera"), QByteArray(kCameraPacket)}, {QStringLiteral("none"), QByteArray()}},
                    RewriteXMPData);
            }},
        {QStringLiteral("metadata_bridge"), MetadataBridgeSeeds},
    };
    const auto found = kSeeds.find(target);
    return found == kSeeds.end() ? QList<FuzzSeed>() : found->second();
}
