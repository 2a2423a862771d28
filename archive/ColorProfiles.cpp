/*
 * Reads four ICC resources into one shared array and answers lookups by name or by number from it.
 * Slot i of the data array belongs to slot i of the name array, so both must keep the same order.
 * The lookups take no lock and rely on loading having finished first.
 */
#include "ColorProfiles.h"

#include "Bundle.h"
#include "Logging.h"

#include <QFile>

#include <array>

namespace {

// In the order of the colour profile numbers 2 to 5.
constexpr std::array<const char*, 4> kColorProfileNames = {"Adobe_RGB_1998", "Apple_RGB", "Generic_RGB", "Camera_RGB"};
// Subtracting this from a profile number gives its slot: 2 gives slot 0, 5 gives slot 3.
constexpr long long kFirstShippedNumber = 2;

// Written once on the main thread before the first export, only read afterwards.
std::array<QByteArray, kColorProfileNames.size()> gColorProfiles;

QByteArray ReadProfile(const char* name)
{
    QFile file(Bundle::mainBundle().pathForResource(QLatin1String(name), QStringLiteral("icc")));
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QByteArray content = file.readAll();
    // readAll returns whatever it got before an error, so the error state is checked to keep a
    // truncated profile out.
    return file.error() == QFileDevice::NoError ? content : QByteArray();
}

} // namespace

void ColorProfilesLoad()
{
    for (size_t index = 0; index < kColorProfileNames.size(); ++index) {
        // A filled slot is skipped, so calling this again reads nothing twice.
        if (gColorProfiles[index].isNull()) {
            gColorProfiles[index] = ReadProfile(kColorProfileNames[index]);
            if (gColorProfiles[index].isNull()) {
                LOG_CONDITION_FAILED();
            }
        }
    }
}

const QByteArray& ColorProfileNamed(const QString& name)
{
    // Static, because the caller gets a reference that must outlive the call.
    static const QByteArray none;
    for (size_t index = 0; index < kColorProfileNames.size(); ++index) {
        if (name == QLatin1String(kColorProfileNames[index])) {
            return gColorProfiles[index];
        }
    }
    return none;
}

ColorProfileChoice ColorProfileChoiceForNumber(long long number, const QByteArray& storedProfile)
{
    ColorProfileChoice choice;
    const auto shippedCount = static_cast<long long>(gColorProfiles.size());
    if (number == 0) {
        choice.icc = storedProfile;
    } else if (number == 1) {
        choice.sRGB = true;
    } else if (number >= kFirstShippedNumber && number < kFirstShippedNumber + shippedCount) {
        // With four profiles the range is 2 to 5; number 4 gives slot 2, "Generic_RGB".
        choice.icc = gColorProfiles[static_cast<size_t>(number - kFirstShippedNumber)];
    }
    return choice;
}
