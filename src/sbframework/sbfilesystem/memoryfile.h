#pragma once
// In-memory SB::IFile implementations:
// - MemoryFileCopy: an owned block of fixed size (entries opened out of zip archives).
// - MemoryFileAppenable: an owned block that grows on writes (bodies, packets, archives
//   being built).
// - MemoryFileNoCopy: a view of a caller's block, neither copied nor released.
// Common rules: Open and the wide Write fail; Seek accepts any position; a read that runs
// past the end copies what is there, leaves the position at the end and fails; a write never
// goes beyond the end of a fixed block.
//
// Thread safety: none; one thread at a time per file (see SB::IFile).

#include <cstdint>

#include "sbframework/sbfilesystem/ifile.h"

// The shared position and read logic of the three in-memory files.
class MemoryFileBase : public SB::IFile
{
public:
    MemoryFileBase(const MemoryFileBase&) = delete;
    MemoryFileBase& operator=(const MemoryFileBase&) = delete;

    const void* GetPointerConst() const override { return m_data; }
    bool Open(const std::filesystem::path& path, MODE mode) override { return false; }
    bool Valid() const override { return m_data != nullptr; }
    void Seek(uint64_t position) const override { m_position = position; }
    uint64_t Tell() const override { return m_position; }
    uint64_t GetSize() const override { return m_size; }
    bool Read(void* buffer, uint64_t count, uint64_t* countRead = nullptr) const override;
    bool Write(const wchar_t* text, uint64_t count) override { return false; }
    using SB::IFile::Write;

protected:
    MemoryFileBase(uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
    // Copies count bytes at the position when they fit within the current size.
    bool WriteWithinSize(const void* data, uint64_t count);

    uint8_t* m_data;
    uint64_t m_size;
    mutable uint64_t m_position = 0;
};

class MemoryFileCopy : public MemoryFileBase
{
public:
    // Allocates a zero-filled block of size bytes and copies bytes into it when given. The
    // file is not Valid when the block cannot be allocated.
    MemoryFileCopy(const void* bytes, uint64_t size);
    ~MemoryFileCopy() override;

    using MemoryFileBase::Write;
    void* GetPointer() override { return m_data; }
    // Fails, writing nothing, when the bytes would pass the end; the file never grows.
    bool Write(const void* data, uint64_t count) override { return WriteWithinSize(data, count); }
};

class MemoryFileAppenable : public MemoryFileBase
{
public:
    // An empty file with room for 50 bytes.
    MemoryFileAppenable();
    // Takes ownership of a block from the C allocator (malloc) holding size bytes.
    MemoryFileAppenable(void* block, uint64_t size);
    ~MemoryFileAppenable() override;

    using MemoryFileBase::Write;
    void* GetPointer() override { return m_data; }
    // Writes at the position; a write reaching the end grows the file, doubling the capacity
    // to the next power of two. Fails only when the block cannot grow.
    bool Write(const void* data, uint64_t count) override;
    uint64_t GetCapacity() const { return m_capacity; }
    // Grows the capacity to at least capacity bytes now, so that a writer that knows about
    // how much it will write does not copy the block at every doubling. False when the block
    // cannot grow (the file stays as it was).
    bool Reserve(uint64_t capacity);

private:
    uint64_t m_capacity;
};

class MemoryFileNoCopy : public MemoryFileBase
{
public:
    // A read-only view of the caller's block; writes fail. The block must outlive the file.
    MemoryFileNoCopy(const void* block, uint64_t size);
    // A writable view: writes go into the caller's block, never beyond size.
    MemoryFileNoCopy(void* block, uint64_t size);

    using MemoryFileBase::Write;
    void* GetPointer() override { return nullptr; }
    bool Write(const void* data, uint64_t count) override;

private:
    bool m_writable;
};
