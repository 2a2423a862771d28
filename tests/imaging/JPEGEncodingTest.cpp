/*
 * Builds small patterned pixel buffers and JPEG 2000 files, runs them through the JPEG encoder and
 * transcoder, and judges the result by reading the JPEG back. Encode and Transcode wrap the calls
 * and return result code, bytes and log together. The bytes then go to a segment reader, a
 * coefficient reader or a decoder, and the decoded samples are compared with the pattern computed
 * again from plane and position, so no reference files are needed. Further tests make allocations
 * fail, pass unusable input, and run transcodes on several threads, where the OpenJPEG thread
 * count is shared state that must be put back.
 */
#include "JPEGEncoding.h"

#include "JPEGFixture.h"
#include "Jp2Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// At quality 95 the pattern comes back within a few levels; a plane, row or column fed from the
// wrong place, or left out, differs by far more somewhere in the image.
constexpr int kTolerance = 12;

// The subsampling has no default because packed and planar buffers treat it differently and a test
// has to choose. Quality defaults to 95, the level kTolerance is meant for, so a test that lowers
// it should not compare samples against that tolerance.
JPEGFixtureOutput Encode(_PixelBuffer* buffer, JPEGSubsampling subsampling, int quality = 95, bool progressive = false)
{
    return JPEGFixtureRun([&](MallocBuffer* out) {
        return JPEGDataCreateFromPixelBuffer(buffer, subsampling, quality, progressive, JDCT_ISLOW, out);
    });
}

// Looks through the whole list rather than at a fixed position, so it can also prove that a marker
// is absent, which is how the frame types are told apart.
bool HasSegment(const std::vector<JPEGFixtureSegment>& segments, int marker)
{
    return std::any_of(segments.begin(), segments.end(), [marker](const auto& s) { return s.marker == marker; });
}

// The largest difference between a decoded component and the pattern it was made from.
int PlaneError(const JPEGFixtureComponent& component, int plane)
{
    // The loops follow the component's own size, not the image's, so a sub-sampled plane is
    // compared at its coded resolution. A plane with no rows or columns gives 0, a perfect score,
    // which is why callers have to check the plane's dimensions separately.
    int worst = 0;
    for (size_t y = 0; y < component.height; ++y) {
        for (size_t x = 0; x < component.width; ++x) {
            worst = std::max(worst, std::abs(int(component.at(x, y)) - int(JPEGFixtureSample(plane, x, y))));
        }
    }
    return worst;
}

int PixelError(const JPEGFixtureImage& image)
{
    // Compares interleaved output, where channel c of a pixel is held against pattern plane c.
    int worst = 0;
    const auto components = size_t(image.outputComponents);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            for (size_t c = 0; c < components; ++c) {
                // Rows follow each other without padding. In an image 53 wide with 3 components,
                // channel 1 of the pixel at x = 2, y = 1 is at (1 * 53 + 2) * 3 + 1 = 166.
                const int decoded = image.pixels[(y * image.width + x) * components + c];
                worst = std::max(worst, std::abs(decoded - int(JPEGFixtureSample(int(c), x, y))));
            }
        }
    }
    return worst;
}

// A baseline JFIF file at 72 x 72 dots per inch.
void ExpectBaselineJFIF(const QByteArray& jpeg)
{
    const std::vector<JPEGFixtureSegment> segments = JPEGFixtureReadSegments(jpeg);
    // Guards the index below. A failed ASSERT leaves this helper but not the test that called it,
    // so the caller carries on with its own checks.
    ASSERT_GE(segments.size(), 2u);
    // Entry 0 is the start-of-image marker, so index 1 demands that the JFIF header comes directly
    // after it, as JFIF requires.
    EXPECT_EQ(segments[1].marker, kJPEGMarkerAPP0);
    // The length of 5 takes in the terminating zero of the literal, which is part of the
    // identifier in the file.
    EXPECT_TRUE(segments[1].data.startsWith(QByteArray("JFIF", 5)));
    EXPECT_TRUE(HasSegment(segments, kJPEGMarkerSOF0));
    // libjpeg switches to SOF1 when a sequential file breaks a baseline limit, for example with a
    // quantiser above 255. The file would still decode, so this has to be checked by marker.
    EXPECT_FALSE(HasSegment(segments, kJPEGMarkerSOF1));
    EXPECT_FALSE(HasSegment(segments, kJPEGMarkerSOF2));
    // The end-of-image marker as the last two bytes shows that the file was finished and that no
    // unused part of the output block was handed over with it.
    EXPECT_TRUE(jpeg.endsWith("\xFF\xD9"));
    const JPEGFixtureImage header = JPEGFixtureDecode(jpeg, JPEGFixtureDecoding::HeaderOnly);
    EXPECT_TRUE(header.sawJFIF);
    // Unit 1 means dots per inch. With unit 0 the two densities would give just the pixel's aspect
    // ratio.
    EXPECT_EQ(header.densityUnit, 1);
    EXPECT_EQ(header.xDensity, 72);
    EXPECT_EQ(header.yDensity, 72);
}

// One encode and what it should produce. The number of factor pairs is also the expected number of
// components.
struct FormatCase {
    const char* name;
    PixelFormat format;
    // For the planar formats this deliberately disagrees with the buffer's own layout, so the
    // expected factors can be met only if the layout decides and the argument is ignored.
    JPEGSubsampling subsampling;
    size_t width;
    // With a vertical luma factor of 2, raw data goes in by groups of 16 luma rows. A height of 75
    // makes five groups, the last starting at row 64 with 11 real rows and 5 beyond the image.
    size_t height;
    J_COLOR_SPACE colorSpace;
    // Horizontal factor first, then vertical, in component order. The luma pair carries the ratio
    // while chroma stays at {1, 1}, so {2, 1} means chroma at half width and full height.
    std::vector<std::pair<int, int>> factors;
};

// Planar heights that are no multiple of 16 make the last raw group reach into the buffer's
// extra rows.
const FormatCase kFormatCases[] = {
    {"grey", kPixelFormatGray8, kJPEGSubsampling444, 37, 29, JCS_GRAYSCALE, {{1, 1}}},
    {"RGB", kPixelFormatRGB8, kJPEGSubsampling444, 301, 203, JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}},
    {"RGBX", kPixelFormatRGBA8, kJPEGSubsampling444, 53, 41, JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}},
    {"planar 4:4:4 over a 4:2:0 argument", kPixelFormatYCbCr444Planar, kJPEGSubsampling420, 100, 75, JCS_YCbCr,
        {{1, 1}, {1, 1}, {1, 1}}},
    {"planar 4:2:2", kPixelFormatYCbCr422Planar, kJPEGSubsampling444, 101, 75, JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}},
    {"planar 4:2:0", kPixelFormatYCbCr420Planar, kJPEGSubsampling444, 100, 75, JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}},
    {"planar 4:2:0, one row", kPixelFormatYCbCr420Planar, kJPEGSubsampling444, 33, 1, JCS_YCbCr,
        {{2, 2}, {1, 1}, {1, 1}}},
    {"planar 4:2:0, 16 rows", kPixelFormatYCbCr420Planar, kJPEGSubsampling444, 40, 16, JCS_YCbCr,
        {{2, 2}, {1, 1}, {1, 1}}},
    {"planar 4:4:0", kPixelFormatYCbCr440Planar, kJPEGSubsampling444, 99, 75, JCS_YCbCr, {{1, 2}, {1, 1}, {1, 1}}},
    {"planar 4:4:0, 33 rows", kPixelFormatYCbCr440Planar, kJPEGSubsampling422, 16, 33, JCS_YCbCr,
        {{1, 2}, {1, 1}, {1, 1}}},
};

TEST(JPEGEncoding, EncodesEachAcceptedFormatAsBaselineWithItsSampling)
{
    for (const FormatCase& test : kFormatCases) {
        SCOPED_TRACE(test.name);
        const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(test.width, test.height, test.format);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), test.subsampling);
        ASSERT_EQ(encoded.result, 0) << encoded.log.constData();
        // A successful encode must be silent too: a warning from the library would show up here
        // even though the result is 0.
        EXPECT_TRUE(encoded.log.isEmpty()) << encoded.log.constData();
        ExpectBaselineJFIF(encoded.bytes);

        const bool planar = PixelFormatIsPlanar(test.format);
        // Planar input is read back raw so that each plane can be compared on its own. Packed
        // input has been converted to YCbCr on the way in, so it has to come back through the
        // reverse conversion before it resembles the pattern.
        const JPEGFixtureImage image = JPEGFixtureDecode(encoded.bytes,
            planar ? JPEGFixtureDecoding::Raw : JPEGFixtureDecoding::Packed);
        ASSERT_TRUE(image.readable);
        EXPECT_EQ(image.width, test.width);
        EXPECT_EQ(image.height, test.height);
        EXPECT_EQ(image.colorSpace, test.colorSpace);
        // Has to stop the test on a mismatch, since the loops below index the components by the
        // expected count.
        ASSERT_EQ(image.components.size(), test.factors.size());
        for (size_t c = 0; c < test.factors.size(); ++c) {
            EXPECT_EQ(image.components[c].horizontalFactor, test.factors[c].first) << "component " << c;
            EXPECT_EQ(image.components[c].verticalFactor, test.factors[c].second) << "component " << c;
        }
        if (planar) {
            // Each plane as coded, before any up-sampling: the raw data went in row for row.
            for (size_t c = 0; c < 3; ++c) {
                // JPEG rounds component sizes up: 101 columns at 4:2:2 leave 51 chroma columns.
                // These two checks also support PlaneError, which would not notice a plane that
                // came back too small.
                EXPECT_EQ(image.components[c].width, JPEGFixturePlaneWidth(test.format, c, test.width));
                EXPECT_EQ(image.components[c].height, JPEGFixturePlaneHeight(test.format, c, test.height));
                EXPECT_LE(PlaneError(image.components[c], int(c)), kTolerance) << "plane " << c;
            }
        } else {
            // RGBX comes back with 3 components, not 4, so the fourth byte has no counterpart in
            // the comparison.
            EXPECT_EQ(image.outputComponents, test.format == kPixelFormatGray8 ? 1 : 3);
            EXPECT_LE(PixelError(image), kTolerance);
        }
    }
}

// The counterpart to the planar cases above: packed pixels have no sampling of their own, so the
// argument decides.
TEST(JPEGEncoding, PackedFormatsTakeTheRequestedSubsampling)
{
    struct Case {
        JPEGSubsampling subsampling;
        int horizontal;
        int vertical;
    };
    const Case cases[] = {
        {kJPEGSubsampling444, 1, 1},
        {kJPEGSubsampling440, 1, 2},
        {kJPEGSubsampling422, 2, 1},
        {kJPEGSubsampling420, 2, 2},
        {kJPEGSubsampling411, 4, 1},
        {kJPEGSubsampling410, 4, 2},
    };
    // Neither side ends on a block group boundary for any of the cases. At 4:1:0 a group covers 32
    // x 16 pixels, so 70 x 45 leaves 6 columns and 13 rows in the last groups.
    const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(70, 45, kPixelFormatRGB8);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.subsampling);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), test.subsampling);
        ASSERT_EQ(encoded.result, 0) << encoded.log.constData();
        ExpectBaselineJFIF(encoded.bytes);
        // The sampling factors are in the frame header, so no pixels need decoding. Samples are
        // not compared here, as averaged chroma would not return the full-resolution pattern.
        const JPEGFixtureImage image = JPEGFixtureDecode(encoded.bytes, JPEGFixtureDecoding::HeaderOnly);
        ASSERT_EQ(image.components.size(), 3u);
        EXPECT_EQ(image.components[0].horizontalFactor, test.horizontal);
        EXPECT_EQ(image.components[0].verticalFactor, test.vertical);
        for (size_t c = 1; c < 3; ++c) {
            EXPECT_EQ(image.components[c].horizontalFactor, 1);
            EXPECT_EQ(image.components[c].verticalFactor, 1);
        }
    }
}

// The fourth byte of RGBX pixels is not part of the image.
TEST(JPEGEncoding, IgnoresTheFourthByteOfRGBXPixels)
{
    const PixelBufferPointer opaque = JPEGFixturePixelBufferCreate(45, 31, kPixelFormatRGBA8, 255);
    const PixelBufferPointer clear = JPEGFixturePixelBufferCreate(45, 31, kPixelFormatRGBA8, 0);
    const JPEGFixtureOutput first = Encode(opaque.get(), kJPEGSubsampling444);
    const JPEGFixtureOutput second = Encode(clear.get(), kJPEGSubsampling444);
    // Both results have to be checked before the bytes: two failed encodes would both be empty and
    // compare equal.
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    // Equality of the whole files is stricter than a tolerance on samples, as even a one-level
    // influence of the fourth byte could hide below kTolerance.
    EXPECT_EQ(first.bytes, second.bytes);
}

// Forced baseline keeps every quantiser within 8 bits even at a low quality.
TEST(JPEGEncoding, QuantisesAtTheGivenQualityWithBaselineTables)
{
    const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(64, 48, kPixelFormatYCbCr420Planar);
    // Quality 3 is where the limit matters. libjpeg scales its tables by 5000 / 3 = 1666 percent,
    // so a base value of 16 becomes 267 and is cut to 255 when baseline is forced. At 95 the scale
    // is 10 percent and at 50 it is 100 percent, where the base values stand unchanged.
    for (const int quality : {95, 50, 3}) {
        SCOPED_TRACE(quality);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), kJPEGSubsampling444, quality);
        ASSERT_EQ(encoded.result, 0);
        ExpectBaselineJFIF(encoded.bytes);
        const JPEGFixtureCoefficients read = JPEGFixtureReadCoefficients(encoded.bytes);
        ASSERT_GE(read.quantisation.size(), size_t{DCTSIZE2});
        // The tables lie one after another, 64 values each, with luminance first.
        const std::vector<uint16_t> luma(read.quantisation.begin(), read.quantisation.begin() + DCTSIZE2);
        EXPECT_EQ(luma, JPEGFixtureLuminanceTable(quality));
        // Runs over the whole list, so the chrominance values, which the comparison above leaves
        // out, are held to the 8-bit limit as well.
        EXPECT_LE(*std::max_element(read.quantisation.begin(), read.quantisation.end()), 255);
    }
}

TEST(JPEGEncoding, WritesAProgressiveFileOnRequest)
{
    // One packed and one planar format, because the two reach the library by different routes, as
    // rows and as raw planes.
    for (const PixelFormat format : {kPixelFormatRGB8, kPixelFormatYCbCr420Planar}) {
        SCOPED_TRACE(format);
        const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(90, 70, format);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), kJPEGSubsampling444, 95, true);
        ASSERT_EQ(encoded.result, 0) << encoded.log.constData();
        const std::vector<JPEGFixtureSegment> segments = JPEGFixtureReadSegments(encoded.bytes);
        // ExpectBaselineJFIF cannot be used here because it demands SOF0, so the markers and the
        // density are checked directly.
        EXPECT_TRUE(HasSegment(segments, kJPEGMarkerSOF2));
        EXPECT_FALSE(HasSegment(segments, kJPEGMarkerSOF0));
        const JPEGFixtureImage image = JPEGFixtureDecode(encoded.bytes, JPEGFixtureDecoding::Raw);
        ASSERT_TRUE(image.readable);
        EXPECT_TRUE(image.progressive);
        EXPECT_EQ(image.densityUnit, 1);
        EXPECT_EQ(image.xDensity, 72);
        // Raw decoding returns YCbCr. For RGB input, component 0 is therefore a luma mix of three
        // pattern planes and matches none of them, while the planar buffer's luma went in
        // unchanged.
        if (format != kPixelFormatRGB8) {
            EXPECT_LE(PlaneError(image.components[0], 0), kTolerance);
        }
    }
}

TEST(JPEGEncoding, RefusesPixelFormatsItDoesNotTake)
{
    for (const PixelFormat format : {kPixelFormatRGB16, kPixelFormatRGBA16, kPixelFormatRGB32, kPixelFormatRGBA32,
             kPixelFormatRGB32Alt, kPixelFormatRGBA32Alt, kPixelFormatRGB64, kPixelFormatRGBA64}) {
        SCOPED_TRACE(format);
        const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(8, 8, format);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), kJPEGSubsampling444);
        EXPECT_EQ(encoded.result, 1);
        EXPECT_TRUE(encoded.outCleared);
        // Compared whole, so the refusal must be the one line in the log. It lacks the "libjpeg
        // error" prefix the library's failures carry: the encoder turns the format down itself.
        EXPECT_EQ(encoded.log, "[ERROR] Unsupported pixel format\n");
    }
}

// Failures the library reports once the output buffer exists: it is freed, nothing handed back.
TEST(JPEGEncoding, FailsWithTheLibrarysErrorAndNoOutput)
{
    // The message is a fragment to be found in the log line, which leaves the error number in
    // front of it open.
    struct Case {
        const char* name;
        PixelFormat format;
        size_t width;
        size_t height;
        JPEGSubsampling subsampling;
        const char* message;
    };
    // The sampling values lie on both sides of the valid ones, and grey is refused for a bad value
    // too, although it has no chroma to sub-sample. The empty planar image is 16 x 0, so one zero
    // side is enough. 65501 is one more than the largest width libjpeg accepts.
    const Case cases[] = {
        {"no sub-sampling value", kPixelFormatRGB8, 16, 16, JPEGSubsampling(0), "Bogus sampling factors"},
        {"a value past the table", kPixelFormatRGB8, 16, 16, JPEGSubsampling(7), "Bogus sampling factors"},
        {"grey with a value past the table", kPixelFormatGray8, 16, 16, JPEGSubsampling(100), "Bogus sampling factors"},
        {"an empty image", kPixelFormatRGB8, 0, 0, kJPEGSubsampling444, "Empty JPEG image"},
        {"an empty planar image", kPixelFormatYCbCr420Planar, 16, 0, kJPEGSubsampling444, "Empty JPEG image"},
        {"a width the library cannot take", kPixelFormatGray8, 65501, 1, kJPEGSubsampling444,
            "Maximum supported image dimension is 65500 pixels"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(test.width, test.height, test.format);
        const JPEGFixtureOutput encoded = Encode(buffer.get(), test.subsampling);
        EXPECT_EQ(encoded.result, 1);
        EXPECT_TRUE(encoded.outCleared);
        EXPECT_TRUE(encoded.log.startsWith("[ERROR] libjpeg error (")) << encoded.log.constData();
        EXPECT_TRUE(encoded.log.contains(test.message)) << encoded.log.constData();
        // One line break means that the failure was logged once, not again by each layer it passed
        // through.
        EXPECT_EQ(encoded.log.count('\n'), 1) << encoded.log.constData();
    }
}

// The output grows past its first block several times for these images. Whichever allocation
// fails, the library's error comes back as a failure and the block held at that moment is freed
// once (the sanitizer build sees a double free or a leak).
TEST(JPEGEncoding, FreesTheLiveOutputWhenItCannotGrow)
{
    struct Case {
        const char* name;
        PixelFormat format;
        bool progressive;
    };
    const Case cases[] = {
        {"rows", kPixelFormatRGB8, false},
        {"raw planes", kPixelFormatYCbCr420Planar, false},
        {"progressive", kPixelFormatRGB8, true},
    };
    for (const Case& test : cases) {
        // Made before either allocation counter exists, so the buffer's own memory cannot shift
        // the numbering of the failures.
        const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(480, 360, test.format);
        // A trial run with a limit far above the expected number of calls measures how often the
        // output allocates. The first call creates the block and is no growth, hence the minus
        // one. The lambda also ends the counter's lifetime before the loop sets up its own. Inside
        // it EXPECT is needed, as ASSERT cannot be used in a function that returns a value.
        const int growths = [&] {
            const JPEGFixtureFailingAllocation counting(1000);
            EXPECT_EQ(Encode(buffer.get(), kJPEGSubsampling444, 95, test.progressive).result, 0);
            return counting.calls() - 1;
        }();
        // With fewer than two growths the loop would not reach a failure after the block had
        // already been replaced once, the case in which a stale pointer would be freed.
        ASSERT_GE(growths, 2) << test.name;
        // Numbers count from 1. If the trial made 4 calls, growths is 3 and the loop fails calls 1
        // to 4: the first block, then each growth in turn.
        for (int failing = 1; failing <= growths + 1; ++failing) {
            SCOPED_TRACE(std::string(test.name) + ", allocation " + std::to_string(failing));
            const JPEGFixtureFailingAllocation failure(failing);
            const JPEGFixtureOutput encoded = Encode(buffer.get(), kJPEGSubsampling444, 95, test.progressive);
            // The count stops at the failing call, which proves both that the failure was reached
            // and that nothing was allocated through this route afterwards.
            EXPECT_EQ(failure.calls(), failing);
            EXPECT_EQ(encoded.result, 1);
            EXPECT_TRUE(encoded.outCleared);
            EXPECT_TRUE(encoded.log.startsWith("[ERROR] libjpeg error (")) << encoded.log.constData();
            EXPECT_TRUE(encoded.log.contains("Insufficient memory")) << encoded.log.constData();
            EXPECT_EQ(encoded.log.count('\n'), 1) << encoded.log.constData();
        }
    }
}

// Takes no quality or sampling, because the transcoder derives the sampling from the photo and
// sets the quality itself. The tests can therefore only observe those choices in the output.
JPEGFixtureOutput Transcode(const QByteArray& jp2)
{
    return JPEGFixtureRun(
        [&](MallocBuffer* out) { return JPEGDataCreateFromJPEG2000Data(jp2.constData(), size_t(jp2.size()), out); });
}

// An sYCC photo keeps its planes and their sub-sampling; every other photo goes through RGB
// (or grey) without sub-sampling.
TEST(JPEGEncoding, TranscodesJPEG2000Photos)
{
    struct Case {
        const char* name;
        Jp2FixtureColour colour;
        Jp2FixtureChroma chroma;
        std::vector<std::pair<int, int>> factors;
    };
    const Case cases[] = {
        {"sRGB", Jp2FixtureColour::sRGB, Jp2FixtureChroma::k444, {{1, 1}, {1, 1}, {1, 1}}},
        {"grey", Jp2FixtureColour::Grey, Jp2FixtureChroma::k444, {{1, 1}}},
        {"sYCC 4:4:4", Jp2FixtureColour::sYCC, Jp2FixtureChroma::k444, {{1, 1}, {1, 1}, {1, 1}}},
        {"sYCC 4:2:2", Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422, {{2, 1}, {1, 1}, {1, 1}}},
        {"sYCC 4:2:0", Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420, {{2, 2}, {1, 1}, {1, 1}}},
        {"sYCC 4:4:0", Jp2FixtureColour::sYCC, Jp2FixtureChroma::k440, {{1, 2}, {1, 1}, {1, 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Jp2FixtureSpec spec;
        // Both sides are odd so that halved chroma has to round up: at 4:2:0, a 99 x 75 photo
        // gives JPEG chroma planes of 50 x 38.
        spec.width = 99;
        spec.height = 75;
        spec.colour = test.colour;
        spec.chroma = test.chroma;
        const JPEGFixtureOutput transcoded = Transcode(Jp2FixtureCreateData(spec));
        ASSERT_EQ(transcoded.result, 0) << transcoded.log.constData();
        ExpectBaselineJFIF(transcoded.bytes);
        const std::vector<uint16_t> tables = JPEGFixtureReadCoefficients(transcoded.bytes).quantisation;
        ASSERT_GE(tables.size(), size_t{DCTSIZE2});
        // Nothing passed to the transcoder mentions 95, so this comparison pins the quality it
        // uses.
        EXPECT_EQ(std::vector<uint16_t>(tables.begin(), tables.begin() + DCTSIZE2), JPEGFixtureLuminanceTable(95));

        // Only the sYCC photos keep their planes and can be compared raw. The others are decoded
        // to RGB or grey, the form their source components have.
        const bool planar = test.colour == Jp2FixtureColour::sYCC;
        const JPEGFixtureImage image = JPEGFixtureDecode(transcoded.bytes,
            planar ? JPEGFixtureDecoding::Raw : JPEGFixtureDecoding::Packed);
        ASSERT_TRUE(image.readable);
        EXPECT_EQ(image.width, spec.width);
        EXPECT_EQ(image.height, spec.height);
        ASSERT_EQ(image.components.size(), test.factors.size());
        const std::vector<Jp2FixtureComponent> source = Jp2FixtureComponents(spec);
        // The fixture's pattern carries fine texture, which quantisation softens here and there:
        // the samples must match on average, and none may be far off.
        double total = 0;
        size_t samples = 0;
        int worst = 0;
        for (size_t c = 0; c < test.factors.size(); ++c) {
            EXPECT_EQ(image.components[c].horizontalFactor, test.factors[c].first) << "component " << c;
            EXPECT_EQ(image.components[c].verticalFactor, test.factors[c].second) << "component " << c;
            const Jp2FixtureComponent& original = source[c];
            // Runs over the source component's size, which for sub-sampled chroma is smaller than
            // the image. The packed branch can use the image width for every component because
            // those photos have no sub-sampling.
            for (uint32_t y = 0; y < original.height; ++y) {
                for (uint32_t x = 0; x < original.width; ++x) {
                    const int decoded = planar ? image.components[c].at(x, y)
                                               : image.pixels[(size_t(y) * image.width + x) * test.factors.size() + c];
                    worst = std::max(worst, std::abs(decoded - original.at(x, y)));
                    total += std::abs(decoded - original.at(x, y));
                    ++samples;
                }
            }
        }
        // The average is pooled over all components. At 4:2:0 luma gives 7425 samples and the
        // chroma planes 1900 each, so luma weighs most, and the limit on the worst sample is what
        // catches a small damaged area in chroma.
        EXPECT_LE(total / double(samples), 4.0);
        EXPECT_LE(worst, 2 * kTolerance);
    }
}

TEST(JPEGEncoding, TranscodingFreesTheLiveOutputWhenItCannotGrow)
{
    Jp2FixtureSpec spec;
    spec.width = 160;
    spec.height = 120;
    const QByteArray jp2 = Jp2FixtureCreateData(spec);
    // Created after the JPEG 2000 data, so that the transcode alone runs under it. Failing the
    // third call lets the first block and one growth succeed, so a block that has already been
    // replaced once is live at the failure.
    const JPEGFixtureFailingAllocation failure(3);
    const JPEGFixtureOutput transcoded = Transcode(jp2);
    // Also guards the test itself: if the output became small enough to need fewer than three
    // allocations, nothing would fail and this would show it.
    EXPECT_EQ(failure.calls(), 3);
    EXPECT_EQ(transcoded.result, 1);
    EXPECT_TRUE(transcoded.outCleared);
    EXPECT_TRUE(transcoded.log.contains("Insufficient memory")) << transcoded.log.constData();
}

TEST(JPEGEncoding, FailsForDataWithoutJPEG2000Boxes)
{
    const JPEGFixtureOutput transcoded = Transcode("Not a JPEG 2000 file");
    EXPECT_EQ(transcoded.result, 1);
    EXPECT_TRUE(transcoded.outCleared);
    // Searched for, not compared whole, so other lines in the log do not matter here.
    EXPECT_TRUE(transcoded.log.contains("[ERROR] Supplied JPEG 2000 data does not appear to contain any boxes"))
        << transcoded.log.constData();
}

// The C-shaped forms clear stale out-arguments when they fail and hand over a block when they
// succeed.
TEST(JPEGEncoding, CShapedFormsClearTheirOutArgumentsOnFailure)
{
    // The lambdas below capture these buffers and the data by reference, so they must be declared
    // first and outlive the cases.
    const PixelBufferPointer rgb = JPEGFixturePixelBufferCreate(16, 16, kPixelFormatRGB8);
    const PixelBufferPointer wide = JPEGFixturePixelBufferCreate(16, 16, kPixelFormatRGB16);
    const QByteArray notJP2 = "no JPEG 2000";
    struct Case {
        const char* name;
        // The form with a separate pointer and length, an overload of the same functions that
        // elsewhere fill a MallocBuffer.
        std::function<int(void**, size_t*)> operation;
        int result;
    };
    const Case cases[] = {
        { "encode",
            [&](void** o, size_t* l) {
                return JPEGDataCreateFromPixelBuffer(rgb.get(), kJPEGSubsampling444, 95, false, JDCT_ISLOW, o, l);
            },
            0 },
        { "encode a format it refuses",
            [&](void** o, size_t* l) {
                return JPEGDataCreateFromPixelBuffer(wide.get(), kJPEGSubsampling444, 95, false, JDCT_ISLOW, o, l);
            },
            1 },
        { "transcode what is no JPEG 2000",
            [&](void** o, size_t* l) {
                return JPEGDataCreateFromJPEG2000Data(notJP2.constData(), size_t(notJP2.size()), o, l);
            },
            1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const JPEGFixtureOutput output = JPEGFixtureRunCShaped(test.operation);
        EXPECT_EQ(output.result, test.result);
        // Both expectations follow from the result: a failure must clear the arguments and leave
        // no bytes, and a success must do neither. The first case keeps the check honest, as a
        // function that cleared everything would pass the other two.
        EXPECT_EQ(output.outCleared, test.result != 0);
        EXPECT_EQ(output.bytes.isEmpty(), test.result != 0);
    }
}

// Transcodes on several threads at once, OpenJPEG's own threads among them, give the bytes of
// one transcode alone.
TEST(JPEGEncoding, TranscodesOnSeveralThreadsAtOnceAsAlone)
{
    // The photos' kind at a test's size.
    Jp2FixtureSpec sycc = Jp2FixtureTwelveMegapixelSpec();
    // Only the size is replaced. The remaining settings of the large photo stay, so the same path
    // is taken at a fraction of the cost.
    sycc.width = 211;
    sycc.height = 97;
    Jp2FixtureSpec rgb;
    rgb.width = 150;
    rgb.height = 120;
    Jp2FixtureSpec grey = rgb;
    grey.colour = Jp2FixtureColour::Grey;
    const QByteArray files[] = {Jp2FixtureCreateData(sycc), Jp2FixtureCreateData(rgb), Jp2FixtureCreateData(grey)};
    std::vector<QByteArray> expected;
    for (const QByteArray& file : files) {
        expected.push_back(Transcode(file).bytes);
        // The threaded operation below ignores result codes and a failed transcode yields empty
        // bytes, so an empty expectation would let failures count as matches.
        ASSERT_FALSE(expected.back().isEmpty());
    }
    // Runs the callers' threads first without extra OpenJPEG threads and then with 3, against the
    // same expected bytes, so the thread count must not influence the output.
    for (const int openJPEGThreads : {0, 3}) {
        SCOPED_TRACE(openJPEGThreads);
        JPEG2000SetThreadCount(openJPEGThreads);
        const size_t mismatches = JPEGFixtureMismatchesOnThreads(6, 4, expected, [&](size_t item) {
            // Each call has its own buffer and only reads the shared files, so the operation adds
            // no shared state of its own to what is being tested.
            MallocBuffer jpeg;
            JPEGDataCreateFromJPEG2000Data(files[item].constData(), size_t(files[item].size()), &jpeg);
            // QByteArray copies the bytes here, which it must, because the buffer goes out of
            // scope on return.
            return QByteArray(reinterpret_cast<const char*>(jpeg.bytes()), qsizetype(jpeg.length));
        });
        // The setting outlives the test, so it is put back before the result is checked, and later
        // tests do not inherit the 3 threads.
        JPEG2000SetThreadCount(0);
        EXPECT_EQ(mismatches, 0u);
    }
}

} // namespace
