/*
 * Turns bytes into lowercase hexadecimal text, keeping null data distinct from empty data.
 */
#include "HexString.h"

QString HexStringFromBytes(const uint8_t* bytes, size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(length * 2), Qt::Uninitialized);
    QChar* out = text.data();
    // The two writes per byte fill the uninitialized text exactly: 0x3f becomes "3f".
    for (size_t i = 0; i < length; ++i) {
        *out++ = QLatin1Char(kDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

QString HexStringFromData(const QByteArray& data)
{
    if (data.isNull()) {
        return QString();
    }
    return HexStringFromBytes(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
}
