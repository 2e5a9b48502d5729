#pragma once
// A read-write view of a scratch file mapped into memory, so that a buffer larger than the
// physical memory can live in a file while the program addresses it as ordinary bytes. The
// system writes the pages back to the file and reuses the memory; Trim hands pages back
// early so that filling a large buffer keeps only a bounded part of it resident.
//
// Each mapping is private to its owner: there is no shared, named mapping object, so any
// number of mappings can exist at once. The file is held exclusively (an open-file-
// description lock) while it is mapped, and deleted when the mapping is destroyed if asked.
//
// Thread safety: a FileMapping is immutable after creation; Data, Size, Path and Trim may
// be called from any thread. Writes into the bytes are the callers' to coordinate.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace SB::Platform
{

// Why a mapping could not be made: the step that failed and the system's error code.
struct FileMappingError
{
    enum Step
    {
        STEP_NONE = 0,
        STEP_FILE = 1, // opening, locking or sizing the file (the mapping object)
        STEP_VIEW = 2, // mapping the view
    };
    Step step = STEP_NONE;
    int code = 0; // errno
};

class FileMapping
{
public:
    // Opens the file at the path for exclusive read-write use, creating it when it does not
    // exist, grows it to at least `size` bytes (new bytes read as zero; an existing file's
    // bytes are kept) and maps its first `size` bytes. With deleteOnClose the file is removed
    // when the mapping is destroyed. Returns null on failure and describes it in *error.
    // REQUIRES: size > 0.
    static std::unique_ptr<FileMapping> Open(const std::filesystem::path& path, uint64_t size, bool deleteOnClose,
                                             FileMappingError* error = nullptr);

    // Creates a new file of a unique name in the folder, maps `size` zero bytes of it and
    // deletes it when the mapping is destroyed. Returns null on failure (see *error).
    static std::unique_ptr<FileMapping> CreateTemporary(const std::filesystem::path& folder, uint64_t size,
                                                        FileMappingError* error = nullptr);

    // Unmaps the view, closes the file and deletes it when asked at creation.
    ~FileMapping();

    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }
    const std::filesystem::path& Path() const { return m_path; }

    // Drops the pages that hold bytes [begin, begin + length) from the process's resident
    // memory; their contents stay in the file and come back on the next access. Parts of
    // the range outside the view are ignored. Never loses data.
    void Trim(const void* begin, uint64_t length) const;

private:
    FileMapping() = default;
    // Locks, sizes and maps a descriptor just opened (fd < 0: the open failed with openError).
    // On failure the descriptor is closed and the file removed when it was to be deleted (or,
    // before it is locked, only when `created`: an existing file may be another owner's).
    static std::unique_ptr<FileMapping> MapDescriptor(int fd, int openError, const std::filesystem::path& path,
                                                      uint64_t size, bool deleteOnClose, bool created,
                                                      FileMappingError* error);

    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    int m_fd = -1;
    bool m_deleteOnClose = false;
    std::filesystem::path m_path;
};

} // namespace SB::Platform
