#pragma once
// A byte-level writer of DICOM files for the parser tests and the fuzz tests: element by
// element, in explicit or implicit VR, little or big endian, with any length written as told
// (so that lying lengths, nested sequences and cut files are easy to make).

#include <cstdint>
#include <cstring>
#include <string>

namespace DicomTest
{

class DicomBytes
{
public:
    // Big-endian values and tags outside group 0x0002.
    bool bigEndian = false;

    // 128 zero bytes and "DICM".
    DicomBytes& Preamble()
    {
        m_bytes.append(128, '\0');
        m_bytes += "DICM";
        return *this;
    }
    // The meta group: its length element (unless left out), the version, the syntax.
    DicomBytes& Meta(const std::string& syntax, bool withGroupLength = true)
    {
        std::string uid = syntax;
        if (uid.size() % 2 != 0)
            uid += '\0';
        const bool saved = bigEndian;
        bigEndian = false;
        if (withGroupLength)
        {
            const uint32_t groupLength = 14 + 8 + uint32_t(uid.size());
            Explicit(0x0002, 0x0000, "UL", U32(groupLength));
        }
        Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2));
        Explicit(0x0002, 0x0010, "UI", uid);
        bigEndian = saved;
        return *this;
    }
    // An explicit element whose length is the value's size (16 or 32 bits as the VR has).
    DicomBytes& Explicit(uint16_t group, uint16_t element, const char* vr, const std::string& value)
    {
        return ExplicitLength(group, element, vr, uint32_t(value.size()), value);
    }
    // An explicit element with the given length, whatever the value holds.
    DicomBytes& ExplicitLength(uint16_t group, uint16_t element, const char* vr, uint32_t length,
                               const std::string& value)
    {
        Tag(group, element);
        m_bytes.append(vr, 2);
        const bool longLength = LongLength(vr);
        const bool big = bigEndian && group != 0x0002;
        if (longLength)
        {
            m_bytes.append(2, '\0');
            m_bytes += Word32(length, big);
        }
        else
        {
            m_bytes += Word16(uint16_t(length), big);
        }
        m_bytes += value;
        return *this;
    }
    // An implicit element (or an item or delimiter tag) with the given length.
    DicomBytes& Implicit(uint16_t group, uint16_t element, uint32_t length, const std::string& value = "")
    {
        Tag(group, element);
        m_bytes += Word32(length, bigEndian);
        m_bytes += value;
        return *this;
    }
    DicomBytes& Implicit(uint16_t group, uint16_t element, const std::string& value)
    {
        return Implicit(group, element, uint32_t(value.size()), value);
    }
    DicomBytes& Raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    // The tags of sequences and items.
    DicomBytes& Item(uint32_t length = 0xFFFFFFFFu) { return Implicit(0xFFFE, 0xE000, length); }
    DicomBytes& ItemEnd() { return Implicit(0xFFFE, 0xE00D, 0); }
    DicomBytes& SequenceEnd() { return Implicit(0xFFFE, 0xE0DD, 0); }

    const std::string& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

    // A value as the file's byte order has it.
    std::string U16(uint16_t v) const { return Word16(v, bigEndian); }
    std::string U32(uint32_t v) const { return Word32(v, bigEndian); }
    // A text value padded to even length with a blank.
    static std::string Text(std::string text)
    {
        if (text.size() % 2 != 0)
            text += ' ';
        return text;
    }

private:
    static bool LongLength(const char* vr)
    {
        static const char* const codes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char* code : codes)
            if (std::strncmp(code, vr, 2) == 0)
                return true;
        return false;
    }
    static std::string Word16(uint16_t v, bool big)
    {
        const char bytes[2] = {char(big ? v >> 8 : v & 0xFF), char(big ? v & 0xFF : v >> 8)};
        return std::string(bytes, 2);
    }
    static std::string Word32(uint32_t v, bool big)
    {
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += char(big ? (v >> (24 - 8 * i)) & 0xFF : (v >> (8 * i)) & 0xFF);
        return out;
    }
    void Tag(uint16_t group, uint16_t element)
    {
        const bool big = bigEndian && group != 0x0002;
        m_bytes += Word16(group, big);
        m_bytes += Word16(element, big);
    }

    std::string m_bytes;
};

// A small explicit little-endian image: columns x rows x frames of 16-bit values v = x + 7y + 50f,
// with a sequence of nested undefined-length items before the image elements.
inline std::string SmallImage(int columns = 5, int rows = 3, int frames = 2, const std::string& syntax = "1.2.840.10008.1.2.1")
{
    DicomBytes d;
    d.Preamble().Meta(syntax);
    d.Explicit(0x0008, 0x0060, "CS", "CT");
    d.ExplicitLength(0x0008, 0x1140, "SQ", 0xFFFFFFFFu, "").Item();
    d.Explicit(0x0008, 0x1150, "UI", DicomBytes::Text("1.2.3"));
    d.ExplicitLength(0x0040, 0xA730, "SQ", 0xFFFFFFFFu, "").Item().Explicit(0x0040, 0xA040, "CS", "NUM");
    d.ItemEnd().SequenceEnd().ItemEnd().SequenceEnd();
    d.Explicit(0x0020, 0x0013, "IS", DicomBytes::Text("7"));
    d.Explicit(0x0028, 0x0002, "US", d.U16(1));
    d.Explicit(0x0028, 0x0008, "IS", DicomBytes::Text(std::to_string(frames)));
    d.Explicit(0x0028, 0x0010, "US", d.U16(uint16_t(rows)));
    d.Explicit(0x0028, 0x0011, "US", d.U16(uint16_t(columns)));
    d.Explicit(0x0028, 0x0030, "DS", DicomBytes::Text("0.5\\0.25"));
    d.Explicit(0x0028, 0x0100, "US", d.U16(16));
    d.Explicit(0x0028, 0x0101, "US", d.U16(16));
    std::string pixels;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                pixels += d.U16(uint16_t(x + 7 * y + 50 * f));
    d.Explicit(0x7FE0, 0x0010, "OW", pixels);
    return d.Bytes();
}

} // namespace DicomTest
