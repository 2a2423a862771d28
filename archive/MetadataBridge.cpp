#include "PythonReference.h"

#include "MetadataBridge.h"

#include "Bundle.h"
#include "ColorProfiles.h"
#include "Logging.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Set once by MetadataBridgeInitialize and kept for the life of the process. decode holds a
// reference of its own, so that nothing the script does to its namespace can free it.
PyObject* gDecode = nullptr;

// The interpreter lock alone lets the interpreter switch threads inside a call; this lock
// keeps each decode stretch whole even when two export jobs run at once.
std::mutex gDecodeStretchLock;

// One decode stretch: this thread alone uses the interpreter until the end of the scope.
class DecodeStretch {
public:
    DecodeStretch()
        : m_lock(gDecodeStretchLock)
    {
    }

private:
    std::lock_guard<std::mutex> m_lock;
    PythonLock m_interpreter;
};

void WriteToStandardError(const QByteArray& text)
{
    fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

// A hostile blob can make the text of one key or value hundreds of megabytes long: no more
// than this much of it is printed.
constexpr qsizetype kMaximumPrintedBytes = 1024;
// Deeper values are cut; the script refuses any blob nested this deep anyway.
constexpr int kMaximumPrintedDepth = 64;

bool AppendRepresentation(QByteArray& text, PyObject* value, int depth);

// each(key, value) for the items of a dict in the order PyDict_Next yields them, until it returns
// false; each item stays alive whatever each does to the dict (printing a value runs its repr).
template <typename Each>
bool ForEachItem(PyObject* dict, Each each)
{
    Py_ssize_t position = 0;
    PyObject* borrowedKey = nullptr;
    PyObject* borrowedValue = nullptr;
    while (PyDict_Next(dict, &position, &borrowedKey, &borrowedValue)) {
        const PythonReference key = PythonRetained(borrowedKey);
        const PythonReference value = PythonRetained(borrowedValue);
        if (!each(key.get(), value.get())) {
            return false;
        }
    }
    return true;
}

// The items of a container between its brackets, as repr() separates them; false once the text
// is long enough.
template <typename Each>
bool AppendItems(QByteArray& text, const char* open, const char* close, Each each)
{
    text += open;
    bool first = true;
    const bool complete = each([&](PyObject* item, PyObject* itemValue, int depth) {
        if (!first) {
            text += ", ";
        }
        first = false;
        if (!AppendRepresentation(text, item, depth)) {
            return false;
        }
        if (itemValue) {
            text += ": ";
            return AppendRepresentation(text, itemValue, depth);
        }
        return text.size() <= kMaximumPrintedBytes;
    });
    text += close;
    return complete;
}

// The start of a str, bytes or bytearray too long to be printed whole: kMaximumPrintedBytes + 1
// items, each printed as one byte at least, and then one quote that leads repr() to the quotes
// it takes for the whole value (double ones only for a value holding apostrophes and no double
// quotes); that quote is printed past the cut. Null for a shorter value or one of another type.
PythonReference PrintedPart(PyObject* value)
{
    constexpr Py_ssize_t kept = kMaximumPrintedBytes + 1;
    if (PyUnicode_CheckExact(value)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(value);
        if (size <= kept) {
            return PythonReference();
        }
        const bool doubleQuoted = PyUnicode_FindChar(value, '\'', 0, size, 1) >= 0
            && PyUnicode_FindChar(value, '"', 0, size, 1) == -1;
        const PythonReference start(PyUnicode_Substring(value, 0, kept));
        const PythonReference quote(PyUnicode_FromOrdinal(doubleQuoted ? '\'' : '"'));
        return PythonReference(start && quote ? PyUnicode_Concat(start.get(), quote.get()) : nullptr);
    }
    const bool bytes = PyBytes_CheckExact(value);
    if (!bytes && !PyByteArray_CheckExact(value)) {
        return PythonReference();
    }
    const char* data = bytes ? PyBytes_AS_STRING(value) : PyByteArray_AS_STRING(value);
    const Py_ssize_t size = bytes ? PyBytes_GET_SIZE(value) : PyByteArray_GET_SIZE(value);
    if (size <= kept) {
        return PythonReference();
    }
    const auto holds = [data, size](char quote) { return memchr(data, quote, static_cast<size_t>(size)) != nullptr; };
    QByteArray start(data, kept);
    start.append(holds('\'') && !holds('"') ? '\'' : '"');
    return PythonReference(bytes ? PyBytes_FromStringAndSize(start.constData(), start.size())
                                 : PyByteArray_FromStringAndSize(start.constData(), start.size()));
}

// repr() of a value, as the interpreter writes it, appended until the text holds more than
// kMaximumPrintedBytes: containers are walked here, so that what is never printed is never
// formatted. A value whose repr fails (an int too long to print, say) shows as its type.
bool AppendRepresentation(QByteArray& text, PyObject* value, int depth)
{
    if (text.size() > kMaximumPrintedBytes) {
        return false;
    }
    const bool list = PyList_CheckExact(value);
    const bool tuple = PyTuple_CheckExact(value);
    const bool dict = PyDict_CheckExact(value);
    const bool set = PyAnySet_CheckExact(value);
    if (list || tuple || dict || set) {
        const char* name = Py_TYPE(value)->tp_name;
        if (depth >= kMaximumPrintedDepth) {
            text += "...";
            return false;
        }
        // A list may hold itself; the interpreter prints such a reference as its brackets round "...".
        const int entered = Py_ReprEnter(value);
        if (entered != 0) {
            PyErr_Clear();
            text += list ? "[...]" : tuple ? "(...)" : dict ? "{...}" : QByteArray(name) + "(...)";
            return text.size() <= kMaximumPrintedBytes;
        }
        bool complete = true;
        const Py_ssize_t size = PyObject_Length(value);
        if (size == 0) {
            text += list ? "[]" : tuple ? "()" : dict ? "{}" : QByteArray(name) + "()";
        } else if (list || tuple) {
            complete = AppendItems(text, list ? "[" : "(", list ? "]" : (size == 1 ? ",)" : ")"), [&](auto append) {
                for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(value); ++index) {
                    const PythonReference item = PythonRetained(PySequence_Fast_GET_ITEM(value, index));
                    if (!append(item.get(), nullptr, depth + 1)) {
                        return false;
                    }
                }
                return true;
            });
        } else if (dict) {
            complete = AppendItems(text, "{", "}", [&](auto append) {
                return ForEachItem(value, [&](PyObject* key, PyObject* item) { return append(key, item, depth + 1); });
            });
        } else {
            const bool frozen = PyFrozenSet_CheckExact(value);
            complete = AppendItems(text, frozen ? "frozenset({" : "{", frozen ? "})" : "}", [&](auto append) {
                const PythonReference iterator(PyObject_GetIter(value));
                while (iterator) {
                    const PythonReference item(PyIter_Next(iterator.get()));
                    if (!item) {
                        break;
                    }
                    if (!append(item.get(), nullptr, depth + 1)) {
                        return false;
                    }
                }
                PyErr_Clear();
                return true;
            });
        }
        Py_ReprLeave(value);
        return complete && text.size() <= kMaximumPrintedBytes;
    }
    const PythonReference part = PrintedPart(value);
    const PythonReference representation(PyErr_Occurred() ? nullptr : PyObject_Repr(part ? part.get() : value));
    // As PyObject_Print writes it.
    const PythonReference utf8(
        representation ? PyUnicode_AsEncodedString(representation.get(), "utf-8", "backslashreplace") : nullptr);
    if (!utf8) {
        PyErr_Clear();
        text += "<" + QByteArray(Py_TYPE(value)->tp_name) + " object>";
    } else {
        text += QByteArray(PyBytes_AS_STRING(utf8.get()), PyBytes_GET_SIZE(utf8.get()));
    }
    return text.size() <= kMaximumPrintedBytes;
}

// At most kMaximumPrintedBytes of the text, cut where a UTF-8 character starts, and "..." when cut.
QByteArray Bounded(QByteArray text)
{
    if (text.size() <= kMaximumPrintedBytes) {
        return text;
    }
    qsizetype end = kMaximumPrintedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.truncate(end);
    return text + "...";
}

void PrintRepresentation(PyObject* value)
{
    QByteArray text;
    AppendRepresentation(text, value, 0);
    WriteToStandardError(Bounded(text));
}

void ReportUnexpectedValue(const QString& key, PyObject* value)
{
    WriteToStandardError("Unexpected Python object for metadata key '" + Bounded(key.toUtf8()) + "':\n");
    PrintRepresentation(value);
    fputc('\n', stderr);
    fflush(stderr);
}

void ReportUnexpectedKey(PyObject* key)
{
    fputs("Unexpected Python object as metadata key:\n", stderr);
    PrintRepresentation(key);
    fputc('\n', stderr);
    fflush(stderr);
}

void ReportUnexpectedResult(PyObject* result, const char* column)
{
    fprintf(stderr, "Unexpected Python object of type '%s' decoded from metadata column '%s'\n",
        Py_TYPE(result)->tp_name, column);
    fflush(stderr);
}

// Writes one line for the exception that decode raised and clears it.
void ReportDecodeFailure(const char* column)
{
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const PythonReference typeReference(type);
    const PythonReference valueReference(value);
    const PythonReference tracebackReference(traceback);
    QByteArray reason = type ? QByteArray(reinterpret_cast<PyTypeObject*>(type)->tp_name) : QByteArray("unknown error");
    if (value) {
        const PythonReference text(PyObject_Str(value));
        Py_ssize_t size = 0;
        const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
        if (utf8 && size > 0) {
            reason += ": " + QByteArray(utf8, size);
        }
    }
    PyErr_Clear();
    reason.replace('\n', ' ');
    WriteToStandardError("Metadata column '" + QByteArray(column) + "' not decoded: " + Bounded(reason) + "\n");
    fflush(stderr);
}

QString TextFromUtf8(const char* bytes, Py_ssize_t size)
{
    // A leading byte order mark is text like any other, as it is to the interpreter.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes, size));
    if (decoder.hasError()) {
        return QString();
    }
    // Empty text is still text: only a failure gives the null string.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QVariant TextValue(PyObject* value)
{
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return QVariant();
        }
        return QVariant(static_cast<qint64>(number));
    }
    if (PyFloat_Check(value)) {
        return QVariant(PyFloat_AsDouble(value));
    }
    const QString text = StringFromPythonObject(value);
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant BytesValue(PyObject* value)
{
    if (!PyBytes_Check(value)) {
        return QVariant();
    }
    return QVariant(QByteArray(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value)));
}

void AddEntries(QVariantMap& metadata, const QVariantMap& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        metadata.insert(it.key(), it.value());
    }
}

// Adds a decoded dict; None is the script's word for nothing and passes silently.
void AddDecodedDictionary(QVariantMap& metadata, PyObject* dict, bool byteValued, const char* column)
{
    if (dict == Py_None) {
        return;
    }
    if (!PyDict_Check(dict)) {
        ReportUnexpectedResult(dict, column);
        return;
    }
    AddEntries(metadata, DictionaryFromPythonDict(dict, byteValued));
}

// decode(blob), with the result converted into metadata by add; the caller holds the stretch.
template <typename Add>
void DecodeColumn(const QByteArray& blob, const char* column, Add add)
{
    const PythonReference arguments(PyTuple_New(1));
    PyObject* bytes = arguments ? PyBytes_FromStringAndSize(blob.constData(), blob.size()) : nullptr;
    if (!bytes) {
        ReportDecodeFailure(column);
        return;
    }
    PyTuple_SET_ITEM(arguments.get(), 0, bytes);
    const PythonReference result(PyObject_CallObject(gDecode, arguments.get()));
    if (!result) {
        ReportDecodeFailure(column);
        return;
    }
    add(result.get());
}

// The column's blob, or a null array when the row has none: NULL, empty, or not a BLOB.
QByteArray BlobInRow(const QVariantMap& row, const QString& key)
{
    const QVariant value = row.value(key);
    if (value.typeId() != QMetaType::QByteArray) {
        return QByteArray();
    }
    QByteArray blob = value.toByteArray();
    return blob.isEmpty() ? QByteArray() : blob;
}

QByteArray ReadResource(const QString& name, const QString& type)
{
    const QString path = Bundle::mainBundle().pathForResource(name, type);
    QFile file(path);
    if (path.isNull() || !file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QByteArray content = file.readAll();
    return file.error() == QFileDevice::NoError ? content : QByteArray();
}

// The interpreter serves only our script: isolated from the environment (no PYTHONPATH,
// no user site, no signal handlers of its own), and without site's extra module paths.
bool StartInterpreter()
{
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    return !PyStatus_Exception(status);
}

} // namespace

void MetadataBridgeInitialize()
{
    if (!gDecode) {
        QByteArray script = ReadResource(QStringLiteral("Bridge"), QStringLiteral("py"));
        if (script.isNull() || !StartInterpreter()) {
            LOG_CONDITION_FAILED();
        }
        // A script that raises has its traceback written to standard error by the interpreter.
        PyRun_SimpleStringFlags(script.constData(), nullptr);
        PyObject* mainModule = PyImport_AddModule("__main__");
        PyObject* names = mainModule ? PyModule_GetDict(mainModule) : nullptr;
        PyObject* decode = names ? PyDict_GetItemString(names, "decode") : nullptr;
        if (!decode) {
            LOG_CONDITION_FAILED();
        }
        Py_INCREF(decode);
        gDecode = decode;
        // From here on every use takes the interpreter lock for its stretch.
        PyEval_SaveThread();
    }
    ColorProfilesLoad();
}

QVariantMap MetadataFromInstanceRow(const QVariantMap& row)
{
    if (!gDecode) {
        LOG_CONDITION_FAILED();
    }
    QVariantMap metadata;
    const QByteArray blobData = BlobInRow(row, QStringLiteral("blobData"));
    if (!blobData.isNull()) {
        DecodeStretch stretch;
        DecodeColumn(blobData, "blob_data", [&metadata](PyObject* result) {
            if (result == Py_None) {
                return;
            }
            if (!PyTuple_Check(result) || PyTuple_GET_SIZE(result) < 2) {
                ReportUnexpectedResult(result, "blob_data");
                return;
            }
            AddDecodedDictionary(metadata, PyTuple_GET_ITEM(result, 0), false, "blob_data");
            AddDecodedDictionary(metadata, PyTuple_GET_ITEM(result, 1), true, "blob_data");
        });
        return metadata;
    }
    const QByteArray sourceMetadata = BlobInRow(row, QStringLiteral("sourceMetadata"));
    if (!sourceMetadata.isNull()) {
        DecodeStretch stretch;
        DecodeColumn(sourceMetadata, "source_metadata",
            [&metadata](PyObject* result) { AddDecodedDictionary(metadata, result, false, "source_metadata"); });
    }
    const QByteArray headers = BlobInRow(row, QStringLiteral("headers"));
    if (!headers.isNull()) {
        DecodeStretch stretch;
        DecodeColumn(headers, "headers",
            [&metadata](PyObject* result) { AddDecodedDictionary(metadata, result, true, "headers"); });
    }
    return metadata;
}

QVariantMap DictionaryFromPythonDict(PyObject* dict, bool byteValued)
{
    QVariantMap result;
    if (!dict || !PyDict_Check(dict)) {
        return result;
    }
    ForEachItem(dict, [&result, byteValued](PyObject* key, PyObject* value) {
        const QString keyText = StringFromPythonObject(key);
        if (keyText.isNull()) {
            ReportUnexpectedKey(key);
            return true;
        }
        const QVariant converted = byteValued ? BytesValue(value) : TextValue(value);
        if (!converted.isValid()) {
            ReportUnexpectedValue(keyText, value);
            return true;
        }
        result.insert(keyText, converted);
        return true;
    });
    return result;
}

QString StringFromPythonObject(PyObject* object)
{
    if (PyUnicode_Check(object)) {
        // Text with lone surrogates has no UTF-8 form and is no text here.
        const PythonReference utf8(PyUnicode_AsUTF8String(object));
        if (!utf8) {
            PyErr_Clear();
            return QString();
        }
        return TextFromUtf8(PyBytes_AS_STRING(utf8.get()), PyBytes_GET_SIZE(utf8.get()));
    }
    if (PyBytes_Check(object)) {
        return TextFromUtf8(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
    }
    return QString();
}
