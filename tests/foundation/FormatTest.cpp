#include "Format.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A type of the test's own whose one feature is description(), which is where %@ takes its text
// from.
struct Photo {
    QString description() const { return QStringLiteral("<Photo>"); }
};

// One formatted text and what it must read.
struct Case {
    const char* what;
    QString text;
    QString expected;
};

// The texts are formatted while the caller builds the list, so they reflect the locale in force at
// the call. One differing row does not stop the rest.
void ExpectAll(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
    }
}

// The numbers of the system's own texts: log lines, SQL and descriptions.
void ExpectNumbersWithAPoint()
{
    // Under a comma locale plain printf would give "0,078" in the first row, and the comma would
    // change the meaning of the SQL in the second. The last row shows that the grouping flag is
    // accepted and adds no separators.
    ExpectAll({
        {"output line", Format("[%s | %.3f] %@\n", "INFO", 0.0784, QStringLiteral("hello")),
            QStringLiteral("[INFO | 0.078] hello\n")},
        {"purge statement", Format("DELETE FROM history WHERE timestamp < %f", 819581576.536363),
            QStringLiteral("DELETE FROM history WHERE timestamp < 819581576.536363")},
        {"exponent", Format("%e %E", 1.5, -0.25), QStringLiteral("1.500000e+00 -2.500000E-01")},
        {"shortest", Format("%g %G", 0.25, 1.5e-10), QStringLiteral("0.25 1.5E-10")},
        {"hexadecimal", Format("%a", 1.5), QStringLiteral("0x1.8p+0")},
        {"long double", Format("%.2Lf", 2.5L), QStringLiteral("2.50")},
        {"width and precision from arguments", Format("%*.*f", 8, 2, 3.14159), QStringLiteral("    3.14")},
        {"description of a number", Format("%@ %@", 2.5, 0.125f), QStringLiteral("2.5 0.125")},
        {"no grouping", Format("%'i %'.1f", 1234567, 1234.5), QStringLiteral("1234567 1234.5")},
    });
}

} // namespace

TEST(Format, PrintfConversions)
{
    EXPECT_EQ(Format("[%s | %.3f] %@\n", "INFO", 1.23456, QStringLiteral("hello")),
        QStringLiteral("[INFO | 1.235] hello\n"));
    EXPECT_EQ(Format("%i photos", 12), QStringLiteral("12 photos"));
    EXPECT_EQ(Format("%qi %qu", static_cast<long long>(1) << 40, ~0ull),
        QStringLiteral("1099511627776 18446744073709551615"));
    EXPECT_EQ(Format("100%% %05.1f|%-4i|%x", 2.25, 7, 255u), QStringLiteral("100% 002.2|7   |ff"));
    EXPECT_EQ(Format("%*i", 4, 7), QStringLiteral("   7"));
    EXPECT_EQ(Format("DELETE FROM history WHERE timestamp < %f", 1.5),
        QStringLiteral("DELETE FROM history WHERE timestamp < 1.500000"));
}

TEST(Format, LengthModifiersAndFlags)
{
    const long long big = (1LL << 40) + 5;
    ExpectAll({
        {"hh narrows to a char", Format("%hhd %hhu", 300, 300u), QStringLiteral("44 44")},
        {"h narrows to a short", Format("%hd %hu", 70000, 70000u), QStringLiteral("4464 4464")},
        {"plain reads 32 bits", Format("%d %u", -1, 4294967295u), QStringLiteral("-1 4294967295")},
        {"l, ll, q, j, z, t read 64 bits", Format("%ld %lld %qd %jd %zu %td", big, big, big, big, size_t(big), big),
            QStringLiteral("1099511627781 1099511627781 1099511627781 1099511627781 1099511627781 1099511627781")},
        {"flags", Format("%+d|% d|%#x|%#o|%-5d|%05d", 3, 3, 255u, 8u, 3, -3),
            QStringLiteral("+3| 3|0xff|010|3    |-0003")},
        {"text precision", Format("%5.2s|%-3s|", "abcdef", "x"), QStringLiteral("   ab|x  |")},
        {"character", Format("%c%c", 'o', 'k'), QStringLiteral("ok")},
        {"percent signs around conversions", Format("%%%i%%", 5), QStringLiteral("%5%")},
        {"null text", Format("%s", static_cast<const char*>(nullptr)), QStringLiteral("(null)")},
    });
}

TEST(Format, ObjectDescriptions)
{
    // Bytes are printed in hexadecimal with a space after every four, so six bytes make a group of
    // four and a group of two.
    const char bytes[] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(Format("%@", QByteArray(bytes, 6)), QStringLiteral("<0a1b2c3d 4e5f>"));
    EXPECT_EQ(Format("%@", QByteArray("")), QStringLiteral("<>"));
    EXPECT_EQ(Format("%@ %@", 42, 2.5), QStringLiteral("42 2.5"));
    EXPECT_EQ(Format("%@", Photo{}), QStringLiteral("<Photo>"));
    EXPECT_EQ(Format("%@", QString()), QStringLiteral("(null)"));
    EXPECT_EQ(Format("%@/%@.jp2", QStringLiteral("0a"), QStringLiteral("0a1b")), QStringLiteral("0a/0a1b.jp2"));
    EXPECT_EQ(Format("%@", QString::fromUtf8("caf\xc3\xa9")), QString::fromUtf8("caf\xc3\xa9"));
}

TEST(Format, OutputLongerThanAnyBufferComesOutWhole)
{
    const std::string long_text(1000, 'y');
    ExpectAll({
        {"wide field", Format("%300i|", 7), QString(299, QLatin1Char(' ')) + QStringLiteral("7|")},
        {"many decimals", Format("%.400f", 1.0), QStringLiteral("1.") + QString(400, QLatin1Char('0'))},
        {"long text", Format("<%s>", long_text.c_str()), QStringLiteral("<%1>").arg(QString(1000, QLatin1Char('y')))},
        {"padded text", Format("%-600s|", "z"),
            QStringLiteral("z") + QString(599, QLatin1Char(' ')) + QStringLiteral("|")},
        {"width from an argument", Format("%*u", 512, 9u), QString(511, QLatin1Char(' ')) + QStringLiteral("9")},
        {"long pieces one after the other", Format("%300i%.300f", 1, 0.5),
            QString(299, QLatin1Char(' ')) + QStringLiteral("10.5") + QString(299, QLatin1Char('0'))},
    });
}

TEST(Format, NumbersUseAPointWhateverTheLocale)
{
    ExpectNumbersWithAPoint();
    // The locale stays in force while this object lives, so the second pass below runs under it.
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);
    ExpectNumbersWithAPoint();
    // The process keeps its locale for everyone else.
    char text[16];
    // The comma also proves that the locale really was active during the second pass.
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
}

TEST(Format, UncheckedTextsFormatLikeCheckedOnes)
{
    ExpectAll({
        {"number and object",
            FormatUnchecked(QStringLiteral("%llu of the selected %@"), 3ull, QStringLiteral("photos")),
            QStringLiteral("3 of the selected photos")},
        {"no conversion", FormatUnchecked(QStringLiteral("Nothing to fill in (100%%)")),
            QStringLiteral("Nothing to fill in (100%)")},
        {"conversion without an argument stays", FormatUnchecked(QStringLiteral("%i and %@"), 1),
            QStringLiteral("1 and %@")},
        {"text conversion of a number", FormatUnchecked(QStringLiteral("[%s]"), 42), QStringLiteral("[(null)]")},
        {"text that ends inside a conversion", FormatUnchecked(QStringLiteral("50 %"), 1), QStringLiteral("50 %")},
        {"unknown conversion stays", FormatUnchecked(QStringLiteral("%k %i"), 1, 2), QStringLiteral("%k 2")},
        {"decimal point", FormatUnchecked(QStringLiteral("%.1f"), 2.25), QStringLiteral("2.2")},
    });
}
