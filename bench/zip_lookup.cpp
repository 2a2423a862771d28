// Times the extraction of single entries from a stored ZIP file of 20,000 small entries, read
// by path the way an archive's export reads its photos: the reader is listed first, as the
// archive does when it opens, then entries 0, 10,000 and 19,999 are extracted (best of 25).
//
//   bench_zip_lookup [entries]   (default 20000)
#include "MiniZip.h"
#include "ZipFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QString EntryName(int n)
{
    return QStringLiteral("%1/%2.jp2").arg(n % 256, 2, 16, QLatin1Char('0')).arg(n, 8, 16, QLatin1Char('0'));
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("photos.zip"));
    QList<ZipFixtureEntry> entries;
    entries.reserve(count);
    for (int n = 0; n < count; ++n) {
        entries.append(
            {.name = EntryName(n).toUtf8(), .data = QByteArray(512, static_cast<char>(n)), .deflate = false});
    }
    if (!WriteZipFile(path, entries)) {
        fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    const std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveAtPath(path);
    if (!zip) {
        return 1;
    }
    const Clock::time_point listing = Clock::now();
    const std::optional<QStringList> names = zip->retrieveFileList();
    printf("stored ZIP of %d entries: listing %.1f ms\n", count, Milliseconds(listing, Clock::now()));
    if (!names || names->size() != count) {
        return 1;
    }
    const QString out = QDir(folder.path()).filePath(QStringLiteral("out.bin"));
    double first = 0;
    double last = 0;
    for (const int n : {0, count / 2, count - 1}) {
        double best = 1e300;
        for (int round = 0; round < 25; ++round) {
            const Clock::time_point start = Clock::now();
            if (!zip->extractFile(EntryName(n), out)) {
                fprintf(stderr, "entry %d not extracted\n", n);
                return 1;
            }
            best = std::min(best, Milliseconds(start, Clock::now()));
        }
        printf("entry %6d: %8.3f ms\n", n, best);
        (n == 0 ? first : last) = best;
    }
    printf("last / first: %.2f\n", last / first);
    return 0;
}
