#pragma once
// Shared by the content-library tests: a private LUMIVOX_ROOT per test, the library file's
// place, files below it, stored index numbers, PNG sizes read from the bytes, and running
// Python (Debian's interpreter) as an independent reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <json/json.h>

#include "generated/csharpcallback.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

// The ProgramData folder of the engine below the private root.
inline std::filesystem::path ProgramDataFolder()
{
    return SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData);
}

// Writes a file below ProgramData, making its folders.
inline void TouchProgramData(const std::filesystem::path& relative, const std::string& bytes = "x")
{
    std::filesystem::create_directories((ProgramDataFolder() / relative).parent_path());
    WriteWholeFile(ProgramDataFolder() / relative, bytes);
}

// The numbers a library index file (below ProgramData) stores, by path.
inline std::map<std::string, int> StoredIndex(const std::string& fileName)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    const std::string text = ReadWholeFile(ProgramDataFolder() / fileName);
    std::string error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &error)) << text;
    std::map<std::string, int> numbers;
    for (const Json::Value& entry : root)
        numbers[entry["path"].asString()] = entry["index"].asInt();
    return numbers;
}

// Paths as texts, for comparisons that print well.
inline std::vector<std::string> Texts(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> texts;
    for (const std::filesystem::path& path : paths)
        texts.push_back(path.string());
    return texts;
}

// Width and height from a PNG file's bytes (the IHDR chunk, big-endian at bytes 16 and 20);
// -1 when they are no PNG.
inline glm::ivec2 PngSize(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return glm::ivec2(-1);
    const auto be = [&](size_t at) {
        return int((uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
                   uint8_t(bytes[at + 3]));
    };
    return glm::ivec2(be(16), be(20));
}

// A front-end callback that records the texts it is given.
class RecordingCallback : public CSharpCallback
{
public:
    void PerformVoidCallbackStringArg(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

} // namespace LvTest
