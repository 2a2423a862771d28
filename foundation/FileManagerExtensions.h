// File-manager extensions: file-name extensions to MIME types and back, extended attributes,
// removal of an item only when it exists, and listings of one directory's subdirectories or
// files. Stateless apart from the two one-entry override tables; every function works on the
// caller's thread and may be called from any thread. Nothing is logged: failure is nil or false.
//
// How this maps onto Linux:
// - MIME types come from QMimeDatabase (shared-mime-info). The override tables ("css" ->
//   "text/css" and back) are looked at first; they are built once, on first use, also when
//   two threads get there together. Arguments are lowercased before any lookup (Qt knows
//   "text/css", not "Text/CSS"). An extension Qt does not know comes back from it as the
//   default type "application/octet-stream": that is no answer, so it gives a null text.
// - Extended attributes are Linux attributes. A name without a Linux namespace gets the
//   "user." prefix, since Linux refuses names without one; a name that carries one ("user.",
//   "trusted.", "security.", "system.") is passed as it stands. Reading follows a symbolic
//   link (getxattr: the target's attribute); writing and removing act on the link itself
//   (lsetxattr, lremovexattr). Linux allows no user attributes on a symbolic link, so writing
//   or removing one through a link's own path fails: that is where this differs from a
//   system that keeps attributes on links.
// - Paths, names and attribute texts are passed as their UTF-8 bytes (a path's file-system
//   form is the same bytes on Linux). A text with a lone surrogate has no UTF-8 form: Qt would
//   pass a substitute ("?" or U+FFFD) in its place, naming another file or attribute or
//   storing another value, so the call fails before any system call. So does a path or name
//   holding a NUL character, which would reach the system cut short.
// - Listings read the directory with opendir/readdir and examine each entry with lstat (a
//   symbolic link itself, not its target). Names that are not valid UTF-8 are left out.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace FileManager {

// The preferred MIME type of a file-name extension given without the dot ("jpg" ->
// "image/jpeg"), any case; null for an empty or unknown extension.
QString mimeTypeFromPathExtension(const QString& extension);
// The preferred extension, without the dot, of a MIME type in any case ("Text/CSS" -> "css");
// null for an empty or unknown type, or one without an extension.
QString pathExtensionFromMimeType(const QString& mimeType);

// True when exactly length bytes of the attribute were read into buffer: a null buffer, a
// shorter attribute or a longer one (too big for the buffer) is false. Follows a link.
bool getExtendedAttributeBytes(void* buffer, size_t length, const QString& name, const QString& path);
// The attribute's whole value (an empty attribute is empty, not null data), or null data when
// it cannot be read. Follows a link.
QByteArray extendedAttributeDataWithName(const QString& name, const QString& path);
// The value read as UTF-8, or null when it cannot be read or is not valid UTF-8 (a value
// ending in a sequence cut short included). A leading U+FEFF is part of the value.
QString extendedAttributeStringWithName(const QString& name, const QString& path);

// Creates the attribute or replaces its whole value; true when written. A null pointer with a
// length other than 0 is false without a system call; with length 0 it writes an empty value.
// Acts on a symbolic link itself.
bool setExtendedAttributeBytes(const void* bytes, size_t length, const QString& name, const QString& path);
bool setExtendedAttributeData(const QByteArray& data, const QString& name, const QString& path);
// The text's UTF-8 bytes; a null text, or one with a lone surrogate, is false.
bool setExtendedAttributeString(const QString& string, const QString& name, const QString& path);
// True when the attribute was removed. Acts on a symbolic link itself.
bool removeExtendedAttributeWithName(const QString& name, const QString& path);

// True when nothing exists at the path or the item was removed, a directory with everything
// in it. Whether something exists is asked through links, so a link whose target is missing
// counts as nothing and stays. Only what the last component names is in question: the folders
// on the way resolve as the system resolves them, links among them ("/var/run/x" with /var/run
// a link), while the item itself and everything below it are never reached through a link: a
// link named last, or met inside, is removed as a link and what it points to stays. A path
// whose last component is "." or ".." (trailing slashes aside) is refused, false, with nothing
// removed, as rm -rf refuses it, and so is the root "/". Any depth of tree is removed with a
// few open files and little stack. A removal that fails part-way leaves the rest in place.
bool removeItemAtPathIfExists(const QString& path);

// The bare names of the entries of the directory whose file type (st_mode & S_IFMT of lstat)
// is type1 or type2, in the order the directory yields them; 0 matches nothing. "." and ".."
// are never listed, other names beginning with "." only when invisible is true. Null when the
// directory cannot be opened; a read error ends the listing with the names found so far.
std::optional<QStringList> _itemsInDirectoryAtPath(const QString& path, bool invisible, uint16_t type1, uint16_t type2);
// The subdirectories (a symbolic link to a directory is not one).
std::optional<QStringList> directoriesInDirectoryAtPath(const QString& path, bool includeInvisible);
// The regular files, and every symbolic link, whatever it points to, when includeSymlinks is true.
std::optional<QStringList> filesInDirectoryAtPath(const QString& path, bool includeInvisible, bool includeSymlinks);

} // namespace FileManager
