// The one formatter of the program: printf conversions plus %@, which inserts the
// description of its argument. Format texts are checked against the argument types
// when the program is compiled, so that the texts can stay exactly as written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Descriptions (what %@ inserts)

// An object with its own description.
template <typename T>
concept HasDescription = requires(const T& value)
{
    {
        value.description()
        } -> std::convertible_to<QString>;
};

QString Describe(const QString& text);    // the text itself; a null text as "(null)"
QString Describe(const char* text);       // a C string as its UTF-8 text
QString Describe(const QByteArray& data); // "<0a1b2c3d 4e5f>"
QString Describe(const QUrl& url);        // the URL's text
QString Describe(const QVariant& value);  // by the kind of value it holds
QString Describe(const QVariantList& list);
QString Describe(const QVariantMap& map);
QString Describe(const QStringList& list);
QString DescribeNumber(long long value);
QString DescribeNumber(unsigned long long value);
QString DescribeNumber(double value);

template <typename T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) QString Describe(T value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return DescribeNumber(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
        return DescribeNumber(static_cast<long long>(value));
    } else {
        return DescribeNumber(static_cast<unsigned long long>(value));
    }
}

// A boolean is a number: 1 or 0.
inline QString Describe(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

template <HasDescription T>
QString Describe(const T& value)
{
    return value.description();
}

template <HasDescription T>
QString Describe(const T* value)
{
    return value ? value->description() : QStringLiteral("(null)");
}

template <HasDescription T>
QString Describe(const std::shared_ptr<T>& value)
{
    return value ? value->description() : QStringLiteral("(null)");
}

// ---------------------------------------------------------------------------------------------
// Compile-time checking of format texts

namespace format_detail {

enum class ArgumentKind { Integer, Floating, CString, Pointer, Object };

template <typename T>
consteval ArgumentKind KindOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool> || std::is_integral_v<U> || std::is_enum_v<U>) {
        return ArgumentKind::Integer;
    } else if constexpr (std::is_floating_point_v<U>) {
        return ArgumentKind::Floating;
    } else if constexpr (std::is_same_v<std::decay_t<U>, const char*> || std::is_same_v<std::decay_t<U>, char*>) {
        return ArgumentKind::CString;
    } else if constexpr (std::is_pointer_v<std::decay_t<U>> || std::is_null_pointer_v<U>) {
        return ArgumentKind::Pointer;
    } else {
        return ArgumentKind::Object;
    }
}

template <typename T>
consteval std::size_t SizeOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U> || std::is_floating_point_v<U>) {
        return sizeof(U);
    } else {
        return 0;
    }
}

// Reaching one of these while a format is checked stops the compilation there.
void FormatTextHasMoreConversionsThanArguments();
void FormatTextHasFewerConversionsThanArguments();
void FormatArgumentDoesNotMatchItsConversion();
void FormatTextHasAnInvalidConversion();

struct ArgumentInfo {
    ArgumentKind kind;
    std::size_t size;
};

constexpr bool IsFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}
constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One printf conversion as written, from its '%' up to and including its conversion
// character. The checker and the formatter both read conversions through ParseConversion,
// so that what is checked is what is formatted.
struct Conversion {
    std::string_view flags;
    bool widthFromArgument = false; // "*"
    std::string_view width;         // the digits, when written
    bool hasPrecision = false;
    bool precisionFromArgument = false; // ".*"
    std::string_view precision;         // the digits after '.', when written
    // 0, 'h', 'H' (hh), 'l' (l and ll), 'q', 'j', 'z', 't' or 'L'.
    char length = 0;
    // The conversion character; '\0' when the text ends inside the conversion.
    char character = 0;
    // One past the conversion character, or the text's end.
    const char* end = nullptr;

    // A length modifier that makes an integer conversion read 64 bits.
    constexpr bool isWide() const { return length != 0 && length != 'h' && length != 'H'; }
};

constexpr std::string_view Span(const char* begin, const char* end)
{
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// Reads the conversion whose '%' is at percent (one that does not begin "%%").
constexpr Conversion ParseConversion(const char* percent)
{
    Conversion conversion;
    const char* p = percent + 1;
    const char* mark = p;
    while (IsFlag(*p)) {
        ++p;
    }
    conversion.flags = Span(mark, p);
    if (*p == '*') {
        conversion.widthFromArgument = true;
        ++p;
    } else {
        mark = p;
        while (IsDigit(*p)) {
            ++p;
        }
        conversion.width = Span(mark, p);
    }
    if (*p == '.') {
        conversion.hasPrecision = true;
        ++p;
        if (*p == '*') {
            conversion.precisionFromArgument = true;
            ++p;
        } else {
            mark = p;
            while (IsDigit(*p)) {
                ++p;
            }
            conversion.precision = Span(mark, p);
        }
    }
    if (*p == 'h') {
        conversion.length = 'h';
        ++p;
        if (*p == 'h') {
            conversion.length = 'H';
            ++p;
        }
    } else if (*p == 'l' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
        conversion.length = *p;
        if (*p == 'l' && p[1] == 'l') {
            ++p;
        }
        ++p;
    }
    conversion.character = *p;
    conversion.end = *p ? p + 1 : p;
    return conversion;
}

// Checks each conversion of the text against the argument it will read.
consteval void Check(const char* text, const ArgumentInfo* arguments, std::size_t count)
{
    std::size_t next = 0;
    auto take = [&](auto accepts) {
        if (next >= count) {
            FormatTextHasMoreConversionsThanArguments();
        }
        if (!accepts(arguments[next])) {
            FormatArgumentDoesNotMatchItsConversion();
        }
        ++next;
    };
    auto isInt = [](const ArgumentInfo& a) { return a.kind == ArgumentKind::Integer; };
    for (const char* p = text; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        const Conversion conversion = ParseConversion(p);
        if (conversion.widthFromArgument) {
            take(isInt);
        }
        if (conversion.precisionFromArgument) {
            take(isInt);
        }
        const bool wide = conversion.isWide();
        switch (conversion.character) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
            // Without a length modifier the argument is a 32-bit int, as in C.
            take([wide](const ArgumentInfo& a) { return a.kind == ArgumentKind::Integer && (wide || a.size <= 4); });
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            take([](const ArgumentInfo& a) { return a.kind == ArgumentKind::Floating; });
            break;
        case 's':
            take([](const ArgumentInfo& a) { return a.kind == ArgumentKind::CString; });
            break;
        case 'p':
            take([](const ArgumentInfo& a) {
                return a.kind == ArgumentKind::Pointer || a.kind == ArgumentKind::CString;
            });
            break;
        case '@':
            take([](const ArgumentInfo&) { return true; });
            break;
        default:
            FormatTextHasAnInvalidConversion();
        }
        p = conversion.end;
    }
    if (next != count) {
        FormatTextHasFewerConversionsThanArguments();
    }
}

} // namespace format_detail

// A format text whose conversions have been checked against Args.
template <typename... Args>
struct FormatString {
    const char* text;

    template <std::size_t N>
    consteval FormatString(const char (&literal)[N])
        : text(literal)
    {
        constexpr format_detail::ArgumentInfo arguments[sizeof...(Args) + 1] = {
            {format_detail::KindOf<Args>(), format_detail::SizeOf<Args>()}...,
            {format_detail::ArgumentKind::Object, 0}};
        format_detail::Check(literal, arguments, sizeof...(Args));
    }
};

// ---------------------------------------------------------------------------------------------
// Formatting

namespace format_detail {

// One argument, erased: how Format() reaches each value by its conversion.
struct Argument {
    ArgumentKind kind = ArgumentKind::Object;
    long long integer = 0;
    unsigned long long unsignedInteger = 0;
    bool isSigned = true;
    double floating = 0;
    long double longFloating = 0;
    bool isLongDouble = false;
    const void* pointer = nullptr;
    QString object;
};

template <typename T>
Argument Erase(const T& value)
{
    using U = std::remove_cvref_t<T>;
    Argument argument;
    argument.kind = KindOf<T>();
    if constexpr (std::is_enum_v<U>) {
        using Under = std::underlying_type_t<U>;
        argument.integer = static_cast<long long>(static_cast<Under>(value));
        argument.unsignedInteger = static_cast<unsigned long long>(static_cast<Under>(value));
        argument.isSigned = std::is_signed_v<Under>;
    } else if constexpr (std::is_integral_v<U>) {
        argument.integer = static_cast<long long>(value);
        argument.unsignedInteger = static_cast<unsigned long long>(value);
        argument.isSigned = std::is_signed_v<U>;
    } else if constexpr (std::is_same_v<U, long double>) {
        argument.longFloating = value;
        argument.floating = static_cast<double>(value);
        argument.isLongDouble = true;
    } else if constexpr (std::is_floating_point_v<U>) {
        argument.floating = static_cast<double>(value);
        argument.longFloating = value;
    } else if constexpr (KindOf<T>() == ArgumentKind::CString) {
        argument.pointer = value;
        argument.object = Describe(value); // for %@ of a C string
    } else if constexpr (KindOf<T>() == ArgumentKind::Pointer) {
        argument.pointer = static_cast<const void*>(value);
        if constexpr (requires { Describe(value); }) {
            argument.object = Describe(value);
        }
    } else {
        argument.object = Describe(value);
    }
    return argument;
}

QString FormatErased(const char* format, const Argument* arguments, std::size_t count);

template <typename... Args>
QString FormatArguments(const char* format, const Args&... arguments)
{
    if constexpr (sizeof...(Args) == 0) {
        return FormatErased(format, nullptr, 0);
    } else {
        const Argument erased[] = {Erase(arguments)...};
        return FormatErased(format, erased, sizeof...(Args));
    }
}

} // namespace format_detail

// Numbers are always written the C locale's way ("1.5", never "1,5"), whatever locale the
// process runs under: the texts made here are log lines, SQL and descriptions.
template <typename... Args>
QString Format(FormatString<std::type_identity_t<Args>...> format, const Args&... arguments)
{
    return format_detail::FormatArguments(format.text, arguments...);
}

// A format text that is only known when the program runs (a text of the string table): its
// conversions cannot be checked when the program is built. A conversion without an argument
// is copied as it stands; one whose argument is of another kind prints that kind's empty
// value (0, "(null)").
template <typename... Args>
QString FormatUnchecked(const QString& format, const Args&... arguments)
{
    return format_detail::FormatArguments(format.toUtf8().constData(), arguments...);
}
