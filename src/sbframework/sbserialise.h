#pragma once
// The compact binary encoding of every record the engine stores or sends: SB::Serialise
// and SB::Deserialise, overloaded per type, write and read through an SB::FileHandle.
// No tags, no version, no alignment, all values little-endian: a reader reads exactly the
// sequence of types the writer wrote. Records of other subsystems compose these calls field
// by field (an overload in the record's namespace or in SB is found by the container
// templates below).
//
// Every primitive read or write is checked by one process-wide LVASSERT site per type
// (message "IO Error"): a failure is reported and the run continues with the next value.
// Counts and lengths read from a file are checked against the bytes left in it; a count that
// cannot fit is reported (a site of its own) and the destination is left unchanged, so a
// damaged stream never leads to a huge allocation.
//
// Thread safety: none of its own; a handle and its copies belong to one thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/fwd.hpp>

#include "sbframework/sbfilesystem/filehandle.h"

namespace SB
{

// Primitives: one byte per 8-bit value, bool as 0 or 1, integers and IEEE floats
// little-endian.
void Serialise(FileHandle file, int8_t x);
void Serialise(FileHandle file, uint8_t x);
void Serialise(FileHandle file, char x);
void Serialise(FileHandle file, bool x);
void Serialise(FileHandle file, int16_t x);
void Serialise(FileHandle file, uint16_t x);
void Serialise(FileHandle file, int32_t x);
void Serialise(FileHandle file, uint32_t x);
void Serialise(FileHandle file, int64_t x);
void Serialise(FileHandle file, uint64_t x);
void Serialise(FileHandle file, float x);
void Serialise(FileHandle file, double x);
// A text literal would otherwise be written as a bool.
void Serialise(FileHandle file, const char* x) = delete;

void Deserialise(FileHandle file, int8_t& x);
void Deserialise(FileHandle file, uint8_t& x);
void Deserialise(FileHandle file, char& x);
void Deserialise(FileHandle file, bool& x);
void Deserialise(FileHandle file, uint16_t& x);
void Deserialise(FileHandle file, int32_t& x);
void Deserialise(FileHandle file, uint32_t& x);
void Deserialise(FileHandle file, int64_t& x);
void Deserialise(FileHandle file, uint64_t& x);
void Deserialise(FileHandle file, float& x);
void Deserialise(FileHandle file, double& x);

// Strings: signed 32-bit byte count, then the bytes (no terminator, no conversion).
// Serialise writes the bytes in one write and SerialiseByteWise one at a time; Deserialise
// reads them in one read, DeserialiseByteWise one at a time. The bytes are the same.
void Serialise(FileHandle file, const std::string& x);
void SerialiseByteWise(FileHandle file, const std::string& x);
void Deserialise(FileHandle file, std::string& x);
void DeserialiseByteWise(FileHandle file, std::string& x);

// Lists of bytes: signed 32-bit count, then each byte, written and read one at a time.
void Serialise(FileHandle file, const std::vector<int8_t>& x);
void Serialise(FileHandle file, const std::vector<uint8_t>& x);
void Serialise(FileHandle file, const std::vector<char>& x);
void Deserialise(FileHandle file, std::vector<int8_t>& x);
void Deserialise(FileHandle file, std::vector<uint8_t>& x);
void Deserialise(FileHandle file, std::vector<char>& x);

// Vectors and matrices: their floats (or ints) in order; matrices column by column.
void Serialise(FileHandle file, const glm::vec2& x);
void Serialise(FileHandle file, const glm::vec3& x);
void Serialise(FileHandle file, const glm::vec4& x);
void Serialise(FileHandle file, const glm::ivec4& x);
void Serialise(FileHandle file, const glm::mat4& x);
void Deserialise(FileHandle file, glm::vec2& x);
void Deserialise(FileHandle file, glm::vec3& x);
void Deserialise(FileHandle file, glm::vec4& x);
void Deserialise(FileHandle file, glm::ivec4& x);
void Deserialise(FileHandle file, glm::mat4& x);

// A nested file carried inside a record: unsigned 64-bit byte count n, then the n bytes of
// its content from its start. Reading writes the bytes into nested from its start (nested
// must be writable, for instance a MemoryFileAppenable).
void Serialise(FileHandle file, const FileHandle& nested);
void Deserialise(FileHandle file, FileHandle& nested);

// Lists: signed 32-bit count, then each element. Maps: signed 32-bit count, then key and
// value per entry in ascending key order; reading replaces the map's content. Pairs: first,
// then second.
template <typename T> void Serialise(FileHandle file, const std::vector<T>& x);
template <typename T> void Deserialise(FileHandle file, std::vector<T>& x);
template <typename K, typename V> void Serialise(FileHandle file, const std::map<K, V>& x);
template <typename K, typename V> void Deserialise(FileHandle file, std::map<K, V>& x);
template <typename A, typename B> void Serialise(FileHandle file, const std::pair<A, B>& x);
template <typename A, typename B> void Deserialise(FileHandle file, std::pair<A, B>& x);

namespace Detail
{

// The fewest bytes one encoded T can take, to bound a count read from a file.
template <typename T> struct EncodedMinBytes
{
    static constexpr uint64_t value = std::is_arithmetic_v<T> ? sizeof(T) : 1;
};
template <> struct EncodedMinBytes<std::string>
{
    static constexpr uint64_t value = 4;
};
template <typename T> struct EncodedMinBytes<std::vector<T>>
{
    static constexpr uint64_t value = 4;
};
template <typename K, typename V> struct EncodedMinBytes<std::map<K, V>>
{
    static constexpr uint64_t value = 4;
};
template <typename A, typename B> struct EncodedMinBytes<std::pair<A, B>>
{
    static constexpr uint64_t value = EncodedMinBytes<A>::value + EncodedMinBytes<B>::value;
};
template <> struct EncodedMinBytes<glm::vec2>
{
    static constexpr uint64_t value = 8;
};
template <> struct EncodedMinBytes<glm::vec3>
{
    static constexpr uint64_t value = 12;
};
template <> struct EncodedMinBytes<glm::vec4>
{
    static constexpr uint64_t value = 16;
};

// Whether stored bytes hold one whole T: at least T's smallest encoding, and for a list a
// count whose elements fit in the bytes after it. A record of variable size specialises it.
template <typename T> struct StoredValueFits
{
    static bool Check(const char* bytes, size_t size)
    {
        (void)bytes;
        return size >= EncodedMinBytes<T>::value;
    }
};
template <typename T> struct StoredValueFits<std::vector<T>>
{
    static bool Check(const char* bytes, size_t size)
    {
        if (size < 4)
            return false;
        const int32_t count = int32_t(uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
                                      uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24);
        return count >= 0 && uint64_t(count) * EncodedMinBytes<T>::value <= size - 4;
    }
};

// Reads a signed 32-bit element count (0 when it cannot be read). Returns false, after
// reporting, when the count is negative or its elements cannot fit in the bytes left.
bool ReadCount(FileHandle& file, int32_t& count, uint64_t elementMinBytes);
// Writes a container's size as the signed 32-bit count.
void WriteCount(FileHandle& file, size_t count);

} // namespace Detail

template <typename T> void Serialise(FileHandle file, const std::vector<T>& x)
{
    Detail::WriteCount(file, x.size());
    for (const T& element : x)
        Serialise(file, element);
}

template <typename T> void Deserialise(FileHandle file, std::vector<T>& x)
{
    int32_t count = 0;
    if (!Detail::ReadCount(file, count, Detail::EncodedMinBytes<T>::value))
        return;
    x.resize(static_cast<size_t>(count));
    for (T& element : x)
        Deserialise(file, element);
}

template <typename K, typename V> void Serialise(FileHandle file, const std::map<K, V>& x)
{
    Detail::WriteCount(file, x.size());
    for (const auto& [key, value] : x)
    {
        Serialise(file, key);
        Serialise(file, value);
    }
}

template <typename K, typename V> void Deserialise(FileHandle file, std::map<K, V>& x)
{
    int32_t count = 0;
    if (!Detail::ReadCount(file, count, Detail::EncodedMinBytes<K>::value + Detail::EncodedMinBytes<V>::value))
        return;
    x.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        K key{};
        V value{};
        Deserialise(file, key);
        Deserialise(file, value);
        x.emplace(std::move(key), std::move(value));
    }
}

template <typename A, typename B> void Serialise(FileHandle file, const std::pair<A, B>& x)
{
    Serialise(file, x.first);
    Serialise(file, x.second);
}

template <typename A, typename B> void Deserialise(FileHandle file, std::pair<A, B>& x)
{
    Deserialise(file, x.first);
    Deserialise(file, x.second);
}

} // namespace SB
