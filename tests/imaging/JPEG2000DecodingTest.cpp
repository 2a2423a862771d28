/*
 * Builds small JPEG 2000 files in memory, decodes them, and compares the resulting pixel buffers
 * and log text with what the fixture encoded. Tests describe a file with a spec, encode it,
 * optionally patch or cut its bytes, and pass it through Decode or DecodeCapturingLog to helpers
 * that compare samples plane by plane. Later tests weigh header claims without decoding, change
 * the decoder's limits and thread counts, and decode on several threads at once. Limits and thread
 * counts outlive a single call, so a test that changes them must put them back before the next one
 * runs.
 */
#include "JPEG2000Decoding.h"

#include "ImageLog.h"
#include "JPEG2000Boxes.h"
#include "JPEGFixture.h"
#include "Jp2Fixture.h"
#include "PixelBuffer.h"
#include "TestSupport.h"
#include "YCbCrConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

// The defaults ask for the whole image, upright, at full size, with YCbCr kept, so a test sets
// only the option it studies. A region of zero width and height means no cropping, as the Region
// cases confirm.
struct DecodeOptions {
    JPEG2000FitMode fitMode = kJPEG2000FitModeNone;
    ImageOrientation orientation = kImageOrientationTopLeft;
    unsigned int targetSize = 0;
    bool keepYCbCr = true;
    ImageRect region{0, 0, 0, 0};
};

// The returned pointer owns the buffer and tests false when decoding gave none, which is how the
// failure tests read the result.
PixelBufferPointer Decode(const std::vector<uint8_t>& data, const DecodeOptions& options = {})
{
    return PixelBufferPointer(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(), options.fitMode,
        options.orientation, options.targetSize, options.keepYCbCr, options.region));
}

// Decodes while capturing what the image log writes to standard error.
PixelBufferPointer DecodeCapturingLog(const std::vector<uint8_t>& data, std::string* log,
    const DecodeOptions& options = {})
{
    // Standard error is captured for the whole process and one capture can be open at a time, so
    // this helper must not be used inside another capture or on several threads. The log is
    // replaced, not appended to, which lets loops reuse one string.
    testing::internal::CaptureStderr();
    PixelBufferPointer buffer = Decode(data, options);
    *log = testing::internal::GetCapturedStderr();
    return buffer;
}

// Rows are found through the buffer's own stride, as they may be padded. For packed RGB the
// callers pass planes 0 to 2 with a step of 3, so the base address of plane c has to be the first
// sample of colour c.
uint8_t SampleAt(const _PixelBuffer* buffer, size_t plane, size_t step, size_t x, size_t y)
{
    const auto* base = static_cast<const uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer, plane));
    return base[y * PixelBufferGetBytesPerRowOfPlane(buffer, plane) + x * step];
}

// Where displayed pixel (x, y) of an image stored w × h comes from, by the EXIF orientation rules.
struct Origin {
    uint32_t x;
    uint32_t y;
};
// Takes the stored width and height, also for orientations 5 to 8, where the displayed image is h
// wide and w high. Example: stored 37 x 23 at orientation 6, displayed (0, 0) comes from (0, 22)
// and displayed (22, 0) from (0, 0), a quarter turn clockwise. With x below the displayed width
// and y below the displayed height the subtractions cannot wrap.
Origin StoredPixel(int orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    // Orientation 1 and values outside 1 to 8 map each pixel to itself, which is what the 0 and 9
    // cases of OrientedRGB expect.
    default:
        return {x, y};
    }
}

// Expects plane `plane` (samples `step` bytes apart) to hold the component, turned by orientation
// and offset by (left, top) into the component.
void ExpectPlaneHolds(
    const _PixelBuffer* buffer, size_t plane, size_t step, const Jp2FixtureComponent& component, int orientation,
    uint32_t width, uint32_t height, uint32_t left = 0, uint32_t top = 0,
    const std::function<uint8_t(int32_t)>& to8 = [](int32_t v) { return static_cast<uint8_t>(v); })
{
    // The upper bound matters: orientation 9 is among the tested values and must not swap the
    // sides.
    const bool transposed = orientation >= 5 && orientation <= 8;
    const uint32_t outputWidth = transposed ? height : width;
    const uint32_t outputHeight = transposed ? width : height;
    // Both loops stop after five mismatches, so a wholly wrong plane gives a few readable failures
    // and not one for each sample.
    int mismatches = 0;
    for (uint32_t y = 0; y < outputHeight && mismatches < 5; ++y) {
        for (uint32_t x = 0; x < outputWidth && mismatches < 5; ++x) {
            const Origin origin = StoredPixel(orientation, x, y, width, height);
            // The orientation is undone first and the region offset added afterwards, so left and
            // top count in stored, unturned coordinates. The conversion then brings the encoded
            // value, which may be signed or deeper than 8 bits, to the byte expected in the
            // buffer.
            const uint8_t expected = to8(component.at(origin.x + left, origin.y + top));
            const uint8_t actual = SampleAt(buffer, plane, step, x, y);
            if (actual != expected) {
                // The failure is non-fatal, so the scan goes on to show a pattern. The casts to
                // int make the samples print as numbers instead of characters.
                ADD_FAILURE() << "plane " << plane << " at (" << x << ", " << y << "): " << int(actual)
                              << " instead of " << int(expected);
                ++mismatches;
            }
        }
    }
}

// Fields not set here keep the fixture's defaults. The exact sample comparisons depend on that
// default encoding being lossless; tests that set bitsPerPixel check sizes, or compare one decode
// with another.
Jp2FixtureSpec Spec(uint32_t width, uint32_t height, Jp2FixtureColour colour,
    Jp2FixtureChroma chroma = Jp2FixtureChroma::k444)
{
    Jp2FixtureSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colour = colour;
    spec.chroma = chroma;
    return spec;
}

class OrientedRGB : public testing::TestWithParam<int> {};

TEST_P(OrientedRGB, DeliversInterleavedSamplesTurnedByTheOrientation)
{
    const int orientation = GetParam();
    // Odd and unequal sides make swapped dimensions, a wrong edge or an off-by-one in the turn
    // show up as mismatches.
    const Jp2FixtureSpec spec = Spec(37, 23, Jp2FixtureColour::sRGB);
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    DecodeOptions options;
    options.orientation = static_cast<ImageOrientation>(orientation);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec), options);
    ASSERT_TRUE(buffer);
    const bool transposed = orientation >= 5 && orientation <= 8;
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatRGB8);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), transposed ? 23u : 37u);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), transposed ? 37u : 23u);
    // Packed RGB rows are expected without padding: 111 bytes for 37 pixels, 69 for 23 after a
    // quarter turn.
    EXPECT_EQ(PixelBufferGetBytesPerRow(buffer.get()), PixelBufferGetWidth(buffer.get()) * 3);
    for (size_t c = 0; c < 3; ++c) {
        ExpectPlaneHolds(buffer.get(), c, 3, components[c], orientation, spec.width, spec.height);
    }
}

// 0 and 9 lie outside the orientations and change nothing.
INSTANTIATE_TEST_SUITE_P(AllOrientations, OrientedRGB, testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));

TEST(JPEG2000Decoding, DeliversGreyAsOneBytePerPixel)
{
    const Jp2FixtureSpec spec = Spec(31, 17, Jp2FixtureColour::Grey);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatGray8);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), 31u);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), 17u);
    // A stride equal to the odd width shows that grey rows are not padded either.
    EXPECT_EQ(PixelBufferGetBytesPerRow(buffer.get()), 31u);
    ExpectPlaneHolds(buffer.get(), 0, 1, Jp2FixtureComponents(spec)[0], 1, spec.width, spec.height);
}

// The format is the one expected in the buffer after the turn, which need not match the chroma
// layout that was encoded.
struct PlanarCase {
    Jp2FixtureChroma chroma;
    int orientation;
    PixelFormat format;
};

class PlanarSYCC : public testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarSYCC, KeepsEachComponentAtItsOwnSizeInItsPlane)
{
    const PlanarCase& test = GetParam();
    const Jp2FixtureSpec spec = Spec(37, 23, Jp2FixtureColour::sYCC, test.chroma);
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    DecodeOptions options;
    options.orientation = static_cast<ImageOrientation>(test.orientation);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec), options);
    ASSERT_TRUE(buffer);
    // A lower bound is enough here because the cases use no orientation above 8.
    const bool transposed = test.orientation >= 5;
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), test.format);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), transposed ? 23u : 37u);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), transposed ? 37u : 23u);
    for (size_t c = 0; c < 3; ++c) {
        // Each component is checked at its own stored size, so chroma is neither enlarged nor cut.
        // For 37 x 23 at 4:2:0 the halves round up, giving chroma planes of 19 x 12.
        ExpectPlaneHolds(buffer.get(), c, 1, components[c], test.orientation, components[c].width,
            components[c].height);
    }
}

// A quarter turn swaps the axes and with them the halved one: 4:2:2 at orientation 6 must come out
// as 4:4:0, and 4:4:0 at orientation 8 as 4:2:2. 4:2:0 is halved both ways and keeps its format,
// as does 4:2:2 at orientation 3, a half turn.
INSTANTIATE_TEST_SUITE_P(ChromaAndOrientation, PlanarSYCC,
    testing::Values(PlanarCase{Jp2FixtureChroma::k444, 1, kPixelFormatYCbCr444Planar},
        PlanarCase{Jp2FixtureChroma::k422, 1, kPixelFormatYCbCr422Planar},
        PlanarCase{Jp2FixtureChroma::k420, 1, kPixelFormatYCbCr420Planar},
        PlanarCase{Jp2FixtureChroma::k440, 1, kPixelFormatYCbCr440Planar},
        PlanarCase{Jp2FixtureChroma::k420, 6, kPixelFormatYCbCr420Planar},
        PlanarCase{Jp2FixtureChroma::k420, 8, kPixelFormatYCbCr420Planar},
        PlanarCase{Jp2FixtureChroma::k422, 6, kPixelFormatYCbCr440Planar},
        PlanarCase{Jp2FixtureChroma::k440, 8, kPixelFormatYCbCr422Planar},
        PlanarCase{Jp2FixtureChroma::k422, 3, kPixelFormatYCbCr422Planar}));

TEST(JPEG2000Decoding, ConvertsSYCCToRGBUnlessAskedToKeepIt)
{
    const std::vector<uint8_t> data = Jp2FixtureCreate(Spec(33, 21, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420));
    PixelBufferPointer planar = Decode(data);
    ASSERT_TRUE(planar);
    DecodeOptions options;
    options.keepYCbCr = false;
    PixelBufferPointer rgb = Decode(data, options);
    ASSERT_TRUE(rgb);
    // The expected pixels come from converting the planar decode of the same file, so this test
    // ties the decoder to that converter's result; it does not check the colour arithmetic itself.
    PixelBufferPointer expected(RGB8PixelBufferCreateFromYCbCrPixelBuffer(planar.get()));
    ASSERT_TRUE(expected);
    EXPECT_EQ(PixelBufferGetPixelFormat(rgb.get()), kPixelFormatRGB8);
    EXPECT_EQ(PixelBufferGetWidth(rgb.get()), 33u);
    EXPECT_EQ(PixelBufferGetHeight(rgb.get()), 21u);
    // Comparing 2,079 bytes in one go relies on both buffers having rows of exactly 99 bytes, as
    // RGB8 buffers have in the other tests.
    EXPECT_EQ(memcmp(PixelBufferGetBaseAddress(rgb.get()), PixelBufferGetBaseAddress(expected.get()), 33 * 3 * 21), 0);
}

TEST(JPEG2000Decoding, KeepYCbCrLeavesOtherImagesPacked)
{
    DecodeOptions options;
    // The option concerns sYCC images only; for an sRGB file it must leave the usual packed
    // format.
    options.keepYCbCr = false;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(Spec(16, 16, Jp2FixtureColour::sRGB)), options);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatRGB8);
}

// Each case carries its own formula from the encoded sample value to the byte expected, since the
// rule depends on both depth and sign.
struct PrecisionCase {
    uint32_t precision;
    bool isSigned;
    std::function<uint8_t(int32_t)> to8;
};

class Precision : public testing::TestWithParam<PrecisionCase> {};

TEST_P(Precision, ReachesEightBitsScaledWithSignedSamplesOffset)
{
    const PrecisionCase& test = GetParam();
    Jp2FixtureSpec spec = Spec(29, 19, Jp2FixtureColour::Grey);
    spec.precision = test.precision;
    spec.isSigned = test.isSigned;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatGray8);
    ExpectPlaneHolds(buffer.get(), 0, 1, Jp2FixtureComponents(spec)[0], 1, spec.width, spec.height, 0, 0, test.to8);
}

// Deeper samples are rounded to nearest and then capped: a 16-bit 65535 gives (65535 + 128) >> 8 =
// 256, held at 255. Signed samples are first moved up by half their range, so a 12-bit 0 becomes
// (2048 + 8) >> 4 = 128 and an 8-bit -128 becomes 0. Shallow samples are shifted and not
// stretched: the top 4-bit value 15 gives 240, and a 1-bit 1 gives 128.
INSTANTIATE_TEST_SUITE_P(PrecisionAndSign, Precision,
    testing::Values(PrecisionCase{16, false, [](int32_t v) { return uint8_t(std::min((v + 128) >> 8, 255)); }},
        PrecisionCase{12, true, [](int32_t v) { return uint8_t(std::min((v + 2048 + 8) >> 4, 255)); }},
        PrecisionCase{8, true, [](int32_t v) { return uint8_t(v + 128); }},
        PrecisionCase{4, false, [](int32_t v) { return uint8_t(v << 4); }},
        PrecisionCase{1, false, [](int32_t v) { return uint8_t(v << 7); }}));

TEST(JPEG2000Decoding, DeliversSixteenBitRGBAsEightBit)
{
    Jp2FixtureSpec spec = Spec(21, 13, Jp2FixtureColour::sRGB);
    spec.precision = 16;
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatRGB8);
    for (size_t c = 0; c < 3; ++c) {
        // The rounding and the cap at 255 are those of the 16-bit grey case, applied here to each
        // channel of a packed pixel.
        ExpectPlaneHolds(buffer.get(), c, 3, components[c], 1, spec.width, spec.height, 0, 0,
            [](int32_t v) { return uint8_t(std::min((v + 128) >> 8, 255)); });
    }
}

// The target bounds the side that the mode names; the expected sizes are those left after whole
// halvings, not the target itself.
struct FitCase {
    JPEG2000FitMode mode;
    unsigned int target;
    uint32_t width;
    uint32_t height;
    size_t expectedWidth;
    size_t expectedHeight;
};

class FitMode : public testing::TestWithParam<FitCase> {};

TEST_P(FitMode, DiscardsWholeResolutionLevels)
{
    const FitCase& test = GetParam();
    DecodeOptions options;
    options.fitMode = test.mode;
    options.targetSize = test.target;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(Spec(test.width, test.height, Jp2FixtureColour::sRGB)),
        options);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), test.expectedWidth);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), test.expectedHeight);
    EXPECT_EQ(PixelBufferGetBytesPerRow(buffer.get()), test.expectedWidth * 3);
}

// The image is halved, rounding up, as long as the side in question stays at or above the target.
// 400 x 300 at 100 goes through 200 x 150 to 100 x 75, while 300 x 200 stops at 150 because 75
// would be too small. For the smaller side, 210 at 50 goes through 105 to 53, since the next step
// gives 27. A side already below the target, mode None, an unknown mode and a target of 0 all
// leave the size alone.
INSTANTIATE_TEST_SUITE_P(Modes, FitMode,
    testing::Values(FitCase{kJPEG2000FitModeLargerSide, 100, 400, 300, 100, 75},
        FitCase{kJPEG2000FitModeLargerSide, 100, 300, 200, 150, 100},
        FitCase{kJPEG2000FitModeSmallerSide, 100, 400, 80, 400, 80},
        FitCase{kJPEG2000FitModeSmallerSideAlt, 50, 400, 210, 100, 53},
        FitCase{kJPEG2000FitModeWidth, 100, 80, 300, 80, 300}, FitCase{kJPEG2000FitModeWidth, 100, 250, 90, 125, 45},
        FitCase{kJPEG2000FitModeHeight, 100, 200, 450, 50, 113}, FitCase{kJPEG2000FitModeNone, 10, 200, 100, 200, 100},
        FitCase{static_cast<JPEG2000FitMode>(6), 10, 200, 100, 200, 100},
        FitCase{kJPEG2000FitModeLargerSide, 0, 200, 100, 200, 100}));

// Two levels are dropped: 203 x 101 becomes 102 x 51 and then 51 x 26, and a third would bring the
// larger side to 26, below 50. The format must stay 4:2:0, so chroma has to shrink by the same
// levels as luma.
TEST(JPEG2000Decoding, ReducesSubsampledChromaWithTheLuma)
{
    DecodeOptions options;
    options.fitMode = kJPEG2000FitModeLargerSide;
    options.targetSize = 50;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(Spec(203, 101, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420)),
        options);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatYCbCr420Planar);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), 51u);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), 26u);
}

// Bringing 256 down to 16 takes four halvings, but two resolutions allow only one. The decoder is
// expected to fail with an error here rather than deliver a larger picture.
TEST(JPEG2000Decoding, ReductionBeyondTheCodedLevelsFails)
{
    Jp2FixtureSpec spec = Spec(256, 256, Jp2FixtureColour::sRGB);
    spec.resolutions = 2;
    DecodeOptions options;
    options.fitMode = kJPEG2000FitModeLargerSide;
    options.targetSize = 16;
    std::string log;
    EXPECT_FALSE(DecodeCapturingLog(Jp2FixtureCreate(spec), &log, options));
    EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
}

// The region is what the caller asks for, in floating point; the other four fields give the
// whole-pixel part of the image that must come back.
struct RegionCase {
    ImageRect region;
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
};

class Region : public testing::TestWithParam<RegionCase> {};

TEST_P(Region, DecodesTheIntersectionWithTheImage)
{
    const RegionCase& test = GetParam();
    const Jp2FixtureSpec spec = Spec(64, 48, Jp2FixtureColour::sRGB);
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    DecodeOptions options;
    options.region = test.region;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec), options);
    ASSERT_TRUE(buffer);
    // The size checks are fatal because the comparison below walks the expected width and height;
    // with a smaller buffer it would read beyond the samples.
    ASSERT_EQ(PixelBufferGetWidth(buffer.get()), test.width);
    ASSERT_EQ(PixelBufferGetHeight(buffer.get()), test.height);
    for (size_t c = 0; c < 3; ++c) {
        ExpectPlaneHolds(buffer.get(), c, 3, components[c], 1, test.width, test.height, test.left, test.top);
    }
}

// Fractions are cut off, so 10.9 starts at 10 and a width of 20.9 gives 20. Rectangles are then
// clipped to 64 x 48: one at (50, 40) keeps 14 x 8, and one at (-5, -3) of 15 x 13 keeps the 10 x
// 10 from the corner. A width of 0, or of 0.5 which is cut to 0, counts as no region and delivers
// the whole image.
INSTANTIATE_TEST_SUITE_P(Rectangles, Region,
    testing::Values(RegionCase{{10, 5, 20, 12}, 10, 5, 20, 12}, RegionCase{{10.9f, 5.7f, 20.9f, 12.2f}, 10, 5, 20, 12},
        RegionCase{{50, 40, 100, 100}, 50, 40, 14, 8}, RegionCase{{-5, -3, 15, 13}, 0, 0, 10, 10},
        RegionCase{{10, 10, 0, 50}, 0, 0, 64, 48}, RegionCase{{10, 10, 0.5f, 50}, 0, 0, 64, 48}));

TEST(JPEG2000Decoding, RegionOfSubsampledImageCutsChromaAtHalfTheOffsets)
{
    const Jp2FixtureSpec spec = Spec(64, 48, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420);
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    DecodeOptions options;
    // Even offsets put the corner on a chroma sample, so luma (8, 6) of 16 x 12 corresponds
    // exactly to chroma (4, 3) of 8 x 6.
    options.region = {8, 6, 16, 12};
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec), options);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatYCbCr420Planar);
    ASSERT_EQ(PixelBufferGetWidth(buffer.get()), 16u);
    ASSERT_EQ(PixelBufferGetHeight(buffer.get()), 12u);
    ExpectPlaneHolds(buffer.get(), 0, 1, components[0], 1, 16, 12, 8, 6);
    ExpectPlaneHolds(buffer.get(), 1, 1, components[1], 1, 8, 6, 4, 3);
    ExpectPlaneHolds(buffer.get(), 2, 1, components[2], 1, 8, 6, 4, 3);
}

TEST(JPEG2000Decoding, RegionOutsideTheImageGivesNoBuffer)
{
    DecodeOptions options;
    // Unlike an empty region, which selects the whole image, one that lies wholly beyond 64 x 48
    // is an error. The log is compared in full, so no second line may accompany this one.
    options.region = {100, 100, 10, 10};
    std::string log;
    EXPECT_FALSE(DecodeCapturingLog(Jp2FixtureCreate(Spec(64, 48, Jp2FixtureColour::sRGB)), &log, options));
    EXPECT_EQ(log,
        "[ERROR] Region supplied has no intersection with the first image component to be decompressed, at the "
        "resolution selected\n");
}

TEST(JPEG2000Decoding, FourComponentsDeliverTheFirstThree)
{
    Jp2FixtureSpec spec = Spec(19, 11, Jp2FixtureColour::sRGB);
    // The fourth component is encoded but must not change the output format or the first three
    // channels.
    spec.components = 4;
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatRGB8);
    for (size_t c = 0; c < 3; ++c) {
        ExpectPlaneHolds(buffer.get(), c, 3, components[c], 1, spec.width, spec.height);
    }
}

TEST(JPEG2000Decoding, LossyImageDecodesToItsSize)
{
    Jp2FixtureSpec spec = Spec(160, 120, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420);
    // A limited bit rate changes sample values, so only the format and the dimensions are checked.
    spec.bitsPerPixel = 2;
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatYCbCr420Planar);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), 160u);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), 120u);
}

TEST(JPEG2000Decoding, TiledImageDecodesWhole)
{
    Jp2FixtureSpec spec = Spec(70, 50, Jp2FixtureColour::sRGB);
    // 70 x 50 in tiles of 32 makes 3 x 2 tiles, the last column only 6 wide and the last row 18
    // high, so partial tiles and their seams are compared as well.
    spec.tileSize = 32;
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    PixelBufferPointer buffer = Decode(Jp2FixtureCreate(spec));
    ASSERT_TRUE(buffer);
    for (size_t c = 0; c < 3; ++c) {
        ExpectPlaneHolds(buffer.get(), c, 3, components[c], 1, spec.width, spec.height);
    }
}

// --- Damaged and hostile data: a null result, a logged reason, no crash and no hang.

std::vector<uint8_t> Patched(std::vector<uint8_t> data, size_t offset, std::initializer_list<uint8_t> bytes)
{
    // The length of the data never changes. Bytes that would fall beyond the end are dropped, so a
    // patch near the end may be applied only in part.
    for (uint8_t byte : bytes) {
        if (offset < data.size()) {
            data[offset] = byte;
        }
        ++offset;
    }
    return data;
}

size_t FindText(const std::vector<uint8_t>& data, const char* text)
{
    // Building the string from a range keeps the zero bytes that binary data is full of. The
    // result is the first match, at the first letter of the text, or npos when there is none.
    const std::string haystack(data.begin(), data.end());
    return haystack.find(text);
}

// The SIZ marker segment: FF51, Lsiz(2), Rsiz(2), Xsiz(4), Ysiz(4), XOsiz, YOsiz, XTsiz, YTsiz,
// XTOsiz, YTOsiz (4 each), Csiz(2), then Ssiz, XRsiz, YRsiz per component.
size_t SizOffset(const std::vector<uint8_t>& data)
{
    // The offset is that of the FF byte, and the tests count from it: Xsiz at 6, Ysiz at 10, XTsiz
    // at 22, YTsiz at 26, Csiz at 38. Components follow at 3 bytes each, so Ssiz of components 0,
    // 1 and 2 lies at 40, 43 and 46.
    return Jp2FixtureFindMarker(data, 0x51);
}

std::vector<uint8_t> WithEnumeratedColourSpace(std::vector<uint8_t> data, uint8_t space)
{
    // colr box contents: method, precedence, approximation, then the 32-bit enumerated space.
    const size_t colr = FindText(data, "colr");
    // The match points at the box type, so 4 skips the type and 3 the one-byte fields after it.
    // The position was looked up before the move, after which the data could no longer be
    // searched.
    return Patched(std::move(data), colr + 4 + 3, {0, 0, 0, space});
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The file is built by a function, called only when the test runs.
struct DamageCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* expectedLog; // a fragment of the log, or null for any ERROR line
};

class DamagedData : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedData, GivesNoBufferAndLogsAnError)
{
    const std::vector<uint8_t> data = GetParam().make();
    std::string log;
    PixelBufferPointer buffer = DecodeCapturingLog(data, &log);
    EXPECT_FALSE(buffer);
    // Each case must log at least one error whatever its fragment; searching instead of comparing
    // the whole log leaves room for further lines from OpenJPEG.
    EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
    if (GetParam().expectedLog != nullptr) {
        EXPECT_NE(log.find(GetParam().expectedLog), std::string::npos) << log;
    }
}

// Shared by the cases in which no valid box can be read at the very start of the data.
const char* const kNoBoxes = "[ERROR] Supplied JPEG 2000 data does not appear to contain any boxes\n";

// The intact file that most damage cases start from. Their offsets take for granted that it opens
// with a box header, a 4-byte length and a 4-byte type.
std::vector<uint8_t> RGBFile()
{
    return Jp2FixtureCreate(Spec(64, 48, Jp2FixtureColour::sRGB));
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> data, size_t keep)
{
    // The minimum keeps resize from growing the data with zeros when the requested length exceeds
    // what is there.
    data.resize(std::min(keep, data.size()));
    return data;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedData,
    testing::Values(DamageCase{"Empty", [] { return std::vector<uint8_t>(); }, kNoBoxes},
        DamageCase{"ShorterThanABoxHeader",
            [] {
    // Six bytes, two fewer than the length and type of a box header need, although the length
    // field claims 12.
    return std::vector<uint8_t>{0, 0, 0, 12, 'j', 'P'};
                   },
            kNoBoxes},
        DamageCase{"BareCodestream",
            [] {
    Jp2FixtureSpec spec = Spec(32, 32, Jp2FixtureColour::sRGB);
    // A codestream without the boxes around it may be valid JPEG 2000, yet this decoder accepts
    // only the boxed form.
    spec.codestreamOnly = true;
    return Jp2FixtureCreate(spec);
                   },
            kNoBoxes},
    DamageCase{"FirstBoxLongerThanTheData",
        [] {
    // Overwrites the length of the first box, big-endian, with about 2.1 billion bytes, far more
    // than the file has.
    return Patched(RGBFile(), 0, {0x7F, 0, 0, 0});
               },
        kNoBoxes},
    DamageCase{"FirstBoxShorterThanItsHeader",
        [] {
    // A length of 4 cannot even cover the 8 bytes of the box's own header. The values 0 and 1
    // would not do for this case, as the format gives them special meanings.
    return Patched(RGBFile(), 0, {0, 0, 0, 4});
               },
        kNoBoxes},
    DamageCase{"TextInsteadOfBoxes",
        [] {
    // Read as a box header, four letters x are a length of 0x78787878, some two billion, against
    // 200 bytes present.
    const std::string text(200, 'x');
    return std::vector<uint8_t>(text.begin(), text.end());
               },
        kNoBoxes},
    DamageCase{"NoSignatureBox",
        [] {
    // Only the type is changed and the length stays valid, so the data still looks like boxes and
    // the error must come from a later step. For that reason the case does not expect the no-boxes
    // line.
    return Patched(RGBFile(), 4, {'a', 'b', 'c', 'd'});
               },
        nullptr},
    DamageCase{"EndsInsideTheHeaderBoxes", [] { return Truncated(RGBFile(), 40); }, nullptr},
    DamageCase{"EndsInsideTheMainHeader",
        [] {
    std::vector<uint8_t> data = RGBFile();
    // Keeps the first 20 bytes of the SIZ segment, which ends the data in the middle of YOsiz.
    return Truncated(data, SizOffset(data) + 20);
               },
        nullptr},
    DamageCase{"CodestreamEndsEarly",
        [] {
    std::vector<uint8_t> data = RGBFile();
    // The headers survive and about a third of the file is missing; the expected result is no
    // buffer, not a picture with a blank part.
    return Truncated(data, data.size() * 2 / 3);
               },
        nullptr},
    DamageCase{"CodestreamLacksItsLastBytes",
        [] {
    std::vector<uint8_t> data = RGBFile();
    // Even a loss of three bytes at the very end must count as failure and not as a complete
    // picture.
    return Truncated(data, data.size() - 3);
               },
        nullptr},
    DamageCase{"AbsurdDimensions",
        [] {
    std::vector<uint8_t> data = RGBFile();
    const size_t siz = SizOffset(data);
    // Xsiz, Ysiz of 60000 × 60000, one tile of that size.
    data = Patched(std::move(data), siz + 6, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60});
    // The tile size has to grow with the image size. With the old, smaller tiles the same claim
    // would mean a great many tiles, which is a different case from the single huge one meant
    // here.
    data = Patched(std::move(data), siz + 22, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60});
    // The image header box must agree: height, then width.
    const size_t ihdr = FindText(data, "ihdr");
    return Patched(std::move(data), ihdr + 4, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60});
               },
        "too large"},
    DamageCase{"PrecisionAboveSixteenBits",
        [] {
    std::vector<uint8_t> data = RGBFile();
    return Patched(std::move(data), SizOffset(data) + 40, {19});
               },
        nullptr},
    DamageCase{"TwoComponents",
        [] {
    Jp2FixtureSpec spec = Spec(16, 16, Jp2FixtureColour::Unspecified);
    // Two components fit neither grey nor a three-channel picture, and the log must name that
    // reason.
    spec.components = 2;
    return Jp2FixtureCreate(spec);
               },
        "two components"},
    DamageCase{"SYCCWithOneComponent",
        [] { return WithEnumeratedColourSpace(Jp2FixtureCreate(Spec(16, 16, Jp2FixtureColour::Grey)), 18); }, "sYCC"},
    DamageCase{"SubsampledComponentsWithoutSYCC",
        [] {
    // Relabels a 4:2:0 file as colour space 16, sRGB. Its components then differ in size with no
    // sYCC label to justify it, the reverse of the preceding case, where the label 18 is put on a
    // file with one component.
    return WithEnumeratedColourSpace(Jp2FixtureCreate(Spec(32, 32, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420)),
        16);
               },
        "unequal sizes"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A one-tile file whose image header and frame claim another size: Xsiz, Ysiz and the tile size
// XTsiz, YTsiz in SIZ, then height and width in the image header box.
std::vector<uint8_t> ClaimingSize(std::vector<uint8_t> data, uint32_t width, uint32_t height)
{
    const auto patch = [&data](size_t offset, uint32_t v) {
        // Writes the value big-endian: 16384 is 0x4000 and becomes 0, 0, 0x40, 0. The data is
        // moved into Patched and assigned back, so it is whole again before the next call.
        data = Patched(std::move(data), offset, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    // Patching keeps the length, so this offset stays valid throughout the function.
    const size_t siz = SizOffset(data);
    // Writes the same size for the image at 6 and for the tile at 22, so that the claim remains
    // one tile however large it gets.
    for (const size_t offset : {siz + 6, siz + 22}) {
        patch(offset, width);
        patch(offset + 4, height);
    }
    const size_t ihdr = FindText(data, "ihdr");
    // The image header box stores height before width, the opposite of the order in SIZ. Swapped
    // here, a claim that is not square would contradict the frame and be refused for another
    // reason.
    patch(ihdr + 4, height);
    patch(ihdr + 8, width);
    return data;
}

// The memory OpenJPEG would take counts every component it decodes, 4 bytes a sample, so a header
// that claims far more than the file holds is refused before decoding, with one line.
TEST(JPEG2000Decoding, RefusesHeadersClaimingMoreSamplesThanItDecodes)
{
    struct Case {
        const char* name;
        Jp2FixtureSpec spec;
        uint32_t width;
        uint32_t height;
        const char* line;
    };
    Jp2FixtureSpec photo = Spec(768, 512, Jp2FixtureColour::sRGB);
    photo.bitsPerPixel = 1;
    // With the colour transform all eight components are decoded.
    Jp2FixtureSpec eight = Spec(48, 32, Jp2FixtureColour::sRGB);
    eight.components = 8;
    // At 4 bytes a sample the first claim is 16384 x 16384 x 3 x 4, or 3 GiB. The second is 8192 x
    // 8192 x 8 x 4, or 2 GiB; counting only the three components delivered would put it at 768
    // MiB, so the message has to name all 8.
    const Case cases[] = {
        {"three components of 16384 x 16384", photo, 16384, 16384,
            "[ERROR] JPEG 2000 image of 16384 x 16384 pixels in 3 components is too large to decode\n"},
        {"eight transformed components of 8192 x 8192", eight, 8192, 8192,
            "[ERROR] JPEG 2000 image of 8192 x 8192 pixels in 8 components is too large to decode\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string log;
        EXPECT_FALSE(DecodeCapturingLog(ClaimingSize(Jp2FixtureCreate(test.spec), test.width, test.height), &log));
        // Comparing the whole log shows that the refusal comes alone, without lines from a decode
        // that was attempted all the same.
        EXPECT_EQ(log, test.line);
    }
}

// OpenJPEG builds its structures for every tile, and every component of each, while it reads the
// main header: a 400-byte file claiming 65,025 tiles of 64 components took 4.7 GB before any size
// check. The claims of the SIZ segment are weighed first. In a child, under a memory bound, so that
// a fault that is back fails this test and not the machine.
TEST(JPEG2000Decoding, RefusesTiledHeadersBeforeOpenJPEGReadsThem)
{
    // The first run, in the parent, only starts the child and judges it; the child enters the same
    // test again and skips this block. The name passed on must match this test's suite and name,
    // so a rename has to change both.
    if (!IsTestChild()) {
        const ChildResult child = RunTestInChild(
            QStringLiteral("JPEG2000Decoding.RefusesTiledHeadersBeforeOpenJPEGReadsThem"),
            ChildMemoryBoundEnvironment());
        EXPECT_FALSE(child.crashed);
        // Demands that exactly one test passed. A child that matched no test would also end
        // without a crash, so the absence of a crash alone proves nothing.
        EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
            << child.standardOutput.right(3000).constData() << child.standardError.right(3000).constData();
        return;
    }
    // Has to come before the first decode, so that the bound already holds when a header is read.
    BoundChildMemory();
    struct Case {
        uint32_t size;
        uint32_t tileSize;
        uint16_t components;
        const char* line;
    };
    // 16320 / 64 gives 255 tiles a side, 65,025 in all, which is refused even with one component.
    // Tiles of 1024 need 16 a side, and 256 tiles of 256 components make 65,536 tile components.
    // The last case has a single tile and fails by its area: 65536 x 65536 is 2 to the power 32,
    // one more than 32 bits can hold.
    const Case cases[] = {
        {16320, 64, 64,
            "[ERROR] JPEG 2000 image of 16320 x 16320 pixels in 65025 tiles of 64 components is too large to decode\n"},
        {16320, 64, 1,
            "[ERROR] JPEG 2000 image of 16320 x 16320 pixels in 65025 tiles of 1 components is too large to decode\n"},
        {16320, 1024, 256,
            "[ERROR] JPEG 2000 image of 16320 x 16320 pixels in 256 tiles of 256 components is too large to decode\n"},
        {65536, 65536, 1, "[ERROR] JPEG 2000 image of 65536 x 65536 pixels is too large to decode\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        const std::vector<uint8_t> file = Jp2FixtureCreateHeaders(test.size, test.size, test.tileSize, test.components);
        // Confirms that the file is little more than headers, so the refusal rests on its claims
        // and not on its length.
        EXPECT_LT(file.size(), 1000u);
        // The peak never falls, so memory that was taken and released again during the decode
        // still shows in the difference below, which must stay under 64 MiB.
        const long before = PeakResidentKiB();
        std::string log;
        EXPECT_FALSE(DecodeCapturingLog(file, &log));
        EXPECT_EQ(log, test.line);
        EXPECT_LT(PeakResidentKiB() - before, 64L * 1024);
    }
    // Within the bounds the header is OpenJPEG's to read: this one has tiles but no coded data.
    std::string log;
    // 4096 / 64 gives 64 tiles a side, 4,096 of one component, which the bounds let through. The
    // decode still fails for want of coded data, and the log must not blame the size.
    EXPECT_FALSE(DecodeCapturingLog(Jp2FixtureCreateHeaders(4096, 4096, 64, 1), &log));
    EXPECT_EQ(log.find("too large"), std::string::npos) << log;
}

// OpenJPEG reads every packet that a tile's layers claim, an empty one too, and packet headers may
// visit every code block of each layer: 5,204 bytes claiming 65,535 layers in 128 tiles of 33
// resolutions took 13 s. The coding segments are weighed before decoding, with one line.
TEST(JPEG2000Decoding, RefusesHeadersClaimingMoreLayersThanItDecodesInTime)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* line;
    };
    // A really encoded file, whose layer count is raised afterwards; the other cases are built
    // from headers.
    Jp2FixtureSpec tiled = Spec(512, 256, Jp2FixtureColour::Grey);
    tiled.tileSize = 32;
    tiled.bitsPerPixel = 1;
    // A tile component has at least one packet for each resolution and layer. That makes 128 x 33
    // x 65,535, about 277 million, in the first case, 50 million in the second and 8,192 x 3 x 6 x
    // 256, about 38 million, in the third. The last has only 6 x 64 = 384 packets, but 4096 x 4096
    // in blocks of 4 x 4 is 1,048,576 code blocks, or 67 million visits over 64 layers, so it
    // needs a bound of its own.
    const Case cases[] = {
        {"65,535 layers in 128 tiles of 33 resolutions",
            Jp2FixtureCreateHeaders(
                {.width = 512, .height = 256, .tileSize = 32, .layers = 65535, .levels = 32, .everyTile = true}),
            "[ERROR] JPEG 2000 image of 512 x 256 pixels in 128 tiles of 1 components with 33 resolutions and 65535 "
            "layers is too large to decode\n"},
        {"an encoded file of 128 tiles claiming 65,535 layers",
            Jp2FixtureClaimingLayers(Jp2FixtureCreate(tiled), 65535),
            "[ERROR] JPEG 2000 image of 512 x 256 pixels in 128 tiles of 1 components with 6 resolutions and 65535 "
            "layers is too large to decode\n"},
        {"256 layers in 8,192 tiles of three components",
            Jp2FixtureCreateHeaders(
                {.width = 4096, .height = 2048, .tileSize = 32, .components = 3, .layers = 256, .everyTile = true}),
            "[ERROR] JPEG 2000 image of 4096 x 2048 pixels in 8192 tiles of 3 components with 6 resolutions and 256 "
            "layers is too large to decode\n"},
        {"64 layers of packets visiting a million code blocks of 4 x 4",
            Jp2FixtureCreateHeaders({.width = 4096,
                .height = 4096,
                .tileSize = 4096,
                .layers = 64,
                .codeBlockExponent = 2,
                .everyTile = true,
                .visitingPackets = 384}),
            "[ERROR] JPEG 2000 image of 4096 x 4096 pixels in 1 tiles of 1 components with 6 resolutions and 64 "
            "layers is too large to decode\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // An empty file would be refused too, but for a different reason, so a failed fixture must
        // stop the test here.
        ASSERT_FALSE(test.file.empty());
        // Small files are the point: the cost comes from what they claim, not from the bytes they
        // hold.
        EXPECT_LT(test.file.size(), 200000u);
        std::string log;
        EXPECT_FALSE(DecodeCapturingLog(test.file, &log));
        EXPECT_EQ(log, test.line);
    }
}

// The layer bounds leave alone what cameras and OpenJPEG's encoder write at ordinary settings:
// large photos whole and in many tiles, many layers, small code blocks and precincts.
TEST(JPEG2000Decoding, LayerBoundsPassOrdinaryPhotos)
{
    // Kept for the whole test, both as the bounds to compare with and as the values to restore
    // after each lowering below.
    const JPEG2000Limits limits = JPEG2000GetLimits();
    // Too large to decode here, so weighed only, as the decoder weighs them.
    const Jp2FixtureHeaderSpec headers[] = {
        {.width = 8688, .height = 5792, .tileSize = 8688, .components = 3, .layers = 20},
        {.width = 12000, .height = 8000, .tileSize = 12000, .components = 3, .layers = 300},
        {.width = 12000, .height = 8000, .tileSize = 1024, .components = 3, .layers = 100},
        {.width = 12000, .height = 8000, .tileSize = 128, .components = 3, .layers = 80},
        {.width = 12000, .height = 8000, .tileSize = 2048, .components = 3, .layers = 20, .codeBlockExponent = 5},
        {.width = 12000, .height = 8000, .tileSize = 12000, .components = 3, .layers = 12, .precinctExponent = 7},
        {.width = 16384, .height = 16384, .tileSize = 16384, .components = 1, .layers = 100, .levels = 8},
    };
    for (const Jp2FixtureHeaderSpec& spec : headers) {
        SCOPED_TRACE(testing::Message() << spec.width << " x " << spec.height << " in tiles of " << spec.tileSize
                                        << ", " << spec.layers << " layers");
        const std::vector<uint8_t> file = Jp2FixtureCreateHeaders(spec);
        const std::vector<JP2SizeClaim> sizes = JP2CodestreamSizeClaims(file.data(), file.size());
        // A fixture file has one codestream and so one size claim; the check is fatal because
        // front() on an empty list is undefined.
        ASSERT_EQ(sizes.size(), 1u);
        const std::optional<JP2CodingClaim> claim = JP2CodestreamCodingClaim(file.data(), file.size(), sizes.front());
        ASSERT_TRUE(claim);
        // Shows that the claim was read from this header, so the two comparisons below are not
        // passed by an empty claim.
        EXPECT_EQ(claim->layers, spec.layers);
        // Example: 12000 x 8000 in tiles of 128 makes 94 x 63 = 5,922 tiles. With 3 components, 6
        // resolutions and 80 layers that is about 8.5 million packets, which must still pass. A
        // claim equal to the bound passes too.
        EXPECT_LE(claim->packets, limits.packets);
        EXPECT_LE(claim->codeBlockLayers, limits.codeBlockLayers);
    }

    // Encoded and decoded whole; then with the bounds lowered below one, as the fuzz target lowers
    // them, that one is refused.
    Jp2FixtureSpec layered = Spec(512, 384, Jp2FixtureColour::sRGB);
    // The three specs differ in what drives the work: layers on one larger picture, layers times
    // tiles, and layers times small code blocks.
    layered.layers = 20;
    layered.bitsPerPixel = 2;
    Jp2FixtureSpec tiled = Spec(256, 192, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420);
    tiled.tileSize = 64;
    tiled.layers = 30;
    tiled.bitsPerPixel = 1;
    Jp2FixtureSpec small = Spec(128, 128, Jp2FixtureColour::Grey);
    small.layers = 100;
    small.codeBlockSize = 16;
    small.bitsPerPixel = 1;
    for (const Jp2FixtureSpec& spec : {layered, tiled, small}) {
        SCOPED_TRACE(testing::Message() << spec.width << " x " << spec.height << ", " << spec.layers << " layers");
        const std::vector<uint8_t> file = Jp2FixtureCreate(spec);
        ASSERT_FALSE(file.empty());
        std::string log;
        // This first decode runs with the ordinary limits and must succeed, so that the refusals
        // further down can only come from the lowered bounds.
        const PixelBufferPointer buffer = DecodeCapturingLog(file, &log);
        ASSERT_TRUE(buffer) << log;
        EXPECT_EQ(PixelBufferGetWidth(buffer.get()), spec.width);
        EXPECT_EQ(PixelBufferGetHeight(buffer.get()), spec.height);
        EXPECT_EQ(log.find("too large"), std::string::npos) << log;

        const std::vector<JP2SizeClaim> sizes = JP2CodestreamSizeClaims(file.data(), file.size());
        ASSERT_EQ(sizes.size(), 1u);
        const std::optional<JP2CodingClaim> claim = JP2CodestreamCodingClaim(file.data(), file.size(), sizes.front());
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->layers, spec.layers);
        // Lowers one bound at a time to one less than the file claims and leaves the other as it
        // was. Each bound must therefore refuse by itself, and must do so at the first value above
        // it.
        for (const bool packets : {true, false}) {
            JPEG2000Limits lowered = limits;
            (packets ? lowered.packets : lowered.codeBlockLayers) = (packets ? claim->packets : claim->codeBlockLayers)
                - 1;
            JPEG2000SetLimits(lowered);
            EXPECT_FALSE(DecodeCapturingLog(file, &log));
            // The limits are put back before the next check, and nothing between setting and
            // restoring can leave the test early. Were they left lowered, later decodes would be
            // refused as well.
            JPEG2000SetLimits(limits);
            EXPECT_NE(log.find("layers is too large to decode"), std::string::npos) << log;
        }
    }
}

// Without the colour transform only the three components used are decoded; with it all are, so
// that the transform still applies. Either way the first three come out as they were encoded.
TEST(JPEG2000Decoding, EightComponentsDeliverTheFirstThree)
{
    for (const bool transform : {true, false}) {
        SCOPED_TRACE(transform ? "with the colour transform" : "without the colour transform");
        Jp2FixtureSpec spec = Spec(37, 21, Jp2FixtureColour::sRGB);
        // Eight components are more than the three delivered, and the transform flag decides which
        // of them the decoder has to read.
        spec.components = 8;
        spec.colourTransform = transform;
        const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
        std::string log;
        PixelBufferPointer buffer = DecodeCapturingLog(Jp2FixtureCreate(spec), &log);
        ASSERT_TRUE(buffer) << log;
        // The five unused components must not cause so much as a warning.
        EXPECT_EQ(log, "");
        EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), kPixelFormatRGB8);
        for (size_t c = 0; c < 3; ++c) {
            ExpectPlaneHolds(buffer.get(), c, 3, components[c], 1, spec.width, spec.height);
        }
    }
}

TEST(JPEG2000Decoding, LogsEachWarningWholeAtInfo)
{
    std::vector<uint8_t> data = RGBFile();
    // Components 1 and 2 declared with 9 bits instead of 8 (Ssiz 8): two warnings, then a decode.
    const size_t siz = SizOffset(data);
    // Ssiz holds the bit depth less one, so 8 declares 9 bits. The offsets 43 and 46 are those of
    // components 1 and 2, three bytes apart.
    data = Patched(std::move(data), siz + 43, {8});
    data = Patched(std::move(data), siz + 46, {8});
    std::string log;
    PixelBufferPointer buffer = DecodeCapturingLog(data, &log);
    EXPECT_TRUE(buffer);
    // The search starts at 1 to pass over the message that must stand at position 0, which the
    // next line checks.
    const size_t second = log.find("[INFO] ", 1);
    ASSERT_EQ(log.rfind("[INFO] ", 0), 0u) << log;
    // Fatal because the log is split at this position, and substr would throw on npos.
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log.find("[INFO] ", second + 1), std::string::npos) << log;
    const std::string first = log.substr(0, second);
    const std::string last = log.substr(second);
    // Each half must name its own component and the first must not name the other, which shows
    // that the two messages were neither merged nor cut in the wrong place.
    EXPECT_NE(first.find("comp[1]"), std::string::npos) << log;
    EXPECT_EQ(first.find("comp[2]"), std::string::npos) << log;
    EXPECT_NE(last.find("comp[2]"), std::string::npos) << log;
    // A message ends in a line break of its own, so each is followed by an empty line.
    EXPECT_EQ(first.substr(first.size() - 2), "\n\n");
    EXPECT_EQ(last.substr(last.size() - 2), "\n\n");
}

// Bytes changed inside the coded data may decode to another picture or fail, but never crash.
TEST(JPEG2000Decoding, CorruptedCodedDataNeverCrashes)
{
    const std::vector<uint8_t> original = Jp2FixtureCreate(
        Spec(64, 48, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420));
    const size_t start = Jp2FixtureFindMarker(original, 0x93); // start of data
    ASSERT_NE(start, SIZE_MAX);
    // Starts 40 bytes ahead of the start-of-data marker, so the headers just before it are damaged
    // too. Taking one byte in seven keeps the number of decodes down while still reaching the end
    // of the file.
    for (size_t offset = start - 40; offset < original.size(); offset += 7) {
        std::vector<uint8_t> data = original;
        // XOR with a non-zero value changes the byte whatever it was, so no round decodes the
        // intact file.
        data[offset] ^= 0x5A;
        std::string log;
        PixelBufferPointer buffer = DecodeCapturingLog(data, &log);
        // Two outcomes are allowed: a buffer of the full 64 x 48, or none together with a logged
        // error. A smaller picture or a silent failure fails the test.
        if (buffer) {
            EXPECT_EQ(PixelBufferGetWidth(buffer.get()), 64u);
            EXPECT_EQ(PixelBufferGetHeight(buffer.get()), 48u);
        } else {
            EXPECT_NE(log.find("[ERROR] "), std::string::npos) << "offset " << offset;
        }
    }
}

// Every sample a buffer shows, plane by plane and row by row, without the padding.
std::vector<uint8_t> VisibleSamples(const _PixelBuffer* buffer)
{
    // Rows are copied one by one up to their visible width, so two buffers compare equal even if
    // their strides or the bytes between rows differ.
    std::vector<uint8_t> samples;
    const PixelFormat format = PixelBufferGetPixelFormat(buffer);
    const size_t width = PixelBufferGetWidth(buffer);
    const size_t height = PixelBufferGetHeight(buffer);
    const bool planar = PixelFormatIsPlanar(format);
    // A packed buffer counts as one plane with all its channels interleaved; a planar one has
    // three, the second and third being chroma.
    for (size_t plane = 0; plane < (planar ? 3u : 1u); ++plane) {
        const bool halfWidth = plane > 0
            && (format == kPixelFormatYCbCr422Planar || format == kPixelFormatYCbCr420Planar);
        const bool halfHeight = plane > 0
            && (format == kPixelFormatYCbCr420Planar || format == kPixelFormatYCbCr440Planar);
        // Halved sides round up, so 301 luma samples go with 151 chroma samples. A packed row is
        // counted in bits: 260 pixels of 24 bits are 780 bytes.
        const size_t rowBytes = planar ? (halfWidth ? (width + 1) / 2 : width)
                                       : width * PixelBufferGetBitsPerPixel(buffer) / 8;
        const size_t rows = halfHeight ? (height + 1) / 2 : height;
        const auto* base = static_cast<const uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer, plane));
        for (size_t y = 0; y < rows; ++y) {
            const uint8_t* row = base + y * PixelBufferGetBytesPerRowOfPlane(buffer, plane);
            samples.insert(samples.end(), row, row + rowBytes);
        }
    }
    return samples;
}

// Sets the thread count for one scope and puts back 0.
class ThreadCount {
public:
    // The destructor sets 0 and not the earlier value, so these objects do not nest: when an inner
    // one ends, the outer scope is left with 0 too.
    explicit ThreadCount(int threads) { JPEG2000SetThreadCount(threads); }
    ~ThreadCount() { JPEG2000SetThreadCount(0); }
    // A copy would reset the count a second time, at the end of its own life, so copying is ruled
    // out.
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
};

// Files of several formats, sizes and tilings, each large enough for OpenJPEG to share out.
std::vector<std::vector<uint8_t>> ThreadingFiles()
{
    // The set mixes lossy 4:2:0, lossless 4:2:2, RGB in 5 x 3 tiles, plain RGB, 12-bit grey and
    // eight components without the colour transform. Failure messages name a file by its place in
    // the returned list, counted from 0.
    Jp2FixtureSpec lossySYCC = Spec(301, 207, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420);
    lossySYCC.bitsPerPixel = 2;
    Jp2FixtureSpec tiledRGB = Spec(260, 190, Jp2FixtureColour::sRGB);
    tiledRGB.tileSize = 64;
    tiledRGB.bitsPerPixel = 3;
    Jp2FixtureSpec deepGrey = Spec(190, 150, Jp2FixtureColour::Grey);
    deepGrey.precision = 12;
    Jp2FixtureSpec eight = Spec(120, 90, Jp2FixtureColour::sRGB);
    eight.components = 8;
    eight.colourTransform = false;
    return {Jp2FixtureCreate(lossySYCC),
        Jp2FixtureCreate(Spec(257, 131, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422)), Jp2FixtureCreate(tiledRGB),
        Jp2FixtureCreate(Spec(200, 160, Jp2FixtureColour::sRGB)), Jp2FixtureCreate(deepGrey), Jp2FixtureCreate(eight)};
}

TEST(JPEG2000Decoding, ThreadCountIsWhatWasSetAndNeverNegative)
{
    // Holds only if earlier tests put the count back, as ThreadCount does in its destructor; the
    // same check after the loop confirms that for the cases here.
    EXPECT_EQ(JPEG2000GetThreadCount(), 0);
    // A negative count is read back as 0 and is not rejected.
    const struct {
        int set;
        int64_t read;
    } cases[] = {{4, 4}, {1, 1}, {-3, 0}, {0, 0}};
    for (const auto& test : cases) {
        const ThreadCount threads(test.set);
        EXPECT_EQ(JPEG2000GetThreadCount(), test.read) << test.set;
    }
    EXPECT_EQ(JPEG2000GetThreadCount(), 0);
}

TEST(JPEG2000Decoding, PixelsAreTheSameWhateverTheThreadCount)
{
    const std::vector<std::vector<uint8_t>> files = ThreadingFiles();
    for (size_t f = 0; f < files.size(); ++f) {
        ASSERT_FALSE(files[f].empty()) << "file " << f;
        for (const int orientation : {1, 6}) {
            DecodeOptions options;
            options.orientation = static_cast<ImageOrientation>(orientation);
            // The reference is decoded while the count is 0; orientations 1 and 6 cover both the
            // straight and the turned way of delivering rows.
            const PixelBufferPointer reference = Decode(files[f], options);
            ASSERT_TRUE(reference) << "file " << f;
            for (const int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message()
                    << "file " << f << ", orientation " << orientation << ", " << threads << " threads");
                const ThreadCount count(threads);
                const PixelBufferPointer buffer = Decode(files[f], options);
                ASSERT_TRUE(buffer);
                EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), PixelBufferGetPixelFormat(reference.get()));
                EXPECT_EQ(PixelBufferGetWidth(buffer.get()), PixelBufferGetWidth(reference.get()));
                EXPECT_EQ(PixelBufferGetHeight(buffer.get()), PixelBufferGetHeight(reference.get()));
                // The vectors are compared inside EXPECT_TRUE so that a failure does not print
                // thousands of samples.
                EXPECT_TRUE(VisibleSamples(buffer.get()) == VisibleSamples(reference.get()));
            }
            // The calling thread's own count, in place of the process's.
            for (const int threads : {2, 8}) {
                SCOPED_TRACE(testing::Message() << "file " << f << ", this thread's " << threads << " threads");
                // Applies to decodes started from the calling thread, and -1 hands that thread
                // back to the process's count. It is undone before the fatal check below, which
                // would otherwise return early and leave the setting to later tests.
                JPEG2000SetThreadCountOnThisThread(threads);
                const PixelBufferPointer buffer = Decode(files[f], options);
                JPEG2000SetThreadCountOnThisThread(-1);
                EXPECT_EQ(JPEG2000GetThreadCount(), 0);
                ASSERT_TRUE(buffer);
                EXPECT_TRUE(VisibleSamples(buffer.get()) == VisibleSamples(reference.get()));
            }
        }
    }
}

// OpenJPEG's threads share out one tile's code blocks and meet at its end; on small tiles that
// costs more than it gives: 8,192 tiles of 32 x 32 took 0.69 s on one thread and 27 s on fifteen.
// The decoder takes threads only for tiles of many code blocks, a few hundred for each.
TEST(JPEG2000Decoding, TakesOnlyTheThreadsItsTilesGainFrom)
{
    // The number given is an upper limit; the number taken is what the decoder should use for this
    // file, with 0 meaning no extra threads.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int given;
        int taken;
    };
    Jp2FixtureSpec tiled = Spec(1024, 512, Jp2FixtureColour::sRGB);
    tiled.tileSize = 32;
    tiled.bitsPerPixel = 1;
    // Headers are enough, as the thread count is worked out from the file's claims without
    // decoding it.
    const auto headers = [](uint32_t width, uint32_t height, uint32_t tileSize) {
        return Jp2FixtureCreateHeaders({.width = width, .height = height, .tileSize = tileSize, .components = 3});
    };
    // Blocks are counted per tile over its three components: 210 is 70 each and 777 is 259 each. A
    // tile of 210 takes no threads, while 777 supports 6, about 130 blocks a thread. The smaller
    // number wins, so four given stay four, and the photo in a single tile takes the full 15. One
    // given thread on small tiles also counts as none.
    const Case cases[] = {
        {"8,192 tiles of 32 x 32", headers(4096, 2048, 32), 15, 0},
        {"8,192 tiles of 32 x 32 on one thread", headers(4096, 2048, 32), 1, 0},
        {"an encoded photo in 512 tiles of 32 x 32", Jp2FixtureCreate(tiled), 8, 0},
        {"32 tiles of 512 x 512, 210 code blocks each", headers(4096, 2048, 512), 15, 0},
        {"8 tiles of 1024 x 1024, 777 code blocks each", headers(4096, 2048, 1024), 15, 6},
        {"8 tiles of 1024 x 1024 on four threads", headers(4096, 2048, 1024), 4, 4},
        {"a whole 12-megapixel photo", headers(4000, 3000, 4000), 15, 15},
        {"a whole 12-megapixel photo on two threads", headers(4000, 3000, 4000), 2, 2},
        {"none given", headers(4000, 3000, 4000), 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_FALSE(test.file.empty());
        {
            // The inner scope ends the process-wide setting before the thread's own count is set,
            // so the second check can only be met by the latter.
            const ThreadCount threads(test.given);
            EXPECT_EQ(JPEG2000DecodingThreadCount(test.file.data(), test.file.size()), test.taken);
        }
        JPEG2000SetThreadCountOnThisThread(test.given);
        EXPECT_EQ(JPEG2000DecodingThreadCount(test.file.data(), test.file.size()), test.taken);
        // Removes this thread's own count, which would otherwise override the process's count in
        // the next round.
        JPEG2000SetThreadCountOnThisThread(-1);
    }
}

TEST(JPEG2000Decoding, MemoryEstimateCountsEverySampleTwiceFromTheHeader)
{
    struct Case {
        Jp2FixtureSpec spec;
        uint64_t samples; // of every component at full resolution; 0: unreadable
    };
    // A codestream without boxes is one the decoder rejects, so its estimate is 0 rather than the
    // size its header would suggest.
    Jp2FixtureSpec bare = Spec(40, 30, Jp2FixtureColour::sRGB);
    bare.codestreamOnly = true;
    Jp2FixtureSpec eight = Spec(20, 10, Jp2FixtureColour::sRGB);
    eight.components = 8;
    eight.colourTransform = false;
    // Chroma sides round up: 41 x 29 at 4:2:0 has 1,189 luma samples and two planes of 21 x 15,
    // 1,819 in all. For eight components all of them count, even without the colour transform and
    // though three are delivered.
    const Case cases[] = {
        {Spec(40, 30, Jp2FixtureColour::sRGB), 3 * 1200},
        {Spec(40, 30, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420), 1200 + 2 * 300},
        {Spec(41, 29, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k420), 41 * 29 + 2 * 21 * 15},
        {Spec(41, 29, Jp2FixtureColour::sYCC, Jp2FixtureChroma::k422), 41 * 29 + 2 * 21 * 29},
        {Spec(33, 17, Jp2FixtureColour::Grey), 33 * 17}, {eight, 8 * 200},
        {bare, 0}, // no codestream box: the decode fails at once
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = Jp2FixtureCreate(c.spec);
        ASSERT_FALSE(file.empty());
        // The estimate is 5 bytes a sample: the 4 that OpenJPEG takes, as weighed in the refusal
        // tests, and one more, the size of a delivered 8-bit sample. 40 x 30 RGB gives 3,600
        // samples and so 18,000 bytes.
        EXPECT_EQ(JPEG2000DecodingMemoryEstimate(file.data(), file.size()), c.samples * 5)
            << c.spec.width << " x " << c.spec.height;
    }
    const std::vector<uint8_t> rgb = Jp2FixtureCreate(Spec(40, 30, Jp2FixtureColour::sRGB));
    // Prefixes that end before the size can be read give 0, not an error, as does null data with
    // no length.
    for (const size_t length : {size_t(0), size_t(40), size_t(60)}) {
        EXPECT_EQ(JPEG2000DecodingMemoryEstimate(rgb.data(), length), 0u) << length;
    }
    EXPECT_EQ(JPEG2000DecodingMemoryEstimate(nullptr, 0), 0u);
}

std::vector<std::string> SortedLines(const std::string& text)
{
    // Threads may log in any order, so logs are compared as sorted lines. Repeated and empty lines
    // are kept, so a missing, doubled or broken line still makes a difference.
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Several decodes at once, with and without OpenJPEG's own threads, among them files that warn
// and files that fail: each gives the pixels and the log lines it gives alone, every line whole.
TEST(JPEG2000Decoding, DecodesOnSeveralThreadsAtOnceAsAlone)
{
    std::vector<std::vector<uint8_t>> files = ThreadingFiles();
    std::vector<uint8_t> warning = RGBFile();
    // Looked up before the data is moved and used for both patches, which do not change the
    // length.
    const size_t siz = SizOffset(warning);
    warning = Patched(std::move(warning), siz + 43, {8});
    files.push_back(Patched(std::move(warning), siz + 46, {8}));
    const std::vector<uint8_t> rgb = RGBFile();
    // From here on come the files that fail: cut in the coded data, cut in the header boxes, and
    // empty.
    files.push_back(Truncated(rgb, rgb.size() * 2 / 3));
    files.push_back(Truncated(rgb, 40));
    files.push_back({});

    // What each file gives alone: its visible samples (none when it fails) and its log lines.
    const auto samplesOf = [&](size_t item) {
        // Uses Decode and not DecodeCapturingLog because this also runs on several threads, which
        // cannot each capture standard error; the capture is opened around the whole run instead.
        const PixelBufferPointer buffer = Decode(files[item]);
        const std::vector<uint8_t> samples = buffer ? VisibleSamples(buffer.get()) : std::vector<uint8_t>();
        // The byte array copies the samples, so it outlives the vector and the buffer. A failed
        // decode gives an empty array and so matches only another failure.
        return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size()));
    };
    std::vector<QByteArray> expected;
    std::string expectedLog;
    for (size_t item = 0; item < files.size(); ++item) {
        // One capture for each file, taken alone and in order, builds the log that a single pass
        // over the files should produce.
        testing::internal::CaptureStderr();
        expected.push_back(samplesOf(item));
        expectedLog += testing::internal::GetCapturedStderr();
    }
    // Makes sure that the files really warn and fail; with an empty expected log the comparison
    // below would show little.
    ASSERT_NE(expectedLog.find("[INFO] "), std::string::npos) << expectedLog;
    ASSERT_NE(expectedLog.find("[ERROR] "), std::string::npos) << expectedLog;

    for (const int threads : {0, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads per decode");
        const ThreadCount count(threads);
        constexpr int kWorkers = 6;
        constexpr int kRounds = 3;
        testing::internal::CaptureStderr();
        // Six workers in three rounds make 18 passes over the ten files. The function returns the
        // number of results that differ from the expected samples.
        EXPECT_EQ(JPEGFixtureMismatchesOnThreads(kWorkers, kRounds, expected, samplesOf), 0u);
        const std::string log = testing::internal::GetCapturedStderr();
        std::string repeated;
        // Each worker logs the full set of lines once a round, hence 18 copies. Fewer lines would
        // mean lost messages, and lines mixed together would fail to match after sorting.
        for (int i = 0; i < kWorkers * kRounds; ++i) {
            repeated += expectedLog;
        }
        EXPECT_TRUE(SortedLines(log) == SortedLines(repeated)) << log;
    }
}

} // namespace
