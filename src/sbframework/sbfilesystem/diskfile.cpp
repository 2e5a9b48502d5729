#include "sbframework/sbfilesystem/diskfile.h"

#include <sys/stat.h>

namespace SB
{

DiskFile::DiskFile(const std::filesystem::path& path, MODE mode)
{
    Open(path, mode);
}

DiskFile::~DiskFile()
{
    Close();
}

const char* DiskFile::StreamMode(MODE mode)
{
    switch (mode)
    {
    case FILE_READ:
        return "rb";
    case FILE_WRITE:
        return "wb";
    case FILE_APPEND:
        return "ab";
    case FILE_APPEND_PLUS:
        return "a+b";
    case FILE_READ_UPDATE:
        return "r+b";
    case FILE_WRITE_UPDATE:
        return "w+b";
    case FILE_APPEND_UPDATE:
        // Update at the end: keeps the existing content (never truncates it).
        return "a+b";
    }
    return "";
}

void DiskFile::Close()
{
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    m_last = LastOperation::NONE;
}

bool DiskFile::Open(const std::filesystem::path& path, MODE mode)
{
    Close();
    const char* streamMode = StreamMode(mode);
    if (*streamMode == '\0')
        return false;
    m_stream = std::fopen(path.c_str(), streamMode);
    m_readOnly = mode == FILE_READ;
    return m_stream != nullptr;
}

void DiskFile::SwitchTo(LastOperation operation) const
{
    if (m_last != LastOperation::NONE && m_last != operation)
        fseeko(m_stream, 0, SEEK_CUR);
    m_last = operation;
}

void DiskFile::Seek(uint64_t position) const
{
    if (!m_stream)
        return;
    fseeko(m_stream, static_cast<off_t>(position), SEEK_SET);
    m_last = LastOperation::NONE;
}

uint64_t DiskFile::Tell() const
{
    if (!m_stream)
        return 0;
    const off_t position = ftello(m_stream);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t DiskFile::GetSize() const
{
    if (!m_stream)
        return 0;
    // A stream whose last operation was no write holds no unwritten bytes (a switch from
    // writing and a seek both flush them), so the file's own size is exact, and asking for it
    // keeps the stream's read buffer: bounds checks ask before every record they read, and
    // seeking to the end and back dropped the buffer each time.
    struct stat status;
    if ((m_readOnly || m_last != LastOperation::WRITE) && fstat(fileno(m_stream), &status) == 0 &&
        S_ISREG(status.st_mode))
        return static_cast<uint64_t>(status.st_size);
    const off_t position = ftello(m_stream);
    fseeko(m_stream, 0, SEEK_END);
    const off_t size = ftello(m_stream);
    fseeko(m_stream, position, SEEK_SET);
    m_last = LastOperation::NONE;
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool DiskFile::Read(void* buffer, uint64_t count, uint64_t* countRead) const
{
    uint64_t read = 0;
    if (m_stream && count > 0)
    {
        SwitchTo(LastOperation::READ);
        read = std::fread(buffer, 1, count, m_stream);
    }
    if (countRead)
        *countRead = read;
    return m_stream && read == count;
}

bool DiskFile::Write(const wchar_t* text, uint64_t count)
{
    return Write(static_cast<const void*>(text), count);
}

bool DiskFile::Write(const void* data, uint64_t count)
{
    if (!m_stream)
        return false;
    if (count == 0)
        return true;
    SwitchTo(LastOperation::WRITE);
    return std::fwrite(data, 1, count, m_stream) == count;
}

void DiskFile::Flush()
{
    if (m_stream)
        std::fflush(m_stream);
}

} // namespace SB
