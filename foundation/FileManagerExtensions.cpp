#include "FileManagerExtensions.h"

#include "UniqueHandle.h"

#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace FileManager {

namespace {

// Function-local statics: built once, on first use, even when two threads arrive together.
const QHash<QString, QString>& mimeOverrides()
{
    static const QHash<QString, QString> table{{QStringLiteral("css"), QStringLiteral("text/css")}};
    return table;
}

const QHash<QString, QString>& extensionOverrides()
{
    static const QHash<QString, QString> table{{QStringLiteral("text/css"), QStringLiteral("css")}};
    return table;
}

// The text's UTF-8 bytes, or nothing when the conversion would lose a character: a lone
// surrogate has no UTF-8 form, and Qt would put a substitute in its place.
std::optional<QByteArray> utf8Bytes(const QString& text)
{
    if (!text.isValidUtf16()) {
        return std::nullopt;
    }
    return text.toUtf8();
}

// The bytes handed to the system as a name, or nothing when they would name something else:
// characters lost in the conversion, or a NUL that would cut them short.
std::optional<QByteArray> systemName(const QString& text)
{
    std::optional<QByteArray> bytes = utf8Bytes(text);
    if (!bytes || bytes->contains('\0')) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> systemPath(const QString& path)
{
    return systemName(path);
}

// Linux refuses attribute names outside its namespaces; a bare name goes to the user's one.
std::optional<QByteArray> attributeName(const QString& name)
{
    static constexpr const char* namespaces[] = {"user.", "trusted.", "security.", "system."};
    std::optional<QByteArray> bytes = systemName(name);
    if (!bytes) {
        return std::nullopt;
    }
    for (const char* prefix : namespaces) {
        if (bytes->startsWith(prefix)) {
            return bytes;
        }
    }
    return QByteArrayLiteral("user.") + *bytes;
}

// The entry's name, or nothing when its bytes are not UTF-8.
std::optional<QString> entryName(const char* name)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(name));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

using Directory = UniqueHandle<DIR, closedir>;

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0) {
            close(m_descriptor);
        }
    }

    bool isOpen() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

// The names in an open folder, "." and ".." left out; nothing on a read error.
std::optional<std::vector<QByteArray>> EntryNames(DIR* directory)
{
    std::vector<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory);
        if (entry == nullptr) {
            return errno == 0 ? std::optional(std::move(names)) : std::nullopt;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

bool IsSameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the folder at the name, relative to parent and without following a link, only when
// it is still the item examined as seen: not swapped for a link or another folder meanwhile.
Descriptor OpenSeenFolder(int parent, const char* name, const struct stat& seen)
{
    Descriptor folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.isOpen() && (fstat(folder.get(), &status) != 0 || !IsSameItem(status, seen))) {
        return Descriptor(-1);
    }
    return folder;
}

// Removes every entry of the open folder that is no folder (a link is no folder) and gives the
// names of its subfolders; nothing when it cannot be read or an entry cannot be removed. The
// listing is read whole before anything goes, so that removing does not disturb the reading.
std::optional<std::vector<QByteArray>> RemoveAllButFolders(int folder)
{
    Descriptor reading(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!reading.isOpen()) {
        return std::nullopt;
    }
    const Directory directory(fdopendir(reading.get()));
    if (!directory) {
        return std::nullopt;
    }
    reading.release(); // the directory stream owns it now
    std::optional<std::vector<QByteArray>> names = EntryNames(directory.get());
    if (!names) {
        return std::nullopt;
    }
    std::vector<QByteArray> folders;
    for (QByteArray& name : *names) {
        struct stat status {};
        if (fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone meanwhile
            }
            return std::nullopt;
        }
        if (S_ISDIR(status.st_mode)) {
            folders.push_back(std::move(name));
        } else if (unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
            return std::nullopt;
        }
    }
    return folders;
}

// One folder on the way down: its name in the folder above, what it is, and the names of its
// subfolders still to remove.
struct Level {
    QByteArray name;
    struct stat seen;
    std::vector<QByteArray> folders;
};

// Removes the entry of the folder, a folder with everything in it, as rm -rf does: a link is
// removed as a link and nothing outside the entry is reached, even when an item is swapped for
// a link meanwhile. The walk keeps the levels in a list rather than on the stack and holds only
// the folder it is in open, going up by "..", which must be the folder it came from, so that
// neither the depth of a tree nor the limit of open files bounds it.
bool RemoveEntry(int parent, const QByteArray& name)
{
    struct stat status {};
    if (fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT; // gone meanwhile
    }
    if (!S_ISDIR(status.st_mode)) {
        return unlinkat(parent, name.constData(), 0) == 0;
    }
    Descriptor folder = OpenSeenFolder(parent, name.constData(), status);
    std::optional<std::vector<QByteArray>> folders;
    if (!folder.isOpen() || !(folders = RemoveAllButFolders(folder.get()))) {
        return false;
    }
    std::vector<Level> levels;
    levels.push_back({name, status, std::move(*folders)});
    while (levels.size() > 1 || !levels.back().folders.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const QByteArray child = std::move(level.folders.back());
            level.folders.pop_back();
            if (fstatat(folder.get(), child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                return false;
            }
            if (!S_ISDIR(status.st_mode)) {
                if (unlinkat(folder.get(), child.constData(), 0) != 0 && errno != ENOENT) {
                    return false;
                }
                continue;
            }
            Descriptor next = OpenSeenFolder(folder.get(), child.constData(), status);
            if (!next.isOpen() || !(folders = RemoveAllButFolders(next.get()))) {
                return false;
            }
            folder = std::move(next);
            levels.push_back({child, status, std::move(*folders)});
            continue;
        }
        // Empty now: up to the folder above, and the emptied one goes.
        const QByteArray emptied = std::move(level.name);
        levels.pop_back();
        Descriptor up(openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up.isOpen() || fstat(up.get(), &status) != 0 || !IsSameItem(status, levels.back().seen)) {
            return false; // moved meanwhile: ".." is no longer the way back
        }
        folder = std::move(up);
        if (unlinkat(folder.get(), emptied.constData(), AT_REMOVEDIR) != 0) {
            return false;
        }
    }
    folder = Descriptor(-1);
    return unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace

QString mimeTypeFromPathExtension(const QString& extension)
{
    const QString key = extension.toLower();
    // A slash would make Qt read the text as a path and match its last part instead.
    if (key.isEmpty() || key.contains(QLatin1Char('/'))) {
        return {};
    }
    const auto override = mimeOverrides().constFind(key);
    if (override != mimeOverrides().constEnd()) {
        return *override;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + key,
        QMimeDatabase::MatchExtension);
    // Qt answers an extension it does not know with its default type.
    if (!type.isValid() || type.isDefault()) {
        return {};
    }
    return type.name();
}

QString pathExtensionFromMimeType(const QString& mimeType)
{
    const QString key = mimeType.toLower();
    if (key.isEmpty()) {
        return {};
    }
    const auto override = extensionOverrides().constFind(key);
    if (override != extensionOverrides().constEnd()) {
        return *override;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForName(key);
    if (!type.isValid()) {
        return {};
    }
    const QString suffix = type.preferredSuffix();
    return suffix.isEmpty() ? QString() : suffix;
}

bool getExtendedAttributeBytes(void* buffer, size_t length, const QString& name, const QString& path)
{
    if (buffer == nullptr) {
        return false;
    }
    const std::optional<QByteArray> file = systemPath(path);
    const std::optional<QByteArray> attribute = attributeName(name);
    if (!file || !attribute) {
        return false;
    }
    const ssize_t read = getxattr(file->constData(), attribute->constData(), buffer, length);
    return read >= 0 && size_t(read) == length;
}

QByteArray extendedAttributeDataWithName(const QString& name, const QString& path)
{
    const std::optional<QByteArray> file = systemPath(path);
    const std::optional<QByteArray> attribute = attributeName(name);
    if (!file || !attribute) {
        return {};
    }
    const ssize_t size = getxattr(file->constData(), attribute->constData(), nullptr, 0);
    if (size < 0) {
        return {};
    }
    if (size == 0) {
        // Empty, not null: the attribute is there.
        char none = 0;
        return getExtendedAttributeBytes(&none, 0, name, path) ? QByteArray("", 0) : QByteArray();
    }
    QByteArray data(size, '\0');
    // Fails when the attribute changed size since it was measured.
    return getExtendedAttributeBytes(data.data(), size_t(size), name, path) ? data : QByteArray();
}

QString extendedAttributeStringWithName(const QString& name, const QString& path)
{
    const QByteArray data = extendedAttributeDataWithName(name, path);
    if (data.isNull()) {
        return {};
    }
    // A leading byte-order mark is part of the value; stateless, so that a sequence cut short
    // at the end is an error rather than state kept for more bytes.
    QStringDecoder decoder(QStringConverter::Utf8,
        QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString string = decoder.decode(data);
    if (decoder.hasError()) {
        return {};
    }
    return string.isNull() ? QString(QLatin1String("")) : string;
}

bool setExtendedAttributeBytes(const void* bytes, size_t length, const QString& name, const QString& path)
{
    if (bytes == nullptr && length != 0) {
        return false;
    }
    const std::optional<QByteArray> file = systemPath(path);
    const std::optional<QByteArray> attribute = attributeName(name);
    if (!file || !attribute) {
        return false;
    }
    return lsetxattr(file->constData(), attribute->constData(), bytes, length, 0) >= 0;
}

bool setExtendedAttributeData(const QByteArray& data, const QString& name, const QString& path)
{
    return setExtendedAttributeBytes(data.constData(), size_t(data.size()), name, path);
}

bool setExtendedAttributeString(const QString& string, const QString& name, const QString& path)
{
    const std::optional<QByteArray> bytes = utf8Bytes(string);
    if (string.isNull() || !bytes) {
        return false;
    }
    return setExtendedAttributeData(*bytes, name, path);
}

bool removeExtendedAttributeWithName(const QString& name, const QString& path)
{
    const std::optional<QByteArray> file = systemPath(path);
    const std::optional<QByteArray> attribute = attributeName(name);
    if (!file || !attribute) {
        return false;
    }
    return lremovexattr(file->constData(), attribute->constData()) >= 0;
}

bool removeItemAtPathIfExists(const QString& path)
{
    std::optional<QByteArray> file = systemPath(path);
    if (!file) {
        return false;
    }
    struct stat status {};
    if (stat(file->constData(), &status) != 0) {
        return true;
    }
    // "link/" would resolve to the link's target, and the target's contents would go.
    while (file->size() > 1 && file->endsWith('/')) {
        file->chop(1);
    }
    const qsizetype slash = file->lastIndexOf('/');
    const QByteArray name = file->mid(slash + 1);
    // "." and ".." name a folder by way of another, perhaps through a link; "/" has no name.
    if (name.isEmpty() || name == "." || name == "..") {
        return false;
    }
    // Only what the last name names is in question: the folders on the way resolve as the
    // system resolves them, links among them.
    const QByteArray way = slash < 0 ? QByteArrayLiteral(".") : file->left(slash + 1);
    const Descriptor folder(open(way.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.isOpen() && RemoveEntry(folder.get(), name);
}

std::optional<QStringList> _itemsInDirectoryAtPath(const QString& path, bool invisible, uint16_t type1, uint16_t type2)
{
    const std::optional<QByteArray> directoryPath = systemPath(path);
    if (!directoryPath) {
        return std::nullopt;
    }
    const Directory directory(opendir(directoryPath->constData()));
    if (!directory) {
        return std::nullopt;
    }
    QStringList result;
    // readdir on a stream of our own is safe across threads; readdir_r is deprecated.
    while (const dirent* entry = readdir(directory.get())) {
        if (entry->d_ino == 0) {
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.') {
            const bool dotOrDotDot = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
            if (dotOrDotDot || !invisible) {
                continue;
            }
        }
        struct stat status {};
        // Relative to the open directory: the same item as "<path>/<name>", without a link followed.
        if (fstatat(dirfd(directory.get()), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const unsigned type = status.st_mode & S_IFMT;
        if (type != type1 && type != type2) {
            continue;
        }
        if (const std::optional<QString> text = entryName(name)) {
            result.append(*text);
        }
    }
    return result;
}

std::optional<QStringList> directoriesInDirectoryAtPath(const QString& path, bool includeInvisible)
{
    return _itemsInDirectoryAtPath(path, includeInvisible, S_IFDIR, 0);
}

std::optional<QStringList> filesInDirectoryAtPath(const QString& path, bool includeInvisible, bool includeSymlinks)
{
    return _itemsInDirectoryAtPath(path, includeInvisible, S_IFREG, includeSymlinks ? S_IFLNK : 0);
}

} // namespace FileManager
