// Pickled metadata blobs for tests, made by /usr/bin/python3.
//
// Protocols 0 to 2 come out as the photo service's Python 2.7 wrote them: Python bytes are
// written as Python 2 byte strings (STRING, SHORT_BINSTRING, BINSTRING), str as unicode, and
// an int that fits 64 bits as a Python 2 int. Protocols 3 to 5 are Python 3's own pickles.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The pickle of the value of a Python expression (e.g. "{b'Make': b'Canon', u'n': 1}"), or a
// null QByteArray when python3 fails (its message goes to standard error).
QByteArray PickleFromPython(const QString& expression, int protocol = 2);

// The Python expression of a value: QString as str, QByteArray as bytes, bool, integers and
// double as numbers, QVariantMap as a dict with str keys, QVariantList as a list, an invalid
// QVariant as None.
QString PythonLiteralFromVariant(const QVariant& value);

// The pickle of a value given as a QVariant (see PythonLiteralFromVariant).
QByteArray PickleFromVariant(const QVariant& value, int protocol = 2);

// A blob_data value: the pickle of the pair (text-valued dict, byte-valued dict).
QByteArray PickleInstanceBlobData(const QVariantMap& textValued, const QVariantMap& byteValued, int protocol = 2);
