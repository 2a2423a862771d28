// Planar YCbCr (full-range BT.601, as JFIF defines it) to packed RGB8.
#pragma once

#include "PixelBuffer.h"

// A new kPixelFormatRGB8 buffer of the source's size, owned by the caller; the source, which
// must be of a planar format, is left as it is. Null when the new buffer cannot be made.
_PixelBuffer* RGB8PixelBufferCreateFromYCbCrPixelBuffer(const _PixelBuffer* source);
