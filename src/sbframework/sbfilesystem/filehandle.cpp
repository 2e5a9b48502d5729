/*
 * Forwards file operations to a shared IFile, treating a missing file as a failed operation, and
 * builds binary encoding on top of those forwarders. Typed values go through ReadValue and
 * WriteValue, which move a fixed number of bytes and convert them to or from little-endian order.
 * ReadString and the compressed blocks start with a 32-bit length that takes the same path, and
 * BytesLeft bounds that length before memory is set aside for it. Reads and writes move the one
 * position held by the IFile, so the fields of a record must be read in the order they were
 * written.
 */
#include "sbframework/sbfilesystem/filehandle.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <lz4.h>
#include <lz4hc.h>

#include "sbframework/sbassert.h"

namespace SB
{

namespace
{

// Sets how hard the LZ4 coder searches, not the block format: blocks written at another level stay
// readable.
constexpr int COMPRESSION_LEVEL = 9;

// The little-endian image of an arithmetic value.
template <typename T> void ToLittleEndian(const T& value, uint8_t (&bytes)[sizeof(T)])
{
    // Copying the bytes out avoids the aliasing trouble of a pointer cast, which matters for float
    // and double.
    std::memcpy(bytes, &value, sizeof(T));
    // Settled at compile time. The uint16_t 0x1234 ends up as the bytes 34 12 on either kind of
    // machine.
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
}

// On a big-endian machine this reverses the caller's array in place, so the array no longer holds
// the file's bytes afterwards.
template <typename T> T FromLittleEndian(uint8_t (&bytes)[sizeof(T)])
{
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Reads into a local array first, so a short read leaves value alone, although the file position
// may already have moved.
template <typename T> bool ReadValue(const FileHandle& file, T& value)
{
    uint8_t bytes[sizeof(T)];
    if (!file.Read(bytes, sizeof(T)))
        return false;
    value = FromLittleEndian<T>(bytes);
    return true;
}

// T fixes how many bytes are written, so the argument's type at a call is part of the file format.
template <typename T> bool WriteValue(FileHandle& file, T value)
{
    uint8_t bytes[sizeof(T)];
    ToLittleEndian(value, bytes);
    return file.Write(bytes, sizeof(T));
}

// The per-thread working state of LZ4's high-compression coder, kept so that each block
// does not allocate and release it again.
void* CompressionState()
{
    // Allocated when a thread first compresses and released when that thread ends, so two threads
    // never work in the same state.
    thread_local std::unique_ptr<char[]> state(new char[LZ4_sizeofStateHC()]);
    return state.get();
}

} // namespace

FileHandle::FileHandle(IFile* file, const std::filesystem::path& path) : m_file(file), m_path(path) {}

bool FileHandle::Valid() const
{
    return m_file && m_file->Valid();
}

bool FileHandle::Open(const std::filesystem::path& path, IFile::MODE mode)
{
    // The call goes to the shared IFile, so copies of this handle see its outcome too.
    return m_file && m_file->Open(path, mode);
}

void FileHandle::Seek(uint64_t position) const
{
    if (m_file)
        m_file->Seek(position);
}

uint64_t FileHandle::Tell() const
{
    return m_file ? m_file->Tell() : 0;
}

uint64_t FileHandle::GetSize() const
{
    return m_file ? m_file->GetSize() : 0;
}

uint64_t FileHandle::BytesLeft() const
{
    if (!m_file)
        return 0;
    const uint64_t size = m_file->GetSize();
    const uint64_t position = m_file->Tell();
    // The comparison guards the unsigned subtraction: at size 10 and position 12 it would wrap to
    // a huge number, and the length checks built on this result would accept almost anything.
    return position < size ? size - position : 0;
}

std::string FileHandle::ReadWholeFile() const
{
    if (!m_file)
        return std::string();
    const uint64_t position = m_file->Tell();
    std::string text(size_t(m_file->GetSize()), '\0');
    m_file->Seek(0);
    uint64_t countRead = 0;
    if (!text.empty())
        m_file->Read(text.data(), text.size(), &countRead);
    // Trims to what was really read: a file that states 100 bytes but yields 80 gives 80, not 80
    // followed by zeros.
    text.resize(size_t(countRead));
    m_file->Seek(position);
    return text;
}

bool FileHandle::Read(void* buffer, uint64_t count, uint64_t* countRead) const
{
    if (m_file)
        return m_file->Read(buffer, count, countRead);
    // The count is set without a file too, so a caller that looks only at it sees 0 and not an old
    // value.
    if (countRead)
        *countRead = 0;
    return false;
}

bool FileHandle::Write(const wchar_t* text, uint64_t count)
{
    return m_file && m_file->Write(text, count);
}

bool FileHandle::Write(const void* data, uint64_t count)
{
    return m_file && m_file->Write(data, count);
}

void* FileHandle::GetPointer()
{
    return m_file ? m_file->GetPointer() : nullptr;
}

const void* FileHandle::GetPointerConst() const
{
    return m_file ? m_file->GetPointerConst() : nullptr;
}

void FileHandle::Flush()
{
    if (m_file)
        m_file->Flush();
}

bool FileHandle::ReadBool(bool& value) const
{
    // Read as a plain byte because a bool object may hold only 0 or 1; a stored 2 becomes true
    // through the comparison.
    uint8_t byte;
    if (!ReadValue(*this, byte))
        return false;
    value = byte != 0;
    return true;
}

bool FileHandle::ReadByte(int8_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadInt16(int16_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadUInt16(uint16_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadInt(int32_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadUInt(uint32_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadInt64(int64_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadUInt64(uint64_t& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadFloat(float& value) const
{
    return ReadValue(*this, value);
}
bool FileHandle::ReadDouble(double& value) const
{
    return ReadValue(*this, value);
}

bool FileHandle::WriteBool(bool value)
{
    return WriteValue<uint8_t>(*this, value ? 1 : 0);
}
bool FileHandle::WriteByte(int8_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteInt16(int16_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteUInt16(uint16_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteInt(int32_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteUInt(uint32_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteInt64(int64_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteUInt64(uint64_t value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteFloat(float value)
{
    return WriteValue(*this, value);
}
bool FileHandle::WriteDouble(double value)
{
    return WriteValue(*this, value);
}

bool FileHandle::ReadString(std::string& value) const
{
    // Reading the length moves the position past its 4 bytes, so BytesLeft then counts only what
    // follows: a length of 5 with 3 bytes left is refused.
    int32_t length = 0;
    if (!ReadInt(length))
        return false;
    // The length comes from the file: only bytes that are really there are read.
    if (length < 0 || static_cast<uint64_t>(length) > BytesLeft())
        return false;
    value.assign(static_cast<size_t>(length), '\0');
    return Read(value.data(), value.size());
}

bool FileHandle::WriteString(const std::string& value)
{
    return Write(value.data(), value.size());
}

bool FileHandle::WriteCompressed(const void* source, uint64_t size)
{
    LVASSERT(size < LZ4_MAX_INPUT_SIZE, "A compressed block holds less than %d bytes, not %llu", LZ4_MAX_INPUT_SIZE,
             static_cast<unsigned long long>(size));
    // Stops the call even where the assertion lets the program go on. It also keeps size within
    // int, so the casts below cannot change it.
    if (size >= LZ4_MAX_INPUT_SIZE)
        return false;

    // The bound is LZ4's worst case for input that does not compress, so the coder cannot run out
    // of room.
    const int capacity = LZ4_compressBound(static_cast<int>(size)) + 4;
    std::unique_ptr<char[]> compressed(new char[capacity]);
    const int length =
        LZ4_compress_HC_extStateHC(CompressionState(), static_cast<const char*>(source), compressed.get(),
                                   static_cast<int>(size), capacity, COMPRESSION_LEVEL);
    // Strictly smaller: 100 bytes that compress to 99 are stored compressed, to 100 raw. A result
    // of 0 means the coder failed, and that goes raw as well.
    if (length > 0 && static_cast<uint64_t>(length) < size)
    {
        if (!WriteInt(length))
            return false;
        return Write(compressed.get(), static_cast<uint64_t>(length));
    }
    // LZ4 did not make the bytes smaller: store them raw.
    if (!WriteInt(-1))
        return false;
    return Write(source, size);
}

bool FileHandle::ReadCompressed(void* destination, uint64_t size, uint64_t* countRead) const
{
    // Cleared before the checks, so an early failure reports no payload.
    if (countRead)
        *countRead = 0;
    LVASSERT(size < LZ4_MAX_INPUT_SIZE, "A compressed block holds less than %d bytes, not %llu", LZ4_MAX_INPUT_SIZE,
             static_cast<unsigned long long>(size));
    if (size >= LZ4_MAX_INPUT_SIZE)
        return false;

    int32_t stored = 0;
    if (!ReadInt(stored))
        return false;
    // A raw block carries no size of its own; the caller's size decides how many bytes belong to
    // it.
    if (stored <= 0)
        return Read(destination, size, countRead);

    // The stored size comes from the file: it must be present and no larger than LZ4 could
    // ever make a block of this size.
    const uint64_t length = static_cast<uint64_t>(stored);
    // For a size of 100 the bound is 116 bytes, so a stored 200 is refused before any buffer is
    // made.
    if (length > static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(size))) || length > BytesLeft())
        return false;

    // Points into the file's memory or into buffer, which therefore has to live until the
    // decompression is done.
    const char* payload = nullptr;
    std::unique_ptr<char[]> buffer;
    if (const void* whole = GetPointerConst())
    {
        // In memory: decompress straight from the file's bytes.
        const uint64_t position = Tell();
        payload = static_cast<const char*>(whole) + position;
        // Nothing was read through the file here, so the position is moved past the payload by
        // hand, as Read does in the other branch.
        Seek(position + length);
    }
    else
    {
        buffer.reset(new char[length]);
        uint64_t read = 0;
        const bool complete = Read(buffer.get(), length, &read);
        if (countRead)
            *countRead = read;
        if (!complete)
            return false;
        payload = buffer.get();
    }
    if (countRead)
        *countRead = length;
    const int produced =
        LZ4_decompress_safe(payload, static_cast<char*>(destination), static_cast<int>(length), static_cast<int>(size));
    // LZ4_decompress_safe gives a negative number for a malformed block and never writes beyond
    // size bytes. A shorter result means that the block was written with another size.
    return produced >= 0 && static_cast<uint64_t>(produced) == size;
}

} // namespace SB
