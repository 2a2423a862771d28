/*
 * Encodes a pixel buffer, or a JPEG 2000 image decoded into one, as a JPEG in a malloc'd block.
 * The functions with pointer results own the error record and the compressor, while Compress
 * configures and runs that compressor under a jump point. The pixel format picks the path: planar
 * YCbCr goes through WriteRawData, interleaved samples through WriteRows. The block is handed over
 * only after Compress returns 0, so a library error leaves the caller nothing to free.
 */
#include "JPEGEncoding.h"

#include "ImageLog.h"
#include "JPEG2000Decoding.h"
#include "JPEGErrorManager.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// What the library is told about a buffer of a given pixel format.
struct EncoderInput {
    int components;
    J_COLOR_SPACE colorSpace;
    bool rawData;
    JPEGSubsampling subsampling;
};

// An unsupported format returns false and leaves *input unset. Planar formats replace the
// requested sub-sampling with their own, because their chroma planes already have a fixed size and
// the library does not resample raw data.
bool LookUpEncoderInput(PixelFormat format, JPEGSubsampling requested, EncoderInput* input)
{
    switch (format) {
    case kPixelFormatGray8:
        *input = {1, JCS_GRAYSCALE, false, requested};
        return true;
    case kPixelFormatRGB8:
        *input = {3, JCS_RGB, false, requested};
        return true;
    // Four bytes are read per pixel and the fourth is ignored, so alpha never reaches the JPEG.
    case kPixelFormatRGBA8:
        *input = {4, JCS_EXT_RGBX, false, requested};
        return true;
    case kPixelFormatYCbCr444Planar:
        *input = {3, JCS_YCbCr, true, kJPEGSubsampling444};
        return true;
    case kPixelFormatYCbCr422Planar:
        *input = {3, JCS_YCbCr, true, kJPEGSubsampling422};
        return true;
    case kPixelFormatYCbCr420Planar:
        *input = {3, JCS_YCbCr, true, kJPEGSubsampling420};
        return true;
    case kPixelFormatYCbCr440Planar:
        *input = {3, JCS_YCbCr, true, kJPEGSubsampling440};
        return true;
    default:
        return false;
    }
}

// A size the library cannot take stays one it refuses, instead of wrapping into a small one.
JDIMENSION ImageDimension(size_t size)
{
    // JPEG_MAX_DIMENSION is 65500, so a width of 4294967312 becomes 65501, which
    // jpeg_start_compress rejects; a bare cast to 32 bits would give 16.
    return static_cast<JDIMENSION>(std::min<size_t>(size, JPEG_MAX_DIMENSION + 1));
}

// Luma groups of 8 x v rows, v being at most 2 here.
constexpr int kMaximumRawRows = 2 * DCTSIZE;

// Feeds the planes as they lie in the buffer: the row addresses point into the planes, so no
// sample is converted or copied. The last group may reach into the rows that planar buffers
// keep beyond their height.
void WriteRawData(j_compress_ptr compressor, _PixelBuffer* buffer)
{
    // jpeg_start_compress works out this factor, so it must have run before. It is 2 for 4:2:0 and
    // 4:4:0, giving groups of 16 luma rows, and 1 for 4:4:4 and 4:2:2, giving groups of 8.
    const size_t v = static_cast<size_t>(compressor->max_v_samp_factor);
    const JDIMENSION groupRows = static_cast<JDIMENSION>(DCTSIZE * v);
    const size_t height = PixelBufferGetHeight(buffer);
    auto* const luma = static_cast<JSAMPLE*>(PixelBufferGetBaseAddressOfPlane(buffer, 0));
    auto* const blue = static_cast<JSAMPLE*>(PixelBufferGetBaseAddressOfPlane(buffer, 1));
    auto* const red = static_cast<JSAMPLE*>(PixelBufferGetBaseAddressOfPlane(buffer, 2));
    const size_t lumaStride = PixelBufferGetBytesPerRowOfPlane(buffer, 0);
    const size_t blueStride = PixelBufferGetBytesPerRowOfPlane(buffer, 1);
    const size_t redStride = PixelBufferGetBytesPerRowOfPlane(buffer, 2);

    std::array<JSAMPROW, kMaximumRawRows> lumaRows{};
    std::array<JSAMPROW, kMaximumRawRows> blueRows{};
    std::array<JSAMPROW, kMaximumRawRows> redRows{};
    JSAMPARRAY planes[3] = {lumaRows.data(), blueRows.data(), redRows.data()};
    for (size_t group = 0; group < height; group += groupRows) {
        for (size_t i = 0; i < groupRows; ++i) {
            // In 4:2:0 a height of 20 takes two groups, starting at rows 0 and 16. In the second,
            // i = 4 and i = 5 both give chroma row 10 and store the same address in slot 2.
            const size_t chromaRow = (group + i) / v;
            lumaRows[i] = luma + (group + i) * lumaStride;
            blueRows[i / v] = blue + chromaRow * blueStride;
            redRows[i / v] = red + chromaRow * redStride;
        }
        // The library raises an error for fewer rows than a full group, so the last group is
        // passed whole even when the image ends inside it.
        jpeg_write_raw_data(compressor, planes, groupRows);
    }
}

void WriteRows(j_compress_ptr compressor, _PixelBuffer* buffer)
{
    auto* row = static_cast<JSAMPLE*>(PixelBufferGetBaseAddress(buffer));
    const size_t stride = PixelBufferGetBytesPerRow(buffer);
    // Each call takes its one row, because the memory destination either grows or raises an error
    // and never makes the library suspend.
    while (compressor->next_scanline < compressor->image_height) {
        jpeg_write_scanlines(compressor, &row, 1);
        row += stride;
    }
}

// Holds the jump point. Every object that needs destroying lives in the caller's frame, so a
// jump back here skips no destructor and leaves the compressor and its output destroyable.
int Compress(JPEGErrorManager* errors, JPEGMemoryCompressor* output, _PixelBuffer* buffer, JPEGSubsampling subsampling,
    int quality, bool progressive, J_DCT_METHOD dctMethod)
{
    if (setjmp(errors->jumpBuffer)) {
        return 1;
    }
    // Comes after setjmp, since the library can already raise an error while creating the
    // compressor.
    output->create();
    j_compress_ptr compressor = output->get();
    compressor->image_width = ImageDimension(PixelBufferGetWidth(buffer));
    compressor->image_height = ImageDimension(PixelBufferGetHeight(buffer));

    EncoderInput input;
    if (!LookUpEncoderInput(PixelBufferGetPixelFormat(buffer), subsampling, &input)) {
        IMAGE_LOG_ERROR("Unsupported pixel format");
        return 1;
    }
    compressor->input_components = input.components;
    compressor->in_color_space = input.colorSpace;

    // Reads in_color_space to choose the JPEG's components, so that is set first. It also resets
    // raw_data_in, dct_method and the density, so those are set after it.
    jpeg_set_defaults(compressor);
    jpeg_set_quality(compressor, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(compressor);
    }
    int h = 0;
    int v = 0;
    JPEGGetSamplingFactors(input.subsampling, &h, &v);
    // The library derives the maximum factors from the components when compression starts.
    compressor->comp_info[0].h_samp_factor = h;
    compressor->comp_info[0].v_samp_factor = v;
    // Grey uses component 0 only; the library allocates comp_info for 10 components, so entries 1
    // and 2 exist and are then ignored.
    for (int component = 1; component < 3; ++component) {
        compressor->comp_info[component].h_samp_factor = 1;
        compressor->comp_info[component].v_samp_factor = 1;
    }
    compressor->raw_data_in = input.rawData;
    compressor->dct_method = dctMethod;
    compressor->density_unit = 1;
    compressor->X_density = 72;
    compressor->Y_density = 72;

    // Must precede jpeg_start_compress, which calls the destination's initialize and writes the
    // first marker.
    output->startDestination();
    jpeg_start_compress(compressor, TRUE);
    if (input.rawData) {
        WriteRawData(compressor, buffer);
    } else {
        WriteRows(compressor, buffer);
    }
    jpeg_finish_compress(compressor);
    // Frees the library's working memory, not the encoded block, which the destination owns. The
    // destructor's later call then finds nothing to do.
    output->destroy();
    return 0;
}

} // namespace

void JPEGGetSamplingFactors(JPEGSubsampling subsampling, int* horizontal, int* vertical)
{
    switch (subsampling) {
    case kJPEGSubsampling444:
        *horizontal = 1;
        *vertical = 1;
        break;
    case kJPEGSubsampling440:
        *horizontal = 1;
        *vertical = 2;
        break;
    case kJPEGSubsampling422:
        *horizontal = 2;
        *vertical = 1;
        break;
    case kJPEGSubsampling420:
        *horizontal = 2;
        *vertical = 2;
        break;
    case kJPEGSubsampling411:
        *horizontal = 4;
        *vertical = 1;
        break;
    // 4 x 2 luma blocks and one block per chroma component make 10 per MCU, the most JPEG allows
    // in an interleaved scan.
    case kJPEGSubsampling410:
        *horizontal = 4;
        *vertical = 2;
        break;
    default:
        *horizontal = 0;
        *vertical = 0;
        break;
    }
}

int JPEGDataCreateFromPixelBuffer(_PixelBuffer* buffer, JPEGSubsampling subsampling, int quality, bool progressive,
    J_DCT_METHOD dctMethod, void** out, size_t* outLength)
{
    *out = nullptr;
    *outLength = 0;
    // Declared before output, so that it outlives the compressor pointing to it.
    JPEGErrorManager errors;
    JPEGMemoryCompressor output(JPEGErrorManagerInitialize(&errors));
    if (Compress(&errors, &output, buffer, subsampling, quality, progressive, dctMethod) != 0) {
        return 1;
    }
    output.releaseOutput(out, outLength);
    return 0;
}

int JPEGDataCreateFromJPEG2000Data(const void* jp2, size_t length, void** jpeg, size_t* jpegLength)
{
    *jpeg = nullptr;
    *jpegLength = 0;
    const PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(jp2, length, kJPEG2000FitModeNone,
        kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
    if (!buffer) {
        return 1;
    }
    // A planar buffer brings its own sub-sampling; the argument applies to RGB and grey only.
    return JPEGDataCreateFromPixelBuffer(buffer.get(), kJPEGSubsampling444, 95, false, JDCT_ISLOW, jpeg, jpegLength);
}

int JPEGDataCreateFromPixelBuffer(_PixelBuffer* buffer, JPEGSubsampling subsampling, int quality, bool progressive,
    J_DCT_METHOD dctMethod, MallocBuffer* out)
{
    // Passing data and length selects the overload with pointer results, so this does not call
    // itself.
    return CreateMallocBuffer(out, [&](void** data, size_t* length) {
        return JPEGDataCreateFromPixelBuffer(buffer, subsampling, quality, progressive, dctMethod, data, length);
    });
}

int JPEGDataCreateFromJPEG2000Data(const void* jp2, size_t length, MallocBuffer* jpeg)
{
    return CreateMallocBuffer(jpeg,
        [&](void** data, size_t* dataLength) { return JPEGDataCreateFromJPEG2000Data(jp2, length, data, dataLength); });
}
