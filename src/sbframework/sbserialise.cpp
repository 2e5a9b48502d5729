#include "sbframework/sbserialise.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbassert.h"

// Each primitive's check below is one assertion site for the whole process: silencing, say,
// the 32-bit write report silences it for every record. Keep each check in one function.

namespace SB
{

namespace
{

// Pieces in which a nested file is copied when its bytes are not in memory.
constexpr uint64_t NESTED_COPY_CHUNK = 1 << 20;

// The direction of one top-level call; the nested-file encoding serves both directions.
struct SerialStream
{
    FileHandle file;
    bool writing;
    bool reading;
};

void WriteByteSite(FileHandle& file, int8_t x)
{
    LVASSERT(file.WriteByte(x), "IO Error");
}

void ReadByteSite(FileHandle& file, int8_t& x)
{
    LVASSERT(file.ReadByte(x), "IO Error");
}

void WriteStringByte(FileHandle& file, char x)
{
    LVASSERT(file.WriteByte(reinterpret_cast<int8_t&>(x)), "IO Error");
}

void ReadStringByte(FileHandle& file, char& x)
{
    LVASSERT(file.ReadByte(reinterpret_cast<int8_t&>(x)), "IO Error");
}

void ReadListByte(FileHandle& file, uint8_t& x)
{
    LVASSERT(file.ReadByte((int8_t&)x), "IO Error");
}

// One site for every stored count or length that the bytes left cannot hold.
bool FitsInFile(const FileHandle& file, bool negative, uint64_t bytesNeeded)
{
    const uint64_t left = file.BytesLeft();
    LVASSERT(!negative && bytesNeeded <= left, "IO Error: a stored count or length does not fit in the %llu bytes left",
             static_cast<unsigned long long>(left));
    return !negative && bytesNeeded <= left;
}

template <typename Byte> void WriteByteList(FileHandle& file, const std::vector<Byte>& x)
{
    Detail::WriteCount(file, x.size());
    // In one write: lists hold whole compressed arrays (a mesh's geometry), and a write and a
    // check per byte cost a fifth of compressing them. Should the write fail, the bytes are
    // written one by one from the same place, each failure reported as before.
    const uint64_t start = file.Tell();
    if (x.empty() || file.Write(x.data(), x.size()))
        return;
    file.Seek(start);
    for (Byte byte : x)
        WriteByteSite(file, static_cast<int8_t>(byte));
}

template <typename Byte> void ReadByteList(FileHandle& file, std::vector<Byte>& x)
{
    int32_t count = 0;
    if (!Detail::ReadCount(file, count, 1))
        return;
    x.resize(static_cast<size_t>(count));
    // The count fits in the bytes left (ReadCount), so the list is read in one piece: lists
    // hold whole compressed arrays (mesh geometry, textures), and a read and a check per byte
    // cost more than decoding them. Should the file still fail, the bytes are read one by one
    // from the same place, reported as before.
    const uint64_t start = file.Tell();
    if (x.empty() || file.Read(x.data(), x.size()))
        return;
    file.Seek(start);
    for (Byte& byte : x)
        ReadListByte(file, reinterpret_cast<uint8_t&>(byte));
}

// The 32-bit sites, shared by the single values and the vector and matrix components: a
// component written through Serialise would copy the handle (its shared file's reference
// count, its path) once per component, which for records of vectors costs more than the write.
void WriteSite(FileHandle& file, int32_t x)
{
    LVASSERT(file.WriteInt(x), "IO Error");
}

void WriteSite(FileHandle& file, float x)
{
    LVASSERT(file.WriteFloat(x), "IO Error");
}

void ReadSite(FileHandle& file, int32_t& x)
{
    LVASSERT(file.ReadInt(x), "IO Error");
}

void ReadSite(FileHandle& file, float& x)
{
    LVASSERT(file.ReadFloat(x), "IO Error");
}

template <int N, typename Vec> void WriteComponents(FileHandle& file, const Vec& x)
{
    for (int i = 0; i < N; ++i)
        WriteSite(file, x[i]);
}

template <int N, typename Vec> void ReadComponents(FileHandle& file, Vec& x)
{
    for (int i = 0; i < N; ++i)
        ReadSite(file, x[i]);
}

// Copies count bytes from one file to another through a bounded buffer.
void CopyInPieces(const FileHandle& from, FileHandle& to, uint64_t count)
{
    std::unique_ptr<char[]> buffer(new char[std::min(count, NESTED_COPY_CHUNK)]);
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t piece = std::min(count - done, NESTED_COPY_CHUNK);
        LVASSERT(from.Read(buffer.get(), piece), "IO Error");
        LVASSERT(to.Write(buffer.get(), piece), "IO Error");
        done += piece;
    }
}

void TransferNestedFile(SerialStream& stream, FileHandle& nested)
{
    if (!stream.reading)
    {
        const uint64_t size = nested.GetSize();
        Serialise(stream.file, size);
        if (size == 0)
            return;
        nested.Seek(0);
        if (const void* content = nested.GetPointerConst())
            LVASSERT(stream.file.Write(content, size), "IO Error");
        else
            CopyInPieces(nested, stream.file, size);
        return;
    }

    uint64_t size = 0;
    Deserialise(stream.file, size);
    if (size == 0 || !FitsInFile(stream.file, false, size))
        return;
    nested.Seek(0);
    if (const void* content = stream.file.GetPointerConst())
    {
        const uint64_t position = stream.file.Tell();
        LVASSERT(nested.Write(static_cast<const char*>(content) + position, size), "IO Error");
        stream.file.Seek(position + size);
    }
    else
    {
        CopyInPieces(stream.file, nested, size);
    }
}

} // namespace

namespace Detail
{

bool ReadCount(FileHandle& file, int32_t& count, uint64_t elementMinBytes)
{
    Deserialise(file, count);
    return FitsInFile(file, count < 0, static_cast<uint64_t>(std::max(count, 0)) * elementMinBytes);
}

void WriteCount(FileHandle& file, size_t count)
{
    LVASSERT(count <= INT32_MAX, "IO Error: %zu elements cannot be counted in 32 bits", count);
    Serialise(file, static_cast<int32_t>(count));
}

} // namespace Detail

void Serialise(FileHandle file, int8_t x)
{
    WriteByteSite(file, x);
}

void Serialise(FileHandle file, uint8_t x)
{
    WriteByteSite(file, static_cast<int8_t>(x));
}

void Serialise(FileHandle file, char x)
{
    WriteByteSite(file, static_cast<int8_t>(x));
}

void Serialise(FileHandle file, bool x)
{
    LVASSERT(file.WriteBool(x), "IO Error");
}

void Serialise(FileHandle file, int16_t x)
{
    LVASSERT(file.WriteInt16(x), "IO Error");
}

void Serialise(FileHandle file, uint16_t x)
{
    LVASSERT(file.WriteUInt16(x), "IO Error");
}

void Serialise(FileHandle file, int32_t x)
{
    WriteSite(file, x);
}

void Serialise(FileHandle file, uint32_t x)
{
    LVASSERT(file.WriteUInt(x), "IO Error");
}

void Serialise(FileHandle file, int64_t x)
{
    LVASSERT(file.WriteInt64(x), "IO Error");
}

void Serialise(FileHandle file, uint64_t x)
{
    LVASSERT(file.WriteUInt64(x), "IO Error");
}

void Serialise(FileHandle file, float x)
{
    WriteSite(file, x);
}

void Serialise(FileHandle file, double x)
{
    LVASSERT(file.WriteDouble(x), "IO Error");
}

void Deserialise(FileHandle file, int8_t& x)
{
    ReadByteSite(file, x);
}

void Deserialise(FileHandle file, uint8_t& x)
{
    ReadByteSite(file, reinterpret_cast<int8_t&>(x));
}

void Deserialise(FileHandle file, char& x)
{
    ReadByteSite(file, reinterpret_cast<int8_t&>(x));
}

void Deserialise(FileHandle file, bool& x)
{
    LVASSERT(file.ReadBool(x), "IO Error");
}

void Deserialise(FileHandle file, uint16_t& x)
{
    LVASSERT(file.ReadUInt16(x), "IO Error");
}

void Deserialise(FileHandle file, int32_t& x)
{
    ReadSite(file, x);
}

void Deserialise(FileHandle file, uint32_t& x)
{
    LVASSERT(file.ReadUInt(x), "IO Error");
}

void Deserialise(FileHandle file, int64_t& x)
{
    LVASSERT(file.ReadInt64(x), "IO Error");
}

void Deserialise(FileHandle file, uint64_t& x)
{
    LVASSERT(file.ReadUInt64(x), "IO Error");
}

void Deserialise(FileHandle file, float& x)
{
    ReadSite(file, x);
}

void Deserialise(FileHandle file, double& x)
{
    LVASSERT(file.ReadDouble(x), "IO Error");
}

void Serialise(FileHandle file, const std::string& x)
{
    // The same bytes as the byte-wise writer in one write: texts of thousands of bytes (shader
    // settings, names lists) are written with every world state a key frame or a room makes.
    Detail::WriteCount(file, x.size());
    if (!x.empty())
        LVASSERT(file.Write(x.data(), x.size()), "IO Error");
}

void SerialiseByteWise(FileHandle file, const std::string& x)
{
    Detail::WriteCount(file, x.size());
    for (char c : x)
        WriteStringByte(file, c);
}

void Deserialise(FileHandle file, std::string& x)
{
    int32_t s = 0;
    LVASSERT(file.ReadInt(s), "IO Error");
    if (!FitsInFile(file, s < 0, static_cast<uint64_t>(std::max(s, 0))))
        return;
    x.assign(static_cast<size_t>(s), '\0');
    if (s > 0)
        LVASSERT(file.Read(&x[0], x.size()), "IO Error");
}

void DeserialiseByteWise(FileHandle file, std::string& x)
{
    int32_t count = 0;
    if (!Detail::ReadCount(file, count, 1))
        return;
    x.assign(static_cast<size_t>(count), '\0');
    for (char& c : x)
        ReadStringByte(file, c);
}

void Serialise(FileHandle file, const std::vector<int8_t>& x)
{
    WriteByteList(file, x);
}

void Serialise(FileHandle file, const std::vector<uint8_t>& x)
{
    WriteByteList(file, x);
}

void Serialise(FileHandle file, const std::vector<char>& x)
{
    WriteByteList(file, x);
}

void Deserialise(FileHandle file, std::vector<int8_t>& x)
{
    ReadByteList(file, x);
}

void Deserialise(FileHandle file, std::vector<uint8_t>& x)
{
    ReadByteList(file, x);
}

void Deserialise(FileHandle file, std::vector<char>& x)
{
    ReadByteList(file, x);
}

void Serialise(FileHandle file, const glm::vec2& x)
{
    WriteComponents<2>(file, x);
}

void Serialise(FileHandle file, const glm::vec3& x)
{
    WriteComponents<3>(file, x);
}

void Serialise(FileHandle file, const glm::vec4& x)
{
    WriteComponents<4>(file, x);
}

void Serialise(FileHandle file, const glm::ivec4& x)
{
    WriteComponents<4>(file, x);
}

void Serialise(FileHandle file, const glm::mat4& x)
{
    for (int column = 0; column < 4; ++column)
        WriteComponents<4>(file, x[column]);
}

void Deserialise(FileHandle file, glm::vec2& x)
{
    ReadComponents<2>(file, x);
}

void Deserialise(FileHandle file, glm::vec3& x)
{
    ReadComponents<3>(file, x);
}

void Deserialise(FileHandle file, glm::vec4& x)
{
    ReadComponents<4>(file, x);
}

void Deserialise(FileHandle file, glm::ivec4& x)
{
    ReadComponents<4>(file, x);
}

void Deserialise(FileHandle file, glm::mat4& x)
{
    for (int column = 0; column < 4; ++column)
        ReadComponents<4>(file, x[column]);
}

void Serialise(FileHandle file, const FileHandle& nested)
{
    SerialStream stream{file, true, false};
    FileHandle source = nested;
    TransferNestedFile(stream, source);
}

void Deserialise(FileHandle file, FileHandle& nested)
{
    SerialStream stream{file, false, true};
    TransferNestedFile(stream, nested);
}

} // namespace SB
