// Whether a JPEG's bytes below its JFIF header are exactly what the coefficient re-wrap writes
// for it again, so that new marker segments can be spliced into the bytes as they are.
#pragma once

#include <cstddef>

// The offset right after the JFIF segment when the input is the kind the encoder writes: SOI,
// a plain JFIF segment, one 8-bit DQT per table used, a baseline frame of grey or 4:4:4, 4:2:2,
// 4:4:0 or 4:2:0 YCbCr inside the re-wrap's limits, the library's standard Huffman tables, one
// interleaved scan without restarts whose coding is the one the library writes for its
// coefficients, padding of one bits and EOI as the last two bytes. 0 for anything else.
size_t JPEGSpliceOffset(const void* jpeg, size_t length);

// The same for a JPEG that the library's encoder wrote in this process: its scan is the
// library's own coding of its coefficients, the very coding the copy writes again, so only the
// segments before it and the EOI at its end are checked. Decoding the scan to prove that would
// cost a tenth of the photo's encoding.
size_t JPEGSpliceOffsetOfOwnEncoding(const void* jpeg, size_t length);
