// EXIF rewriting of a stored block: the rewriter's arguments, then the stored item.
#include "MetadataParameters.h"
#include "MetadataRewriting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RewriteFuzzInput(data, size, RewriteEXIFData);
}
