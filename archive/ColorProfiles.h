// The four colour profiles shipped as resources, and the table that picks the ICC profile of an
// exported photo by the photo's colour profile number.
#pragma once

#include <QByteArray>
#include <QString>

// Reads the profiles "Adobe_RGB_1998", "Apple_RGB", "Generic_RGB" and "Camera_RGB" (type "icc")
// once; a missing or unreadable one ends the process ("<CONDITION FAILED>"). Runs on the main
// thread with the class initialiser, before any export reads them.
void ColorProfilesLoad();

// The whole content of a shipped profile, by name. A null QByteArray for any other name or
// before ColorProfilesLoad.
const QByteArray& ColorProfileNamed(const QString& name);

// What a colour profile number gives: the ICC payload (null for none) and whether the colour
// space is recorded as sRGB. 0: the stored profile; 1: none, sRGB; 2 to 5: the shipped
// profiles in the order above; any other number: none.
struct ColorProfileChoice {
    QByteArray icc;
    bool sRGB = false;
};
ColorProfileChoice ColorProfileChoiceForNumber(long long number, const QByteArray& storedProfile);
