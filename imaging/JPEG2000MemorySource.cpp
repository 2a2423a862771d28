/*
 * Feeds OpenJPEG from a memory block that is neither owned nor freed here. The stream gets the
 * source as its context, and the read, skip and seek callbacks cast it back and move its one
 * shared position. Reads therefore continue wherever the last skip or seek ended.
 */
#include "JPEG2000MemorySource.h"

#include <cstring>

memory_source::memory_source(const void* data, uint64_t size)
    : data(static_cast<const uint8_t*>(data))
    , size(size)
{
}

bool memory_source::close()
{
    pos = 0;
    return true;
}

size_t memory_source::read(uint8_t* buffer, size_t count)
{
    if (data == nullptr || static_cast<uint64_t>(pos) >= size) {
        return 0;
    }
    // Cannot wrap, since the check above leaves pos below size: with size 10 and pos 8, a request
    // for 4 copies 2.
    const uint64_t remaining = size - static_cast<uint64_t>(pos);
    const size_t copied = remaining < count ? static_cast<size_t>(remaining) : count;
    memcpy(buffer, data + pos, copied);
    pos += static_cast<int64_t>(copied);
    return copied;
}

bool memory_source::seek(int64_t offset)
{
    // A position before the start would read outside the block.
    if ((capabilities & 2) == 0 || offset < 0) {
        return false;
    }
    pos = offset;
    return true;
}

int64_t memory_source::get_pos() const
{
    return data != nullptr ? pos : -1;
}

namespace {

// OpenJPEG takes (size_t)-1 as the end of the stream; a read of 0 bytes would make it ask again
// for ever.
OPJ_SIZE_T ReadFromSource(void* buffer, OPJ_SIZE_T count, void* context)
{
    const size_t copied = static_cast<memory_source*>(context)->read(static_cast<uint8_t*>(buffer), count);
    return copied > 0 ? copied : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipInSource(OPJ_OFF_T count, void* context)
{
    auto* source = static_cast<memory_source*>(context);
    // Relative to the current position: at 10, a count of -12 gives -2, which seek refuses,
    // leaving the position unchanged.
    return source->seek(source->get_pos() + count) ? count : -1;
}

OPJ_BOOL SeekInSource(OPJ_OFF_T offset, void* context)
{
    return static_cast<memory_source*>(context)->seek(offset) ? OPJ_TRUE : OPJ_FALSE;
}

} // namespace

JPEG2000Stream JPEG2000StreamCreate(memory_source& source, uint64_t length)
{
    JPEG2000Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (stream) {
        // The null free function leaves the source alone when the stream is destroyed.
        opj_stream_set_user_data(stream.get(), &source, nullptr);
        opj_stream_set_user_data_length(stream.get(), length);
        opj_stream_set_read_function(stream.get(), ReadFromSource);
        opj_stream_set_skip_function(stream.get(), SkipInSource);
        opj_stream_set_seek_function(stream.get(), SeekInSource);
    }
    return stream;
}
