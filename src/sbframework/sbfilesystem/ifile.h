#pragma once
// SB::IFile is the one abstraction behind every byte the engine reads or writes: a disk file
// (SB::DiskFile) or an in-memory file (MemoryFileCopy, MemoryFileAppenable, MemoryFileNoCopy).
// Callers normally hold it through SB::FileHandle, which adds typed reads and writes.
//
// Thread safety: none. A file has one position; Seek, Tell, Read and GetSize are const
// because that position is mutable state, so a const handle can still read. One thread at a
// time may use a file and every handle sharing it.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace SB
{

class IFile
{
public:
    // How a disk file is opened. The values are stored by callers; keep them.
    enum MODE
    {
        FILE_READ = 0,          // read an existing file
        FILE_WRITE = 1,         // create or truncate, write only
        FILE_APPEND = 2,        // create if absent, every write goes to the end
        FILE_APPEND_PLUS = 3,   // as FILE_APPEND, and reading is allowed
        FILE_READ_UPDATE = 4,   // read and write an existing file
        FILE_WRITE_UPDATE = 5,  // create or truncate, read and write
        FILE_APPEND_UPDATE = 6, // create if absent, keep the content, read; writes go to the end
    };

    virtual ~IFile() = default;

    // The whole content when the file lives in memory, else null.
    virtual const void* GetPointerConst() const = 0;
    // Writable access to the whole content, or null (disk files, borrowed blocks).
    virtual void* GetPointer() = 0;
    // (Re)opens the file at a path; in-memory files cannot be opened and return false.
    virtual bool Open(const std::filesystem::path& path, MODE mode) = 0;
    virtual bool Valid() const = 0;
    // Absolute position from the start; in-memory files accept any position.
    virtual void Seek(uint64_t position) const = 0;
    virtual uint64_t Tell() const = 0;
    virtual uint64_t GetSize() const = 0;
    // Reads count bytes at the position. True only when all of them were read; the number
    // actually read goes through countRead when it is given.
    virtual bool Read(void* buffer, uint64_t count, uint64_t* countRead = nullptr) const = 0;
    // Writes count BYTES of wide text (not count characters). In-memory files refuse it.
    virtual bool Write(const wchar_t* text, uint64_t count) = 0;
    // Writes count bytes at the position; true only when all of them were written.
    virtual bool Write(const void* data, uint64_t count) = 0;
    virtual void Flush() {}
};

using IFilePtr = std::shared_ptr<IFile>;

} // namespace SB
