#include "MiniZip.h"

#include "Logging.h"
#include "UniqueHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <minizip/unzip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

using UnzHandle = UniqueHandle<void, unzClose>;
// The archive's current entry, open until the owner goes.
using OpenEntry = UniqueHandle<void, unzCloseCurrentFile>;
using FileHandle = UniqueHandle<FILE, fclose>;

constexpr uint64_t kZip64Marker = 0xffffffff; // a 32-bit field whose value is in the Zip64 extra field
constexpr uint64_t kOverflowedCount = 0xffff; // an entry count that may have overflowed 16 bits
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint64_t kZip64ExtraId = 0x0001;

uint64_t LittleEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

// The I/O under minizip, for both forms of archive: bytes in memory, or the open file.
//
// It also makes up for what this minizip does not read on 64-bit systems: the Zip64 extra
// field of a central header, so that an entry past 4 GiB keeps the marker offset 0xffffffff
// and a size recorded there its marker. While minizip walks, the I/O notes where it reads each
// central header; the scan then reads that header itself and, while minizip opens and reads
// the entry, maps minizip's seeks from the marker offset to the real one and ends the entry
// at its real size.
struct MiniZipState {
    QByteArray data;    // the archive's bytes when it was opened from memory
    int64_t offset = 0; // read position in data
    FileHandle stream;  // the archive's file when it was opened by path
    bool skipInvisible = false;

    // What one walk from the first entry found, kept from the first operation on: the
    // archive is taken not to change under its reader.
    struct Entry {
        std::optional<QString> name;
        unz64_file_pos position;
        uint64_t size; // uncompressed, as the central header states it
    };
    struct EntryIndex {
        std::vector<Entry> entries;           // every entry the walk opened, in order
        QHash<QString, size_t> firstFiles;    // the first file entry of each name
        int result = UNZ_END_OF_LIST_OF_FILE; // how the walk ended
    };
    std::optional<EntryIndex> index;

    bool recordingHeader = false;
    std::optional<uint64_t> headerPosition;  // of the current entry's central header
    bool entryView = false;                  // minizip is working on the current entry's data
    std::optional<uint64_t> realLocalOffset; // where the central header holds markers
    std::optional<uint64_t> realSize;

    UnzHandle file; // last, so that it is closed before the bytes or the stream go

    uint64_t length() const { return static_cast<uint64_t>(data.size()); }

    static voidpf Open(voidpf opaque, const void* path, int)
    {
        MiniZipState& state = *static_cast<MiniZipState*>(opaque);
        if (path) {
            state.stream.reset(fopen(static_cast<const char*>(path), "rb"));
            if (!state.stream) {
                return nullptr;
            }
        }
        return opaque;
    }

    static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size)
    {
        MiniZipState& state = *static_cast<MiniZipState*>(opaque);
        uLong count = 0;
        if (state.stream) {
            count = static_cast<uLong>(fread(buffer, 1, size, state.stream.get()));
        } else if (state.offset >= 0 && static_cast<uint64_t>(state.offset) < state.length()) {
            count = static_cast<uLong>(std::min<uint64_t>(size, state.length() - static_cast<uint64_t>(state.offset)));
            memcpy(buffer, state.data.constData() + state.offset, count);
            state.offset += static_cast<int64_t>(count);
        }
        // Without the real size minizip reads ahead past an entry's end; the scan stops at the
        // real size, so what would lie beyond the archive may as well be zeros.
        if (state.entryView && state.realSize && count < size) {
            memset(static_cast<char*>(buffer) + count, 0, size - count);
            count = size;
        }
        return count;
    }

    static ZPOS64_T Tell(voidpf opaque, voidpf)
    {
        const MiniZipState& state = *static_cast<MiniZipState*>(opaque);
        uint64_t position = state.stream ? static_cast<uint64_t>(ftello(state.stream.get()))
                                         : static_cast<uint64_t>(state.offset);
        if (state.entryView && state.realLocalOffset && position >= *state.realLocalOffset) {
            position = position - *state.realLocalOffset + kZip64Marker;
        }
        return position;
    }

    static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
    {
        MiniZipState& state = *static_cast<MiniZipState*>(opaque);
        if (origin == ZLIB_FILEFUNC_SEEK_SET) {
            if (state.recordingHeader && !state.headerPosition) {
                state.headerPosition = offset;
            }
            if (state.entryView && state.realLocalOffset && offset >= kZip64Marker) {
                offset = offset - kZip64Marker + *state.realLocalOffset;
            }
        }
        if (state.stream) {
            const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
                : origin == ZLIB_FILEFUNC_SEEK_CUR              ? SEEK_CUR
                                                                : SEEK_END;
            return fseeko(state.stream.get(), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
        }
        // Unsigned sums wrap instead of overflowing; a negative result shows as negative.
        uint64_t position = static_cast<uint64_t>(state.offset);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            position = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            position += offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            position = state.length() + offset;
            break;
        default:
            break;
        }
        state.offset = static_cast<int64_t>(position);
        return (state.offset < 0 || static_cast<uint64_t>(state.offset) > state.length()) ? -1 : 0;
    }

    // The bytes belong to the reader; the file closes here.
    static int Close(voidpf opaque, voidpf)
    {
        static_cast<MiniZipState*>(opaque)->stream.reset();
        return 0;
    }

    static int Error(voidpf opaque, voidpf)
    {
        const MiniZipState& state = *static_cast<MiniZipState*>(opaque);
        return state.stream ? ferror(state.stream.get()) : 0;
    }

    zlib_filefunc64_def functions()
    {
        zlib_filefunc64_def table{};
        table.zopen64_file = &Open;
        table.zread_file = &Read;
        table.zwrite_file = nullptr; // read-only
        table.ztell64_file = &Tell;
        table.zseek64_file = &Seek;
        table.zclose_file = &Close;
        table.zerror_file = &Error;
        table.opaque = this;
        return table;
    }

    // Reads bytes at an absolute position; harmless to minizip, which seeks before it reads.
    bool readAt(uint64_t position, unsigned char* buffer, size_t size)
    {
        if (stream) {
            return fseeko(stream.get(), static_cast<off_t>(position), SEEK_SET) == 0
                && fread(buffer, 1, size, stream.get()) == size;
        }
        if (position > length() || size > length() - position) {
            return false;
        }
        memcpy(buffer, data.constData() + position, size);
        return true;
    }

    // The real values behind the Zip64 markers of the central header minizip just read.
    void takeZip64Values()
    {
        realLocalOffset.reset();
        realSize.reset();
        unsigned char header[kCentralHeaderSize];
        if (!MisreadsZip64Extra() || !headerPosition || !readAt(*headerPosition, header, sizeof header)
            || LittleEndian(header, 4) != kCentralHeaderSignature) {
            return;
        }
        const bool sizeMarked = LittleEndian(header + 24, 4) == kZip64Marker;
        const bool compressedMarked = LittleEndian(header + 20, 4) == kZip64Marker;
        const bool offsetMarked = LittleEndian(header + 42, 4) == kZip64Marker;
        if (!sizeMarked && !compressedMarked && !offsetMarked) {
            return;
        }
        std::vector<unsigned char> extra(LittleEndian(header + 30, 2));
        if (extra.empty()) {
            return; // no extra field, so no Zip64 values (and no buffer to read into)
        }
        if (!readAt(*headerPosition + sizeof header + LittleEndian(header + 28, 2), extra.data(), extra.size())) {
            return;
        }
        for (size_t at = 0; at + 4 <= extra.size();) {
            const size_t end = std::min<size_t>(extra.size(), at + 4 + LittleEndian(&extra[at + 2], 2));
            if (LittleEndian(&extra[at], 2) == kZip64ExtraId) {
                // The values stand in this order, each only when its field is marked.
                size_t field = at + 4;
                const auto take = [&](bool marked) -> std::optional<uint64_t> {
                    if (!marked || field + 8 > end) {
                        return std::nullopt;
                    }
                    field += 8;
                    return LittleEndian(&extra[field - 8], 8);
                };
                realSize = take(sizeMarked);
                take(compressedMarked);
                realLocalOffset = take(offsetMarked);
                return;
            }
            at = end;
        }
    }

    // Whether this minizip leaves the Zip64 markers in place: asked once, of a small archive
    // whose one entry has its size in the Zip64 extra field.
    static bool MisreadsZip64Extra()
    {
        static const bool misreads = [] {
            static const unsigned char kProbe[] = {// local header of "a", stored, 3 bytes "abc"
                0x50, 0x4b, 0x03, 0x04, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc2, 0x41, 0x24,
                0x35, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'a', 'a', 'b', 'c',
                // central header: the size marked, and 3 in the Zip64 extra field
                0x50, 0x4b, 0x01, 0x02, 0x2d, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc2,
                0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x0c, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', 0x01, 0x00, 0x08, 0x00,
                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                // end of central directory: one entry, 59 bytes at 34
                0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x3b, 0x00, 0x00, 0x00, 0x22,
                0x00, 0x00, 0x00, 0x00, 0x00};
            MiniZipState probe;
            probe.data = QByteArray::fromRawData(reinterpret_cast<const char*>(kProbe), sizeof kProbe);
            zlib_filefunc64_def table = probe.functions();
            probe.file.reset(unzOpen2_64(nullptr, &table));
            unz_file_info64 info{};
            return probe.file && unzGoToFirstFile(probe.file.get()) == UNZ_OK
                && unzGetCurrentFileInfo64(probe.file.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
                && info.uncompressed_size == kZip64Marker;
        }();
        return misreads;
    }

    // A minizip call that moves to another central header.
    template <typename Move>
    int moveTo(Move&& move)
    {
        headerPosition.reset();
        recordingHeader = true;
        const int result = move(file.get());
        recordingHeader = false;
        takeZip64Values();
        return result;
    }

    // A minizip call on the current entry's local header or data.
    template <typename Call>
    int inEntry(Call&& call)
    {
        entryView = true;
        const int result = call();
        entryView = false;
        return result;
    }
};

namespace {

// The normalised name of an entry: backslashes become slashes and the bytes end at the first
// NUL; none when the rest is no valid UTF-8.
std::optional<QString> EntryName(QByteArray bytes)
{
    bytes.replace('\\', '/');
    const qsizetype terminator = bytes.indexOf('\0');
    if (terminator >= 0) {
        bytes.truncate(terminator);
    }
    // A leading byte-order mark is part of the name: Qt's decoder would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString name = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return name.isNull() ? QStringLiteral("") : name;
}

bool IsDirectoryEntry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

bool IsInvisibleEntry(const QString& name)
{
    const QStringList components = name.split(QLatin1Char('/'));
    return std::any_of(components.begin(), components.end(),
        [](const QString& component) { return component.startsWith(QLatin1Char('.')); });
}

bool HasParentComponent(const QString& name)
{
    return name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// True when some path between folder (exclusive) and target (inclusive) exists as a symbolic
// link: writing there could land outside the folder.
bool PassesThroughLink(const QString& folder, const QString& target)
{
    for (QString path = target; path.size() > folder.size();) {
        struct stat status;
        if (lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return true;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return false;
}

bool CreateDirectories(const QString& path, std::error_code& error)
{
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    return !error;
}

enum class Visit { Next, Stop };

// Walks the entries from the first one, whatever an earlier walk left current; each entry is
// open while visit runs. Gives UNZ_END_OF_LIST_OF_FILE at the normal end, UNZ_OK when visit
// stopped, or minizip's error code.
template <typename Visitor>
int WalkEntries(MiniZipState& state, Visitor&& visit)
{
    unzFile file = state.file.get();
    uint64_t scanned = 0;
    int result = state.moveTo(&unzGoToFirstFile);
    while (result == UNZ_OK) {
        result = state.inEntry([&] { return unzOpenCurrentFile(file); });
        if (result != UNZ_OK) {
            break;
        }
        // Closing reports a checksum mismatch, which is passed over: the data came out whole,
        // so it counts as read.
        OpenEntry entry(file);
        unz_file_info64 info{};
        result = unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            break;
        }
        std::vector<char> buffer(info.size_filename + 1, '\0');
        unzGetCurrentFileInfo64(file, nullptr, buffer.data(), info.size_filename, nullptr, 0, nullptr, 0);
        const Visit next = visit(EntryName(QByteArray(buffer.data(), static_cast<qsizetype>(info.size_filename))));
        entry.reset();
        if (next == Visit::Stop) {
            return UNZ_OK;
        }
        ++scanned;
        result = state.moveTo(&unzGoToNextFile);
    }
    // A count of 0xffff may have overflowed, so minizip walks on until the next header is no
    // header: after that many entries, that is the end.
    unz_global_info64 global{};
    if (result == UNZ_BADZIPFILE && scanned >= kOverflowedCount && unzGetGlobalInfo64(file, &global) == UNZ_OK
        && global.number_entry == kOverflowedCount) {
        result = UNZ_END_OF_LIST_OF_FILE;
    }
    return result;
}

// The walk's end as every operation reports it: an error code is logged, each time.
int LoggedEnd(int result)
{
    if (result != UNZ_END_OF_LIST_OF_FILE && result != UNZ_OK) {
        LOG_ERROR("MiniZip returned error %i", result);
    }
    return result;
}

// The index of the entries, made by one walk the first time it is needed. Finding an entry
// then costs the same wherever it stands, and gives what a walk would give: the first file
// entry of the name among those before the walk's end, else the walk's end.
const MiniZipState::EntryIndex& EntryIndexOf(MiniZipState& state)
{
    if (!state.index) {
        MiniZipState::EntryIndex index;
        index.result = WalkEntries(state, [&](const std::optional<QString>& name) {
            unz64_file_pos position{};
            unzGetFilePos64(state.file.get(), &position);
            if (name && !IsDirectoryEntry(*name) && !index.firstFiles.contains(*name)) {
                index.firstFiles.insert(*name, index.entries.size());
            }
            unz_file_info64 info{};
            unzGetCurrentFileInfo64(state.file.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
            index.entries.push_back({name, position, state.realSize.value_or(info.uncompressed_size)});
            return Visit::Next;
        });
        state.index = std::move(index);
    }
    return *state.index;
}

// Copies the open entry into sink, a callable taking (bytes, count) that gives false when it
// cannot take them.
template <typename Sink>
bool ReadCurrentEntry(MiniZipState& state, const QString& name, Sink&& sink)
{
    unzFile file = state.file.get();
    // Where minizip could not read the size, the real one ends the entry.
    const std::optional<uint64_t> size = state.realSize;
    uint64_t written = 0;
    char buffer[4096];
    for (;;) {
        unsigned request = sizeof buffer;
        if (size) {
            request = static_cast<unsigned>(std::min<uint64_t>(request, *size - written));
            if (request == 0) {
                break;
            }
        }
        const int count = state.inEntry([&] { return unzReadCurrentFile(file, buffer, request); });
        if (count < 0 || (count == 0 && size)) {
            LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
            return false;
        }
        if (count == 0) {
            break;
        }
        if (!sink(buffer, static_cast<size_t>(count))) {
            LOG_ERROR("Failed writing \"%@\" from ZIP archive", name);
            return false;
        }
        written += static_cast<uint64_t>(count);
    }
    return true;
}

// Copies the open entry into destination; a failed flush of what is still buffered is a
// failed write too, or a truncated file would pass as extracted.
bool WriteCurrentEntry(MiniZipState& state, FileHandle destination, const QString& name)
{
    FILE* const stream = destination.get();
    if (!ReadCurrentEntry(state, name,
            [stream](const char* bytes, size_t count) { return fwrite(bytes, count, 1, stream) == 1; })) {
        return false;
    }
    if (fflush(stream) != 0) {
        LOG_ERROR("Failed writing \"%@\" from ZIP archive", name);
        return false;
    }
    return true;
}

// Opens the first file entry named name as the archive's current entry; nullopt (with the
// walk's line where it ended in error) when there is none.
std::optional<OpenEntry> OpenFileEntry(MiniZipState& state, const QString& name)
{
    const MiniZipState::EntryIndex& index = EntryIndexOf(state);
    const auto found = index.firstFiles.constFind(name);
    if (found == index.firstFiles.cend()) {
        LoggedEnd(index.result);
        return std::nullopt;
    }
    unzFile file = state.file.get();
    const unz64_file_pos position = index.entries[found.value()].position;
    int result = state.moveTo([&](unzFile handle) { return unzGoToFilePos64(handle, &position); });
    if (result == UNZ_OK) {
        result = state.inEntry([&] { return unzOpenCurrentFile(file); });
    }
    if (result != UNZ_OK) {
        // The walk opened it: only a file changed since could fail here.
        LoggedEnd(result);
        return std::nullopt;
    }
    return OpenEntry(file);
}

} // namespace

MiniZip::MiniZip(std::unique_ptr<MiniZipState> state)
    : m_state(std::move(state))
{
}

MiniZip::~MiniZip() = default;

std::shared_ptr<MiniZip> MiniZip::initWithArchiveAtPath(const QString& path)
{
    // The callbacks reach the state through its address, which stays put.
    auto state = std::make_unique<MiniZipState>();
    zlib_filefunc64_def functions = state->functions();
    state->file.reset(unzOpen2_64(QFile::encodeName(path).constData(), &functions));
    if (!state->file) {
        return nullptr;
    }
    return std::shared_ptr<MiniZip>(new MiniZip(std::move(state)));
}

std::shared_ptr<MiniZip> MiniZip::initWithArchiveData(const QByteArray& data)
{
    auto state = std::make_unique<MiniZipState>();
    state->data = data;
    zlib_filefunc64_def functions = state->functions();
    state->file.reset(unzOpen2_64(nullptr, &functions));
    if (!state->file) {
        return nullptr;
    }
    return std::shared_ptr<MiniZip>(new MiniZip(std::move(state)));
}

bool MiniZip::extractZipArchiveAtPath(const QString& archivePath, const QString& destinationPath)
{
    const std::shared_ptr<MiniZip> archive = initWithArchiveAtPath(archivePath);
    return archive && archive->extractToPath(destinationPath);
}

bool MiniZip::extractZipArchiveData(const QByteArray& data, const QString& destinationPath)
{
    const std::shared_ptr<MiniZip> archive = initWithArchiveData(data);
    return archive && archive->extractToPath(destinationPath);
}

std::optional<QStringList> MiniZip::retrieveFileList()
{
    const MiniZipState::EntryIndex& index = EntryIndexOf(*m_state);
    if (LoggedEnd(index.result) != UNZ_END_OF_LIST_OF_FILE) {
        return std::nullopt;
    }
    QStringList names;
    for (const MiniZipState::Entry& entry : index.entries) {
        const std::optional<QString>& name = entry.name;
        if (name && !(m_state->skipInvisible && IsInvisibleEntry(*name)) && !IsDirectoryEntry(*name)) {
            names.append(*name);
        }
    }
    return names;
}

bool MiniZip::extractFile(const QString& name, const QString& path)
{
    const std::optional<OpenEntry> entry = OpenFileEntry(*m_state, name);
    if (!entry) {
        return false;
    }
    FileHandle destination(fopen(QFile::encodeName(path).constData(), "w"));
    if (!destination) {
        LOG_ERROR("Failed creating \"%@\" from ZIP archive", name);
        return false;
    }
    return WriteCurrentEntry(*m_state, std::move(destination), name);
}

std::optional<quint64> MiniZip::uncompressedSizeOfFile(const QString& name)
{
    const MiniZipState::EntryIndex& index = EntryIndexOf(*m_state);
    const auto found = index.firstFiles.constFind(name);
    if (found == index.firstFiles.cend()) {
        return std::nullopt;
    }
    return index.entries[found.value()].size;
}

bool MiniZip::extractFileData(const QString& name, QByteArray& data)
{
    data.clear();
    const std::optional<OpenEntry> entry = OpenFileEntry(*m_state, name);
    if (!entry) {
        return false;
    }
    const bool read = ReadCurrentEntry(*m_state, name, [&data](const char* bytes, size_t count) {
        data.append(bytes, static_cast<qsizetype>(count));
        return true;
    });
    if (!read) {
        data.clear();
    }
    return read;
}

bool MiniZip::extractToPath(const QString& path)
{
    const QString folder = QDir::cleanPath(path);
    bool failed = false;
    const int result = WalkEntries(*m_state, [&](const std::optional<QString>& name) {
        if (!name || (m_state->skipInvisible && IsInvisibleEntry(*name)) || HasParentComponent(*name)) {
            return Visit::Next;
        }
        // Appended as a relative path, so that a leading "/" stays inside the folder too.
        QString relative = *name;
        while (relative.startsWith(QLatin1Char('/'))) {
            relative.remove(0, 1);
        }
        const QString target = folder.isEmpty() ? QDir::cleanPath(relative)
                                                : QDir::cleanPath(folder + QLatin1Char('/') + relative);
        if (PassesThroughLink(folder, target)) {
            return Visit::Next;
        }
        std::error_code error;
        if (IsDirectoryEntry(*name)) {
            if (!CreateDirectories(target, error)) {
                LOG_ERROR("Failed creating directory \"%@\" from ZIP archive: %@", *name,
                    QString::fromStdString(error.message()));
                failed = true;
                return Visit::Stop;
            }
            return Visit::Next;
        }
        const QByteArray nativeTarget = QFile::encodeName(target);
        FileHandle destination(fopen(nativeTarget.constData(), "w+"));
        if (!destination) {
            CreateDirectories(QFileInfo(target).path(), error);
            destination.reset(fopen(nativeTarget.constData(), "w+"));
        }
        if (!destination) {
            LOG_ERROR("Failed creating file \"%@\" from ZIP archive (%s)", target, strerror(errno));
            failed = true;
            return Visit::Stop;
        }
        if (!WriteCurrentEntry(*m_state, std::move(destination), *name)) {
            failed = true;
            return Visit::Stop;
        }
        return Visit::Next;
    });
    return !failed && LoggedEnd(result) == UNZ_END_OF_LIST_OF_FILE;
}

bool MiniZip::skipInvisibleFiles() const
{
    return m_state->skipInvisible;
}

void MiniZip::setSkipInvisibleFiles(bool skip)
{
    m_state->skipInvisible = skip;
}
