// The ZIP reader over an archive in memory: an options byte, then the archive. Lists it,
// extracts one entry, then everything into a fresh folder, and checks that nothing was
// written outside that folder and that no symbolic link was made.
#include "FuzzInput.h"
#include "MiniZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Inflation can turn each entry into about a thousand times its bytes, and entries may share
// their data: extraction is skipped for archives that list more entries than this.
constexpr qsizetype kMaximumExtractedEntries = 8;

void RequireOnly(const QString& folder, const QStringList& expected)
{
    const QStringList found = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (found != expected) {
        abort();
    }
}

void RequireNoLinks(const QString& folder)
{
    QDirIterator iterator(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        if (QFileInfo(iterator.next()).isSymLink()) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t options = input.byte();
    const QByteArray archive = input.rest();
    const std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveData(archive);
    if (!zip) {
        return 0;
    }
    zip->setSkipInvisibleFiles(options & 1);
    const std::optional<QStringList> names = zip->retrieveFileList();
    if (!names || names->size() > kMaximumExtractedEntries) {
        return 0;
    }
    // The single entry goes to a folder of its own, so that only extraction of all lands in
    // the folder that must hold nothing but the destination.
    QTemporaryDir single;
    QTemporaryDir scratch;
    if (!single.isValid() || !scratch.isValid()) {
        abort();
    }
    if (!names->isEmpty()) {
        zip->extractFile(names->at((options >> 1) % names->size()), single.filePath(QStringLiteral("one")));
    }
    const QString all = scratch.filePath(QStringLiteral("all"));
    if (!QDir().mkdir(all)) {
        abort();
    }
    zip->extractToPath(all);
    RequireOnly(scratch.path(), {QStringLiteral("all")});
    RequireNoLinks(all);
    return 0;
}
