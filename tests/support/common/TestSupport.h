// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Runs this test program again in a child process with only the given test selected and
// extra environment variables set ("NAME=value", or a lone "NAME" to remove it); returns the exit status (or -1 when the
// child was killed by a signal) and its standard output and standard error.
struct ChildResult {
    int exitStatus = 0;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};
ChildResult RunTestInChild(const QString& testFilter, const QStringList& environment = {});

// True inside a child started by RunTestInChild.
bool IsTestChild();

// Peak resident memory of this process image so far, in KiB.
long PeakResidentKiB();

// In a child: keeps an input that asks for gigabytes from taking them, by bounding the address
// space to 3 GiB more than is mapped now. A sanitizer build reserves terabytes up front; there
// the child's bounds come from ChildMemoryBoundEnvironment instead.
void BoundChildMemory();
// The environment for RunTestInChild that bounds a sanitizer build's child to the same.
QStringList ChildMemoryBoundEnvironment();

// True in a build with the address sanitizer, whose reserves and quarantine make neither an
// address-space bound nor the peak resident memory a measure of the program's own.
bool BuiltWithAddressSanitizer();

// Failed expectations show texts as text.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}
