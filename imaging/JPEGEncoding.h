// JPEG encoding of pixel buffers through libjpeg-turbo, the exporter's transcoding entry
// point, and the error manager that every JPEG operation of the image layer installs.
#pragma once

#include "JPEG2000Decoding.h"
#include "JPEGMemoryDestination.h"
#include "PixelBuffer.h"
#include "UniqueHandle.h"

#include <csetjmp>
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

// The library's error record followed by the jump point of the operation that owns it. The
// codec objects point to errorManager; the hooks find jumpBuffer right behind it, so one
// record can serve a decompressor and a compressor together.
struct JPEGErrorManager {
    jpeg_error_mgr errorManager;
    jmp_buf jumpBuffer;
};

// Fills in the library's standard routines and the two hooks below; returns the record that
// the codec objects are attached to. The caller sets the jump point before the first library
// call that may fail, and keeps everything that needs destroying outside the frame that holds
// it, so that a jump back skips no destructor.
jpeg_error_mgr* JPEGErrorManagerInitialize(JPEGErrorManager* manager);

// error_exit: logs the error and jumps back to the failure path, except for an unsupported
// marker type, after which the library carries on.
void JPEGErrorExit(j_common_ptr codec);

// emit_message: a warning is logged and fails the operation, except extra bytes before the
// end-of-image marker; a notice is logged; trace messages are ignored.
void JPEGEmitMessage(j_common_ptr codec, int msgLevel);

// A compressor that writes into memory, owned together with the block its destination holds.
// Destroying it destroys the compressor and frees the live block, unless releaseOutput() has
// handed it on. create() and startDestination() may fail through the error hooks, so they run
// after the jump point is set.
class JPEGMemoryCompressor {
public:
    explicit JPEGMemoryCompressor(jpeg_error_mgr* errors);
    ~JPEGMemoryCompressor();
    JPEGMemoryCompressor(const JPEGMemoryCompressor&) = delete;
    JPEGMemoryCompressor& operator=(const JPEGMemoryCompressor&) = delete;

    j_compress_ptr get() { return &m_compressor; }
    void create();
    void startDestination();
    // Destroying twice does nothing, so the destructor may follow.
    void destroy();
    void releaseOutput(void** out, size_t* outLength);

private:
    JPEGMemoryDestination m_output;
    jpeg_compress_struct m_compressor {};
};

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
