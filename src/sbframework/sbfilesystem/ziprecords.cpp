/*
 * Encodes and decodes the little-endian integers of zip records, converts entry names to and from
 * their stored form, and drives zlib over 64-bit sizes. The records' VisitFields passes its fields
 * to a ByteWriter or ByteReader, which build wider integers from 16-bit halves, low half first. A
 * failed read stays failed, so a caller can decode a whole record and test Ok() once.
 */
#include "sbframework/sbfilesystem/ziprecords.h"

#include <algorithm>
#include <climits>
#include <cstdarg>

#include <zlib.h>

#include "misc/textconversion.h"
#include "sbframework/sblog.h"

namespace SB
{
namespace Zip
{

void ByteWriter::U16(uint16_t value)
{
    m_out.push_back(static_cast<uint8_t>(value));
    m_out.push_back(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::U32(uint32_t value)
{
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
}

void ByteWriter::U64(uint64_t value)
{
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
}

void ByteWriter::Bytes(const void* data, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), bytes, bytes + count);
}

const uint8_t* ByteReader::Take(size_t count)
{
    // Comparing with the bytes left, instead of adding count to the position, cannot overflow.
    if (!m_ok || count > m_size - m_position)
    {
        m_ok = false;
        m_position = m_size;
        return nullptr;
    }
    const uint8_t* bytes = m_data + m_position;
    m_position += count;
    return bytes;
}

uint16_t ByteReader::U16()
{
    const uint8_t* p = Take(2);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t ByteReader::U32()
{
    // Separate statements fix the read order; within one expression the high half could be read
    // first.
    const uint32_t low = U16();
    const uint32_t high = U16();
    return low | (high << 16);
}

uint64_t ByteReader::U64()
{
    const uint64_t low = U32();
    const uint64_t high = U32();
    return low | (high << 32);
}

StoredName StoreName(const std::string& utf8Name)
{
    const std::wstring wide = StringToWString(utf8Name);
    if (wide.empty() && !utf8Name.empty())
        return {Latin1ToCP437(utf8Name), 0}; // not UTF-8: already ISO 8859-1 bytes

    std::string latin1;
    latin1.reserve(wide.size());
    for (const wchar_t c : wide)
    {
        // One character above 0xFF, such as U+20AC, discards the text built so far and keeps the
        // whole name as UTF-8.
        if (static_cast<uint32_t>(c) > 0xFF)
            return {utf8Name, FLAG_UTF8_NAME};
        latin1.push_back(static_cast<char>(c));
    }
    return {Latin1ToCP437(latin1), 0};
}

std::string LoadName(const std::string& storedName, uint16_t flags)
{
    if (flags & FLAG_UTF8_NAME)
        return storedName;
    const std::string latin1 = CP437ToLatin1(storedName);
    std::wstring wide;
    wide.reserve(latin1.size());
    // Without the unsigned step, byte 0xE9 would widen to a negative value where char is signed,
    // not to U+00E9.
    for (const char c : latin1)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return WStringToString(wide);
}

int RunZlib(z_stream_s& stream, int (*step)(z_stream_s*, int), int lastFlush, const uint8_t* in, uint64_t inSize,
            uint8_t* out, uint64_t outSize, uint64_t& produced)
{
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = out;
    uint64_t inLeft = inSize;
    uint64_t outLeft = outSize;
    int result = Z_OK;
    // zlib advances next_in and next_out itself, so only the counters are refilled. Of 5 GiB of
    // input, 4294967295 bytes are offered first with Z_NO_FLUSH; once they are consumed, the other
    // 1073741825 go with lastFlush. When no progress is possible, zlib returns Z_BUF_ERROR, which
    // ends the loop.
    while (result == Z_OK)
    {
        const uInt inChunk = static_cast<uInt>(std::min<uint64_t>(inLeft, UINT_MAX));
        const uInt outChunk = static_cast<uInt>(std::min<uint64_t>(outLeft, UINT_MAX));
        stream.avail_in = inChunk;
        stream.avail_out = outChunk;
        result = step(&stream, inChunk == inLeft ? lastFlush : Z_NO_FLUSH);
        inLeft -= inChunk - stream.avail_in;
        outLeft -= outChunk - stream.avail_out;
    }
    produced = outSize - outLeft;
    return result;
}

void LogError(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintV(LOG_ERROR, format, args);
    va_end(args);
    PrintFunc("File:%s\nline:%d\n", file, line);
}

} // namespace Zip
} // namespace SB
