#include "FileManagerExtensions.h"

#include "UniqueHandle.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace FileManager {

namespace {

// Function-local statics: built once, on first use, even when two threads arrive together.
const QHash<QString, QString>& mimeOverrides()
{
    static const QHash<QString, QString> table {{QStringLiteral("css"), QStringLiteral("text/css")}};
    return table;
}

const QHash<QString, QString>& extensionOverrides()
{
    static const QHash<QString, QString> table {{QStringLiteral("text/css"), QStringLiteral("css")}};
    return table;
}

// The bytes handed to the system, or nothing when a NUL inside would cut them short.
std::optional<QByteArray> systemBytes(const QByteArray& bytes)
{
    if (bytes.contains('\0')) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> systemPath(const QString& path)
{
    return systemBytes(QFile::encodeName(path));
}

// Linux refuses attribute names outside its namespaces; a bare name goes to the user's one.
std::optional<QByteArray> attributeName(const QString& name)
{
    static constexpr const char* namespaces[] = {"user.", "trusted.", "security.", "system."};
    QByteArray bytes = name.toUtf8();
    for (const char* prefix : namespaces) {
        if (bytes.startsWith(prefix)) {
            return systemBytes(bytes);
        }
    }
    return systemBytes(QByteArrayLiteral("user.") + bytes);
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
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + key, QMimeDatabase::MatchExtension);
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
    // A leading byte-order mark is part of the value.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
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
    if (string.isNull()) {
        return false;
    }
    return setExtendedAttributeData(string.toUtf8(), name, path);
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
    // remove_all examines every item with lstat: a link is removed, never entered.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(file->toStdString()), error);
    return !error;
}

std::optional<QStringList> _itemsInDirectoryAtPath(const QString& path, bool invisible, uint16_t type1,
    uint16_t type2)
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
