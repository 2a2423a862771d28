/*
 * Turns a YCbCr image into a new packed RGB8 image, pixel by pixel. The output buffer is created
 * first, then each output row is built from one luma row and the chroma rows that cover it, with
 * sub-sampled chroma repeated rather than interpolated. The source is only read, and the caller
 * owns the result, or gets null when it cannot be created.
 */
#include "YCbCrConversion.h"

#include <cstdint>

namespace {

// The bounds are tested before the cast because converting an out-of-range float to an integer is
// undefined. The fraction is dropped, so 240.9 becomes 240.
uint8_t ClampToByte(float value)
{
    if (value <= 0.0f) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(value);
}

// Single precision in exactly this order of operations, so that every result byte is fixed.
template <typename Sample>
_PixelBuffer* _RGB8PixelBufferCreateFromYCbCrPixelBuffer(const _PixelBuffer* source)
{
    const size_t width = PixelBufferGetWidth(source);
    const size_t height = PixelBufferGetHeight(source);
    // This is 1 for planar sources. An RGB8 source gives 3, with plane addresses one byte apart,
    // so its bytes are read as interleaved Y, Cb and Cr.
    const size_t step = PixelBufferGetBitsPerPixel(source) / 8;
    const PixelFormat format = PixelBufferGetPixelFormat(source);

    _PixelBuffer* result = PixelBufferCreate(width, height, kPixelFormatRGB8);
    if (result == nullptr) {
        return nullptr;
    }
    uint8_t* const output = static_cast<uint8_t*>(PixelBufferGetBaseAddress(result));
    const size_t outputStride = PixelBufferGetBytesPerRow(result);

    const auto* const lumaPlane = static_cast<const uint8_t*>(PixelBufferGetBaseAddressOfPlane(source, 0));
    const auto* const cbPlane = static_cast<const uint8_t*>(PixelBufferGetBaseAddressOfPlane(source, 1));
    const auto* const crPlane = static_cast<const uint8_t*>(PixelBufferGetBaseAddressOfPlane(source, 2));
    const size_t lumaStride = PixelBufferGetBytesPerRowOfPlane(source, 0);
    const size_t cbStride = PixelBufferGetBytesPerRowOfPlane(source, 1);
    const size_t crStride = PixelBufferGetBytesPerRowOfPlane(source, 2);

    const bool halfRows = format == kPixelFormatYCbCr420Planar || format == kPixelFormatYCbCr440Planar;
    const bool halfColumns = format == kPixelFormatYCbCr422Planar || format == kPixelFormatYCbCr420Planar;

    for (size_t y = 0; y < height; ++y) {
        const size_t chromaRow = halfRows ? y / 2 : y;
        const uint8_t* const luma = lumaPlane + y * lumaStride;
        const uint8_t* const cbRow = cbPlane + chromaRow * cbStride;
        const uint8_t* const crRow = crPlane + chromaRow * crStride;
        uint8_t* const out = output + y * outputStride;
        for (size_t x = 0; x < width; ++x) {
            // With halved columns, a width of 5 reads chroma columns 0, 0, 1, 1 and 2.
            const size_t chromaColumn = halfColumns ? x / 2 : x;
            const float Y = static_cast<float>(*reinterpret_cast<const Sample*>(luma + x * step));
            const float cb = static_cast<float>(*reinterpret_cast<const Sample*>(cbRow + chromaColumn * step)) - 128.0f;
            const float cr = static_cast<float>(*reinterpret_cast<const Sample*>(crRow + chromaColumn * step)) - 128.0f;
            // Y = 100, Cb = 128 and Cr = 228 give cb = 0 and cr = 100, so R is 240.2, G 28.586 and
            // B 100, stored as 240, 28 and 100.
            const float R = cr * 1.402f + Y;
            const float G = cr * -0.71414f + (cb * -0.34414f + Y);
            const float B = Y + cb * 1.772f;
            out[x * 3] = ClampToByte(R);
            out[x * 3 + 1] = ClampToByte(G);
            out[x * 3 + 2] = ClampToByte(B);
        }
    }
    return result;
}

} // namespace

_PixelBuffer* RGB8PixelBufferCreateFromYCbCrPixelBuffer(const _PixelBuffer* source)
{
    return _RGB8PixelBufferCreateFromYCbCrPixelBuffer<uint8_t>(source);
}
