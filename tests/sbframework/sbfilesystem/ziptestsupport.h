#pragma once
// Helpers shared by the zip reader and writer tests: archives built in memory with our
// writer, handles over byte strings, test content, and running the independent zip tools.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipwriter.h"

namespace ZipTest
{

struct Entry
{
    std::string name;
    std::string content;
    int method = 0;
    bool scramble = false;
    bool folder = false;
};

inline Entry Folder(const std::string& name, bool scramble = false)
{
    return Entry{name, "", 0, scramble, true};
}

inline Entry File(const std::string& name, const std::string& content, int method, bool scramble = false)
{
    return Entry{name, content, method, scramble, false};
}

inline SB::FileHandle HandleOver(const std::string& bytes, const std::filesystem::path& path = "memory.zip")
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), path);
}

inline std::string Contents(const SB::FileHandle& file)
{
    if (!file.Valid())
        return "<invalid>";
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Adds the entries to a writer; true when every one was written.
inline bool AddEntries(ZipWriter& writer, const std::vector<Entry>& entries)
{
    bool ok = true;
    for (const Entry& entry : entries)
    {
        if (entry.folder)
            ok = writer.AddDirectory(entry.name.c_str(), entry.scramble) && ok;
        else
            ok = writer.AddFile(entry.name.c_str(), HandleOver(entry.content, entry.name), entry.method,
                                entry.scramble) &&
                 ok;
    }
    return ok;
}

// The bytes of an archive holding the entries, written by our writer into memory.
inline std::string BuildArchive(const std::vector<Entry>& entries, const char* key = "")
{
    SB::FileHandle file(new MemoryFileAppenable(), "memory.zip");
    {
        ZipWriter writer(file, key);
        AddEntries(writer, entries);
    }
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Text that compresses well.
inline std::string Compressible(size_t size)
{
    std::string text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i % 97) + " of the microscopy volume\n";
    text.resize(size);
    return text;
}

inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Runs a shell command (bounded by timeout) and returns its exit status; output receives its
// standard output and error.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    const std::string bounded = "timeout 120 " + command + " 2>&1";
    FILE* pipe = popen(bounded.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer;
    std::string text;
    size_t count = 0;
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), count);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* path)
{
    return std::filesystem::exists(path);
}

} // namespace ZipTest
