// Whether a JPEG that the library's encoder wrote is, below its JFIF header, exactly what the
// coefficient re-wrap writes for it again, so that new marker segments can be spliced into the
// bytes as they are.
#pragma once

#include <cstddef>

// The offset right after the JFIF segment when the segments are those the encoder writes: SOI,
// a plain JFIF segment, one 8-bit DQT per table used, a baseline frame of grey or 4:4:4, 4:2:2,
// 4:4:0 or 4:2:0 YCbCr inside the re-wrap's limits, the library's standard Huffman tables, one
// interleaved scan without restarts, and EOI as the last two bytes. 0 for anything else.
// Only for a JPEG that JPEGDataCreateFromJPEG2000Data or JPEGDataCreateFromPixelBuffer wrote in
// this process: its scan is the library's own coding of its coefficients, the very coding the
// copy writes again, so the scan is not read: the check reads the segments ahead of it and the
// last two bytes, some 600 bytes whatever the photo's size. Proving the same of a JPEG from
// elsewhere would mean decoding its scan, which takes about as long as encoding the photo.
size_t JPEGSpliceOffsetOfOwnEncoding(const void* jpeg, size_t length);
