// The image layer's in-memory image: a small record plus one block of pixel data. Packed formats
// keep one plane; the planar YCbCr formats keep Y, Cb and Cr planes, the chroma possibly
// sub-sampled. The strides and plane positions here are the layout the JPEG 2000 decoder writes
// and the JPEG encoder reads.
#pragma once

#include <memory>

#include <cstddef>
#include <cstdint>
#include <map>

enum PixelFormat : uint32_t {
    kPixelFormatGray8 = 1,
    kPixelFormatRGB8 = 2,
    kPixelFormatRGBA8 = 3,
    kPixelFormatRGB16 = 4,
    kPixelFormatRGBA16 = 5,
    kPixelFormatRGB32 = 6,
    kPixelFormatRGBA32 = 7,
    kPixelFormatRGB32Alt = 8,
    kPixelFormatRGBA32Alt = 9,
    kPixelFormatRGB64 = 10,
    kPixelFormatRGBA64 = 11,
    kPixelFormatYCbCr444Planar = 12,
    kPixelFormatYCbCr422Planar = 13,
    kPixelFormatYCbCr420Planar = 14,
    kPixelFormatYCbCr440Planar = 15,
};

typedef void (*PixelBufferReleaseCallback)(const void* baseAddress, const void* context);

// One keyed attachment: 1 to 8 bytes are held inline, any other length through the pointer.
// A negative key -k holds, as its pointer, the release function (taking the bytes pointer) of the
// zero-length entry k.
struct PixelBufferAttachmentData {
    size_t length = 0;
    union {
        uint8_t inlineBytes[8];
        const void* pointer;
    } bytes{};
};
using PixelBufferAttachments = std::map<int32_t, PixelBufferAttachmentData>;
typedef void (*PixelBufferAttachmentReleaseFunction)(const void* bytes);

struct _PixelBuffer {
    void* baseAddress; // first byte of plane 0, 16-byte aligned
    size_t width;
    size_t height;
    PixelFormat pixelFormat;
    size_t bytesPerRow; // stride of plane 0
    size_t planeRows;   // allocated rows of plane 0 times bytes per pixel
    PixelBufferReleaseCallback releaseCallback;
    void* releaseContext; // the data block as allocated
    PixelBufferAttachments* attachments;
    uint64_t reserved;
};

// Null when the size cannot be represented or an allocation fails.
_PixelBuffer* _PixelBufferCreate(size_t width, size_t height, PixelFormat format, bool zeroFill);
// Zero-filled; the only creation the system uses.
_PixelBuffer* PixelBufferCreate(size_t width, size_t height, PixelFormat format);
// Frees the data through the release callback, the attachments and the record. Null is ignored.
void PixelBufferRelease(_PixelBuffer* buffer);

// Owns one buffer and releases it, so that no path can leak or release it twice.
struct PixelBufferDeleter {
    void operator()(_PixelBuffer* buffer) const { PixelBufferRelease(buffer); }
};
using PixelBufferPointer = std::unique_ptr<_PixelBuffer, PixelBufferDeleter>;
void _PixelBufferFreeBytes(const void* baseAddress, const void* context);

PixelFormat PixelBufferGetPixelFormat(const _PixelBuffer* buffer);
void* PixelBufferGetBaseAddress(const _PixelBuffer* buffer);
size_t PixelBufferGetBytesPerRow(const _PixelBuffer* buffer);
size_t PixelBufferGetHeight(const _PixelBuffer* buffer);
size_t PixelBufferGetWidth(const _PixelBuffer* buffer);
size_t PixelBufferGetBitsPerPixel(const _PixelBuffer* buffer);

bool PixelFormatIsPlanar(PixelFormat format);

// Planar formats: the first byte of plane index (0 Y, 1 Cb, 2 Cr). Packed formats: component
// index of the first pixel.
void* PixelBufferGetBaseAddressOfPlane(const _PixelBuffer* buffer, size_t index);
size_t PixelBufferGetBytesPerRowOfPlane(const _PixelBuffer* buffer, size_t index);

// Either out-argument may be null; an absent key gives null and 0.
void PixelBufferAttachmentsGetData(const PixelBufferAttachments* map, int key, const void** bytes, size_t* length);
// Releases the entries' bytes by the attachment rules, then destroys the map.
void PixelBufferAttachmentsRelease(PixelBufferAttachments* map);
