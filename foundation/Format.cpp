#include "Format.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>

namespace {

const QString kNullText = QStringLiteral("(null)");

// The C locale, for the conversions of this thread while it formats: the process locale
// (which QApplication takes from the environment) stays what it is for everyone else.
class CLocaleScope {
public:
    CLocaleScope()
        : m_previous(uselocale(CLocale()))
    {
    }
    ~CLocaleScope() { uselocale(m_previous); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    // One locale object for the whole run, freed when the program ends.
    static locale_t CLocale()
    {
        struct Owner {
            locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
            ~Owner()
            {
                if (locale) {
                    freelocale(locale);
                }
            }
        };
        static const Owner owner;
        // Without a locale object (null), uselocale leaves the thread's locale as it is.
        return owner.locale;
    }

    locale_t m_previous;
};

// One printf conversion through the C library, with the argument of the right C type.
template <typename Value>
void AppendPrintf(std::string& out, const std::string& spec, int width, bool hasWidth, int precision, bool hasPrecision,
    Value value)
{
    // Held across both print calls, so the measured length and the second pass use the same
    // decimal sign.
    const CLocaleScope cLocale;
    // Each "*" in spec reads an int ahead of the value, so the arguments passed must match the
    // stars exactly; a mismatch is undefined behaviour.
    auto print = [&](char* buffer, std::size_t size) {
        if (hasWidth && hasPrecision) {
            return std::snprintf(buffer, size, spec.c_str(), width, precision, value);
        }
        if (hasWidth) {
            return std::snprintf(buffer, size, spec.c_str(), width, value);
        }
        if (hasPrecision) {
            return std::snprintf(buffer, size, spec.c_str(), precision, value);
        }
        return std::snprintf(buffer, size, spec.c_str(), value);
    };
    char stackBuffer[256];
    // snprintf returns the full length without the NUL even when it cuts the text: 255 still fits
    // the stack buffer, 256 takes the second pass with 257 bytes.
    const int length = print(stackBuffer, sizeof stackBuffer);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof stackBuffer) {
        out.append(stackBuffer, static_cast<std::size_t>(length));
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    print(large.data(), large.size());
    large.resize(static_cast<std::size_t>(length));
    out += large;
}

} // namespace

QString Describe(const QString& text)
{
    return text.isNull() ? kNullText : text;
}

QString Describe(const char* text)
{
    return text ? QString::fromUtf8(text) : kNullText;
}

QString Describe(const QByteArray& data)
{
    if (data.isNull()) {
        return kNullText;
    }
    // Groups of four bytes, as a data object describes itself.
    static const char digits[] = "0123456789abcdef";
    QString text;
    // Six bytes reserve 2 + 12 + 1 = 15, the exact length of "<0a1b2c3d 4e5f>"; a multiple of four
    // reserves one too many, as no space follows the last group.
    text.reserve(2 + data.size() * 2 + data.size() / 4);
    text += QLatin1Char('<');
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            text += QLatin1Char(' ');
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 15]);
    }
    text += QLatin1Char('>');
    return text;
}

QString Describe(const QUrl& url)
{
    // Qt counts an empty URL as invalid, so it reads "(null)" too.
    return url.isValid() ? url.toString() : kNullText;
}

QString DescribeNumber(long long value)
{
    return QString::number(value);
}

QString DescribeNumber(unsigned long long value)
{
    return QString::number(value);
}

QString DescribeNumber(double value)
{
    // The fewest digits that read back as the same double: 0.1 gives "0.1", not
    // "0.10000000000000001".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString Describe(const QVariantList& list)
{
    QString text = QStringLiteral("(");
    for (qsizetype i = 0; i < list.size(); ++i) {
        text += (i == 0) ? QStringLiteral("\n    ") : QStringLiteral(",\n    ");
        // Every line break inside an element gains four spaces, so each level of nesting shifts
        // its contents once more: an item of a list within a list ends up eight spaces in.
        text += Describe(list[i]).replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    }
    text += list.isEmpty() ? QStringLiteral(")") : QStringLiteral("\n)");
    return text;
}

QString Describe(const QStringList& list)
{
    return Describe(QVariant(list).toList());
}

QString Describe(const QVariantMap& map)
{
    QString text = QStringLiteral("{");
    // QMap iterates in ascending key order, so equal maps give equal texts.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        text += QStringLiteral("\n    ") + it.key() + QStringLiteral(" = ")
            + Describe(it.value()).replace(QLatin1Char('\n'), QStringLiteral("\n    ")) + QLatin1Char(';');
    }
    text += map.isEmpty() ? QStringLiteral("}") : QStringLiteral("\n}");
    return text;
}

QString Describe(const QVariant& value)
{
    if (!value.isValid()) {
        return kNullText;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return Describe(value.toByteArray());
    case QMetaType::Bool:
        return Describe(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return DescribeNumber(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return DescribeNumber(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return DescribeNumber(value.toDouble());
    case QMetaType::QUrl:
        return Describe(value.toUrl());
    case QMetaType::QDateTime:
        // Converted to UTC first, because the "+0000" is fixed text: 14:30 at two hours ahead of
        // UTC is written as 12:30:00 +0000.
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Describe(value.toList());
    case QMetaType::QVariantMap:
        return Describe(value.toMap());
    case QMetaType::Nullptr:
        // A held null pointer is a value, kept apart from an invalid variant's "(null)".
        return QStringLiteral("<null>");
    default:
        break;
    }
    // This asks about the type only; a particular value may still fail to convert and give an
    // empty text.
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

namespace format_detail {

QString FormatErased(const char* format, const Argument* arguments, std::size_t count)
{
    std::string out;
    QString result;
    std::size_t next = 0;
    // Decodes whole runs: literal text arrives byte by byte, and a multi-byte character decoded
    // one byte at a time would be ruined.
    auto flush = [&] {
        if (!out.empty()) {
            result += QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
            out.clear();
        }
    };
    // The index is tested first, so arguments may be null when count is 0.
    auto nextArgument = [&]() -> const Argument* { return next < count ? &arguments[next++] : nullptr; };

    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* start = p;
        const Conversion conversion = ParseConversion(p);
        p = conversion.end;
        int width = 0;
        // Width, precision and value are taken in this order, as Check does: "%*.*f" with 8, 2 and
        // 3.14159 prints 3.14 padded to eight places.
        if (conversion.widthFromArgument) {
            const Argument* a = nextArgument();
            width = a ? static_cast<int>(a->integer) : 0;
        }
        int precision = 0;
        if (conversion.precisionFromArgument) {
            const Argument* a = nextArgument();
            precision = a ? static_cast<int>(a->integer) : 0;
        }
        // The text ended inside the conversion, so a final lone "%" comes out as written.
        if (conversion.character == '\0') {
            out.append(start, p);
            break;
        }
        const Argument* a = nextArgument();
        if (!a) {
            out.append(start, p);
            continue;
        }
        const bool hasWidth = conversion.widthFromArgument;
        const bool hasPrecision = conversion.precisionFromArgument;
        // Rebuilt without the length modifier, since each case below passes one fixed C type:
        // "%-5hd" becomes "%-5lld". Stars stay stars, so a negative width argument still aligns
        // left as in C.
        std::string spec = "%";
        spec += conversion.flags;
        spec += hasWidth ? std::string_view("*") : conversion.width;
        if (conversion.hasPrecision) {
            spec += '.';
            spec += hasPrecision ? std::string_view("*") : conversion.precision;
        }
        const char length = conversion.length;
        switch (conversion.character) {
        case 'd':
        case 'i':
            if (length) {
                long long v = a->integer;
                // The narrowing "h" and "hh" ask for happens here, as the spec always says "ll":
                // 65537 under %hd prints 1.
                if (length == 'h') {
                    v = static_cast<short>(v);
                } else if (length == 'H') {
                    v = static_cast<signed char>(v);
                }
                AppendPrintf(out, spec + "lld", width, hasWidth, precision, hasPrecision, v);
            } else {
                // A plain %i reads 32 bits, as C's int.
                AppendPrintf(out, spec + "d", width, hasWidth, precision, hasPrecision, static_cast<int>(a->integer));
            }
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v = a->unsignedInteger;
            // Erasing widened a negative int to 64 bits; cutting it back makes -1 under %x print
            // ffffffff, not sixteen f's.
            if (!length) {
                v = static_cast<unsigned int>(v);
            } else if (length == 'h') {
                v = static_cast<unsigned short>(v);
            } else if (length == 'H') {
                v = static_cast<unsigned char>(v);
            }
            AppendPrintf(out, spec + "ll" + conversion.character, width, hasWidth, precision, hasPrecision, v);
            break;
        }
        case 'c':
            AppendPrintf(out, spec + "c", width, hasWidth, precision, hasPrecision, static_cast<int>(a->integer));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // A variadic call needs the exact type, so only "L" passes a long double. Erase fills
            // both fields for any floating argument.
            if (length == 'L') {
                AppendPrintf(out, spec + "L" + conversion.character, width, hasWidth, precision, hasPrecision,
                    a->longFloating);
            } else {
                AppendPrintf(out, spec + conversion.character, width, hasWidth, precision, hasPrecision, a->floating);
            }
            break;
        case 's':
            // Only a C string is read as one: an unchecked text may name %s for another kind.
            AppendPrintf(out, spec + "s", width, hasWidth, precision, hasPrecision,
                a->kind == ArgumentKind::CString && a->pointer ? static_cast<const char*>(a->pointer) : "(null)");
            break;
        case 'p':
            AppendPrintf(out, spec + "p", width, hasWidth, precision, hasPrecision, a->pointer);
            break;
        case '@': {
            // Bytes gathered so far must go in first, or the text before %@ would land after it.
            flush();
            // Erase leaves numbers undescribed, so they become text here, with isSigned choosing
            // the reading. Other kinds bring their text in object, empty for a pointer without a
            // Describe overload. Flags, width and precision have no effect on %@.
            if (a->kind == ArgumentKind::Integer) {
                result += a->isSigned ? DescribeNumber(a->integer) : DescribeNumber(a->unsignedInteger);
            } else if (a->kind == ArgumentKind::Floating) {
                result += DescribeNumber(a->floating);
            } else {
                result += a->object;
            }
            break;
        }
        // An unknown conversion is copied, but its argument is already used up: "%y %d" with 1 and
        // 2 gives "%y 2".
        default:
            out.append(start, p);
            break;
        }
    }
    // Adds what followed the last %@, or the whole text when there was none.
    flush();
    return result;
}

} // namespace format_detail
