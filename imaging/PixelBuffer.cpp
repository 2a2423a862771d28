/*
 * Allocates the memory that images live in, works out its layout and frees it again. Creation
 * looks the format up in the traits table, computes stride, rows and total size, and stores the
 * stride and row count in the record. The plane getters later derive the Cb and Cr positions from
 * those stored values, so the size computation and the plane offsets must change together. Release
 * passes the pixel data to the record's callback, then frees the attachments by key and length,
 * and the record last. A format value outside the table ends the process when its traits are
 * looked up.
 */
#include "PixelBuffer.h"

#include "ImageLog.h"
#include "UniqueHandle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// For planar formats bytesPerPixel counts plane 0 only, so it is 1 although there are 3
// components; dividing the two gives a component's size for packed formats alone.
struct FormatTraits {
    size_t bytesPerPixel;
    size_t components;
};

// Format 0 and values above 15 are no formats: the system never passes them.
[[noreturn]] void InvalidFormat(PixelFormat format)
{
    IMAGE_LOG_ERROR("<CONDITION FAILED> invalid pixel format %u", static_cast<unsigned>(format));
    abort();
}

FormatTraits TraitsOf(PixelFormat format)
{
    switch (format) {
    case kPixelFormatGray8:
        return {1, 1};
    case kPixelFormatRGB8:
        return {3, 3};
    case kPixelFormatRGBA8:
        return {4, 4};
    case kPixelFormatRGB16:
        return {6, 3};
    case kPixelFormatRGBA16:
        return {8, 4};
    case kPixelFormatRGB32:
    case kPixelFormatRGB32Alt:
        return {12, 3};
    case kPixelFormatRGBA32:
    case kPixelFormatRGBA32Alt:
        return {16, 4};
    case kPixelFormatRGB64:
        return {24, 3};
    case kPixelFormatRGBA64:
        return {32, 4};
    case kPixelFormatYCbCr444Planar:
    case kPixelFormatYCbCr422Planar:
    case kPixelFormatYCbCr420Planar:
    case kPixelFormatYCbCr440Planar:
        return {1, 3};
    }
    InvalidFormat(format);
}

// Rounds up to a multiple of 16: 17 gives 32, while 0 and 16 stay as they are. The range is
// checked first because adding 15 near SIZE_MAX would wrap to a small number.
bool RoundUp16(size_t value, size_t* result)
{
    if (value > SIZE_MAX - 15) {
        return false;
    }
    *result = (value + 15) & ~static_cast<size_t>(15);
    return true;
}

// Stride, allocated rows and data size of a buffer; false when a size does not fit in size_t.
bool ComputeGeometry(size_t width, size_t height, PixelFormat format, size_t* stride, size_t* rows, size_t* size)
{
    const FormatTraits traits = TraitsOf(format);
    size_t rowBytes = 0;
    if (__builtin_mul_overflow(traits.bytesPerPixel, width, &rowBytes)) {
        return false;
    }
    // Planar formats pad both dimensions to 16, so halving a stride or row count for the chroma
    // leaves no remainder. Four-component formats pad the row to 16 bytes and the height to even:
    // RGBA8 at 5 x 7 has 20 bytes per row, a stride of 32 and 8 rows. Grey and RGB rows are packed
    // tightly, without padding.
    if (PixelFormatIsPlanar(format)) {
        if (!RoundUp16(rowBytes, stride) || !RoundUp16(height, rows)) {
            return false;
        }
    } else if (traits.components == 4) {
        if (!RoundUp16(rowBytes, stride)) {
            return false;
        }
        // The height rounded up to an even number, in single precision as the layout defines it.
        *rows = 2 * static_cast<size_t>(ceilf(static_cast<float>(height) * 0.5f));
    } else {
        *stride = rowBytes;
        *rows = height;
    }
    size_t plane = 0;
    if (__builtin_mul_overflow(*stride, *rows, &plane)) {
        return false;
    }
    // Here plane is the size of Y, and the chroma adds two, one or half a plane. For 4:2:0 at 100
    // x 50 the stride is 112 and the rows 64, so Y takes 7168 bytes and the whole buffer 10752.
    switch (format) {
    case kPixelFormatYCbCr444Planar:
        return !__builtin_mul_overflow(plane, 3, size);
    case kPixelFormatYCbCr422Planar:
    case kPixelFormatYCbCr440Planar:
        return !__builtin_mul_overflow(plane, 2, size);
    case kPixelFormatYCbCr420Planar:
        return !__builtin_add_overflow(plane, plane / 2, size);
    default:
        *size = plane;
        return true;
    }
}

} // namespace

_PixelBuffer* _PixelBufferCreate(size_t width, size_t height, PixelFormat format, bool zeroFill)
{
    size_t stride = 0;
    size_t rows = 0;
    size_t size = 0;
    // The second test keeps the size + 15 of the allocation below from wrapping.
    if (!ComputeGeometry(width, height, format, &stride, &rows, &size) || size > SIZE_MAX - 15) {
        IMAGE_LOG_ERROR("Pixel buffer of %zu x %zu pixels (format %u) is too large", width, height,
            static_cast<unsigned>(format));
        return nullptr;
    }
    // calloc hands out fresh zero pages for large blocks without touching them.
    UniqueHandle<void, FreeMallocBlock> data(zeroFill ? calloc(size + 15, 1) : malloc(size + 15));
    UniqueHandle<_PixelBuffer, FreeMallocBlock> record(static_cast<_PixelBuffer*>(calloc(1, sizeof(_PixelBuffer))));
    if (!data || !record) {
        IMAGE_LOG_ERROR("Could not allocate a pixel buffer of %zu bytes", size);
        return nullptr;
    }
    // Ownership leaves the handles only once both allocations have succeeded, so the early return
    // above needs no cleanup of its own.
    void* const block = data.release();
    _PixelBuffer* const buffer = record.release();
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Moves up to the next 16-byte boundary, at most 15 bytes, which is what the extra allocation
    // pays for. A block starting at an address ending in 8 gets an offset of 8.
    buffer->baseAddress = static_cast<uint8_t*>(block) + (((start + 15) & ~static_cast<uintptr_t>(15)) - start);
    buffer->width = width;
    buffer->height = height;
    buffer->pixelFormat = format;
    buffer->bytesPerRow = stride;
    // For planar formats the factor is 1, so this is the plain row count that the plane offsets
    // multiply by the stride. For RGBA8 of height 7 it is 8 * 4 = 32, not a number of rows.
    buffer->planeRows = rows * TraitsOf(format).bytesPerPixel;
    buffer->releaseCallback = _PixelBufferFreeBytes;
    buffer->releaseContext = block;
    buffer->attachments = nullptr;
    buffer->reserved = 0;
    return buffer;
}

_PixelBuffer* PixelBufferCreate(size_t width, size_t height, PixelFormat format)
{
    return _PixelBufferCreate(width, height, format, true);
}

void PixelBufferRelease(_PixelBuffer* buffer)
{
    if (buffer == nullptr) {
        return;
    }
    // With no callback the pixel data is left alone, and only the attachments and the record go.
    if (buffer->releaseCallback != nullptr) {
        buffer->releaseCallback(buffer->baseAddress, buffer->releaseContext);
    }
    if (buffer->attachments != nullptr) {
        PixelBufferAttachmentsRelease(buffer->attachments);
    }
    free(buffer);
}

void _PixelBufferFreeBytes(const void* baseAddress, const void* context)
{
    // The context is the pointer the allocator returned; baseAddress may lie up to 15 bytes past
    // it and cannot be passed to free.
    free(const_cast<void*>(context));
}

PixelFormat PixelBufferGetPixelFormat(const _PixelBuffer* buffer)
{
    return buffer->pixelFormat;
}

void* PixelBufferGetBaseAddress(const _PixelBuffer* buffer)
{
    return buffer->baseAddress;
}

size_t PixelBufferGetBytesPerRow(const _PixelBuffer* buffer)
{
    return buffer->bytesPerRow;
}

size_t PixelBufferGetHeight(const _PixelBuffer* buffer)
{
    return buffer->height;
}

size_t PixelBufferGetWidth(const _PixelBuffer* buffer)
{
    return buffer->width;
}

size_t PixelBufferGetBitsPerPixel(const _PixelBuffer* buffer)
{
    const FormatTraits traits = TraitsOf(buffer->pixelFormat);
    return PixelFormatIsPlanar(buffer->pixelFormat) ? 8 : traits.bytesPerPixel * 8;
}

bool PixelFormatIsPlanar(PixelFormat format)
{
    switch (format) {
    case kPixelFormatYCbCr444Planar:
    case kPixelFormatYCbCr422Planar:
    case kPixelFormatYCbCr420Planar:
    case kPixelFormatYCbCr440Planar:
        return true;
    default:
        TraitsOf(format);
        return false; // stops on a value that is no format
    }
}

void* PixelBufferGetBaseAddressOfPlane(const _PixelBuffer* buffer, size_t index)
{
    const PixelFormat format = buffer->pixelFormat;
    uint8_t* const base = static_cast<uint8_t*>(buffer->baseAddress);
    if (!PixelFormatIsPlanar(format)) {
        const FormatTraits traits = TraitsOf(format);
        // The quotient is the size of one component: for RGBA16 it is 8 / 4 = 2, so index 3 lies 6
        // bytes in.
        return base + index * (traits.bytesPerPixel / traits.components);
    }
    if (index == 0) {
        return base;
    }
    const size_t s = buffer->bytesPerRow;
    const size_t r = buffer->planeRows;
    uint8_t* const cb = base + s * r;
    if (index == 1) {
        return cb;
    }
    // Cr follows directly after Cb, whose size depends on the sub-sampling. In the 100 x 50 4:2:0
    // case Cb starts at 7168 and takes 56 * 32 = 1792 bytes, so Cr starts at 8960 and ends exactly
    // at 10752.
    switch (format) {
    case kPixelFormatYCbCr444Planar:
        return cb + s * r;
    case kPixelFormatYCbCr422Planar:
        return cb + (s / 2) * r;
    case kPixelFormatYCbCr420Planar:
        return cb + (r * (s / 2)) / 2;
    default:
        return cb + (r * s) / 2;
    }
}

size_t PixelBufferGetBytesPerRowOfPlane(const _PixelBuffer* buffer, size_t index)
{
    const PixelFormat format = buffer->pixelFormat;
    const bool halvedChroma = format == kPixelFormatYCbCr422Planar || format == kPixelFormatYCbCr420Planar;
    TraitsOf(format); // stops on a value that is no format
    // 4:4:0 halves the chroma rows, not their length, so its chroma keeps the full stride.
    return index > 0 && halvedChroma ? buffer->bytesPerRow / 2 : buffer->bytesPerRow;
}

void PixelBufferAttachmentsGetData(const PixelBufferAttachments* map, int key, const void** bytes, size_t* length)
{
    const void* foundBytes = nullptr;
    size_t foundLength = 0;
    if (map != nullptr) {
        const auto entry = map->find(key);
        if (entry != map->end()) {
            const PixelBufferAttachmentData& data = entry->second;
            foundLength = data.length;
            // For 1 to 8 bytes the result points into the map's own entry, so it is valid only as
            // long as that entry exists.
            foundBytes = data.length >= 1 && data.length <= 8 ? data.bytes.inlineBytes : data.bytes.pointer;
        }
    }
    if (bytes != nullptr) {
        *bytes = foundBytes;
    }
    if (length != nullptr) {
        *length = foundLength;
    }
}

void PixelBufferAttachmentsRelease(PixelBufferAttachments* map)
{
    if (map == nullptr) {
        return;
    }
    for (const auto& [key, data] : *map) {
        // Decided before the pointer is looked at, because for these lengths the union holds the
        // data itself and not an address.
        const bool inlineBytes = data.length >= 1 && data.length <= 8;
        // Bytes stored right behind their own entry belong to it and go with the map.
        const bool trailing = !inlineBytes
            && data.bytes.pointer == reinterpret_cast<const uint8_t*>(&data) + sizeof(PixelBufferAttachmentData);
        // Negative keys are skipped because their pointer is a function, used below through the
        // matching positive key.
        if (trailing || inlineBytes || key < 0) {
            continue;
        }
        if (data.length > 8) {
            free(const_cast<void*>(data.bytes.pointer));
        } else if (key > 0) {
            // Only zero-length entries get here: one under key 5 is released by the function
            // stored under key -5, and is left alone when there is none.
            const auto releaser = map->find(-key);
            if (releaser != map->end() && releaser->second.bytes.pointer != nullptr) {
                const auto release = reinterpret_cast<PixelBufferAttachmentReleaseFunction>(
                    const_cast<void*>(releaser->second.bytes.pointer));
                release(data.bytes.pointer);
            }
        }
    }
    // The map goes last, since the loop may still look up a release function in any of its
    // entries.
    delete map;
}
