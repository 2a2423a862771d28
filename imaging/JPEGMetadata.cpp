#include "JPEGMetadata.h"

#include "ImageLog.h"
#include "JPEGEncoding.h"
#include "JPEGErrorManager.h"
#include "JPEGMemoryDestination.h"
#include "JPEGSplicing.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A marker segment's 16-bit length counts itself and the data.
constexpr uint64_t kSegmentDataLimit = 65533;

constexpr char kExifIdentifier[] = "Exif\0";
constexpr char kXMPIdentifier[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kPhotoshopIdentifier[] = "Photoshop 3.0";
constexpr char kICCIdentifier[] = "ICC_PROFILE";

// Identifier, sequence number and segment count ahead of each chunk of the profile.
constexpr unsigned int kICCHeaderLength = sizeof kICCIdentifier + 2;
constexpr unsigned int kICCChunkLimit = kSegmentDataLimit - kICCHeaderLength;
constexpr unsigned int kICCSegmentLimit = 255;

struct SegmentKind {
    int marker;
    const char* identifier;
    unsigned int identifierLength;
    const char* overSizeMessage;
};

// In the order they are written.
constexpr SegmentKind kComment{JPEG_COM, "", 0, "Ignoring JPEG comment over maximum size"};
constexpr SegmentKind kExif{JPEG_APP0 + 1, kExifIdentifier, sizeof kExifIdentifier,
    "Ignoring JPEG EXIF payload over maximum size"};
constexpr SegmentKind kXMP{JPEG_APP0 + 1, kXMPIdentifier, sizeof kXMPIdentifier,
    "Ignoring JPEG XMP payload over maximum size"};
constexpr SegmentKind kPhotoshop{JPEG_APP0 + 13, kPhotoshopIdentifier, sizeof kPhotoshopIdentifier,
    "Ignoring JPEG IRB payload over maximum size"};

// Header and data go to the destination byte by byte, as jpeg_write_marker would send them,
// without first assembling identifier and payload in a buffer of their own.
struct CompressorSink {
    j_compress_ptr compressor;

    void segment(int marker, const uint8_t* header, unsigned int headerLength, const uint8_t* payload,
        unsigned int payloadLength) const
    {
        jpeg_write_m_header(compressor, marker, headerLength + payloadLength);
        for (const uint8_t* byte = header; headerLength > 0; --headerLength) {
            jpeg_write_m_byte(compressor, *byte++);
        }
        for (const uint8_t* byte = payload; payloadLength > 0; --payloadLength) {
            jpeg_write_m_byte(compressor, *byte++);
        }
    }
};

// The same segments as bytes, for splicing into an input as it is.
struct BytesSink {
    std::string* bytes;

    void segment(int marker, const uint8_t* header, unsigned int headerLength, const uint8_t* payload,
        unsigned int payloadLength) const
    {
        const unsigned int length = headerLength + payloadLength + 2;
        const char prefix[4] = {char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
        bytes->append(prefix, sizeof prefix);
        bytes->append(reinterpret_cast<const char*>(header), headerLength);
        bytes->append(reinterpret_cast<const char*>(payload), payloadLength);
    }
};

template <typename Sink>
void WriteItem(const Sink& sink, const SegmentKind& kind, const void* payload, uint32_t payloadLength)
{
    if (payload == nullptr) {
        return;
    }
    // Summed in 64 bits: a length close to 4 GiB must not wrap around into a small one.
    if (uint64_t{kind.identifierLength} + payloadLength > kSegmentDataLimit) {
        IMAGE_LOG_WARNING("%s", kind.overSizeMessage);
        return;
    }
    sink.segment(kind.marker, reinterpret_cast<const uint8_t*>(kind.identifier), kind.identifierLength,
        static_cast<const uint8_t*>(payload), payloadLength);
}

template <typename Sink>
void WriteICCProfile(const Sink& sink, const uint8_t* profile, unsigned int length)
{
    if (length == 0) {
        return;
    }
    const unsigned int count = length / kICCChunkLimit + (length % kICCChunkLimit != 0 ? 1 : 0);
    // The sequence number and the count are single bytes.
    if (count > kICCSegmentLimit) {
        IMAGE_LOG_WARNING("Ignoring JPEG ICC profile over maximum size");
        return;
    }
    uint8_t header[kICCHeaderLength];
    std::copy_n(kICCIdentifier, sizeof kICCIdentifier, header);
    header[kICCHeaderLength - 1] = static_cast<uint8_t>(count);
    unsigned int sequence = 1;
    for (unsigned int remaining = length; remaining > 0; ++sequence) {
        const unsigned int chunk = std::min(remaining, kICCChunkLimit);
        header[kICCHeaderLength - 2] = static_cast<uint8_t>(sequence);
        sink.segment(JPEG_APP0 + 2, header, kICCHeaderLength, profile, chunk);
        profile += chunk;
        remaining -= chunk;
    }
}

// The five items in the order they are written, each only when it is there and fits.
template <typename Sink>
void WriteMetadata(const Sink& sink, const JPEGMetadata* metadata)
{
    WriteItem(sink, kComment, metadata->comment, metadata->commentLength);
    WriteItem(sink, kExif, metadata->exif, metadata->exifLength);
    WriteItem(sink, kXMP, metadata->xmp, metadata->xmpLength);
    WriteItem(sink, kPhotoshop, metadata->irb, metadata->irbLength);
    if (metadata->icc != nullptr) {
        WriteICCProfile(sink, static_cast<const uint8_t*>(metadata->icc), metadata->iccLength);
    }
}

// Owns a decompressor; destroying one that was never created or is already destroyed does
// nothing.
class Decompressor {
public:
    explicit Decompressor(jpeg_error_mgr* errors) { m_decompressor.err = errors; }
    ~Decompressor() { jpeg_destroy_decompress(&m_decompressor); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    j_decompress_ptr get() { return &m_decompressor; }

private:
    jpeg_decompress_struct m_decompressor{};
};

// The whole image's coefficients are held in memory: 2 bytes per sample, three full-size
// components at the encoder's largest frame, and room for the library's own tables and rows.
constexpr long kMaximumDecoderMemory = static_cast<long>(kJPEGMaximumPixels * 3 * sizeof(JCOEF)) + (64L << 20);

// Only what the encoder could have written is re-wrapped: a hostile frame header can claim
// gigabytes of coefficients, and arithmetic-coded data ends early without a warning.
bool IsRewrappable(j_decompress_ptr decompressor)
{
    if (decompressor->arith_code) {
        IMAGE_LOG_ERROR("JPEG data is arithmetic-coded; only Huffman-coded sequential or progressive JPEG is "
                        "re-wrapped");
        return false;
    }
    const JDIMENSION width = decompressor->image_width;
    const JDIMENSION height = decompressor->image_height;
    if (width > kJPEGMaximumDimension || height > kJPEGMaximumDimension
        || uint64_t{width} * height > kJPEGMaximumPixels) {
        IMAGE_LOG_ERROR("JPEG frame of %u x %u pixels is too large to re-wrap", width, height);
        return false;
    }
    return true;
}

// Holds the jump point; everything that needs destroying lives in the caller's frame.
int Rewrap(JPEGErrorManager* errors, Decompressor* input, JPEGMemoryCompressor* output, const void* jpeg, size_t length,
    const JPEGMetadata* metadata)
{
    if (setjmp(errors->jumpBuffer)) {
        return 1;
    }
    j_decompress_ptr decompressor = input->get();
    jpeg_CreateDecompress(decompressor, JPEG_LIB_VERSION, sizeof *decompressor);
    // Past this the library fails with its own error instead of allocating on.
    decompressor->mem->max_memory_to_use = kMaximumDecoderMemory;
    output->create();
    j_compress_ptr compressor = output->get();

    jpeg_mem_src(decompressor, static_cast<const unsigned char*>(jpeg), length);
    jpeg_read_header(decompressor, TRUE);
    if (!IsRewrappable(decompressor)) {
        return 1;
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(decompressor);

    jpeg_copy_critical_parameters(decompressor, compressor);
    output->startDestination();
    // Writes SOI and the JFIF segment at once, so the segments below follow them.
    jpeg_write_coefficients(compressor, coefficients);
    WriteMetadata(CompressorSink{compressor}, metadata);
    jpeg_finish_compress(compressor);
    output->destroy();

    // The owner destroys the decompressor.
    jpeg_finish_decompress(decompressor);
    return 0;
}

// The input's bytes as they are, with the segments after its JFIF header: the very bytes the
// coefficient re-wrap writes for such an input, without decoding and coding its scan again.
int Splice(const uint8_t* jpeg, size_t length, size_t offset, const JPEGMetadata* metadata, void** out,
    size_t* outLength)
{
    std::string segments;
    WriteMetadata(BytesSink{&segments}, metadata);
    const size_t total = length + segments.size();
    UniqueHandle<void, FreeMallocBlock> block(JPEGOutputReallocate(nullptr, total));
    if (!block) {
        IMAGE_LOG_ERROR("Could not allocate %zu bytes for the re-wrapped JPEG", total);
        return 1;
    }
    auto* const bytes = static_cast<uint8_t*>(block.get());
    std::memcpy(bytes, jpeg, offset);
    std::memcpy(bytes + offset, segments.data(), segments.size());
    std::memcpy(bytes + offset + segments.size(), jpeg + offset, length - offset);
    *out = block.release();
    *outLength = total;
    return 0;
}

} // namespace

void JPEGWriteICCProfile(j_compress_ptr compressor, const uint8_t* profile, unsigned int length)
{
    WriteICCProfile(CompressorSink{compressor}, profile, length);
}

int JPEGDataCreateWithMetadata(const void* jpeg, size_t length, const JPEGMetadata* metadata, void** out,
    size_t* outLength)
{
    *out = nullptr;
    *outLength = 0;
    JPEGErrorManager errors;
    jpeg_error_mgr* const errorManager = JPEGErrorManagerInitialize(&errors);
    // Declared in this order so that the compressor is destroyed first.
    Decompressor input(errorManager);
    JPEGMemoryCompressor output(errorManager);
    if (Rewrap(&errors, &input, &output, jpeg, length, metadata) != 0) {
        return 1;
    }
    output.releaseOutput(out, outLength);
    return 0;
}

int JPEGDataCreateWithMetadataOfOwnEncoding(const void* jpeg, size_t length, const JPEGMetadata* metadata,
    MallocBuffer* out)
{
    return CreateMallocBuffer(out, [&](void** data, size_t* dataLength) {
        const size_t offset = JPEGSpliceOffsetOfOwnEncoding(jpeg, length);
        if (offset != 0) {
            return Splice(static_cast<const uint8_t*>(jpeg), length, offset, metadata, data, dataLength);
        }
        return JPEGDataCreateWithMetadata(jpeg, length, metadata, data, dataLength);
    });
}

int JPEGDataCreateWithMetadata(const void* jpeg, size_t length, const JPEGMetadata* metadata, MallocBuffer* out)
{
    return CreateMallocBuffer(out, [&](void** data, size_t* dataLength) {
        return JPEGDataCreateWithMetadata(jpeg, length, metadata, data, dataLength);
    });
}
