#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/memory.h"
#include "testsupport.h"

using namespace SB::Platform;
namespace fs = std::filesystem;

namespace
{

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    LvTest::WriteWholeFile(path, text);
}

constexpr uint64_t MiB = uint64_t(1) << 20;

} // namespace

TEST(MemoryFields, ParsesProcAndCgroupTexts)
{
    const std::string meminfo = "MemTotal:       24682156 kB\n"
                                "MemFree:        23869596 kB\n"
                                "MemAvailable:   24289600 kB\n"
                                "Hugepagesize:       2048 kB\n"
                                "HugePages_Total:       0\n"
                                "SwapFree:              7 kB"; // no line end on the last line
    const std::string stat = "anon 4096\ninactive_file 8192\nactive_file 1\n";
    const struct
    {
        const std::string& text;
        const char* key;
        std::optional<uint64_t> value;
    } cases[] = {
        {meminfo, "MemTotal", uint64_t(24682156) * 1024},
        {meminfo, "MemFree", uint64_t(23869596) * 1024},
        {meminfo, "HugePages_Total", uint64_t(0)}, // a count, not kB
        {meminfo, "SwapFree", uint64_t(7) * 1024},
        {meminfo, "Mem", std::nullopt}, // only whole keys
        {meminfo, "SwapTotal", std::nullopt},
        {stat, "inactive_file", uint64_t(8192)},
        {stat, "active_file", uint64_t(1)},
        {"Broken: lots kB\n", "Broken", std::nullopt},
        {"", "MemTotal", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindMemoryField(c.text, c.key), c.value) << c.key;
}

TEST(CgroupMemory, ReadsTheProcessGroupOfEitherVersion)
{
    LvTest::TempDir root;
    const std::string cgroupRoot = root.Path().string();

    // cgroup v2: the group's limit, less what it uses beyond reclaimable file cache.
    WriteText(root / "app.slice/run.scope/memory.max", "1073741824\n");
    WriteText(root / "app.slice/run.scope/memory.current", "524288000\n");
    WriteText(root / "app.slice/run.scope/memory.stat", "anon 1\ninactive_file 104857600\n");
    std::optional<CgroupMemory> memory = ReadCgroupMemory(cgroupRoot, "0::/app.slice/run.scope\n");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->limit, 1024 * MiB);
    EXPECT_EQ(memory->used, 400 * MiB);

    // cgroup v1 in a hybrid layout: the memory controller's group.
    WriteText(root / "memory/job/memory.limit_in_bytes", "2147483648\n");
    WriteText(root / "memory/job/memory.usage_in_bytes", "3000\n");
    WriteText(root / "memory/job/memory.stat", "cache 1\ntotal_inactive_file 5000\n");
    memory = ReadCgroupMemory(cgroupRoot, "5:cpu,memory:/job\n1:name=systemd:/\n0::/\n");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->limit, 2048 * MiB);
    EXPECT_EQ(memory->used, 0u); // never below zero
}

TEST(CgroupMemory, UnlimitedOrMissingGroupsGiveNothing)
{
    LvTest::TempDir root;
    const std::string cgroupRoot = root.Path().string();
    EXPECT_FALSE(ReadCgroupMemory(cgroupRoot, "0::/\n"));
    EXPECT_FALSE(ReadCgroupMemory(cgroupRoot, "garbage"));

    WriteText(root / "open/memory.max", "max\n");
    EXPECT_FALSE(ReadCgroupMemory(cgroupRoot, "0::/open\n"));

    WriteText(root / "memory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_FALSE(ReadCgroupMemory(cgroupRoot, "4:memory:/hidden/by/namespace\n"));

    // Inside a cgroup namespace the group's own path is not below the mount: its files are
    // the root's.
    WriteText(root / "memory.max", "536870912\n");
    const std::optional<CgroupMemory> memory = ReadCgroupMemory(cgroupRoot, "0::/not/visible\n");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->limit, 512 * MiB);
}

TEST(MemoryFigures, LiveFiguresAreConsistent)
{
    const MemoryFigures figures = QueryMemoryFigures();
    EXPECT_GT(figures.totalPhysical, 0u);
    EXPECT_LE(figures.availablePhysical, figures.totalPhysical);
    EXPECT_LE(figures.freeSwap, figures.totalSwap);
    EXPECT_GT(figures.usedAddressSpace, 0u);
    EXPECT_GT(figures.totalAddressSpace, 0u);
}

// Runs in a child process, so that the limit does not outlive the test.
[[noreturn]] void QueryUnderAddressSpaceLimit(uint64_t limit)
{
    struct rlimit value = {limit, limit};
    if (setrlimit(RLIMIT_AS, &value) != 0)
        _exit(2);
    _exit(QueryMemoryFigures().totalAddressSpace == limit ? 0 : 1);
}

TEST(MemoryFiguresDeathTest, AddressSpaceLimitCapsTheTotal)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reserves more address space than any limit this test can set";
#endif
    // Far above what a sanitized process maps, far below the user address space.
    EXPECT_EXIT(QueryUnderAddressSpaceLimit(uint64_t(64) << 40), testing::ExitedWithCode(0), "");
}

TEST(ProcessPrivateBytes, GrowWithTouchedMemory)
{
    const uint64_t before = QueryProcessPrivateBytes();
    EXPECT_GT(before, 0u);
    constexpr size_t size = 64 * MiB;
    std::unique_ptr<char[]> block(new char[size]);
    std::memset(block.get(), 1, size); // untouched pages would not count
    const uint64_t after = QueryProcessPrivateBytes();
    EXPECT_GE(after, before + size / 2) << before << " -> " << after;
    EXPECT_EQ(block[size - 1], 1);
}

TEST(KeepFreedMemoryForReuse, AFreedBlockStaysWithTheProcess)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators do not follow the C library's settings";
#endif
    KeepFreedMemoryForReuse();
    constexpr size_t size = 8 * MiB;
    uint64_t held = 0;
    {
        std::unique_ptr<char[]> block(new char[size]);
        std::memset(block.get(), 1, size);
        held = QueryProcessPrivateBytes();
        EXPECT_EQ(block[size - 1], 1);
    }
    // Handed back to the system, the block's pages would leave the count; kept, the next
    // allocation of the size takes them without faulting them in again.
    const uint64_t afterFree = QueryProcessPrivateBytes();
    EXPECT_GE(afterFree + size / 4, held) << held << " -> " << afterFree;
}

// A list below one huge page and lists of a few huge pages, grown from empty: every value
// kept through the moves; a large list starts on a huge page and goes back to the system
// when freed.
TEST(LargeListAllocator, KeepsValuesAndGivesLargeListsBack)
{
    constexpr size_t hugePage = 2 * MiB;
    for (const size_t count : {size_t(1000), size_t(400001), size_t(1500000)})
    {
        SCOPED_TRACE(count);
        uint64_t held = 0;
        {
            std::vector<std::pair<uint32_t, float>, LargeListAllocator<std::pair<uint32_t, float>>> rows;
            for (size_t i = 0; i < count; ++i)
                rows.emplace_back(uint32_t(i), float(i) * 0.5f);
            for (size_t i = 0; i < count; i += 997)
                ASSERT_EQ(rows[i], std::make_pair(uint32_t(i), float(i) * 0.5f));
            if (rows.capacity() * sizeof(rows[0]) < hugePage)
                continue;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(rows.data()) % hugePage, 0u);
            held = QueryProcessPrivateBytes();
        }
        const uint64_t freed = QueryProcessPrivateBytes();
        EXPECT_LE(freed + count * 8 / 2, held) << held << " -> " << freed;
    }
}
