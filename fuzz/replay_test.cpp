// Replays every seed and every input a fuzzer ever reported (fuzz/corpus/<target>/ and
// fuzz/crashes/<target>/) through its target's entry, built with the engine's own compiler:
// a reader that crashes, hangs or breaks its promise on any of them fails here, without clang.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzentries.h"

namespace
{

std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(folder))
        for (const auto& item : std::filesystem::directory_iterator(folder))
            if (item.is_regular_file())
                files.push_back(item.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public testing::TestWithParam<FuzzEntry>
{
};

TEST_P(FuzzReplay, EveryCorpusAndCrashInput)
{
    const FuzzEntry& target = GetParam();
    const std::filesystem::path root = LUMIVOX_FUZZ_DIR;
    const auto corpus = FilesBelow(root / "corpus" / target.name);
    ASSERT_FALSE(corpus.empty()) << "every target has seeds in fuzz/corpus/" << target.name;
    auto inputs = corpus;
    for (const auto& path : FilesBelow(root / "crashes" / target.name))
        inputs.push_back(path);
    for (const auto& path : inputs)
    {
        SCOPED_TRACE(path.string());
        const std::string bytes = ReadFile(path);
        EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
    // The empty input is every reader's first case.
    EXPECT_EQ(target.entry(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(FuzzEntries()),
                         [](const testing::TestParamInfo<FuzzEntry>& info) { return info.param.name; });

} // namespace
