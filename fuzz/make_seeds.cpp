// Writes the seed corpora: fuzz_seeds FOLDER [TARGET...] fills FOLDER/<target>/ for each target
// named (every target when none is), replacing the files of the same names.
#include "FuzzSeeds.h"
#include "FuzzTargetList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

// Exits with 2 when no folder is given and with 1 at the first failure; files written before that
// stay.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty()) {
        fprintf(stderr, "usage: fuzz_seeds FOLDER [TARGET...]\n");
        return 2;
    }
    // Taking the folder out leaves only target names, so an empty list now means that none was
    // given.
    const QString folder = arguments.takeFirst();
    if (arguments.isEmpty()) {
#define CORVANE_FUZZ_TARGET_NAME(name) arguments.append(QStringLiteral(#name));
        CORVANE_FUZZ_TARGETS(CORVANE_FUZZ_TARGET_NAME)
#undef CORVANE_FUZZ_TARGET_NAME
    }
    for (const QString& target : arguments) {
        const QList<FuzzSeed> seeds = FuzzSeeds(target);
        const QString targetFolder = folder + QLatin1Char('/') + target;
        // The empty test comes first, so an unknown name creates no folder. mkpath also succeeds
        // when the folder already exists.
        if (seeds.isEmpty() || !QDir().mkpath(targetFolder)) {
            fprintf(stderr, "fuzz_seeds: no seeds for %s\n", qPrintable(target));
            return 1;
        }
        for (const FuzzSeed& seed : seeds) {
            QFile file(targetFolder + QLatin1Char('/') + seed.name);
            // A failed write returns -1 and a partial one a smaller count; comparing with the full
            // size catches both.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(seed.bytes) != seed.bytes.size()) {
                fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        }
    }
    return 0;
}
