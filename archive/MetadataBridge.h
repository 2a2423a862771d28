// The metadata bridge: the embedded interpreter that runs the Bridge script and turns the
// stored metadata blobs of a photo instance into dictionaries.
#pragma once

#include "ColorProfiles.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

typedef struct _object PyObject;

// The one-time start-up, on the main thread before the first archive is made: starts the
// interpreter, runs the resource script "Bridge.py" as module "__main__", keeps its function
// decode and loads the four colour profiles. A missing script, decode or profile ends the
// process ("<CONDITION FAILED>"). Later calls do nothing. On return the main thread no
// longer holds the interpreter lock.
void MetadataBridgeInitialize();

// The instance metadata dictionary of one row of the instance query, from text keys to
// QString, qint64, double or QByteArray values. "blobData" (a pair of a text-valued and a
// byte-valued dict) is decoded alone when present; otherwise "sourceMetadata" (text-valued),
// then "headers" (byte-valued), later entries replacing earlier ones. A column counts only
// when it holds a non-empty QByteArray. A blob that fails to decode adds nothing and writes
// a line to standard error. Call from any thread after MetadataBridgeInitialize: each decode
// with its conversion holds the interpreter exclusively.
QVariantMap MetadataFromInstanceRow(const QVariantMap& row);

// The entries of a Python dict (anything else gives none). Text-valued form: an int that
// fits 64 bits (bools included) becomes qint64, a float double, a str or UTF-8 bytes
// QString; byte-valued form: bytes become QByteArray. An item whose key is not text, or
// whose value is of another kind, is skipped with two lines on standard error. The caller
// holds the interpreter lock.
QVariantMap DictionaryFromPythonDict(PyObject* dict, bool byteValued);

// The text of a str, or of bytes holding valid UTF-8; a null QString for anything else.
// The caller holds the interpreter lock.
QString StringFromPythonObject(PyObject* object);
