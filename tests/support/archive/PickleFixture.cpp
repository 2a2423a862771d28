#include "PickleFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>

namespace {

// Reads the expression on standard input and writes its pickle on standard output. Python 3
// writes bytes below protocol 3 through a global (_codecs.encode), and ints of 32 to 64 bits
// as longs; the pickler below writes both as Python 2.7 did instead.
const char* const kPicklerScript = R"PY(
import codecs, io, pickle, struct, sys

class Python2Pickler(pickle._Pickler):
    dispatch = dict(pickle._Pickler.dispatch)

    def save_bytes(self, obj):
        if self.proto == 0:
            self.write(pickle.STRING + b"'" + codecs.escape_encode(obj)[0] + b"'\n")
        elif len(obj) < 256:
            self.write(pickle.SHORT_BINSTRING + bytes([len(obj)]) + obj)
        else:
            self.write(pickle.BINSTRING + struct.pack("<i", len(obj)) + obj)
        self.memoize(obj)
    dispatch[bytes] = save_bytes

    def save_long(self, obj):
        if -2**63 <= obj < 2**63 and not (self.bin and -2**31 <= obj < 2**31):
            self.write(pickle.INT + repr(obj).encode("ascii") + b"\n")
        else:
            pickle._Pickler.save_long(self, obj)
    dispatch[int] = save_long

protocol = int(sys.argv[1])
value = eval(sys.stdin.read())
out = io.BytesIO()
(Python2Pickler if protocol <= 2 else pickle.Pickler)(out, protocol).dump(value)
sys.stdout.buffer.write(out.getvalue())
)PY";

QString PythonProgram()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QString TextLiteral(const QString& text)
{
    QString literal = QStringLiteral("'");
    for (const char32_t character : text.toUcs4()) {
        if (character >= 0x20 && character < 0x7f && character != '\'' && character != '\\') {
            literal += QChar(static_cast<char16_t>(character));
        } else {
            literal += QString::asprintf("\\U%08x", static_cast<unsigned>(character));
        }
    }
    return literal + QLatin1Char('\'');
}

QString BytesLiteral(const QByteArray& bytes)
{
    QString literal = QStringLiteral("b'");
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f && value != '\'' && value != '\\') {
            literal += QLatin1Char(byte);
        } else {
            literal += QString::asprintf("\\x%02x", value);
        }
    }
    return literal + QLatin1Char('\'');
}

QString FloatLiteral(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("float('nan')");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("float('inf')") : QStringLiteral("float('-inf')");
    }
    const QString digits = QString::number(value, 'g', 17);
    return digits.contains(QLatin1Char('.')) || digits.contains(QLatin1Char('e')) ? digits
                                                                                  : digits + QStringLiteral(".0");
}

} // namespace

QByteArray PickleFromPython(const QString& expression, int protocol)
{
    QProcess python;
    python.start(PythonProgram(),
        {QStringLiteral("-I"), QStringLiteral("-c"), QLatin1String(kPicklerScript), QString::number(protocol)});
    python.write(expression.toUtf8());
    python.closeWriteChannel();
    if (!python.waitForFinished(-1) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        fprintf(stderr, "python3 could not pickle %s: %s\n", qPrintable(expression),
            python.readAllStandardError().constData());
        return QByteArray();
    }
    return python.readAllStandardOutput();
}

QString PythonLiteralFromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("None");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
        return FloatLiteral(value.toDouble());
    case QMetaType::QString:
        return TextLiteral(value.toString());
    case QMetaType::QByteArray:
        return BytesLiteral(value.toByteArray());
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& item : value.toList()) {
            items.append(PythonLiteralFromVariant(item));
        }
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList items;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            items.append(TextLiteral(it.key()) + QStringLiteral(": ") + PythonLiteralFromVariant(it.value()));
        }
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        qFatal("PythonLiteralFromVariant: no Python form for %s", value.typeName());
    }
}

QByteArray PickleFromVariant(const QVariant& value, int protocol)
{
    return PickleFromPython(PythonLiteralFromVariant(value), protocol);
}

QByteArray PickleInstanceBlobData(const QVariantMap& textValued, const QVariantMap& byteValued, int protocol)
{
    return PickleFromPython(QLatin1Char('(') + PythonLiteralFromVariant(textValued) + QStringLiteral(", ")
            + PythonLiteralFromVariant(byteValued) + QLatin1Char(')'),
        protocol);
}
