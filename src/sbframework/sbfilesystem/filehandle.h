#pragma once
// SB::FileHandle is a small copyable value that shares one SB::IFile and remembers the path
// it was opened from. Copies share the file and therefore its position; the last copy to go
// releases the file (a disk file then closes). On top of the file it offers the typed
// little-endian reads and writes used by every binary format, length-prefixed strings and
// LZ4-compressed blocks.
//
// Sizes and lengths read from a file are never trusted: a string length or compressed size
// that exceeds the bytes left in the file is a failed read, not an allocation.
//
// Thread safety: none. A handle and all its copies must be used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>

#include "sbframework/sbfilesystem/ifile.h"

namespace SB
{

class FileHandle
{
public:
    // An empty handle: no file, empty path; not Valid.
    FileHandle() = default;
    // Takes shared ownership of file (may be null).
    FileHandle(IFile* file, const std::filesystem::path& path);

    const std::filesystem::path& GetPath() const { return m_path; }
    // A file is present and reports itself valid.
    bool Valid() const;

    // Forwarders to the shared file. On a handle without a file they do nothing and report
    // failure (false, 0 or null). Open leaves the stored path unchanged.
    bool Open(const std::filesystem::path& path, IFile::MODE mode);
    void Seek(uint64_t position) const;
    uint64_t Tell() const;
    uint64_t GetSize() const;
    bool Read(void* buffer, uint64_t count, uint64_t* countRead = nullptr) const;
    bool Write(const wchar_t* text, uint64_t count);
    bool Write(const void* data, uint64_t count);
    void* GetPointer();
    const void* GetPointerConst() const;
    void Flush();

    // Bytes between the position and the end of the file (0 when the position is beyond it).
    uint64_t BytesLeft() const;
    // The whole file from its start, as bytes in a string; the position stays where it was.
    // Empty for a handle without a file.
    std::string ReadWholeFile() const;

    // Typed reads of the value's little-endian image. Each returns the read's result; on a
    // failed read the destination keeps its value.
    bool ReadBool(bool& value) const; // 1 byte; 0 is false, anything else true
    bool ReadByte(int8_t& value) const;
    bool ReadInt16(int16_t& value) const;
    bool ReadUInt16(uint16_t& value) const;
    bool ReadInt(int32_t& value) const;
    bool ReadUInt(uint32_t& value) const;
    bool ReadInt64(int64_t& value) const;
    bool ReadUInt64(uint64_t& value) const;
    bool ReadFloat(float& value) const;
    bool ReadDouble(double& value) const;

    // Typed writes of the same images.
    bool WriteBool(bool value);
    bool WriteByte(int8_t value);
    bool WriteInt16(int16_t value);
    bool WriteUInt16(uint16_t value);
    bool WriteInt(int32_t value);
    bool WriteUInt(uint32_t value);
    bool WriteInt64(int64_t value);
    bool WriteUInt64(uint64_t value);
    bool WriteFloat(float value);
    bool WriteDouble(double value);

    // Reads a signed 32-bit length n and then n bytes. Fails, leaving value unchanged, when
    // the length cannot be read, is negative or exceeds the bytes left.
    bool ReadString(std::string& value) const;
    // Writes the string's bytes only: no length, no terminator (the text writer of exports).
    // Not the inverse of ReadString.
    bool WriteString(const std::string& value);

    // A compressed block: signed 32-bit stored size c, then c bytes of one LZ4 block, or,
    // when c <= 0, the raw bytes (the writer stores -1 when LZ4 does not make them smaller).
    // The uncompressed size is not stored; the reader passes it in.
    // REQUIRES: size < LZ4_MAX_INPUT_SIZE (larger sizes raise an assertion and fail).
    bool WriteCompressed(const void* source, uint64_t size);
    // Fills destination with exactly size bytes. Fails when the stored size cannot be read,
    // exceeds the bytes left or any sane bound for size, or the block does not decompress to
    // exactly size bytes. countRead receives the payload bytes consumed.
    bool ReadCompressed(void* destination, uint64_t size, uint64_t* countRead = nullptr) const;

private:
    IFilePtr m_file;
    std::filesystem::path m_path;
};

} // namespace SB
