#include "ZipFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <minizip/zip.h>
#include <zlib.h>

#include <memory>

namespace {

struct ZipWriterCloser {
    void operator()(void* file) const { zipClose(file, nullptr); }
};
using ZipWriter = std::unique_ptr<void, ZipWriterCloser>;

bool WriteEntry(zipFile file, const ZipFixtureEntry& entry)
{
    zip_fileinfo info{};
    const int method = entry.deflate ? Z_DEFLATED : 0;
    const int level = entry.deflate ? Z_DEFAULT_COMPRESSION : 0;
    if (zipOpenNewFileInZip2_64(file, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
            entry.raw ? 1 : 0, entry.zip64 ? 1 : 0)
        != ZIP_OK) {
        return false;
    }
    bool written = true;
    // The writer takes at most an unsigned int per call.
    constexpr qsizetype kChunk = 1 << 20;
    for (qsizetype offset = 0; written && offset < entry.data.size(); offset += kChunk) {
        const qsizetype length = std::min(kChunk, entry.data.size() - offset);
        written = zipWriteInFileInZip(file, entry.data.constData() + offset, static_cast<unsigned>(length)) == ZIP_OK;
    }
    // For a raw entry minizip sees only compressed bytes, so the original size and checksum must
    // come from the caller. The entry is closed even after a failed write, but both steps must
    // succeed for it to count.
    const int closed = entry.raw ? zipCloseFileInZipRaw64(file, entry.rawSize, entry.rawCrc) : zipCloseFileInZip(file);
    return written && closed == ZIP_OK;
}

// Lowest byte first, so 0x06064b50 in four bytes becomes 50 4b 06 06, which is "PK" followed by 6
// and 6.
void PutLittleEndian(QByteArray& bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

uint64_t GetLittleEndian(const QByteArray& bytes, qsizetype at, int count)
{
    uint64_t value = 0;
    // Starts at the highest byte and shifts it up: the bytes 2c 01 give 0x012c, or 300.
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// minizip's writer records only an overflowed 0xffff when the central directory lies below
// 4 GiB: put the Zip64 end record and its locator in front of the plain end record.
bool AddZip64EndRecords(const QString& path, uint64_t count)
{
    constexpr qsizetype kEndRecordSize = 22; // written without a comment
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() < kEndRecordSize || !file.seek(file.size() - kEndRecordSize)) {
        return false;
    }
    const qint64 endPosition = file.pos();
    const QByteArray end = file.read(kEndRecordSize);
    if (!end.startsWith("PK\x05\x06")) {
        return false;
    }
    // A Zip64 locator is 20 bytes long and stands directly before the plain end record. Where
    // minizip has written one, the file is left unchanged.
    if (endPosition >= 20 && file.seek(endPosition - 20) && file.read(4) == "PK\x06\x07") {
        return true; // already there
    }
    const uint64_t directorySize = GetLittleEndian(end, 12, 4);
    const uint64_t directoryOffset = GetLittleEndian(end, 16, 4);
    QByteArray records;
    PutLittleEndian(records, 0x06064b50, 4);
    // The record takes 56 bytes, and this field leaves out the signature and itself: 56 - 4 - 8 =
    // 44.
    PutLittleEndian(records, 44, 8); // size of the rest of the record
    PutLittleEndian(records, 45, 2); // made by
    PutLittleEndian(records, 45, 2); // needed
    PutLittleEndian(records, 0, 4);  // this disk
    PutLittleEndian(records, 0, 4);  // disk of the central directory
    // Written twice: the entries on this disk, then the entries in total, which are equal in a
    // single-disk archive.
    PutLittleEndian(records, count, 8);
    PutLittleEndian(records, count, 8);
    PutLittleEndian(records, directorySize, 8);
    PutLittleEndian(records, directoryOffset, 8);
    PutLittleEndian(records, 0x07064b50, 4);
    PutLittleEndian(records, 0, 4); // disk of the Zip64 end record
    // The new record begins where the plain end record stood.
    PutLittleEndian(records, static_cast<uint64_t>(endPosition), 8);
    PutLittleEndian(records, 1, 4); // disks
    // Overwrites the plain end record and writes it again 76 bytes later, after the 56-byte record
    // and the 20-byte locator.
    return file.seek(endPosition) && file.write(records + end) == records.size() + end.size();
}

} // namespace

bool WriteZipFile(const QString& path, const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int append = APPEND_STATUS_CREATE;
    if (options.leadingGap > 0) {
        QFile gap(path);
        if (!gap.open(QIODevice::WriteOnly | QIODevice::Truncate) || !gap.resize(options.leadingGap)) {
            return false;
        }
        gap.close();
        // Makes minizip keep the existing file and begin the archive at its end; plain creation
        // would truncate the gap away.
        append = APPEND_STATUS_CREATEAFTER;
    }
    ZipWriter writer(zipOpen64(nativePath.constData(), append));
    if (!writer) {
        return false;
    }
    for (const ZipFixtureEntry& entry : entries) {
        if (!WriteEntry(writer.get(), entry)) {
            return false;
        }
    }
    // Closing writes the central directory, so its result decides whether the archive is complete.
    // Releasing the handle first keeps the destructor from closing it again.
    if (zipClose(writer.release(), nullptr) != ZIP_OK) {
        return false;
    }
    constexpr qsizetype kPlainCountLimit = 0xffff;
    // 65534 entries still fit the plain record, while 65535 equals the overflow mark 0xffff and
    // needs the Zip64 records unless the options ask for the bare mark.
    return entries.size() < kPlainCountLimit || options.overflowedCount || AddZip64EndRecords(path, entries.size());
}

QByteArray ZipFileBytes(const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("archive.zip"));
    if (!folder.isValid() || !WriteZipFile(path, entries, options)) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype ZipLocalHeaderOffset(const QByteArray& archive, const QByteArray& name)
{
    constexpr qsizetype kNameOffset = 30; // fixed part of a local header
    // The search moves on by one byte rather than by whole entries, so it needs no sizes from the
    // headers. The signature may also turn up inside entry data, and the name comparison filters
    // such matches.
    for (qsizetype at = archive.indexOf("PK\x03\x04"); at >= 0; at = archive.indexOf("PK\x03\x04", at + 1)) {
        if (at + kNameOffset > archive.size()) {
            break;
        }
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(archive[at + i]); };
        const qsizetype nameLength = byte(26) | (byte(27) << 8);
        if (nameLength == name.size() && archive.mid(at + kNameOffset, nameLength) == name) {
            return at;
        }
    }
    return -1;
}

uint32_t ZipChecksum(const QByteArray& data)
{
    // The inner call with a null buffer returns zlib's starting value, so empty data gives 0.
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}
