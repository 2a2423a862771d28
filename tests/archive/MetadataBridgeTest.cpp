#include "PythonReference.h"

#include "MetadataBridge.h"

#include "Bundle.h"
#include "Format.h"
#include "HostileFixture.h"
#include "PickleFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QColorTransform>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <QRgbaFloat32>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Evaluates a Python expression; the caller holds the lock.
PythonReference Evaluate(const char* expression)
{
    const PythonReference globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PythonReference result(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
    if (!result) {
        PyErr_Print();
    }
    return result;
}

bool PythonErrorPending()
{
    PythonLock lock;
    return PyErr_Occurred() != nullptr;
}

// Records the argument of every call of the script's decode made on this thread.
class DecodeCallRecorder {
public:
    DecodeCallRecorder()
    {
        PythonLock lock;
        m_namespace.reset(PyDict_New());
        PyDict_SetItemString(m_namespace.get(), "__builtins__", PyEval_GetBuiltins());
        Run("import sys\n"
            "calls = []\n"
            "def record(frame, event, argument):\n"
            "    if event == 'call' and frame.f_code.co_name == 'decode':\n"
            "        calls.append(frame.f_locals[frame.f_code.co_varnames[0]])\n"
            "sys.setprofile(record)\n");
    }
    ~DecodeCallRecorder()
    {
        PythonLock lock;
        Run("sys.setprofile(None)\n");
        m_namespace.reset();
    }

    QList<QByteArray> calls() const
    {
        PythonLock lock;
        QList<QByteArray> calls;
        PyObject* list = PyDict_GetItemString(m_namespace.get(), "calls");
        for (Py_ssize_t index = 0; index < PyList_Size(list); ++index) {
            PyObject* blob = PyList_GetItem(list, index);
            calls.append(QByteArray(PyBytes_AsString(blob), PyBytes_Size(blob)));
        }
        return calls;
    }

private:
    void Run(const char* code)
    {
        const PythonReference result(PyRun_String(code, Py_file_input, m_namespace.get(), m_namespace.get()));
        if (!result) {
            PyErr_Print();
        }
    }

    PythonReference m_namespace;
};

QString DescribeBlobs(const QList<QByteArray>& blobs)
{
    QStringList texts;
    for (const QByteArray& blob : blobs) {
        texts.append(Describe(blob));
    }
    return texts.join(QStringLiteral(", "));
}

// Same keys, and under each a value of the same type, nullness and content.
void ExpectMetadata(const QVariantMap& actual, const QVariantMap& expected)
{
    EXPECT_EQ(actual.keys(), expected.keys()) << qPrintable(Format("got %@", actual));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = actual.value(it.key());
        EXPECT_EQ(value.typeId(), it.value().typeId()) << qPrintable(it.key());
        EXPECT_EQ(value, it.value()) << qPrintable(it.key());
        if (value.typeId() == QMetaType::QString) {
            EXPECT_FALSE(value.toString().isNull()) << qPrintable(it.key());
        }
        if (value.typeId() == QMetaType::QByteArray) {
            EXPECT_FALSE(value.toByteArray().isNull()) << qPrintable(it.key());
        }
    }
}

QVariant Text(const char* utf8)
{
    return QVariant(QString::fromUtf8(utf8));
}

QVariant Number(qint64 value)
{
    return QVariant(value);
}

QVariant Bytes(const QByteArray& bytes)
{
    return QVariant(bytes);
}

// A row of the instance query holding only the given columns.
QVariantMap Row(const QByteArray& blobData, const QByteArray& sourceMetadata, const QByteArray& headers)
{
    QVariantMap row;
    if (!blobData.isNull()) {
        row.insert(QStringLiteral("blobData"), blobData);
    }
    if (!sourceMetadata.isNull()) {
        row.insert(QStringLiteral("sourceMetadata"), sourceMetadata);
    }
    if (!headers.isNull()) {
        row.insert(QStringLiteral("headers"), headers);
    }
    return row;
}

QVariantMap HeadersRow(const QByteArray& headers)
{
    return Row(QByteArray(), QByteArray(), headers);
}

class MetadataBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MetadataBridgeInitialize(); }

    void SetUp() override
    {
        // Pickles made once for the tests that share them.
        static const QByteArray pair = PickleFromPython(
            QStringLiteral("({b'filePath': b'/card/DCIM/IMG_0001.JPG', b'Make': u'Canon'}, {b'EXIF': b'II*\\x00'})"));
        static const QByteArray source = PickleFromPython(QStringLiteral("{b'Make': b'Canon', b'Model': b'EOS 5D'}"));
        static const QByteArray headers = PickleFromPython(QStringLiteral("{b'Model': b'EOS R5', b'XMP': b'<x/>'}"));
        m_pair = pair;
        m_source = source;
        m_headers = headers;
        ASSERT_FALSE(m_pair.isNull() || m_source.isNull() || m_headers.isNull());
    }

    QByteArray m_pair;
    QByteArray m_source;
    QByteArray m_headers;
};

struct ConversionCase {
    const char* name;
    const char* dict;
    bool byteValued;
    QVariantMap expected;
    const char* standardError;
};

// What is printed of a long key or value: its first 1024 bytes, cut where a character starts, and "...".
std::string Cut(const QByteArray& text)
{
    qsizetype end = std::min<qsizetype>(text.size(), 1024);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return (text.left(end) + (end < text.size() ? "..." : "")).toStdString();
}

TEST_F(MetadataBridgeTest, ConvertsEachKindOfValueOrSkipsItWithTwoLines)
{
    QByteArray longList = "[";
    for (int i = 0; i < 100; ++i) {
        longList += (i ? ", '" : "'") + QByteArray(100, 'x') + "'";
    }
    longList += "]";
    QByteArray longKey = "a";
    for (int i = 0; i < 1000; ++i) {
        longKey += "\xc3\xa9";
    }
    const std::string cutValue = "Unexpected Python object for metadata key 'l':\n" + Cut(longList) + "\n";
    const std::string cutKey = "Unexpected Python object for metadata key '"
        + Cut(QString(QStringLiteral("a") + QString(1000, QChar(0xe9))).toUtf8()) + "':\nNone\n";
    const std::string cutOtherKey = "Unexpected Python object as metadata key:\n"
        + Cut("b'" + QByteArray("\\xff").repeated(1000) + "'") + "\n";
    const std::string cutExpression = "{'" + longKey.toStdString() + "': None}";
    const ConversionCase cases[] = {
        {"None is skipped", "{'Make': None}", false, {}, "Unexpected Python object for metadata key 'Make':\nNone\n"},
        {"bools are numbers", "{'on': True, 'off': False}", false, {{"on", Number(1)}, {"off", Number(0)}}, ""},
        {"64-bit ints", "{'max': 2**63 - 1, 'min': -2**63}", false,
            {{"max", Number(std::numeric_limits<qint64>::max())}, {"min", Number(std::numeric_limits<qint64>::min())}},
            ""},
        {"an int past 64 bits", "{'big': 2**63}", false, {},
            "Unexpected Python object for metadata key 'big':\n9223372036854775808\n"},
        {"an int too long to print", "{'huge': 10**5000}", false, {},
            "Unexpected Python object for metadata key 'huge':\n<int object>\n"},
        {"floats", "{'f': 2.8, 'g': -0.0}", false, {{"f", QVariant(2.8)}, {"g", QVariant(-0.0)}}, ""},
        {"str", "{'u': 'Gr\\u00fc\\u00dfe \\U0001f4f7'}", false, {{"u", Text("Grüße 📷")}}, ""},
        {"empty str", "{'e': ''}", false, {{"e", Text("")}}, ""},
        {"UTF-8 bytes keys and values", "{b'Make': b'Canon \\xc3\\xa9'}", false, {{"Make", Text("Canon é")}}, ""},
        {"a byte order mark is kept", "{'bom': b'\\xef\\xbb\\xbfx'}", false,
            {{"bom", QVariant(QChar(0xfeff) + QStringLiteral("x"))}}, ""},
        {"bytes that are not UTF-8", "{'bad': b'\\xff\\xfe'}", false, {},
            "Unexpected Python object for metadata key 'bad':\nb'\\xff\\xfe'\n"},
        {"truncated UTF-8", "{'cut': b'\\xe2\\x82'}", false, {},
            "Unexpected Python object for metadata key 'cut':\nb'\\xe2\\x82'\n"},
        {"overlong UTF-8", "{'long': b'\\xc0\\x80'}", false, {},
            "Unexpected Python object for metadata key 'long':\nb'\\xc0\\x80'\n"},
        {"an encoded surrogate", "{'sur': b'\\xed\\xa0\\x80'}", false, {},
            "Unexpected Python object for metadata key 'sur':\nb'\\xed\\xa0\\x80'\n"},
        {"a lone surrogate in str", "{'lone': '\\ud800'}", false, {},
            "Unexpected Python object for metadata key 'lone':\n'\\ud800'\n"},
        {"a list", "{'l': [1, 'a']}", false, {}, "Unexpected Python object for metadata key 'l':\n[1, 'a']\n"},
        {"a key that is no text", "{1: 'one', 'two': 2}", false, {{"two", Number(2)}},
            "Unexpected Python object as metadata key:\n1\n"},
        {"a key that is no UTF-8", "{b'\\xff': 'x'}", false, {},
            "Unexpected Python object as metadata key:\nb'\\xff'\n"},
        {"the later of two equal key texts", "{'k': 1, b'k': 2}", false, {{"k", Number(2)}}, ""},
        {"not a dict", "[('a', 1)]", false, {}, ""},
        {"bytes", "{'EXIF': b'II*\\x00\\xff', 'ICC': b''}", true,
            {{"EXIF", Bytes(QByteArray("II*\x00\xff", 5))}, {"ICC", Bytes(QByteArray(""))}}, ""},
        {"bytes keys", "{b'XMP': b'<x/>'}", true, {{"XMP", Bytes("<x/>")}}, ""},
        {"str is no bytes", "{'TEXT': 'comment'}", true, {},
            "Unexpected Python object for metadata key 'TEXT':\n'comment'\n"},
        {"None is no bytes", "{'IRB': None}", true, {}, "Unexpected Python object for metadata key 'IRB':\nNone\n"},
        {"containers print as repr() writes them",
            "{'s': {1}, 'f': frozenset({2}), 'e': set(), 'g': frozenset(), 't': (1,), 'u': (), 'd': {1: [2, (3, 4)]}}",
            false, {},
            "Unexpected Python object for metadata key 's':\n{1}\n"
            "Unexpected Python object for metadata key 'f':\nfrozenset({2})\n"
            "Unexpected Python object for metadata key 'e':\nset()\n"
            "Unexpected Python object for metadata key 'g':\nfrozenset()\n"
            "Unexpected Python object for metadata key 't':\n(1,)\n"
            "Unexpected Python object for metadata key 'u':\n()\n"
            "Unexpected Python object for metadata key 'd':\n{1: [2, (3, 4)]}\n"},
        {"a list that holds itself", "(lambda l: (l.append(l), {'s': l})[1])([])", false, {},
            "Unexpected Python object for metadata key 's':\n[[...]]\n"},
        {"a long value is cut", "{'l': ['x' * 100] * 100}", false, {}, cutValue.c_str()},
        {"a long key is cut where a character starts", cutExpression.c_str(), false, {}, cutKey.c_str()},
        {"a long key that is no text is cut", "{b'\\xff' * 1000: 1}", false, {}, cutOtherKey.c_str()},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap converted;
        testing::internal::CaptureStderr();
        {
            PythonLock lock;
            const PythonReference dict = Evaluate(c.dict);
            ASSERT_TRUE(dict);
            converted = DictionaryFromPythonDict(dict.get(), c.byteValued);
            EXPECT_FALSE(PyErr_Occurred());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError);
        ExpectMetadata(converted, c.expected);
    }
}

// The most the interpreter held at once while the dict was converted, in bytes; the caller holds
// the lock.
size_t PeakPythonMemoryOfConverting(PyObject* dict, bool byteValued)
{
    const PythonReference tracing(PyImport_ImportModule("tracemalloc"));
    const PythonReference started(PyObject_CallMethod(tracing.get(), "start", nullptr));
    DictionaryFromPythonDict(dict, byteValued);
    const PythonReference traced(PyObject_CallMethod(tracing.get(), "get_traced_memory", nullptr));
    const PythonReference stopped(PyObject_CallMethod(tracing.get(), "stop", nullptr));
    return traced ? PyLong_AsSize_t(PyTuple_GetItem(traced.get(), 1)) : std::numeric_limits<size_t>::max();
}

// A long value printed whole and then cut held several times its length; what is never shown
// is never formatted, and what is shown stays the start of its repr(), quotes and all.
TEST_F(MetadataBridgeTest, FormatsNoMoreOfALongValueThanItPrints)
{
    const struct {
        const char* name;
        const char* dict;
        bool byteValued;
    } cases[] = {
        {"bytes that are not UTF-8", "{'v': b'\\xff' * (1 << 21)}", false},
        {"bytes with apostrophes", "{'v': b\"\\xff'\" * (1 << 20)}", false},
        {"bytes with both quotes, the double one far in", "{'v': b\"\\xff'\" * (1 << 20) + b'\"'}", false},
        {"a bytearray", "{'v': bytearray(b'\\x00\"') * (1 << 20)}", false},
        {"text where bytes belong", "{'v': '\\u00e9\\U0001f4f7\\n' * (1 << 19)}", true},
        {"text with apostrophes", "{'v': \"it's \" * (1 << 19)}", true},
        {"text with both quotes, the double one far in", "{'v': \"it's \" * (1 << 19) + '\"'}", true},
        {"a list of long bytes", "{'v': [b'\\xff' * (1 << 20), b'\\xfe' * (1 << 20)]}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PythonLock lock;
        const PythonReference dict = Evaluate(c.dict);
        ASSERT_TRUE(dict);
        const PythonReference representation(PyObject_Repr(PyDict_GetItemString(dict.get(), "v")));
        ASSERT_TRUE(representation);
        const QByteArray whole = PyUnicode_AsUTF8(representation.get());
        testing::internal::CaptureStderr();
        const size_t peak = PeakPythonMemoryOfConverting(dict.get(), c.byteValued);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unexpected Python object for metadata key 'v':\n" + Cut(whole) + "\n");
        EXPECT_LT(peak, size_t(64) << 10);
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(MetadataBridgeTest, StringFromPythonObjectTakesOnlyText)
{
    const struct {
        const char* object;
        const char* expected; // nullptr: no text
    } cases[] = {
        {"'caf\\u00e9'", "café"},
        {"b'caf\\xc3\\xa9'", "café"},
        {"''", ""},
        {"b''", ""},
        {"b'\\xc3'", nullptr},
        {"42", nullptr},
        {"None", nullptr},
        {"bytearray(b'abc')", nullptr},
    };
    PythonLock lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        const PythonReference object = Evaluate(c.object);
        ASSERT_TRUE(object);
        const QString text = StringFromPythonObject(object.get());
        if (c.expected) {
            EXPECT_FALSE(text.isNull());
            EXPECT_EQ(text, QString::fromUtf8(c.expected));
        } else {
            EXPECT_TRUE(text.isNull());
        }
    }
}

TEST_F(MetadataBridgeTest, DecodesPicklesOfEveryProtocol)
{
    const QString pair = QStringLiteral(
        "({b'filePath': b'/card/DCIM/IMG_0001.JPG', b'Make': u'Canon \\u00e9', b'ISO': 200, b'Exposure': 1099511627776,"
        " b'FNumber': 2.8, b'Flash': True, b'Lens': None},"
        " {b'EXIF': b'II*\\x00\\x08\\x00\\x00\\x00', b'ICC': b'', b'TEXT': b'it\\'s\\n' * 100})");
    const QVariantMap expected = {
        {"filePath", Text("/card/DCIM/IMG_0001.JPG")},
        {"Make", Text("Canon é")},
        {"ISO", Number(200)},
        {"Exposure", Number(1099511627776LL)},
        {"FNumber", QVariant(2.8)},
        {"Flash", Number(1)},
        {"EXIF", Bytes(QByteArray("II*\x00\x08\x00\x00\x00", 8))},
        {"ICC", Bytes(QByteArray(""))},
        {"TEXT", Bytes(QByteArray("it's\n").repeated(100))},
    };
    for (int protocol = 0; protocol <= 5; ++protocol) {
        SCOPED_TRACE(Format("protocol %i", protocol).toStdString());
        const QByteArray blob = PickleFromPython(pair, protocol);
        ASSERT_FALSE(blob.isNull());
        testing::internal::CaptureStderr();
        const QVariantMap metadata = MetadataFromInstanceRow(Row(blob, QByteArray(), QByteArray()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected Python object for metadata key 'Lens':\nNone\n");
        ExpectMetadata(metadata, expected);
    }
}

TEST_F(MetadataBridgeTest, ChoosesColumnsAndLetsLaterEntriesWin)
{
    const QByteArray refused("cposix\nsystem\n(S'true'\ntR.");
    const struct {
        const char* name;
        QVariantMap row;
        QList<QByteArray> decoded;
        QVariantMap expected;
    } cases[] = {
        {"blob_data alone is read", Row(m_pair, m_source, refused), {m_pair},
            {{"filePath", Text("/card/DCIM/IMG_0001.JPG")}, {"Make", Text("Canon")},
                {"EXIF", Bytes(QByteArray("II*\x00", 4))}}},
        {"headers win over source_metadata", Row(QByteArray(), m_source, m_headers), {m_source, m_headers},
            {{"Make", Text("Canon")}, {"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}}},
        {"source_metadata alone", Row(QByteArray(), m_source, QByteArray()), {m_source},
            {{"Make", Text("Canon")}, {"Model", Text("EOS 5D")}}},
        {"headers alone", HeadersRow(m_headers), {m_headers}, {{"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}}},
        {"no columns", QVariantMap(), {}, {}},
        {"an empty blob counts as absent", Row(QByteArray(""), QByteArray(), m_headers), {m_headers},
            {{"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}}},
        {"text and numbers count as absent",
            {{"blobData", QString::fromLatin1(m_pair)}, {"sourceMetadata", 7}, {"headers", m_headers}}, {m_headers},
            {{"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeCallRecorder recorder;
        testing::internal::CaptureStderr();
        const QVariantMap metadata = MetadataFromInstanceRow(c.row);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ExpectMetadata(metadata, c.expected);
        EXPECT_EQ(recorder.calls(), c.decoded) << qPrintable(DescribeBlobs(recorder.calls()));
    }
}

TEST_F(MetadataBridgeTest, ResultsOfAnotherShapeAddWhatFits)
{
    const struct {
        const char* name;
        const char* expression;
        bool blobData;
        QVariantMap expected;
        const char* standardError;
    } cases[] = {
        {"None for headers", "None", false, {}, ""},
        {"None for blob_data", "None", true, {}, ""},
        {"a tuple for headers", "({b'XMP': b'x'},)", false, {},
            "Unexpected Python object of type 'tuple' decoded from metadata column 'headers'\n"},
        {"a dict for blob_data", "{b'Make': b'Canon'}", true, {},
            "Unexpected Python object of type 'dict' decoded from metadata column 'blob_data'\n"},
        {"a pair too short", "({b'Make': b'Canon'},)", true, {},
            "Unexpected Python object of type 'tuple' decoded from metadata column 'blob_data'\n"},
        {"a list for a pair", "[{b'Make': b'Canon'}, {}]", true, {},
            "Unexpected Python object of type 'list' decoded from metadata column 'blob_data'\n"},
        {"no text dict in the pair", "(None, {b'XMP': b'x'})", true, {{"XMP", Bytes("x")}}, ""},
        {"a list for the byte dict", "({b'Make': b'Canon'}, [1], 'more')", true, {{"Make", Text("Canon")}},
            "Unexpected Python object of type 'list' decoded from metadata column 'blob_data'\n"},
        {"the byte dict wins within a pair", "({b'Make': b'Canon'}, {b'Make': b'\\xff'})", true,
            {{"Make", Bytes("\xff")}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray blob = PickleFromPython(QLatin1String(c.expression));
        ASSERT_FALSE(blob.isNull());
        testing::internal::CaptureStderr();
        const QVariantMap metadata = MetadataFromInstanceRow(
            c.blobData ? Row(blob, QByteArray(), QByteArray()) : HeadersRow(blob));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError);
        ExpectMetadata(metadata, c.expected);
    }
}

QByteArray Repeated(const char* bytes, int size, int count)
{
    return QByteArray(bytes, size).repeated(count);
}

QByteArray LittleEndian64(quint64 value)
{
    QByteArray bytes;
    for (int index = 0; index < 8; ++index) {
        bytes.append(static_cast<char>((value >> (8 * index)) & 0xff));
    }
    return bytes;
}

QByteArray LittleEndian32(quint32 value)
{
    return LittleEndian64(value).left(4);
}

// A frame opcode announcing size bytes.
QByteArray Frame(quint64 size)
{
    return "\x95" + LittleEndian64(size);
}

// A LONG1 opcode: the number in as few little-endian two's-complement bytes as it takes.
QByteArray Long1(unsigned __int128 value)
{
    QByteArray bytes;
    for (; value != 0; value >>= 8) {
        bytes.append(static_cast<char>(value & 0xff));
    }
    if (bytes.isEmpty() || (bytes.back() & 0x80)) {
        bytes.append('\0');
    }
    return "\x8a" + QByteArray(1, static_cast<char>(bytes.size())) + bytes;
}

// Numbers that all share one hash (the hash of a number is its value modulo 2^61 - 1).
QByteArray CollidingNumbers(int count, const QByteArray& after)
{
    QByteArray opcodes;
    for (int i = 0; i < count; ++i) {
        opcodes += Long1(1 + static_cast<unsigned __int128>(i) * ((1ULL << 61) - 1)) + after;
    }
    return opcodes;
}

// Header opcodes of a dict that already holds XMP: anything that reaches the load shows.
const QByteArray kDictWithXmp = QByteArrayLiteral("\x80\x04}C\x03XMPC\x01xs");

TEST_F(MetadataBridgeTest, RefusesBlobsThatAreNotPlainData)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray marker = QDir(folder.path()).filePath(QStringLiteral("ran")).toUtf8();
    const QByteArray openMarker = "open('" + marker + "', 'w')";
    const QByteArray truncated = PickleFromPython(QStringLiteral("{b'EXIF': b'x' * 300}"));
    ASSERT_FALSE(truncated.isNull());
    const struct {
        const char* name;
        QByteArray blob;
    } cases[] = {
        {"a global called", "cposix\nsystem\n(S'touch " + marker + "'\ntR."},
        {"a global on the stack",
            "\x80\x04\x8c\x08"
            "builtins\x8c\x04"
            "exec\x93\x8c"
                + QByteArray(1, char(openMarker.size())) + openMarker + "\x85R."},
        {"an instance built", "(S'touch " + marker + "'\nios\nsystem\n."},
        {"an extension code", QByteArray("\x80\x02\x82\x01)R.", 7)},
        {"a persistent id", "Pmarker\n."},
        {"a call of data", QByteArray("\x80\x02}q\x00)R.", 8)},
        {"state set on data", "\x80\x02}}b."},
        {"an out-of-band buffer", "\x80\x05\x97."},
        {"a huge memo index", QByteArray("\x80\x02K\x01r\x00\x00\x00\x10.", 10)},
        {"a huge bytes length", "\x80\x04\x8e" + LittleEndian64(1ULL << 40) + "abc."},
        {"a huge bytearray length", "\x80\x05\x96" + LittleEndian64(1ULL << 40) + "abc."},
        {"truncated", truncated.left(truncated.size() - 5)},
        {"no pickle", "hello, world"},
        {"an empty stack", "."},
        {"shared references blowing up",
            QByteArray("\x80\x02]q\x00", 5) + Repeated("(h\x00h\x00h\x00h\x00lq\x00", 12, 30) + "."},
        {"deeply nested", QByteArray(100000, '(') + QByteArray(100000, 'l') + "."},
        {"too many values", "\x80\x02](" + QByteArray(200000, 'N') + "e."},
        // Each key of one hash is compared with all the others: tens of thousands take minutes.
        {"colliding set members", kDictWithXmp + "C\x07members\x8f(" + CollidingNumbers(20000, "") + "\x90s."},
        {"colliding dict keys", kDictWithXmp + "C\x04keys}(" + CollidingNumbers(20000, "N") + "us."},
        {"colliding keys in a dict built at once", kDictWithXmp + "C\x04keys(" + CollidingNumbers(20000, "N") + "ds."},
        {"colliding tuple keys", kDictWithXmp + "C\x04keys}(" + CollidingNumbers(20000, "\x85N") + "us."},
        {"colliding frozenset members", kDictWithXmp + "C\x04keys(" + CollidingNumbers(20000, "") + "\x91s."},
        // Hashing a tuple hashes its items again: each level of (t, t) doubles the work.
        {"a key of shared tuples", kDictWithXmp + "C\x04keys}K\x01" + Repeated("2\x86", 2, 24) + "Nss."},
        // The memo grows to the largest index put: 16 bytes for each.
        {"a memo index beyond the values pushed",
            kDictWithXmp + "r" + LittleEndian32(1000000) + "." + QByteArray(1100000, '\0')},
        {"a memo index not yet pushed", QByteArray("\x80\x02}q\x01.", 6)},
        // Where an argument runs past its frame, the unpickler reads it from after the frame.
        {"a memo index across a frame's end", "\x80\x04" + Frame(4) + QByteArray("}r\x00\x00\x00\x00K\x00.", 9)},
        {"a length across a frame's end",
            "\x80\x04" + Frame(14)
                + QByteArray("}C\x03XMP\x8e\x07\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 22) + "B"
                + LittleEndian32(251) + QByteArray(251, 'z') + "s."},
        {"a huge length across a frame's end",
            "\x80\x04" + Frame(14)
                + QByteArray("}C\x03XMP\x8e\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00.", 23)},
        {"a frame inside a frame", "\x80\x04" + Frame(11) + Frame(1) + "N."},
        {"a frame past the end", "\x80\x04" + Frame(100) + "N."},
        {"a frame that runs on after the pickle", "\x80\x04" + Frame(3) + "N.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const QVariantMap metadata = MetadataFromInstanceRow(HeadersRow(c.blob));
        const QString standardError = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(metadata.isEmpty()) << qPrintable(Format("%@", metadata));
        EXPECT_TRUE(standardError.startsWith(QStringLiteral("Metadata column 'headers' not decoded: ")))
            << qPrintable(standardError);
        EXPECT_EQ(standardError.count(QLatin1Char('\n')), 1) << qPrintable(standardError);
        EXPECT_FALSE(PythonErrorPending());
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(marker)));
    }
    // The interpreter goes on decoding.
    ExpectMetadata(MetadataFromInstanceRow(HeadersRow(m_headers)),
        {{"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}});
}

TEST_F(MetadataBridgeTest, DecodesLargeFramedPicklesAndNumberKeys)
{
    // From protocol 4 on, a pickle comes in frames of about 64 KiB, and long bytes are
    // written outside any frame.
    const QString expression = QStringLiteral(
        "{b'TEXT': b't' * 200000, b'XMP': b'x' * 70000, b'IRB': bytes(range(256)) * 300,"
        " b'nested': {1: 'a', 1.5: 'b', (1, (2, 3)): 'c', -1: 'd', True: 'e', None: 'f'}}");
    QByteArray irb;
    for (int round = 0; round < 300; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            irb.append(static_cast<char>(byte));
        }
    }
    for (int protocol = 0; protocol <= 5; ++protocol) {
        SCOPED_TRACE(Format("protocol %i", protocol).toStdString());
        const QByteArray blob = PickleFromPython(expression, protocol);
        ASSERT_FALSE(blob.isNull());
        testing::internal::CaptureStderr();
        const QVariantMap metadata = MetadataFromInstanceRow(HeadersRow(blob));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unexpected Python object for metadata key 'nested':\n{1: 'e', 1.5: 'b', (1, (2, 3)): 'c', -1: 'd', None: 'f'}\n");
        ExpectMetadata(metadata,
            {{"TEXT", Bytes(QByteArray(200000, 't'))}, {"XMP", Bytes(QByteArray(70000, 'x'))}, {"IRB", Bytes(irb)}});
    }
}

TEST_F(MetadataBridgeTest, KeysOfOneHashAreBoundedPerDictOrSet)
{
    const struct {
        int count;
        const char* standardError;
    } cases[] = {
        {16, "Unexpected Python object of type 'set' decoded from metadata column 'headers'\n"},
        {17,
            "Metadata column 'headers' not decoded: UnpicklingError: more than 16 keys of one hash in a dict or set\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const QByteArray blob = PickleFromPython(Format("{1 + i * (2**61 - 1) for i in range(%i)}", c.count), 4);
        ASSERT_FALSE(blob.isNull());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(MetadataFromInstanceRow(HeadersRow(blob)).isEmpty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError);
    }
}

// A tuple hashes by its items' hashes: pairs of one text and numbers of one hash collide as the
// numbers do, whatever seed the text hashes with, so tuples holding text count too.
TEST_F(MetadataBridgeTest, CountsTupleKeysThatHoldText)
{
    const char* refused
        = "Metadata column 'headers' not decoded: UnpicklingError: more than 16 keys of one hash in a dict or set\n";
    const char* decoded = "Unexpected Python object of type 'set' decoded from metadata column 'headers'\n";
    const struct {
        const char* name;
        QByteArray blob;
        const char* standardError;
    } cases[] = {
        {"33,330 pairs of one shared text in a set", HostileFixtureCollidingPairSet(), refused},
        {"24,998 such pairs as dict keys", HostileFixtureCollidingPairDict(), refused},
        {"17 pairs of one shared text",
            PickleFromPython(QStringLiteral("(lambda s: {(s, 1 + i * (2**61 - 1)) for i in range(17)})('s')"), 4),
            refused},
        {"17 pairs of equal texts written apart",
            PickleFromPython(QStringLiteral("{('ab' + str(i % 1), 1 + i * (2**61 - 1)) for i in range(17)}"), 4),
            refused},
        {"17 pairs of a text and a frozenset",
            PickleFromPython(QStringLiteral("{('s', frozenset({i})) for i in range(17)}"), 4), refused},
        {"16 pairs of one shared text",
            PickleFromPython(QStringLiteral("(lambda s: {(s, 1 + i * (2**61 - 1)) for i in range(16)})('s')"), 4),
            decoded},
        {"tuples of text alone", PickleFromPython(QStringLiteral("{('k%i' % i, 'v') for i in range(1000)}"), 4),
            decoded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.blob.isNull());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(MetadataFromInstanceRow(HeadersRow(c.blob)).isEmpty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError);
        EXPECT_FALSE(PythonErrorPending());
    }
}

// One headers blob through the bridge: nothing decoded, and the one line given.
void ExpectRefused(const QByteArray& blob, const std::string& reason)
{
    testing::internal::CaptureStderr();
    const QVariantMap metadata = MetadataFromInstanceRow(HeadersRow(blob));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Metadata column 'headers' not decoded: UnpicklingError: " + reason + "\n");
    EXPECT_TRUE(metadata.isEmpty()) << qPrintable(Format("%@", metadata));
    EXPECT_FALSE(PythonErrorPending());
}

// Hashing a key nested 150,000 deep recursed in the interpreter until its stack ran out: every
// container counts against the depth bound before anything is loaded. In a child, so that a crash
// fails this test alone.
TEST_F(MetadataBridgeTest, RefusesNestingBeforeLoading)
{
    if (!IsTestChild()) {
        const ChildResult child = RunTestInChild(QStringLiteral("MetadataBridgeTest.RefusesNestingBeforeLoading"));
        EXPECT_FALSE(child.crashed);
        EXPECT_EQ(child.exitStatus, 0);
        EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test."))
            << child.standardOutput.right(3000).constData() << child.standardError.right(2000).constData();
        return;
    }
    const QByteArray deepTuple = ")" + QByteArray(150000, '\x85');
    const struct {
        const char* name;
        QByteArray blob;
    } refused[] = {
        {"a dict key", HostileFixtureDeepTupleKey()},
        {"a key of a dict built at once", "\x80\x02(" + deepTuple + "Nd."},
        {"a set member", "\x80\x04\x8f(" + deepTuple + "\x90."},
        {"a frozenset member", "\x80\x04(" + deepTuple + "\x91."},
        {"a value", "\x80\x02}U\x01k" + deepTuple + "s."},
        {"999,000 nested 1-tuples", HostileFixtureNestedTuples()},
        {"40 nested lists", "\x80\x02" + QByteArray(40, ']') + QByteArray(39, 'a') + "."},
        {"999,000 nested lists by marks", "\x80\x02" + QByteArray(999000, '(') + QByteArray(999000, 'l') + "."},
        {"40 nested dicts", "\x80\x02" + QByteArray("}U\x01k").repeated(40) + "N" + QByteArray(40, 's') + "."},
        {"a dict holding 32 nested lists", "\x80\x02}U\x01k" + QByteArray(32, ']') + QByteArray(31, 'a') + "s."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.blob, "nested deeper than 32");
    }
    // 32 levels in all are still decoded.
    testing::internal::CaptureStderr();
    MetadataFromInstanceRow(HeadersRow("\x80\x02}U\x01k" + QByteArray(31, ']') + QByteArray(30, 'a') + "s."));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Unexpected Python object for metadata key 'k':\n" + std::string(31, '[') + std::string(31, ']') + "\n");
}

// A number prints as its digits: shared references to a long one printed as hundreds of
// megabytes, so its digits count with the text and bytes that shared references may add.
TEST_F(MetadataBridgeTest, CountsTheDigitsOfNumbersAsPayload)
{
    // A number of 4,299 digits, the longest the interpreter still prints, stored once.
    QByteArray number = PickleFromPython(QStringLiteral("10**4298"));
    ASSERT_FALSE(number.isNull());
    number = number.mid(2, number.size() - 3) + QByteArray("q\x00", 2);
    QByteArray dictItems;
    for (int i = 0; i < 1000; ++i) {
        dictItems += "M" + QByteArray(1, char(i & 0xff)) + QByteArray(1, char(i >> 8))
            + (i ? QByteArray("h\x00", 2) : number);
    }
    const QByteArray references = QByteArray("h\x00", 2).repeated(999);
    const QByteArray copies = PickleFromPython(QStringLiteral("{b'n': [10**4298] * 1000}"));
    ASSERT_FALSE(copies.isNull());
    const struct {
        const char* name;
        QByteArray blob;
    } cases[] = {
        {"a list of references to one long number", HostileFixtureSharedLongNumber()},
        {"a tuple of them", "\x80\x02}U\x01n(" + number + references + "ts."},
        {"a dict of them", "\x80\x02}(" + dictItems + "u."},
        {"a list of copies", copies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.blob, "decoded text, bytes and numbers exceed " + std::to_string(c.blob.size() + (1 << 20)));
    }
}

// Protocol 0 writes a number as text, which the unpickler reads with C's strtol in base 0 (010 is
// 8, 0x10 is 16), and the interpreter's int() in base 0 when strtol fails: the walk reads it so too.
TEST_F(MetadataBridgeTest, ReadsProtocol0IntegersAsTheUnpicklerDoes)
{
    const quint64 modulus = (1ULL << 61) - 1;
    // Octal text of numbers of one hash, which as decimals would have hashes of their own.
    QByteArray octalKeys;
    for (int i = 0; i < 17; ++i) {
        octalKeys += "I0" + QByteArray::number(1 + (i % 4) * modulus, 8) + "\nN";
    }
    // Hexadecimal past 64 bits, which the interpreter reads where strtol gives up.
    QByteArray hexadecimalKeys;
    for (int i = 0; i < 17; ++i) {
        const unsigned __int128 number = 1 + static_cast<unsigned __int128>(i) * modulus;
        hexadecimalKeys += "I0x" + QByteArray::number(quint64(number >> 64), 16)
            + QByteArray::number(quint64(number), 16).rightJustified(16, '0') + "\nN";
    }
    ExpectRefused("\x80\x02}(" + octalKeys + "u.", "more than 16 keys of one hash in a dict or set");
    ExpectRefused("\x80\x02}(" + hexadecimalKeys + "u.", "more than 16 keys of one hash in a dict or set");

    testing::internal::CaptureStderr();
    const QVariantMap metadata = MetadataFromInstanceRow(Row(QByteArray(),
        "(dp0\nS'octal'\np1\nI010\nsS'hex'\np2\nI0x1F\nsS'one'\np3\nI01\nsS'ten'\np4\nI10\ns.", QByteArray()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectMetadata(metadata, {{"octal", Number(8)}, {"hex", Number(31)}, {"one", Number(1)}, {"ten", Number(10)}});
}

// No metadata needs more opcodes than this bound lets through; a blob of any length is decided
// after at most that many.
TEST_F(MetadataBridgeTest, BoundsTheOpcodesToWhatMetadataNeeds)
{
    const struct {
        const char* name;
        QByteArray blob;
    } refused[] = {
        {"120,000 small opcodes", "\x80\x02N" + QByteArray("0N").repeated(60000) + "."},
        {"1 MB of small opcodes", HostileFixtureSmallOpcodes()},
        {"a list of 120,000 Nones", "\x80\x02](" + QByteArray(120000, 'N') + "e."},
        {"999,000 nested lists", HostileFixtureNestedLists()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.blob, "more than 100000 opcodes");
    }
    const QByteArray large = PickleFromPython(QStringLiteral("{b'k%i' % i: b'v' for i in range(25000)}"));
    ASSERT_FALSE(large.isNull());
    testing::internal::CaptureStderr();
    EXPECT_EQ(MetadataFromInstanceRow(HeadersRow(large)).size(), 25000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MetadataBridgeTest, DecodesOnOtherThreads)
{
    const QVariantMap pairExpected = {{"filePath", Text("/card/DCIM/IMG_0001.JPG")}, {"Make", Text("Canon")},
        {"EXIF", Bytes(QByteArray("II*\x00", 4))}};
    const QVariantMap headersExpected = {{"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}};

    // One export thread while the main thread waits.
    QVariantMap metadata;
    std::thread([&] { metadata = MetadataFromInstanceRow(Row(m_pair, QByteArray(), QByteArray())); }).join();
    ExpectMetadata(metadata, pairExpected);

    // Two at once: each stretch stays whole.
    std::atomic<int> wrong = 0;
    const auto decodeMany = [&wrong](const QVariantMap& row, const QVariantMap& expected) {
        for (int round = 0; round < 200; ++round) {
            if (MetadataFromInstanceRow(row) != expected) {
                ++wrong;
            }
        }
    };
    std::thread first(decodeMany, Row(m_pair, QByteArray(), QByteArray()), pairExpected);
    std::thread second(decodeMany, Row(QByteArray(), m_source, m_headers),
        QVariantMap{{"Make", Text("Canon")}, {"Model", Bytes("EOS R5")}, {"XMP", Bytes("<x/>")}});
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
}

TEST(MetadataBridgeChild, DISABLED_IgnoresPythonEnvironment)
{
    MetadataBridgeInitialize();
    const QByteArray blob = PickleFromPython(QStringLiteral("{b'XMP': b'<x/>'}"));
    ExpectMetadata(MetadataFromInstanceRow(HeadersRow(blob)), {{"XMP", Bytes("<x/>")}});
}

TEST(MetadataBridgeEnvironment, IgnoresPythonVariables)
{
    // A module on the environment's search path that the script imports would run in its
    // stead; a home without a library would keep the interpreter from starting.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = QDir(folder.path()).filePath(QStringLiteral("ran"));
    for (const char* module : {"pickletools.py", "sitecustomize.py"}) {
        QFile file(QDir(folder.path()).filePath(QLatin1String(module)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("open('" + marker.toUtf8() + "', 'w').close()\n");
    }
    const ChildResult child = RunTestInChild(QStringLiteral("MetadataBridgeChild.DISABLED_IgnoresPythonEnvironment"),
        {QStringLiteral("PYTHONPATH=") + folder.path(), QStringLiteral("PYTHONHOME=") + folder.path()});
    EXPECT_EQ(child.exitStatus, 0) << child.standardOutput.constData() << child.standardError.constData();
    EXPECT_FALSE(QFile::exists(marker));
}

struct ProfileCase {
    const char* name;
    const char* description;
    QPointF white;
    QPointF red;
    QPointF green;
    QPointF blue;
    QColorSpace::TransferFunction transfer;
    float gamma;
};

// Published definitions of each colour space (and for Generic RGB and Camera RGB, which
// have none, the SMPTE-C and ROMM RGB spaces chosen in their stead).
TEST_F(MetadataBridgeTest, ShipsTheFourColourProfiles)
{
    const QPointF d65(0.3127, 0.3290);
    const ProfileCase cases[] = {
        {"Adobe_RGB_1998", "Adobe RGB (1998)", d65, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06},
            QColorSpace::TransferFunction::Gamma, 2.19921875f},
        {"Apple_RGB", "Apple RGB", d65, {0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07},
            QColorSpace::TransferFunction::Gamma, 1.8f},
        {"Generic_RGB", "Generic RGB", d65, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07},
            QColorSpace::TransferFunction::Gamma, 1.8f},
        {"Camera_RGB", "Camera RGB", {0.3457, 0.3585}, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001},
            QColorSpace::TransferFunction::ProPhotoRgb, 0.0f},
    };
    const QRgbaFloat32 samples[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1},
        {0.01f, 0.02f, 0.03f, 1}, {0.2f, 0.6f, 0.9f, 1}};
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray& profile = ColorProfileNamed(QLatin1String(c.name));
        QFile file(Bundle::mainBundle().pathForResource(QLatin1String(c.name), QStringLiteral("icc")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(profile, file.readAll());

        const QColorSpace space = QColorSpace::fromIccProfile(profile);
        ASSERT_TRUE(space.isValid());
        EXPECT_EQ(space.description(), QLatin1String(c.description));
        // Into the space as published, every colour stays where it is.
        const QColorSpace published(c.white, c.red, c.green, c.blue, c.transfer, c.gamma);
        const QColorTransform transform = space.transformationToColorSpace(published);
        for (const QRgbaFloat32& sample : samples) {
            const QRgbaFloat32 mapped = transform.map(sample);
            EXPECT_NEAR(mapped.r, sample.r, 2e-3);
            EXPECT_NEAR(mapped.g, sample.g, 2e-3);
            EXPECT_NEAR(mapped.b, sample.b, 2e-3);
        }
    }
    EXPECT_TRUE(ColorProfileNamed(QStringLiteral("sRGB")).isNull());
}

} // namespace
