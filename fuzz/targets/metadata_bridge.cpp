// Decoding of one instance row's metadata blobs: a byte that says which of the three columns
// the row has, then a chunk for each of "blobData", "sourceMetadata" and "headers". What follows
// may repeat a piece of one blob, so that a short input can stand for a blob nested or repeated
// far beyond the fuzzer's length limit: the column (0 to 2), a 32-bit offset into its blob (cut to
// its length), a 32-bit count, then the piece, inserted count times at the offset.
#include "FuzzInput.h"
#include "MetadataBridge.h"

#include <algorithm>
#include <array>

namespace {

// What repeating may add to a blob: more than any bound of the bridge takes to refuse it.
constexpr qsizetype kMaximumRepeatedBytes = qsizetype(4) << 20;

void Repeat(FuzzInput& input, std::array<QByteArray, 3>& blobs)
{
    const uint8_t column = input.byte();
    const size_t offset = input.u32();
    const size_t count = input.u32();
    const QByteArray piece = input.rest();
    if (column >= blobs.size() || piece.isEmpty() || count == 0) {
        return;
    }
    const qsizetype times = static_cast<qsizetype>(std::min<size_t>(count, kMaximumRepeatedBytes / piece.size()));
    QByteArray& blob = blobs[column];
    blob.insert(static_cast<qsizetype>(std::min<size_t>(offset, static_cast<size_t>(blob.size()))),
        piece.repeated(times));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Starts the interpreter on the first input; later calls do nothing.
    MetadataBridgeInitialize();
    FuzzInput input(data, size);
    const uint8_t columns = input.byte();
    static const std::array<QString, 3> kColumns = {QStringLiteral("blobData"), QStringLiteral("sourceMetadata"),
        QStringLiteral("headers")};
    std::array<QByteArray, 3> blobs;
    for (QByteArray& blob : blobs) {
        blob = input.chunk();
    }
    Repeat(input, blobs);
    QVariantMap row;
    for (size_t i = 0; i < kColumns.size(); ++i) {
        if (columns & (1u << i)) {
            row.insert(kColumns[i], blobs[i]);
        }
    }
    MetadataFromInstanceRow(row);
    return 0;
}
