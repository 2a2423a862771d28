#include "ExportDestination.h"

#include "Format.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file system that cannot do what is asked of it, as against a failure of this one call.
bool IsRefused(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

bool WriteAll(int descriptor, const void* bytes, size_t length)
{
    const auto* next = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t written = ::write(descriptor, next, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool Exists(int folder, const QByteArray& name)
{
    struct stat info {};
    return fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

ExportStoredFile::ExportStoredFile(int folder)
    : m_folder(folder)
{
}

std::unique_ptr<ExportStoredFile> ExportStoredFile::create(int folder, const void* bytes, size_t length, Kind kind,
    int* error)
{
    std::unique_ptr<ExportStoredFile> file(new ExportStoredFile(folder));
    if (kind == Kind::Unnamed) {
        file->m_descriptor = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // A file system without unnamed files (EOPNOTSUPP, or EISDIR from a kernel that knows
        // none); any other failure shows again on the hidden file.
        kind = file->m_descriptor >= 0 ? Kind::Unnamed : Kind::Hidden;
    }
    file->m_kind = kind;
    if (kind != Kind::Unnamed) {
        file->m_hiddenName = QByteArrayLiteral(".")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + QByteArrayLiteral(".part");
        file->m_descriptor = openat(folder, file->m_hiddenName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
            0666);
        if (file->m_descriptor < 0) {
            // Nothing was created, so there is nothing to remove.
            *error = errno;
            file->m_hiddenName.clear();
            return nullptr;
        }
    }
    // As safe on the disk as an atomic save makes it.
    if (!WriteAll(file->m_descriptor, bytes, length) || fsync(file->m_descriptor) != 0) {
        *error = errno;
        return nullptr;
    }
    if (kind != Kind::Unnamed) {
        // A hidden file waits for its name without a descriptor.
        const int closed = ::close(std::exchange(file->m_descriptor, -1));
        if (closed != 0) {
            *error = errno;
            return nullptr;
        }
    }
    return file;
}

ExportStoredFile::~ExportStoredFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
    if (!m_named && !m_hiddenName.isEmpty()) {
        unlinkat(m_folder, m_hiddenName.constData(), 0);
    }
}

ExportStoredFile::Naming ExportStoredFile::name(const QString& name, int* error)
{
    const QByteArray target = QFile::encodeName(name);
    int result = -1;
    if (m_kind == Kind::Unnamed) {
        // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH; it fails with EEXIST
        // rather than replace.
        char path[32];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", m_descriptor);
        result = linkat(AT_FDCWD, path, m_folder, target.constData(), AT_SYMLINK_FOLLOW);
        if (result == 0) {
            ::close(std::exchange(m_descriptor, -1));
        }
    } else {
        if (m_kind == Kind::Hidden) {
            result = renameat2(m_folder, m_hiddenName.constData(), m_folder, target.constData(), RENAME_NOREPLACE);
            if (result != 0 && IsRefused(errno)) {
                m_kind = Kind::HiddenLinked;
            }
        }
        if (m_kind == Kind::HiddenLinked) {
            result = linkat(m_folder, m_hiddenName.constData(), m_folder, target.constData(), 0);
            if (result == 0) {
                unlinkat(m_folder, m_hiddenName.constData(), 0);
            } else if (IsRefused(errno)) {
                // A file system that neither renames without replacing nor links: a rename after
                // a look, which leaves the moment between the two open.
                if (Exists(m_folder, target)) {
                    errno = EEXIST;
                } else {
                    result = renameat(m_folder, m_hiddenName.constData(), m_folder, target.constData());
                }
            }
        }
    }
    if (result == 0) {
        m_named = true;
        return Naming::Named;
    }
    *error = errno;
    return errno == EEXIST ? Naming::Taken : Naming::Failed;
}

ExportDestination::ExportDestination(const QString& path)
    : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

ExportDestination::~ExportDestination()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

QString ExportDestination::freeFileName(const QString& base)
{
    int& k = m_searchedUpTo[base];
    for (;; ++k) {
        const QString name = (k == 0 ? base : Format("%@ (%i)", base, k)) + QStringLiteral(".jpg");
        // A name that cannot be looked at counts as free: its writing then fails.
        if (!Exists(m_descriptor, QFile::encodeName(name))) {
            return name;
        }
    }
}

bool ExportDestination::flush()
{
    return m_descriptor >= 0 && fsync(m_descriptor) == 0;
}

bool ExportIsNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}
