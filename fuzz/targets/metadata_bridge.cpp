// Decoding of one instance row's metadata blobs: a byte that says which of the three columns
// the row has, then a chunk for each of "blobData", "sourceMetadata" and "headers".
#include "FuzzInput.h"
#include "MetadataBridge.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Starts the interpreter on the first input; later calls do nothing.
    MetadataBridgeInitialize();
    FuzzInput input(data, size);
    const uint8_t columns = input.byte();
    static const std::array<QString, 3> kColumns = {
        QStringLiteral("blobData"), QStringLiteral("sourceMetadata"), QStringLiteral("headers")};
    QVariantMap row;
    for (size_t i = 0; i < kColumns.size(); ++i) {
        const QByteArray blob = input.chunk();
        if (columns & (1u << i)) {
            row.insert(kColumns[i], blob);
        }
    }
    MetadataFromInstanceRow(row);
    return 0;
}
