#include "Format.h"

#include <gtest/gtest.h>

struct Photo {
    QString description() const { return QStringLiteral("<Photo>"); }
};

TEST(Format, PrintfConversions)
{
    EXPECT_EQ(Format("[%s | %.3f] %@\n", "INFO", 1.23456, QStringLiteral("hello")), QStringLiteral("[INFO | 1.235] hello\n"));
    EXPECT_EQ(Format("%i photos", 12), QStringLiteral("12 photos"));
    EXPECT_EQ(Format("%qi %qu", static_cast<long long>(1) << 40, ~0ull), QStringLiteral("1099511627776 18446744073709551615"));
    EXPECT_EQ(Format("100%% %05.1f|%-4i|%x", 2.25, 7, 255u), QStringLiteral("100% 002.2|7   |ff"));
    EXPECT_EQ(Format("%*i", 4, 7), QStringLiteral("   7"));
    EXPECT_EQ(Format("DELETE FROM history WHERE timestamp < %f", 1.5), QStringLiteral("DELETE FROM history WHERE timestamp < 1.500000"));
}

TEST(Format, ObjectDescriptions)
{
    const char bytes[] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(Format("%@", QByteArray(bytes, 6)), QStringLiteral("<0a1b2c3d 4e5f>"));
    EXPECT_EQ(Format("%@", QByteArray("")), QStringLiteral("<>"));
    EXPECT_EQ(Format("%@ %@", 42, 2.5), QStringLiteral("42 2.5"));
    EXPECT_EQ(Format("%@", Photo{}), QStringLiteral("<Photo>"));
    EXPECT_EQ(Format("%@", QString()), QStringLiteral("(null)"));
    EXPECT_EQ(Format("%@/%@.jp2", QStringLiteral("0a"), QStringLiteral("0a1b")), QStringLiteral("0a/0a1b.jp2"));
    EXPECT_EQ(Format("%@", QString::fromUtf8("caf\xc3\xa9")), QString::fromUtf8("caf\xc3\xa9"));
}
