#include "YCbCrConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace {

// x and y count samples of the given plane, not pixels of the image, so chroma callers pass
// subsampled positions.
uint8_t* PlaneSample(_PixelBuffer* buffer, size_t plane, size_t x, size_t y)
{
    return static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer, plane))
        + y * PixelBufferGetBytesPerRowOfPlane(buffer, plane) + x;
}

// Goes row by row and writes only width bytes, because the stride can be larger: a 3 pixel wide
// luma row occupies 16 bytes.
void FillPlane(_PixelBuffer* buffer, size_t plane, size_t width, size_t height, uint8_t value)
{
    for (size_t y = 0; y < height; ++y) {
        memset(PlaneSample(buffer, plane, 0, y), value, width);
    }
}

const uint8_t* RGBAt(const _PixelBuffer* buffer, size_t x, size_t y)
{
    return static_cast<const uint8_t*>(PixelBufferGetBaseAddress(buffer)) + y * PixelBufferGetBytesPerRow(buffer)
        + x * 3;
}

struct ColourCase {
    uint8_t y;
    uint8_t cb;
    uint8_t cr;
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

class Colour : public testing::TestWithParam<ColourCase> {};

// Every pixel has the same input, so each must give the same output, including those at the end of
// a row.
TEST_P(Colour, ConvertsInSinglePrecisionAndClampsToBytes)
{
    const ColourCase& test = GetParam();
    PixelBufferPointer source(PixelBufferCreate(3, 2, kPixelFormatYCbCr444Planar));
    ASSERT_TRUE(source);
    FillPlane(source.get(), 0, 3, 2, test.y);
    FillPlane(source.get(), 1, 3, 2, test.cb);
    FillPlane(source.get(), 2, 3, 2, test.cr);
    PixelBufferPointer rgb(RGB8PixelBufferCreateFromYCbCrPixelBuffer(source.get()));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(PixelBufferGetPixelFormat(rgb.get()), kPixelFormatRGB8);
    EXPECT_EQ(PixelBufferGetWidth(rgb.get()), 3u);
    EXPECT_EQ(PixelBufferGetHeight(rgb.get()), 2u);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            const uint8_t* pixel = RGBAt(rgb.get(), x, y);
            EXPECT_EQ(pixel[0], test.r);
            EXPECT_EQ(pixel[1], test.g);
            EXPECT_EQ(pixel[2], test.b);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, Colour,
    testing::Values(ColourCase{0, 128, 128, 0, 0, 0}, ColourCase{255, 128, 128, 255, 255, 255},
        ColourCase{10, 128, 0, 0, 101, 10}, ColourCase{250, 128, 255, 255, 159, 250},
        ColourCase{100, 50, 200, 200, 75, 0}, ColourCase{76, 85, 255, 254, 0, 0},
        ColourCase{128, 255, 128, 128, 84, 255}));

// One chroma sample set apart: the pixels that use it are exactly those it covers.
struct AddressingCase {
    PixelFormat format;
    size_t width;
    size_t height;
    size_t chromaX;
    size_t chromaY;
    std::set<std::pair<size_t, size_t>> covered;
};

class Addressing : public testing::TestWithParam<AddressingCase> {};

TEST_P(Addressing, PixelsUseTheChromaSampleOfTheirPosition)
{
    const AddressingCase& test = GetParam();
    PixelBufferPointer source(PixelBufferCreate(test.width, test.height, test.format));
    ASSERT_TRUE(source);
    // Chroma sizes round up, so an odd last column or row keeps a sample of its own: 17 columns
    // need 9 samples.
    const bool halfColumns = test.format == kPixelFormatYCbCr422Planar || test.format == kPixelFormatYCbCr420Planar;
    const bool halfRows = test.format == kPixelFormatYCbCr420Planar || test.format == kPixelFormatYCbCr440Planar;
    const size_t chromaWidth = halfColumns ? (test.width + 1) / 2 : test.width;
    const size_t chromaHeight = halfRows ? (test.height + 1) / 2 : test.height;
    FillPlane(source.get(), 0, test.width, test.height, 0);
    FillPlane(source.get(), 1, chromaWidth, chromaHeight, 128);
    FillPlane(source.get(), 2, chromaWidth, chromaHeight, 128);
    *PlaneSample(source.get(), 2, test.chromaX, test.chromaY) = 255;
    *PlaneSample(source.get(), 1, test.chromaX, test.chromaY) = 255;

    PixelBufferPointer rgb(RGB8PixelBufferCreateFromYCbCrPixelBuffer(source.get()));
    ASSERT_TRUE(rgb);
    std::set<std::pair<size_t, size_t>> lit;
    for (size_t y = 0; y < test.height; ++y) {
        for (size_t x = 0; x < test.width; ++x) {
            const uint8_t* pixel = RGBAt(rgb.get(), x, y);
            // Luma is 0, so neutral chroma gives black and only the marked sample lights a pixel:
            // red 1.402 * 127 = 178 and blue 1.772 * 127 = 225.
            if (pixel[0] != 0 || pixel[2] != 0) {
                EXPECT_EQ(pixel[0], 178);
                EXPECT_EQ(pixel[2], 225);
                lit.insert({x, y});
            }
        }
    }
    // Comparing whole sets catches pixels that wrongly use the sample as well as those that miss
    // it.
    EXPECT_EQ(lit, test.covered);
}

// Halved axes double the position: in 4:2:0 sample (1, 2) covers columns 2 and 3 of rows 4 and 5.
// The last three cases mark the final sample of an odd size, which covers a single pixel, such as
// column 16 of 17.
INSTANTIATE_TEST_SUITE_P(Formats, Addressing,
    testing::Values(AddressingCase{kPixelFormatYCbCr420Planar, 8, 8, 1, 2, {{2, 4}, {3, 4}, {2, 5}, {3, 5}}},
        AddressingCase{kPixelFormatYCbCr422Planar, 8, 8, 1, 2, {{2, 2}, {3, 2}}},
        AddressingCase{kPixelFormatYCbCr440Planar, 8, 8, 1, 2, {{1, 4}, {1, 5}}},
        AddressingCase{kPixelFormatYCbCr444Planar, 8, 8, 1, 2, {{1, 2}}},
        AddressingCase{kPixelFormatYCbCr422Planar, 17, 1, 8, 0, {{16, 0}}},
        AddressingCase{kPixelFormatYCbCr420Planar, 17, 9, 8, 4, {{16, 8}}},
        AddressingCase{kPixelFormatYCbCr440Planar, 5, 33, 4, 16, {{4, 32}}}));

TEST(YCbCrConversion, LeavesTheSourceAsItIs)
{
    PixelBufferPointer source(PixelBufferCreate(4, 4, kPixelFormatYCbCr420Planar));
    ASSERT_TRUE(source);
    FillPlane(source.get(), 0, 4, 4, 90);
    PixelBufferPointer rgb(RGB8PixelBufferCreateFromYCbCrPixelBuffer(source.get()));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(PixelBufferGetPixelFormat(source.get()), kPixelFormatYCbCr420Planar);
    EXPECT_EQ(*PlaneSample(source.get(), 0, 3, 3), 90);
    // The result must have memory of its own, as both buffers are released separately.
    EXPECT_NE(PixelBufferGetBaseAddress(rgb.get()), PixelBufferGetBaseAddress(source.get()));
}

TEST(YCbCrConversion, EmptyImageGivesAnEmptyBuffer)
{
    PixelBufferPointer source(PixelBufferCreate(0, 0, kPixelFormatYCbCr422Planar));
    // An image without pixels must give a buffer of size 0 by 0, since null would read as a
    // failure.
    PixelBufferPointer rgb(RGB8PixelBufferCreateFromYCbCrPixelBuffer(source.get()));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(PixelBufferGetWidth(rgb.get()), 0u);
    EXPECT_EQ(PixelBufferGetHeight(rgb.get()), 0u);
}

} // namespace
