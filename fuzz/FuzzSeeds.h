// The seed inputs of each fuzz target: small valid inputs of every kind the target reads, laid
// out as the target expects them (see FuzzInput.h) and written with the tests' own fixtures.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct FuzzSeed {
    QString name; // a file name
    QByteArray bytes;
};

// The seeds of the target named as its source file in fuzz/targets/, none for another name.
QList<FuzzSeed> FuzzSeeds(const QString& target);
