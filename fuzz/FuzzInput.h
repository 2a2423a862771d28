// The layout of a fuzz target's input: a few fixed-width parameters (little-endian), then
// length-prefixed chunks, then the rest. Reading past the end gives zeros and empty chunks,
// so every byte string is a valid input. The writer lays out seeds the same way.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    uint8_t byte() { return static_cast<uint8_t>(number(1)); }
    uint16_t u16() { return static_cast<uint16_t>(number(2)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4)); }

    // A 32-bit length, then at most that many bytes (fewer when the input ends first).
    QByteArray chunk()
    {
        const size_t length = u32();
        const size_t taken = length < remaining() ? length : remaining();
        QByteArray bytes(reinterpret_cast<const char*>(m_data + m_position), static_cast<qsizetype>(taken));
        m_position += taken;
        return bytes;
    }

    QByteArray rest()
    {
        QByteArray bytes(reinterpret_cast<const char*>(m_data + m_position), static_cast<qsizetype>(remaining()));
        m_position = m_size;
        return bytes;
    }

    size_t remaining() const { return m_size - m_position; }

private:
    uint64_t number(int width)
    {
        uint64_t value = 0;
        for (int i = 0; i < width && m_position < m_size; ++i) {
            value |= uint64_t(m_data[m_position++]) << (8 * i);
        }
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

class FuzzInputWriter {
public:
    FuzzInputWriter& byte(uint8_t value) { return number(value, 1); }
    FuzzInputWriter& u16(uint16_t value) { return number(value, 2); }
    FuzzInputWriter& u32(uint32_t value) { return number(value, 4); }
    FuzzInputWriter& chunk(const QByteArray& bytes)
    {
        u32(static_cast<uint32_t>(bytes.size()));
        m_bytes += bytes;
        return *this;
    }
    FuzzInputWriter& rest(const QByteArray& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    FuzzInputWriter& number(uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            m_bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return *this;
    }

    QByteArray m_bytes;
};
