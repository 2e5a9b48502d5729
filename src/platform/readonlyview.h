#pragma once
// A read-only view of a whole existing file, mapped into memory and followed by at least one
// NUL byte, so that text parsers can scan it in place up to a terminator even when the file's
// size is a whole number of pages (the byte after such a file lies in a zero page of our own).
// The file is shared with other readers and never written.
//
// Thread safety: immutable after Open; Data and Size may be read from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace SB::Platform
{

class ReadOnlyView
{
public:
    // The step that failed and errno.
    struct Error
    {
        enum Step
        {
            STEP_NONE = 0,
            STEP_OPEN = 1,    // opening the file for reading
            STEP_SIZE = 2,    // getting its size
            STEP_MAPPING = 3, // the mapping (also an empty file, which cannot be mapped)
            STEP_VIEW = 4,    // mapping the view
        };
        Step step = STEP_NONE;
        int code = 0;
    };

    // Null on failure, described in *error.
    static std::unique_ptr<ReadOnlyView> Open(const std::filesystem::path& path, Error* error = nullptr);
    ~ReadOnlyView();
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    // The file's bytes; Data()[Size()] is NUL.
    const char* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

private:
    ReadOnlyView() = default;
    char* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_reserved = 0;
};

} // namespace SB::Platform
