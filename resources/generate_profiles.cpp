// Writes the four RGB colour profiles that the export embeds into photos, as NAME.icc into
// the folder given as the only argument. Each is built with LittleCMS from its colour space's
// primaries, white point and tone curve: a matrix/TRC display profile, version 2.1 so that
// older readers take it too, with the colorants adapted to D50 (Bradford) and the media
// white point given as the space's own white, as version 2 profiles have it.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ProfileDefinition {
    const char* name;
    const char* description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    // A LittleCMS parametric curve from encoded value to linear light: type 1 is a pure
    // gamma {g}; type 4 is (aX + b)^g from X = d on and cX below {g, a, b, c, d}.
    int curveType;
    std::array<double, 5> curve;
};

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
// The ICC's own D50 (X 0.9642, Y 1, Z 0.8249), so that a D50 space needs no adaptation.
constexpr cmsCIExyY kD50 = {0.3457029, 0.3585386, 1.0};

const ProfileDefinition kProfiles[] = {
    // Adobe RGB (1998) Color Image Encoding, version 2005-05: D65, gamma 563/256.
    {"Adobe_RGB_1998", "Adobe RGB (1998)", kD65, {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}},
        1, {563.0 / 256.0}},
    // Apple RGB, the colour space of Apple's 13-inch Trinitron display: D65, gamma 1.8 (as
    // 461/256, the nearest value a version 2 curve holds).
    {"Apple_RGB", "Apple RGB", kD65, {{0.6250, 0.3400, 1.0}, {0.2800, 0.5950, 1.0}, {0.1550, 0.0700, 1.0}}, 1,
        {461.0 / 256.0}},
    // Generic RGB has no published definition. Chosen: the SMPTE RP 145 (SMPTE-C) phosphors
    // of the CRT displays it stood for, D65, and the Macintosh display gamma 1.8 (461/256).
    {"Generic_RGB", "Generic RGB", kD65, {{0.6300, 0.3400, 1.0}, {0.3100, 0.5950, 1.0}, {0.1550, 0.0700, 1.0}}, 1,
        {461.0 / 256.0}},
    // Camera RGB has no published definition either. Chosen: ROMM RGB (ISO 22028-2), a wide
    // gamut that holds what a camera records: D50, gamma 1.8 with the linear segment of
    // slope 1/16 below the encoded value 1/32.
    {"Camera_RGB", "Camera RGB", kD50, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 4,
        {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0}},
};

// Every build writes the same bytes: the creation date is fixed, not the time of the build.
constexpr std::array<unsigned char, 12> kCreationDate = {0x07, 0xd1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
constexpr size_t kCreationDateOffset = 24;

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using CurveHandle = std::unique_ptr<cmsToneCurve, CurveFree>;

struct TextFree {
    void operator()(cmsMLU* text) const { cmsMLUfree(text); }
};
using TextHandle = std::unique_ptr<cmsMLU, TextFree>;

bool WriteText(cmsHPROFILE profile, cmsTagSignature signature, const char* text)
{
    const TextHandle mlu(cmsMLUalloc(nullptr, 1));
    return mlu && cmsMLUsetASCII(mlu.get(), "en", "US", text) && cmsWriteTag(profile, signature, mlu.get());
}

std::vector<unsigned char> BuildProfile(const ProfileDefinition& definition)
{
    const CurveHandle curve(cmsBuildParametricToneCurve(nullptr, definition.curveType, definition.curve.data()));
    if (!curve) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const ProfileHandle profile(cmsCreateRGBProfile(&definition.white, &definition.primaries, curves));
    if (!profile) {
        return {};
    }
    cmsSetProfileVersion(profile.get(), 2.1);
    cmsSetHeaderRenderingIntent(profile.get(), INTENT_PERCEPTUAL);
    cmsCIEXYZ white;
    cmsxyY2XYZ(&white, &definition.white);
    cmsUInt32Number size = 0;
    if (!WriteText(profile.get(), cmsSigProfileDescriptionTag, definition.description)
        || !WriteText(profile.get(), cmsSigCopyrightTag, "No copyright, use freely")
        || !cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, &white)
        || !cmsSaveProfileToMem(profile.get(), nullptr, &size)) {
        return {};
    }
    std::vector<unsigned char> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size < kCreationDateOffset + kCreationDate.size()) {
        return {};
    }
    bytes.resize(size);
    std::copy(kCreationDate.begin(), kCreationDate.end(), bytes.begin() + kCreationDateOffset);
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
    return file && fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && fflush(file.get()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const ProfileDefinition& definition : kProfiles) {
        const std::string path = std::string(argv[1]) + "/" + definition.name + ".icc";
        const std::vector<unsigned char> bytes = BuildProfile(definition);
        if (bytes.empty() || !WriteFile(path, bytes)) {
            fprintf(stderr, "cannot write colour profile %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
