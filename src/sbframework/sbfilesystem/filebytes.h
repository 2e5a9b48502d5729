#pragma once
// SB::FileBytes is the engine's one read of a whole disk file into memory: binary readers (binary
// glTF, WAV) take its bytes as they are, and every text reader takes them through SB::TextFile,
// which reads through it. One plain read into a buffer that is not cleared first: a mapped file
// scans slower (every page a fault and a TLB miss of its own), and a string would write every
// byte twice. Files that live inside the engine's archives are read through SB::FileHandle.
//
// Thread safety: a value object; any thread may use its own.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace SB
{

class FileBytes
{
public:
    // Reads the file whole, replacing what was held. False, holding nothing, when it cannot be
    // opened or read or is not a regular file: errno and Error() tell why. An empty file is empty
    // bytes. A file that shrinks while it is read keeps the bytes read; one that grows, or that
    // reports no size (as the system's /proc files do), is read to its end.
    bool Read(const std::filesystem::path& path);

    std::string_view View() const { return std::string_view(m_bytes.get(), m_size); }
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(m_bytes.get()); }
    size_t Size() const { return m_size; }
    // Why the last Read failed, as words that follow the file's name ("cannot be opened: No such
    // file or directory", "is a folder, not a file"); empty after a read that succeeded.
    const std::string& Error() const { return m_error; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
    std::string m_error;
};

} // namespace SB
