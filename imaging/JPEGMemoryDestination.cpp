/*
 * Collects a compressor's output in one heap block that starts at 4096 bytes and doubles whenever
 * it is full. After attach, the library drives the callbacks: initialize when compression starts,
 * grow on a full block, terminate at the end. Only terminate sets the length, so release belongs
 * after a finished compression.
 */
#include "JPEGMemoryDestination.h"

#include <jerror.h>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace {

// As large as the library's own destination starts.
constexpr size_t kInitialCapacity = 4096;

void* Reallocate(void* block, size_t size)
{
    return std::realloc(block, size);
}

std::atomic<JPEGOutputReallocator> gReallocator{Reallocate};

} // namespace

JPEGOutputReallocator JPEGSetOutputReallocator(JPEGOutputReallocator reallocator)
{
    // Null puts realloc back. The returned pointer is never null and can be passed in again to
    // restore the earlier state.
    return gReallocator.exchange(reallocator != nullptr ? reallocator : Reallocate);
}

void* JPEGOutputReallocate(void* block, size_t size)
{
    return gReallocator.load()(block, size);
}

JPEGMemoryDestination::JPEGMemoryDestination()
{
    m_manager.init_destination = initialize;
    m_manager.empty_output_buffer = grow;
    m_manager.term_destination = terminate;
}

void JPEGMemoryDestination::attach(j_compress_ptr compressor)
{
    compressor->dest = &m_manager;
}

void JPEGMemoryDestination::release(void** out, size_t* outLength)
{
    *out = m_block.release();
    *outLength = m_length;
    m_capacity = 0;
    m_length = 0;
}

JPEGMemoryDestination& JPEGMemoryDestination::of(j_compress_ptr compressor)
{
    return *reinterpret_cast<JPEGMemoryDestination*>(compressor->dest);
}

void JPEGMemoryDestination::initialize(j_compress_ptr compressor)
{
    JPEGMemoryDestination& destination = of(compressor);
    // A block kept from an earlier compression is reused at its grown capacity; after release
    // there is none, so a new one is allocated.
    if (destination.m_block == nullptr) {
        destination.m_block.reset(JPEGOutputReallocate(nullptr, kInitialCapacity));
        if (!destination.m_block) {
            ERREXIT1(compressor, JERR_OUT_OF_MEMORY, 10);
        }
        destination.m_capacity = kInitialCapacity;
    }
    destination.m_length = 0;
    destination.m_manager.next_output_byte = static_cast<unsigned char*>(destination.m_block.get());
    destination.m_manager.free_in_buffer = destination.m_capacity;
}

// Called when the block is full. The block is replaced only once its successor holds the bytes,
// so a failed growth leaves the old one owned here and the library's error jumps out cleanly.
boolean JPEGMemoryDestination::grow(j_compress_ptr compressor)
{
    JPEGMemoryDestination& destination = of(compressor);
    // The library calls this only when the whole block is filled, so the capacity is the number of
    // bytes used. A full 4096-byte block becomes 8192, with writing resumed at offset 4096 and
    // 4096 bytes free.
    const size_t used = destination.m_capacity;
    if (used > std::numeric_limits<size_t>::max() / 2) {
        ERREXIT1(compressor, JERR_OUT_OF_MEMORY, 11);
    }
    void* block = JPEGOutputReallocate(destination.m_block.get(), used * 2);
    if (block == nullptr) {
        ERREXIT1(compressor, JERR_OUT_OF_MEMORY, 11);
    }
    // realloc has already let go of the old block.
    (void)destination.m_block.release();
    destination.m_block.reset(block);
    destination.m_capacity = used * 2;
    destination.m_manager.next_output_byte = static_cast<unsigned char*>(block) + used;
    destination.m_manager.free_in_buffer = destination.m_capacity - used;
    // TRUE lets the library carry on; FALSE would suspend the compression.
    return TRUE;
}

void JPEGMemoryDestination::terminate(j_compress_ptr compressor)
{
    JPEGMemoryDestination& destination = of(compressor);
    // The last block is rarely full: with 8192 bytes of capacity and 3000 free, the JPEG is 5192
    // bytes long.
    destination.m_length = destination.m_capacity - destination.m_manager.free_in_buffer;
}
