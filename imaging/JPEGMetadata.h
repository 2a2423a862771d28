// Lossless re-wrapping of a JPEG with new metadata marker segments: the DCT coefficients are
// copied as they are, and a comment, an EXIF block, an XMP packet, a Photoshop image resource
// block and an ICC profile are written after the JFIF header, each only when there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "UniqueHandle.h"

// The metadata to embed. A null pointer means the item is absent (its length is then ignored).
// The record and the payloads stay the caller's. Note the order: IRB before XMP here, while
// the segments are written XMP first.
struct JPEGMetadata {
    const void* comment;
    uint32_t commentLength;
    const void* exif; // a TIFF structure, without the "Exif" identifier
    uint32_t exifLength;
    const void* irb;
    uint32_t irbLength;
    const void* xmp;
    uint32_t xmpLength;
    const void* icc;
    uint32_t iccLength;
};

// Writes SOI, the JFIF APP0 segment of the input, then COM, APP1 Exif, APP1 XMP, APP13
// "Photoshop 3.0" and APP2 "ICC_PROFILE" segments, then the input's image. An item whose
// segment data would exceed 65533 bytes is left out with a WARNING line. Returns 0 and a
// malloc'd buffer that the caller frees, or 1 with *out null and *outLength 0. The image goes
// through the library's coefficient copy, whatever the input.
int JPEGDataCreateWithMetadata(const void* jpeg, size_t length, const JPEGMetadata* metadata, void** out,
    size_t* outLength);

// Writes an ICC profile as numbered APP2 segments of at most 65519 profile bytes each into a
// compressor whose header has been written. A length of 0 writes nothing; a profile that needs
// more segments than a one-byte count can number is left out with a WARNING line.
void JPEGWriteICCProfile(j_compress_ptr compressor, const uint8_t* profile, unsigned int length);

// The same, owning its result.
int JPEGDataCreateWithMetadata(const void* jpeg, size_t length, const JPEGMetadata* metadata, MallocBuffer* out);

// The same for a JPEG that JPEGDataCreateFromJPEG2000Data or JPEGDataCreateFromPixelBuffer wrote
// in this process: the segments are spliced into its bytes, which are then the very bytes of the
// coefficient copy, when its segments are those the encoder writes (JPEGSpliceOffsetOfOwnEncoding);
// anything else has its coefficients copied.
int JPEGDataCreateWithMetadataOfOwnEncoding(const void* jpeg, size_t length, const JPEGMetadata* metadata,
    MallocBuffer* out);
