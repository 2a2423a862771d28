// Lowercase hexadecimal text of identifiers: SQL blob literals, ZIP entry names, file names.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Two lowercase digits per byte, high four bits first, no separators; the empty text for
// length 0.
QString HexStringFromBytes(const uint8_t* bytes, size_t length);

// HexStringFromBytes of the data's bytes; a null text for null data.
QString HexStringFromData(const QByteArray& data);
