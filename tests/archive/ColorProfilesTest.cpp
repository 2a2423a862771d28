/*
 * Checks how a profile number, together with the profile stored with a photo, becomes either ICC
 * bytes to embed or the sRGB flag. Expected bytes are read straight from the icc resources of the
 * bundle and compared with what the lookup returns. Shipped profiles can be found only after
 * ColorProfilesLoad, and the first test begins with a lookup that needs this not to have happened
 * yet in the process.
 */
#include "Bundle.h"
#include "ColorProfiles.h"

#include <gtest/gtest.h>

#include <QFile>

#include <limits>

namespace {

QByteArray ResourceBytes(const char* name)
{
    QFile file(Bundle::mainBundle().pathForResource(QLatin1String(name), QStringLiteral("icc")));
    // A file that can't be opened is reported here and gives empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(ColorProfiles, EveryNumberGivesItsProfileAndColourSpace)
{
    // Before loading, no shipped profile is there: nothing made up in its place.
    EXPECT_TRUE(ColorProfileNamed(QStringLiteral("Adobe_RGB_1998")).isNull());
    ColorProfilesLoad();

    struct Case {
        long long number;
        const char* shipped; // the resource embedded, or nullptr
        bool stored;         // the stored profile embedded
        bool sRGB;
    };
    // Only 0 to 5 choose something. The numbers on either side, out to both ends of the 64-bit
    // range, give neither bytes nor the flag.
    const Case cases[] = {
        {0, nullptr, true, false},
        {1, nullptr, false, true},
        {2, "Adobe_RGB_1998", false, false},
        {3, "Apple_RGB", false, false},
        {4, "Generic_RGB", false, false},
        {5, "Camera_RGB", false, false},
        {6, nullptr, false, false},
        {7, nullptr, false, false},
        {-1, nullptr, false, false},
        {-2, nullptr, false, false},
        {std::numeric_limits<long long>::min(), nullptr, false, false},
        {std::numeric_limits<long long>::max(), nullptr, false, false},
    };
    const QByteArray stored("stored profile");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The null profile must come back as null for number 0 and make no difference to the other
        // numbers.
        for (const QByteArray& storedProfile : {stored, QByteArray()}) {
            const ColorProfileChoice choice = ColorProfileChoiceForNumber(c.number, storedProfile);
            EXPECT_EQ(choice.sRGB, c.sRGB);
            if (c.shipped) {
                EXPECT_EQ(choice.icc, ResourceBytes(c.shipped));
                // Two empty arrays would compare equal above, so the profile must also have
                // content.
                EXPECT_FALSE(choice.icc.isEmpty());
            } else if (c.stored) {
                EXPECT_EQ(choice.icc, storedProfile);
                // QByteArray treats null and empty as equal, so this is checked separately.
                EXPECT_EQ(choice.icc.isNull(), storedProfile.isNull());
            } else {
                EXPECT_TRUE(choice.icc.isNull());
            }
        }
    }
}

TEST(ColorProfiles, OnlyTheFourShippedNamesAreKnown)
{
    ColorProfilesLoad();
    for (const char* name : {"Adobe_RGB_1998", "Apple_RGB", "Generic_RGB", "Camera_RGB"}) {
        EXPECT_EQ(ColorProfileNamed(QLatin1String(name)), ResourceBytes(name)) << name;
    }
    // The lookup is exact: other capitals or an added suffix find nothing.
    for (const char* name : {"sRGB", "", "adobe_rgb_1998", "Adobe_RGB_1998.icc"}) {
        EXPECT_TRUE(ColorProfileNamed(QLatin1String(name)).isNull()) << name;
    }
}
