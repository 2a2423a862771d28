/*
 * Re-wraps JPEG streams with new metadata and checks the bytes, result code and log that come
 * back. A test makes or damages an input, points a JPEGMetadata at local byte arrays, runs the
 * re-wrap through the fixture, then compares the header segments with an expected list and the
 * image by its quantised coefficients. The expected segments are built here from identifiers and
 * sizes, apart from the code under test. Two entry points are exercised: the coefficient copy
 * through Rewrap, and the splice through RewrapOwnEncoding, which has to give the same bytes as
 * the copy. JPEGMetadata holds bare pointers, so the arrays behind it must live until the re-wrap
 * returns.
 */
#include "JPEGMetadata.h"

#include "JPEGEncoding.h"
#include "JPEGFixture.h"
#include "Jp2Fixture.h"
#include "JPEGSplicing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The lengths are passed explicitly because the identifiers hold NUL bytes that a plain C string
// constructor would stop at. They also set the item limits used below: a segment carries at most
// 65533 bytes of data, so 6 bytes of identifier leave 65527 for the item, 29 leave 65504 and 14
// leave 65519.
const QByteArray kExifIdentifier("Exif\0\0", 6);
const QByteArray kXMPIdentifier("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kPhotoshopIdentifier("Photoshop 3.0\0", 14);
const QByteArray kICCIdentifier("ICC_PROFILE\0", 12);

// Bytes that differ from one item to the next and along each item.
QByteArray Payload(qsizetype length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each following block by one,
        // so a chunk written from the wrong offset shows up. With seed 1, byte 0 is 31 and byte
        // 256 is 32.
        bytes[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

// Goes through the MallocBuffer form of the call. The arrays that metadata points into are read
// during this call, so temporaries in the caller's argument list live long enough.
JPEGFixtureOutput Rewrap(const QByteArray& input, const JPEGMetadata& metadata)
{
    return JPEGFixtureRun([&](MallocBuffer* out) {
        return JPEGDataCreateWithMetadata(input.constData(), size_t(input.size()), &metadata, out);
    });
}

// Takes the same arguments as Rewrap and reports in the same form, so the two outputs can be
// compared field by field.
JPEGFixtureOutput RewrapOwnEncoding(const QByteArray& input, const JPEGMetadata& metadata)
{
    return JPEGFixtureRun([&](MallocBuffer* out) {
        return JPEGDataCreateWithMetadataOfOwnEncoding(input.constData(), size_t(input.size()), &metadata, out);
    });
}

// The segments between SOI and the first table or frame header.
std::vector<JPEGFixtureSegment> HeaderSegments(const QByteArray& jpeg)
{
    std::vector<JPEGFixtureSegment> header;
    const std::vector<JPEGFixtureSegment> segments = JPEGFixtureReadSegments(jpeg);
    // Index 0 is SOI, so the walk starts at 1 and the JFIF segment comes first in the result. An
    // empty segment list gives an empty header, not an access out of range.
    for (size_t i = 1; i < segments.size(); ++i) {
        const int marker = segments[i].marker;
        // APP0 to APP15 are sixteen consecutive marker codes, so a range test covers them. A COM
        // or APPn segment that follows a table is not returned.
        if (marker != kJPEGMarkerCOM && (marker < kJPEGMarkerAPP0 || marker > kJPEGMarkerAPP0 + 15)) {
            break;
        }
        header.push_back(segments[i]);
    }
    return header;
}

// One segment as it should appear in the output; data leaves out the marker and the two length
// bytes but includes the identifier.
struct Expected {
    int marker;
    QByteArray data;
};

// Checks the whole header, in order; expected leaves out the JFIF segment, which is required in
// front of it. An empty list therefore means JFIF and nothing else.
void ExpectHeader(const QByteArray& jpeg, const std::vector<Expected>& expected)
{
    const std::vector<JPEGFixtureSegment> header = HeaderSegments(jpeg);
    // The size check has to stop the helper, since the loop indexes both lists. ASSERT returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ(header.size(), expected.size() + 1);
    EXPECT_EQ(header[0].marker, kJPEGMarkerAPP0);
    // A length of 5 takes in the literal's closing NUL, which is part of the JFIF identifier.
    EXPECT_TRUE(header[0].data.startsWith(QByteArray("JFIF", 5)));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(header[i + 1].marker, expected[i].marker) << "segment " << i;
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 65533 bytes per side;
        // the two sizes are printed instead.
        EXPECT_TRUE(header[i + 1].data == expected[i].data)
            << "segment " << i << ": " << header[i + 1].data.size() << " bytes instead of " << expected[i].data.size();
    }
}

// Compares quantisation tables and quantised coefficients, not pixels, so a decode and re-encode
// that looked the same would still fail.
void ExpectSameImage(const QByteArray& rewrapped, const QByteArray& input)
{
    const JPEGFixtureCoefficients before = JPEGFixtureReadCoefficients(input);
    const JPEGFixtureCoefficients after = JPEGFixtureReadCoefficients(rewrapped);
    // Without this, two streams that both yielded no coefficients would count as equal.
    ASSERT_FALSE(before.coefficients.empty());
    EXPECT_TRUE(after.quantisation == before.quantisation);
    EXPECT_TRUE(after.coefficients == before.coefficients);
    ASSERT_TRUE(rewrapped.endsWith("\xFF\xD9"));
}

// Splits a profile the way the output should carry it: identifier, segment number from 1, total
// count, then up to 65519 bytes. That size is 65533 less 12 bytes of identifier and 2 of
// numbering. The count must fit in one byte, so callers keep the profile within 255 * 65519 bytes.
std::vector<Expected> ICCSegments(const QByteArray& profile)
{
    std::vector<Expected> segments;
    // Division rounded up: 0 bytes give 0 segments, 1 and 65519 give 1, and 65520 gives 2.
    const qsizetype count = (profile.size() + 65518) / 65519;
    for (qsizetype s = 0; s < count; ++s) {
        segments.push_back(
            {kJPEGMarkerAPP2, kICCIdentifier + char(s + 1) + char(count) + profile.mid(s * 65519, 65519)});
    }
    return segments;
}

// Builds the struct from pointers into the arguments, without copying, so the arrays must outlive
// the result. Mind the order: irb comes before xmp here, while the output has XMP before IRB.
JPEGMetadata Metadata(const QByteArray& comment, const QByteArray& exif, const QByteArray& irb, const QByteArray& xmp,
    const QByteArray& icc)
{
    // A null array, which is what {} makes, becomes a null pointer and stands for an absent item.
    // An empty array that is not null keeps its pointer and has length 0, which the tests below
    // treat as a different case.
    const auto item = [](const QByteArray& bytes) { return bytes.isNull() ? nullptr : bytes.constData(); };
    return {item(comment), uint32_t(comment.size()), item(exif), uint32_t(exif.size()), item(irb), uint32_t(irb.size()),
        item(xmp), uint32_t(xmp.size()), item(icc), uint32_t(icc.size())};
}

// Inserts bytes into a JPEG at a position.
QByteArray Spliced(QByteArray jpeg, qsizetype position, const QByteArray& bytes)
{
    return jpeg.insert(position, bytes);
}

// Position right after the JFIF segment (SOI 2 bytes, then marker, length and data).
qsizetype AfterJFIF(const QByteArray& jpeg)
{
    // The 4 is SOI plus the marker and the last 2 is the length field, which the fixture's data
    // leaves out. With the usual 14 bytes of JFIF data the position is 20.
    return 4 + JPEGFixtureReadSegments(jpeg)[1].data.size() + 2;
}

TEST(JPEGMetadata, WithoutMetadataCopiesTheImageUnderItsJFIFHeaderOnly)
{
    const QByteArray plain = JPEGFixtureCreate(64, 48);
    // Segments the input carries are not carried over.
    const QByteArray annotated = Spliced(plain, AfterJFIF(plain),
        QByteArray("\xFF\xFE\x00\x07hello\xFF\xE1\x00\x0A", 13) + kExifIdentifier + QByteArray(2, 'M'));
    // Makes sure the two inserted segments are really there (JFIF, COM, APP1); otherwise their
    // absence from the output would prove nothing.
    ASSERT_EQ(HeaderSegments(annotated).size(), 3u);
    const QByteArray inputs[] = {plain, annotated, JPEGFixtureCreate(100, 75, kPixelFormatYCbCr420Planar),
        JPEGFixtureCreate(33, 17, kPixelFormatGray8)};
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.size());
        const JPEGFixtureOutput rewrapped = Rewrap(input, Metadata({}, {}, {}, {}, {}));
        ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        EXPECT_TRUE(rewrapped.log.isEmpty()) << rewrapped.log.constData();
        ExpectHeader(rewrapped.bytes, {});
        ExpectSameImage(rewrapped.bytes, input);
        const JPEGFixtureImage header = JPEGFixtureDecode(rewrapped.bytes, JPEGFixtureDecoding::HeaderOnly);
        // Unit 1 means dots per inch in a JFIF header, so the output states 72 dpi both ways.
        EXPECT_EQ(header.densityUnit, 1);
        EXPECT_EQ(header.xDensity, 72);
        EXPECT_EQ(header.yDensity, 72);
    }
}

TEST(JPEGMetadata, WritesTheFiveSegmentsInTheirOrderAfterTheJFIFHeader)
{
    const QByteArray input = JPEGFixtureCreate(100, 75, kPixelFormatYCbCr422Planar);
    const QByteArray comment = "Grandmother's garden";
    const QByteArray exif = "MM\0*" + Payload(500, 1);
    const QByteArray irb = "8BIM" + Payload(300, 2);
    const QByteArray xmp = "<x:xmpmeta/>" + Payload(200, 3);
    const QByteArray icc = Payload(3000, 4);
    const JPEGFixtureOutput rewrapped = Rewrap(input, Metadata(comment, exif, irb, xmp, icc));
    ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
    EXPECT_TRUE(rewrapped.log.isEmpty()) << rewrapped.log.constData();
    // Exif and XMP share marker APP1 and are told apart by their identifiers alone. The 3000-byte
    // profile fits one segment, so it is numbered 1 of 1.
    ExpectHeader(rewrapped.bytes,
        {{kJPEGMarkerCOM, comment}, {kJPEGMarkerAPP1, kExifIdentifier + exif}, {kJPEGMarkerAPP1, kXMPIdentifier + xmp},
            {kJPEGMarkerAPP0 + 13, kPhotoshopIdentifier + irb}, {kJPEGMarkerAPP2, kICCIdentifier + "\x01\x01" + icc}});
    ExpectSameImage(rewrapped.bytes, input);
}

// Each item at its limit is written, one byte past it is left out with its warning while the
// others are still written; lengths whose 32-bit sum with the identifier wraps around are
// over-size as well (their payload is never read).
TEST(JPEGMetadata, LeavesOutItemsOverTheSegmentLimit)
{
    // The values follow the order of the segments in the output and index small, items, lengths
    // and expected below. Reordering them means reordering those lists too.
    enum Item { Comment, Exif, XMP, IRB };
    struct Case {
        Item item;
        uint32_t length;
        const char* warning; // null: written
    };
    // The huge lengths are chosen so that adding the identifier in 32 bits gives exactly 0:
    // 0xFFFFFFFA + 6, 0xFFFFFFE3 + 29 and 0xFFFFFFF2 + 14. A limit check made on that sum would
    // let them through.
    const Case cases[] = {
        {Comment, 65533, nullptr},
        {Comment, 65534, "[WARNING] Ignoring JPEG comment over maximum size\n"},
        {Exif, 65527, nullptr},
        {Exif, 65528, "[WARNING] Ignoring JPEG EXIF payload over maximum size\n"},
        {Exif, 0xFFFFFFFA, "[WARNING] Ignoring JPEG EXIF payload over maximum size\n"},
        {XMP, 65504, nullptr},
        {XMP, 65505, "[WARNING] Ignoring JPEG XMP payload over maximum size\n"},
        {XMP, 0xFFFFFFE3, "[WARNING] Ignoring JPEG XMP payload over maximum size\n"},
        {IRB, 65519, nullptr},
        {IRB, 65520, "[WARNING] Ignoring JPEG IRB payload over maximum size\n"},
        {IRB, 0xFFFFFFF2, "[WARNING] Ignoring JPEG IRB payload over maximum size\n"},
        {Comment, 0, nullptr},
        {XMP, 0, nullptr},
    };
    const QByteArray input = JPEGFixtureCreate(40, 30);
    const QByteArray small[] = {"note", "II*\0" + Payload(20, 5), "<xmp/>", "8BIM" + Payload(10, 6)};
    const QByteArray icc = Payload(100, 7);
    // One byte past the largest limit, the comment's 65533, so left() can supply every length in
    // the table that is backed by real bytes.
    const QByteArray large = Payload(65534, 8);
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "item " << test.item << ", " << test.length << " bytes");
        // Real bytes up to the limit and one past it; the wrapping lengths point at a few bytes only.
        const QByteArray payload = test.length <= 65534 ? large.left(test.length) : small[test.item];
        QByteArray items[4] = {small[0], small[1], small[2], small[3]};
        items[test.item] = payload;
        JPEGMetadata metadata = Metadata(items[Comment], items[Exif], items[IRB], items[XMP], icc);
        // Set after Metadata has filled in the real sizes, because in the wrapping cases the
        // claimed length must differ from the few bytes behind the pointer. The list is in Item
        // order, not in the order of Metadata's parameters.
        uint32_t* const lengths[] = {&metadata.commentLength, &metadata.exifLength, &metadata.xmpLength,
            &metadata.irbLength};
        *lengths[test.item] = test.length;

        const JPEGFixtureOutput rewrapped = Rewrap(input, metadata);
        ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        // A null warning makes an empty QByteArray, so the written cases also require a silent
        // log.
        EXPECT_EQ(rewrapped.log, QByteArray(test.warning)) << rewrapped.log.constData();
        // A zero-length comment or XMP item with a pointer still gets its segment, holding no data
        // or just the identifier.
        std::vector<Expected> expected = {{kJPEGMarkerCOM, items[Comment]},
            {kJPEGMarkerAPP1, kExifIdentifier + items[Exif]}, {kJPEGMarkerAPP1, kXMPIdentifier + items[XMP]},
            {kJPEGMarkerAPP0 + 13, kPhotoshopIdentifier + items[IRB]}, ICCSegments(icc)[0]};
        if (test.warning != nullptr) {
            // The list has no JFIF entry, so Item is the index directly: an over-size XMP item (2)
            // removes the third entry.
            expected.erase(expected.begin() + test.item);
        }
        ExpectHeader(rewrapped.bytes, expected);
        // At the limit, identifier and payload fill the segment exactly: 29 + 65504 = 65533. The +
        // 1 skips JFIF, and the zero-length cases are left out because they are far from full.
        if (test.warning == nullptr && test.length > 0) {
            EXPECT_EQ(HeaderSegments(rewrapped.bytes)[size_t(test.item) + 1].data.size(), 65533);
        }
        ExpectSameImage(rewrapped.bytes, input);
    }
}

TEST(JPEGMetadata, SplitsTheICCProfileIntoNumberedSegments)
{
    struct Case {
        qsizetype length;
        // Written out by hand so that the rounding in ICCSegments is itself checked before its
        // list is used as the expectation.
        size_t segments;
    };
    // The lengths sit on the edges: the last that fits one segment, the first that needs two, one
    // with a last segment of 7 bytes, and the longest that a one-byte count can number.
    const Case cases[] = {
        {0, 0},
        {1, 1},
        {65519, 1},
        {65520, 2},
        {2 * 65519 + 7, 3},
        {255 * 65519, 255},
    };
    const QByteArray input = JPEGFixtureCreate(40, 30);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.length);
        const QByteArray profile = Payload(test.length, 9);
        // A profile of no bytes still has a pointer.
        JPEGMetadata metadata = Metadata({}, {}, {}, {}, profile);
        // Makes the zero-length case a present item with nothing in it; it must give no segment at
        // all, unlike a zero-length comment.
        metadata.icc = profile.constData();
        const JPEGFixtureOutput rewrapped = Rewrap(input, metadata);
        ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        EXPECT_TRUE(rewrapped.log.isEmpty()) << rewrapped.log.constData();
        const std::vector<Expected> expected = ICCSegments(profile);
        ASSERT_EQ(expected.size(), test.segments);
        ExpectHeader(rewrapped.bytes, expected);
        if (test.segments > 0) {
            // The 14 bytes are identifier, number and count: a profile of 1 byte gives 15, and one
            // of 65520 gives a full first segment of 65533.
            EXPECT_EQ(HeaderSegments(rewrapped.bytes)[1].data.size(), std::min<qsizetype>(test.length, 65519) + 14);
        }
        ExpectSameImage(rewrapped.bytes, input);
    }
}

// A one-byte count cannot number more than 255 segments: such a profile is left out (and not
// read), the other items are still written.
TEST(JPEGMetadata, LeavesOutAProfileThatNeedsMoreThan255Segments)
{
    const QByteArray input = JPEGFixtureCreate(40, 30);
    const QByteArray comment = "kept";
    // Far shorter than the lengths claimed for it below, so reading it by those lengths would run
    // past the array.
    const QByteArray profile = Payload(64, 10);
    JPEGMetadata metadata = Metadata(comment, {}, {}, {}, profile);
    // The first length needs 256 segments. The second probes the rounding: 0xFFFFFFFF + 65518
    // wraps in 32 bits to 65517, which would divide to 0 segments and pass as a small profile.
    for (const uint32_t length : {uint32_t{255 * 65519 + 1}, uint32_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(length);
        metadata.iccLength = length;
        const JPEGFixtureOutput rewrapped = Rewrap(input, metadata);
        ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        EXPECT_EQ(rewrapped.log, "[WARNING] Ignoring JPEG ICC profile over maximum size\n");
        ExpectHeader(rewrapped.bytes, {{kJPEGMarkerCOM, comment}});
    }
}

TEST(JPEGMetadata, FailsOnInputItCannotReadWithTheLibrarysMessage)
{
    const QByteArray input = JPEGFixtureCreate(64, 48);
    const qsizetype firstTable = AfterJFIF(input);
    // Builds a stream that is well formed but has no frame: SOI and JFIF, the quantisation tables
    // with their length fields put back, high byte first, and the end marker.
    QByteArray tablesOnly = input.left(firstTable);
    for (const JPEGFixtureSegment& segment : JPEGFixtureReadSegments(input)) {
        if (segment.marker == kJPEGMarkerDQT) {
            tablesOnly += QByteArray("\xFF\xDB", 2) + char((segment.data.size() + 2) >> 8)
                + char((segment.data.size() + 2) & 0xFF) + segment.data;
        }
    }
    tablesOnly += "\xFF\xD9";
    struct Case {
        const char* name;
        QByteArray bytes;
        // Ends at the opening bracket, so the library's message number is not pinned; the text is
        // looked for separately.
        const char* start;
        const char* message;
    };
    const Case cases[] = {
        {"no JPEG", "Neither a JPEG nor anything else", "[ERROR] libjpeg error (", "Not a JPEG file"},
        {"no bytes", QByteArray(), "[ERROR] libjpeg error (", "Empty input file"},
        {"tables only", tablesOnly, "[ERROR] libjpeg error (", "JPEG datastream contains no image"},
        {"cut in the header", input.left(firstTable + 20), "[WARNING] libjpeg warning (", "Premature end of JPEG file"},
        {"cut in the scan", input.left(input.size() / 2), "[WARNING] libjpeg warning (", "Premature end of JPEG file"},
        {"bytes before a table", Spliced(input, firstTable, "abc"), "[WARNING] libjpeg warning (",
            "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb"},
    };
    const QByteArray comment = "unused";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const JPEGFixtureOutput rewrapped = Rewrap(test.bytes, Metadata(comment, {}, {}, {}, {}));
        // The last three cases only make the library warn, yet they must fail like errors: a
        // warning about lost or damaged data is not passed over.
        EXPECT_EQ(rewrapped.result, 1);
        EXPECT_TRUE(rewrapped.outCleared);
        EXPECT_TRUE(rewrapped.log.startsWith(test.start)) << rewrapped.log.constData();
        EXPECT_TRUE(rewrapped.log.contains(test.message)) << rewrapped.log.constData();
        // Exactly one line: the first message ends the run, and the failure is not logged a second
        // time further up.
        EXPECT_EQ(rewrapped.log.count('\n'), 1) << rewrapped.log.constData();
    }
}

// A large profile makes the output grow while the segments are written. Whichever allocation
// fails, the library's error comes back as a failure and the block held at that moment is freed
// once (the sanitizer build sees a double free or a leak).
TEST(JPEGMetadata, FreesTheLiveOutputWhenItCannotGrow)
{
    const QByteArray input = JPEGFixtureCreate(64, 48);
    const QByteArray comment = "comment";
    const QByteArray profile = Payload(200000, 5);
    const JPEGMetadata metadata = Metadata(comment, {}, {}, {}, profile);
    // The fail point of 1000 is meant to lie beyond the allocations of one run, so this run
    // succeeds and counts them. The first call gets the initial block and the others are growths.
    // The lambda ends the counter's life before the loop sets up its own, and it uses EXPECT
    // because ASSERT cannot return from a function with a value.
    const int growths = [&] {
        const JPEGFixtureFailingAllocation counting(1000);
        EXPECT_EQ(Rewrap(input, metadata).result, 0);
        return counting.calls() - 1;
    }();
    // Shows that the profile really forces repeated growth; with few growths the loop would hardly
    // test the case where an older block is still held.
    ASSERT_GE(growths, 5);
    // Covers the initial block (1) up to the last growth (growths + 1).
    for (int failing = 1; failing <= growths + 1; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        const JPEGFixtureFailingAllocation failure(failing);
        const JPEGFixtureOutput rewrapped = Rewrap(input, metadata);
        // Equal counts mean that the run stops at the failed allocation and does not try again.
        EXPECT_EQ(failure.calls(), failing);
        EXPECT_EQ(rewrapped.result, 1);
        EXPECT_TRUE(rewrapped.outCleared);
        EXPECT_TRUE(rewrapped.log.startsWith("[ERROR] libjpeg error (")) << rewrapped.log.constData();
        EXPECT_TRUE(rewrapped.log.contains("Insufficient memory")) << rewrapped.log.constData();
        EXPECT_EQ(rewrapped.log.count('\n'), 1) << rewrapped.log.constData();
    }
}

// Only what the encoder could have written is re-wrapped: a frame header may claim any size, and
// arithmetic-coded data that ends early raises no warning, so both are refused after the header.
TEST(JPEGMetadata, RefusesFramesTheEncoderNeverWrites)
{
    const QByteArray arithmetic = JPEGFixtureCreateCoded(16, 16, JPEGFixtureCoding::Arithmetic);
    const QByteArray progressive = JPEGFixtureCreateCoded(16, 16, JPEGFixtureCoding::Progressive);
    const QByteArray baseline = JPEGFixtureCreate(16, 16);
    QByteArray lossless = baseline;
    // Turns the baseline frame marker SOF0 into SOF3, the lossless process. Scan data cannot
    // match, since an FF byte there is followed by a stuffed 00.
    lossless.replace(QByteArray("\xFF\xC0", 2), QByteArray("\xFF\xC3", 2));
    // An empty fixture would turn the arithmetic cases into tests of empty input.
    ASSERT_FALSE(arithmetic.isEmpty());
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* line;
    };
    // The first case is also far over the pixel limit, yet must report its coding, so coding is
    // checked before size. Both its sides are under 65500, which keeps the library's own side
    // limit out of play. 16384 x 16385 is one row more than 16384 x 16384 and is refused by the
    // pixel count, while 65501 x 16 has few pixels and is refused by the side alone.
    const Case cases[] = {
        {"arithmetic-coded, claiming 56228 x 65499", JPEGFixtureWithFrameSize(arithmetic, 56228, 65499),
            "[ERROR] JPEG data is arithmetic-coded; only Huffman-coded sequential or progressive JPEG is "
            "re-wrapped\n"},
        {"arithmetic-coded at its own size", arithmetic,
            "[ERROR] JPEG data is arithmetic-coded; only Huffman-coded sequential or progressive JPEG is "
            "re-wrapped\n"},
        {"arithmetic-coded progressive", JPEGFixtureCreateCoded(16, 16, JPEGFixtureCoding::ArithmeticProgressive),
            "[ERROR] JPEG data is arithmetic-coded; only Huffman-coded sequential or progressive JPEG is "
            "re-wrapped\n"},
        {"progressive, claiming 20000 x 20000", JPEGFixtureWithFrameSize(progressive, 20000, 20000),
            "[ERROR] JPEG frame of 20000 x 20000 pixels is too large to re-wrap\n"},
        {"baseline, one row past the pixel limit", JPEGFixtureWithFrameSize(baseline, 16384, 16385),
            "[ERROR] JPEG frame of 16384 x 16385 pixels is too large to re-wrap\n"},
        {"baseline, past the side limit", JPEGFixtureWithFrameSize(baseline, 65501, 16),
            "[ERROR] libjpeg error (41): Maximum supported image dimension is 65500 pixels\n"},
        {"lossless", lossless, "[ERROR] libjpeg error ("},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const JPEGFixtureOutput rewrapped = Rewrap(test.bytes, Metadata("comment", {}, {}, {}, {}));
        EXPECT_EQ(rewrapped.result, 1);
        EXPECT_TRUE(rewrapped.outCleared);
        EXPECT_TRUE(rewrapped.log.startsWith(test.line)) << rewrapped.log.constData();
        EXPECT_EQ(rewrapped.log.count('\n'), 1) << rewrapped.log.constData();
    }
    // At their own sizes the Huffman-coded files are taken, whatever their process.
    for (const QByteArray& input : {baseline, progressive}) {
        const JPEGFixtureOutput rewrapped = Rewrap(input, Metadata("comment", {}, {}, {}, {}));
        EXPECT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        ExpectSameImage(rewrapped.bytes, input);
    }
}

// An unsupported marker type and extra bytes before the end-of-image marker are logged, and the
// image is still re-wrapped whole.
TEST(JPEGMetadata, CarriesOnAfterTheTwoToleratedMessages)
{
    const QByteArray input = JPEGFixtureCreate(64, 48);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* line;
    };
    // The marker goes in right behind SOI and the zero bytes right before the two-byte end marker.
    // The second line stops before the number of extra bytes, which is not pinned.
    const Case cases[] = {
        {"unsupported marker", Spliced(input, 2, "\xFF\xF0"),
            "[ERROR] libjpeg error (68): Unsupported marker type 0xf0\n"},
        {"bytes before the end", Spliced(input, input.size() - 2, QByteArray(40, '\0')),
            "[WARNING] libjpeg warning (116): Corrupt JPEG data: "},
    };
    const QByteArray xmp = "<x:xmpmeta/>";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const JPEGFixtureOutput rewrapped = Rewrap(test.bytes, Metadata({}, {}, {}, xmp, {}));
        ASSERT_EQ(rewrapped.result, 0) << rewrapped.log.constData();
        EXPECT_TRUE(rewrapped.log.startsWith(test.line)) << rewrapped.log.constData();
        EXPECT_EQ(rewrapped.log.count('\n'), 1) << rewrapped.log.constData();
        ExpectHeader(rewrapped.bytes, {{kJPEGMarkerAPP1, kXMPIdentifier + xmp}});
        // Compared with the undamaged input, so the tolerated bytes must not have cost or changed
        // a coefficient.
        ExpectSameImage(rewrapped.bytes, input);
    }
    // The place of the extra bytes decides: before the end marker 0xd9 they are tolerated, while
    // the same message about a table marker (0xdb) is a failure in
    // FailsOnInputItCannotReadWithTheLibrarysMessage.
    EXPECT_TRUE(Rewrap(cases[1].bytes, Metadata({}, {}, {}, {}, {})).log.contains("bytes before marker 0xd9"));
}

// The spliced output is made in one block; when it cannot be had, nothing is handed back.
TEST(JPEGMetadata, SpliceFailsWholeWhenItsBlockCannotBeHad)
{
    const QByteArray input = JPEGFixtureCreate(64, 48);
    // An offset other than 0 means the input is accepted for splicing. Without this check the test
    // could fall back to the copy and never reach the splice's allocation.
    ASSERT_NE(JPEGSpliceOffsetOfOwnEncoding(input.constData(), size_t(input.size())), 0u);
    const QByteArray comment = "comment";
    const JPEGFixtureFailingAllocation failure(1);
    const JPEGFixtureOutput rewrapped = RewrapOwnEncoding(input, Metadata(comment, {}, {}, {}, {}));
    EXPECT_EQ(failure.calls(), 1);
    EXPECT_EQ(rewrapped.result, 1);
    EXPECT_TRUE(rewrapped.outCleared);
    // This wording, not a libjpeg error line, shows that the splice failed by itself and did not
    // go on to the copy.
    EXPECT_TRUE(rewrapped.log.startsWith("[ERROR] Could not allocate ")) << rewrapped.log.constData();
    EXPECT_EQ(rewrapped.log.count('\n'), 1) << rewrapped.log.constData();
}

// Replaces the bytes of the first segment with this marker by the given segment data.
QByteArray WithSegment(const QByteArray& jpeg, int marker, const QByteArray& data)
{
    qsizetype position = 2;
    while (position + 4 <= jpeg.size()) {
        const int found = uchar(jpeg[position + 1]);
        // Big-endian, and the value counts its own two bytes, so the next segment starts at
        // position + 2 + length.
        const qsizetype length = uchar(jpeg[position + 2]) << 8 | uchar(jpeg[position + 3]);
        if (found == marker) {
            QByteArray result = jpeg.left(position + 2);
            result += char((data.size() + 2) >> 8);
            result += char((data.size() + 2) & 0xFF);
            return result + data + jpeg.mid(position + 2 + length);
        }
        position += 2 + length;
    }
    return jpeg;
}

// What the encoder writes is spliced without decoding its scan, and gives the coefficient copy's
// bytes and log: transcodes of each colour kind and sub-sampling, odd sizes, and every set of
// items, at their limits and past them. Segments the encoder does not write make the input fall
// back to the copy.
TEST(JPEGMetadata, OwnEncodingIsSplicedToTheCoefficientCopysBytes)
{
    const auto transcode = [](const Jp2FixtureSpec& fixture) {
        const QByteArray jp2 = Jp2FixtureCreateData(fixture);
        MallocBuffer jpeg;
        if (JPEGDataCreateFromJPEG2000Data(jp2.constData(), size_t(jp2.size()), &jpeg) != 0) {
            // An empty result marks a failed transcode; the ASSERT in the loop below catches it
            // for inputs that should be spliced.
            return QByteArray();
        }
        // Makes a copy, because the MallocBuffer is destroyed on return.
        return QByteArray(reinterpret_cast<const char*>(jpeg.bytes()), qsizetype(jpeg.length));
    };
    const auto photo = [](uint32_t width, uint32_t height, Jp2FixtureColour colour, Jp2FixtureChroma chroma) {
        Jp2FixtureSpec result;
        result.width = width;
        result.height = height;
        result.colour = colour;
        result.chroma = chroma;
        result.bitsPerPixel = 2;
        return result;
    };
    const QByteArray baseline420 = JPEGFixtureCreate(203, 101, kPixelFormatYCbCr420Planar);
    const QByteArray baseline444 = JPEGFixtureCreate(90, 70, kPixelFormatRGB8);
    QByteArray thumbnail = baseline444;
    // Offset 18 is the thumbnail width in the JFIF segment: 2 bytes of SOI, 4 of marker and
    // length, 5 of identifier, 2 of version, 1 of unit and 4 of densities come before it. The
    // major version is at offset 11.
    thumbnail[18] = 1;
    QByteArray version2 = baseline444;
    version2[11] = 2;
    QByteArray otherComponentIds = baseline444;
    {
        // SOF0 component ids 1, 2, 3 become 4, 5, 6, and so do the scan's.
        const qsizetype sof = otherComponentIds.indexOf(QByteArray("\xFF\xC0", 2));
        const qsizetype sos = otherComponentIds.indexOf(QByteArray("\xFF\xDA", 2));
        for (int c = 0; c < 3; ++c) {
            // Ten bytes of marker, length, precision, height, width and count precede the frame's
            // components, which take 3 bytes each. In the scan header 5 bytes precede entries of
            // 2. Both must change together, because the scan names its components by these ids.
            otherComponentIds[sof + 10 + 3 * c] = char(4 + c);
            otherComponentIds[sos + 5 + 2 * c] = char(4 + c);
        }
    }
    const struct {
        const char* name;
        QByteArray bytes;
        // Whether the splice should accept the input; false means the call must fall back to the
        // coefficient copy, which may itself succeed or fail.
        bool own;
    } inputs[] = {
        {"sYCC 4:2:0", transcode(photo(203, 101, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420)), true},
        {"sYCC 4:2:2", transcode(photo(77, 31, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422)), true},
        {"sYCC 4:4:0", transcode(photo(40, 57, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k440)), true},
        {"sRGB", transcode(photo(90, 70, Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444)), true},
        {"grey", transcode(photo(33, 17, Jp2FixtureColour::Grey, Jp2FixtureChroma::k444)), true},
        {"one pixel", transcode(photo(1, 1, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k444)), true},
        {"pixel buffer 4:2:0", baseline420, true},
        {"pixel buffer RGB", baseline444, true},
        {"pixel buffer 4:4:4 planes", JPEGFixtureCreate(33, 17, kPixelFormatYCbCr444Planar), true},
        {"libjpeg's own baseline", JPEGFixtureCreateCoded(64, 48, JPEGFixtureCoding::Baseline), true},
        {"other component ids", otherComponentIds, true},
        {"progressive", JPEGFixtureCreateCoded(64, 48, JPEGFixtureCoding::Progressive), false},
        {"restart markers", JPEGFixtureCreateCoded(64, 48, JPEGFixtureCoding::BaselineWithRestarts), false},
        {"restart interval without markers",
            Spliced(baseline420, baseline420.indexOf(QByteArray("\xFF\xDA", 2)),
                QByteArray("\xFF\xDD\x00\x04\x00\x01", 6)),
            false},
        {"optimised Huffman tables", JPEGFixtureCreateCoded(64, 48, JPEGFixtureCoding::BaselineOptimized), false},
        {"arithmetic", JPEGFixtureCreateCoded(16, 16, JPEGFixtureCoding::Arithmetic), false},
        {"extra COM", Spliced(baseline420, AfterJFIF(baseline420), QByteArray("\xFF\xFE\x00\x05old", 7)), false},
        {"extra APP1",
            Spliced(baseline444, AfterJFIF(baseline444), QByteArray("\xFF\xE1\x00\x0A", 4) + kExifIdentifier + "MM"),
            false},
        {"extra APP13 before the frame",
            Spliced(baseline420, baseline420.indexOf(QByteArray("\xFF\xC0", 2)),
                QByteArray("\xFF\xED\x00\x04", 4) + "8B"),
            false},
        {"JFIF thumbnail size", thumbnail, false},
        {"JFIF version 2", version2, false},
        {"16-bit table", WithSegment(baseline444, kJPEGMarkerDQT, QByteArray(1, '\x10') + QByteArray(128, '\x01')),
            false},
        {"claiming a larger frame", JPEGFixtureWithFrameSize(baseline420, 16384, 16385), false},
        {"cut before its end", baseline420.left(baseline420.size() - 1), false},
        {"bytes after the end", baseline420 + "after the end", false},
        {"no JPEG", "Neither a JPEG nor anything else", false},
        {"no bytes", QByteArray(), false},
    };
    const QByteArray comment = "comment";
    const QByteArray exif = "MM\0*" + Payload(500, 1);
    const QByteArray irb = "8BIM" + Payload(300, 2);
    const QByteArray xmp = "<x:xmpmeta/>";
    const QByteArray icc = Payload(70000, 4);
    // Each item's longest payload, and one byte more (the profile then takes two segments).
    const QByteArray large = Payload(65534, 5);
    // In the order of Metadata's parameters, so the IRB limit of 65519 stands before the XMP limit
    // of 65504.
    const QByteArray atLimit[] = {large.left(65533), large.left(65527), large.left(65519), large.left(65504),
        large.left(65519)};
    const QByteArray pastLimit[] = {large, large.left(65528), large.left(65520), large.left(65505), large.left(65520)};
    JPEGMetadata profileOverSize = Metadata(comment, {}, {}, {}, icc);
    // Claims 256 segments' worth over an array of 70000 bytes; this works only because such a
    // profile is refused before it is read.
    profileOverSize.iccLength = 255 * 65519 + 1;
    const struct {
        const char* name;
        JPEGMetadata metadata;
    } sets[] = {
        {"none", Metadata({}, {}, {}, {}, {})},
        {"every item", Metadata(comment, exif, irb, xmp, icc)},
        {"every item at its limit", Metadata(atLimit[0], atLimit[1], atLimit[2], atLimit[3], atLimit[4])},
        {"every item one byte past it", Metadata(pastLimit[0], pastLimit[1], pastLimit[2], pastLimit[3], pastLimit[4])},
        {"over-size comment among the others", Metadata(large, exif, irb, xmp, icc)},
        {"profile past 255 segments", profileOverSize},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        ASSERT_TRUE(!input.bytes.isEmpty() || !input.own);
        // Checked in both directions, since the byte comparison below cannot tell a splice from a
        // needless fall back to the copy.
        EXPECT_EQ(JPEGSpliceOffsetOfOwnEncoding(input.bytes.constData(), size_t(input.bytes.size())) != 0, input.own);
        for (const auto& set : sets) {
            SCOPED_TRACE(set.name);
            const JPEGFixtureOutput own = RewrapOwnEncoding(input.bytes, set.metadata);
            const JPEGFixtureOutput copied = Rewrap(input.bytes, set.metadata);
            // The two runs are compared with each other and not with success, so inputs that the
            // copy refuses must be refused alike, with the same log.
            EXPECT_EQ(own.result, copied.result);
            EXPECT_EQ(own.outCleared, copied.outCleared);
            EXPECT_EQ(own.log, copied.log);
            EXPECT_EQ(own.bytes.size(), copied.bytes.size());
            EXPECT_TRUE(own.bytes == copied.bytes);
        }
    }
}

// The C-shaped re-wrap clears stale out-arguments when it fails and hands over a block when it
// succeeds.
TEST(JPEGMetadata, CShapedFormClearsItsOutArgumentsOnFailure)
{
    const QByteArray jpeg = JPEGFixtureCreate(16, 16);
    const QByteArray notJPEG = "no JPEG";
    // All pointers null and all lengths 0, so no item is present.
    const JPEGMetadata none{};
    for (const QByteArray& input : {jpeg, notJPEG}) {
        const bool fails = input == notJPEG;
        // The separate pointer and length arguments select the other overload of
        // JPEGDataCreateWithMetadata.
        const JPEGFixtureOutput output = JPEGFixtureRunCShaped([&](void** out, size_t* length) {
            return JPEGDataCreateWithMetadata(input.constData(), size_t(input.size()), &none, out, length);
        });
        EXPECT_EQ(output.result, fails ? 1 : 0);
        EXPECT_EQ(output.outCleared, fails);
        EXPECT_EQ(output.bytes.isEmpty(), fails);
    }
}

// Re-wraps on several threads at once, spliced and copied, give the bytes of one alone.
TEST(JPEGMetadata, RewrapsOnSeveralThreadsAtOnceAsAlone)
{
    const QByteArray inputs[] = {JPEGFixtureCreate(203, 101, kPixelFormatYCbCr420Planar),
        JPEGFixtureCreate(90, 70, kPixelFormatGray8), JPEGFixtureCreateCoded(64, 48, JPEGFixtureCoding::Progressive)};
    const QByteArray comment = "comment";
    const QByteArray icc = Payload(70000, 6);
    // One struct is shared by all the threads, which only read it and the arrays behind it.
    const JPEGMetadata metadata = Metadata(comment, {}, {}, {}, icc);
    std::vector<QByteArray> expected;
    for (const QByteArray& input : inputs) {
        // The reference comes from the coefficient copy, while the threads call the splicing form.
        // The 4:2:0 input is spliced there and the progressive one falls back, so both paths run
        // side by side.
        expected.push_back(Rewrap(input, metadata).bytes);
        // An empty reference would match the empty result of a failed call; with this check, a
        // failure on a thread counts as a mismatch even though its result code is not looked at.
        ASSERT_FALSE(expected.back().isEmpty());
    }
    EXPECT_EQ(JPEGFixtureMismatchesOnThreads(
                  6, 5, expected,
                  [&](size_t item) {
        MallocBuffer out;
        JPEGDataCreateWithMetadataOfOwnEncoding(inputs[item].constData(), size_t(inputs[item].size()), &metadata, &out);
        // Copied out before the buffer is destroyed at the end of the lambda.
        return QByteArray(reinterpret_cast<const char*>(out.bytes()), qsizetype(out.length));
                  }),
        0u);
}

} // namespace
