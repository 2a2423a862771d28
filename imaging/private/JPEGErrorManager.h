// The error manager that every JPEG operation of the image layer installs, and the compressor
// that writes into memory: private to the image layer, whose operations own them as locals.
#pragma once

#include "JPEGMemoryDestination.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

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
    jpeg_compress_struct m_compressor{};
};
