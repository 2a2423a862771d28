// JPEG encoding of pixel buffers through libjpeg-turbo and the exporter's transcoding entry
// point.
#pragma once

#include "JPEG2000Decoding.h"
#include "PixelBuffer.h"
#include "UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The largest frame the encoder is given: the library's side limit, and no more pixels than the
// JPEG 2000 decoder delivers. Re-wrapping refuses larger frames.
constexpr uint32_t kJPEGMaximumDimension = JPEG_MAX_DIMENSION;
constexpr uint64_t kJPEGMaximumPixels = kJPEG2000MaximumPixels;

// The chroma sub-sampling asked of the encoder, given as the luma component's sampling
// factors; the two chroma components always get 1 x 1.
enum JPEGSubsampling : uint32_t {
    kJPEGSubsampling444 = 1,
    kJPEGSubsampling440 = 2,
    kJPEGSubsampling422 = 3,
    kJPEGSubsampling420 = 4,
    kJPEGSubsampling411 = 5,
    kJPEGSubsampling410 = 6,
};

// The luma factors of a sub-sampling; (0, 0) for a value that is none of the above, which
// the library then refuses when compression starts.
void JPEGGetSamplingFactors(JPEGSubsampling subsampling, int* horizontal, int* vertical);

// Encodes a grey, RGB or RGBX buffer row by row, or a planar YCbCr buffer as raw downsampled
// data straight from its planes (its own sub-sampling then overrides the argument). Returns 0
// and a malloc'd JPEG that the caller frees, or 1 with *out null and *outLength 0.
int JPEGDataCreateFromPixelBuffer(_PixelBuffer* buffer, JPEGSubsampling subsampling, int quality, bool progressive,
    J_DCT_METHOD dctMethod, void** out, size_t* outLength);

// JP2 bytes in, a baseline JPEG of quality 95 out: an sYCC image keeps its YCbCr planes and
// their sub-sampling, every other image is encoded from RGB (or grey) without sub-sampling.
// Returns 0 and a malloc'd buffer that the caller frees, or 1 with *jpeg null.
int JPEGDataCreateFromJPEG2000Data(const void* jp2, size_t length, void** jpeg, size_t* jpegLength);

// The same two, owning their result: every caller in the project uses these.
int JPEGDataCreateFromPixelBuffer(_PixelBuffer* buffer, JPEGSubsampling subsampling, int quality, bool progressive,
    J_DCT_METHOD dctMethod, MallocBuffer* out);
int JPEGDataCreateFromJPEG2000Data(const void* jp2, size_t length, MallocBuffer* jpeg);
