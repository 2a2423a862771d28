// ZIP entries that state their size honestly but hold far more than their photo: a JP2 file
// followed by a long run of zeros, deflated without ever holding the zeros in memory.
#pragma once

#include "ZipFixture.h"

#include <QByteArray>

#include <cstdint>

// A deflated entry of head followed by zeros zero bytes, with its true size and checksum.
// 256 MiB of zeros deflate to about a quarter of a megabyte.
ZipFixtureEntry PaddedEntryFixture(const QByteArray& name, const QByteArray& head, uint64_t zeros);
