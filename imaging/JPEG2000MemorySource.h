// Compressed JPEG 2000 data read in place from the caller's memory block, as the backing of an
// OpenJPEG input stream.
#pragma once

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class memory_source {
public:
    // Sequential reading (1), seeking (2) and data held in memory (8).
    static constexpr int kCapabilities = 11;

    memory_source(const void* data, uint64_t size);

    bool close();
    int get_capabilities() const { return capabilities; }
    // Copies what is left of count bytes from the current position; 0 at or past the end.
    size_t read(uint8_t* buffer, size_t count);
    // Any offset at or past the start; a later read past the end gives 0 bytes.
    bool seek(int64_t offset);
    // -1 when there is no data.
    int64_t get_pos() const;

private:
    const uint8_t* data;
    uint64_t size;
    int64_t pos = 0;
    int capabilities = kCapabilities;
};

struct JPEG2000StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
using JPEG2000Stream = std::unique_ptr<opj_stream_t, JPEG2000StreamDeleter>;

// An OpenJPEG input stream reading through source, which must outlive the stream.
JPEG2000Stream JPEG2000StreamCreate(memory_source& source, uint64_t length);
