// The destination folder of one export: the photos' stored files waiting for their names, the
// search for free names, and what the export knows of the folder's room.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>

// The photo's bytes, flushed to the disk, in a file of its own in the destination folder that
// no name shows until it is complete: a file without a name where the file system makes one,
// else a hidden ".part" file (which a killed process leaves behind). Removed unless named.
class ExportStoredFile {
public:
    enum class Kind {
        Unnamed,      // O_TMPFILE, linked in under its name; a hidden file where refused
        Hidden,       // renamed without replacing; linked where the file system refuses that
        HiddenLinked, // linked under its name, then its hidden name removed
    };
    enum class Naming { Named, Taken, Failed };

    // A new file of folder (an open directory) holding bytes, or null with *error set. An
    // unnamed file keeps its descriptor until it is named.
    static std::unique_ptr<ExportStoredFile> create(int folder, const void* bytes, size_t length, Kind kind,
        int* error);
    ~ExportStoredFile();
    ExportStoredFile(const ExportStoredFile&) = delete;
    ExportStoredFile& operator=(const ExportStoredFile&) = delete;

    Kind kind() const { return m_kind; }
    // Gives the file the name in its folder, never replacing what is there: Taken when an entry
    // of that name exists, Failed (with *error set) when it cannot be named.
    Naming name(const QString& name, int* error);

private:
    explicit ExportStoredFile(int folder);
    int m_folder;
    int m_descriptor = -1;
    Kind m_kind = Kind::Unnamed;
    QByteArray m_hiddenName; // empty for an unnamed file
    bool m_named = false;
};

class ExportDestination {
public:
    explicit ExportDestination(const QString& path);
    ~ExportDestination();
    ExportDestination(const ExportDestination&) = delete;
    ExportDestination& operator=(const ExportDestination&) = delete;

    // The open folder, or -1 when it does not open: then nothing is stored there.
    int descriptor() const { return m_descriptor; }

    // The first name free in the folder of "base.jpg", "base (1).jpg", "base (2).jpg", ...: the
    // name of a file or folder that exists (a link too, dangling or not) is taken. The search
    // for a base goes on from the name its last search gave, since every name before that was
    // taken and the export removes none; so each photo's search costs the same however many
    // photos of its base went before. Job thread only.
    QString freeFileName(const QString& base);

    // Once a photo could not be written for lack of room, no photo after it is, though a
    // smaller one might still fit: the files written are then those of the photos before it
    // (less those that failed for reasons of their own), and that photo and every one after it
    // fail. Set on the job thread as photos are written in order; the stores of the workers
    // read it to spare the disk.
    bool isFull() const { return m_full.load(std::memory_order_relaxed); }
    void setFull() { m_full.store(true, std::memory_order_relaxed); }

    // Puts the names given so far on the disk.
    bool flush();

private:
    int m_descriptor = -1;
    QHash<QString, int> m_searchedUpTo; // base -> the number of the name its last search gave
    std::atomic<bool> m_full{false};
};

// Whether a failed store or naming found no room (a full disk or quota).
bool ExportIsNoRoom(int error);
