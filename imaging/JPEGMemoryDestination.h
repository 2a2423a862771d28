// The in-memory output of the JPEG compressors. The library's own memory destination frees the
// old block when it grows but tells its caller the new one only when compression terminates,
// so a failure after a growth left the caller with a freed pointer and the live block lost.
// This destination always knows its live block and frees exactly that one.
#pragma once

#include <cstddef>
#include <cstdio>

#include "UniqueHandle.h"

#include <jpeglib.h>

// Grows or allocates (block null) an output block, like realloc: on failure it returns null and
// the old block stays valid. Blocks must be freeable with free(), since callers free the output.
using JPEGOutputReallocator = void* (*)(void* block, size_t size);

// Every destination takes its blocks from this reallocator; returns the one it replaces.
// realloc unless a test puts in one that fails.
JPEGOutputReallocator JPEGSetOutputReallocator(JPEGOutputReallocator reallocator);
// Through the reallocator in place: every output block of the JPEG operations is made here.
void* JPEGOutputReallocate(void* block, size_t size);

class JPEGMemoryDestination {
public:
    JPEGMemoryDestination();
    JPEGMemoryDestination(const JPEGMemoryDestination&) = delete;
    JPEGMemoryDestination& operator=(const JPEGMemoryDestination&) = delete;

    // Makes this the compressor's destination; it must outlive the compressor's use of it.
    void attach(j_compress_ptr compressor);
    // Hands the bytes written on to the caller, who frees them; afterwards nothing is owned.
    void release(void** out, size_t* outLength);

private:
    static void initialize(j_compress_ptr compressor);
    static boolean grow(j_compress_ptr compressor);
    static void terminate(j_compress_ptr compressor);
    static JPEGMemoryDestination& of(j_compress_ptr compressor);

    // First member: the library's destination pointer is also this object's address.
    jpeg_destination_mgr m_manager{};
    UniqueHandle<void, FreeMallocBlock> m_block;
    size_t m_capacity = 0;
    size_t m_length = 0;
};
