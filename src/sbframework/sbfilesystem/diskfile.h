#pragma once
// SB::DiskFile is an SB::IFile over a C stream on a file on disk. Paths are UTF-8
// std::filesystem::path values; all streams are binary, bytes pass unchanged.
//
// Thread safety: none; one thread at a time per file (see SB::IFile).

#include <cstdio>

#include "sbframework/sbfilesystem/ifile.h"

namespace SB
{

class DiskFile : public IFile
{
public:
    // Opens path with mode; the file is not Valid when that fails.
    DiskFile(const std::filesystem::path& path, MODE mode);
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    const void* GetPointerConst() const override { return nullptr; }
    void* GetPointer() override { return nullptr; }
    // Closes a stream that is still open, then opens path with mode.
    bool Open(const std::filesystem::path& path, MODE mode) override;
    bool Valid() const override { return m_stream != nullptr; }
    void Seek(uint64_t position) const override;
    uint64_t Tell() const override;
    uint64_t GetSize() const override;
    bool Read(void* buffer, uint64_t count, uint64_t* countRead = nullptr) const override;
    bool Write(const wchar_t* text, uint64_t count) override;
    bool Write(const void* data, uint64_t count) override;
    void Flush() override;

    // The C stream mode for a MODE, or "" for an unknown value (the open then fails).
    static const char* StreamMode(MODE mode);

private:
    enum class LastOperation
    {
        NONE,
        READ,
        WRITE,
    };

    // A C stream needs a positioning call between a write and a following read (and the
    // reverse); this makes one when the direction changes.
    void SwitchTo(LastOperation operation) const;
    void Close();

    std::FILE* m_stream = nullptr;
    bool m_readOnly = false;
    mutable LastOperation m_last = LastOperation::NONE;
};

} // namespace SB
