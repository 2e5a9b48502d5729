/*
 * Turns the text of /proc and cgroup files into byte counts, and tunes how the process gets and
 * returns memory. The readings pass through small parsers that consume a string view from the
 * front, and a missing or malformed value becomes an empty optional, which the queries mostly turn
 * into 0. The machine's figures are taken first and then lowered to the cgroup limit. The
 * allocation half works in 2 MiB units, and its allocate and free calls must agree on the size to
 * pick the same path.
 */
#include "platform/memory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include <malloc.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace SB::Platform
{

namespace
{

// A limit this large is the kernel's way of saying "none" (cgroup v1 reports about 2^63).
constexpr uint64_t kNoLimitThreshold = uint64_t(1) << 60;

// The user half of the address space of a process on this architecture.
constexpr uint64_t UserAddressSpace()
{
#if defined(__x86_64__)
    return uint64_t(1) << 47;
#elif defined(__aarch64__)
    return uint64_t(1) << 48;
#else
    return sizeof(void*) >= 8 ? uint64_t(1) << 47 : uint64_t(3) << 30;
#endif
}

// Reads a small text file whole; /proc and cgroup files report no size, so read until EOF.
std::optional<std::string> ReadText(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    // Must be asked before fclose, which ends the stream. A read error discards the partial text,
    // so no caller parses a truncated file.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return text;
}

void SkipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// The decimal number at the start of text (after blanks); the view moves past it.
std::optional<uint64_t> TakeNumber(std::string_view& text)
{
    SkipBlanks(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text without a leading digit and numbers beyond 64 bits both end here; the view has then
    // lost its blanks but nothing more.
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

std::optional<uint64_t> ParseNumber(std::string_view text)
{
    return TakeNumber(text);
}

// The first line of text, without its line end; the view moves to the next line.
std::string_view TakeLine(std::string_view& text)
{
    const size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, lineEnd);
    // The clamp covers a last line without a line end: lineEnd is then the text's size, and one
    // more would step past it. Each call on non-empty text removes at least one character, so the
    // callers' loops end.
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    return line;
}

uint64_t SaturatingSubtract(uint64_t a, uint64_t b)
{
    // The operands are read at different moments, so b may exceed a; a plain unsigned difference
    // would wrap to an enormous figure.
    return a > b ? a - b : 0;
}

// The group paths of /proc/self/cgroup: the v2 path ("0::/path") and the v1 memory
// controller's path ("N:...,memory,...:/path").
struct CgroupPaths
{
    std::optional<std::string> unified;
    std::optional<std::string> memory;
};

CgroupPaths ParseSelfCgroup(std::string_view text)
{
    CgroupPaths paths;
    while (!text.empty())
    {
        const std::string_view line = TakeLine(text);
        const size_t first = line.find(':');
        // Only the first two colons separate fields, so a path may itself contain colons. For
        // "4:cpu,memory:/a" they are at 1 and 12, giving id "4", controllers "cpu,memory" and path
        // "/a".
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (id == "0" && controllers.empty())
        {
            paths.unified = path;
            continue;
        }
        // Compares whole names between commas, so a controller whose name merely contains "memory"
        // does not match.
        for (std::string_view rest = controllers; !rest.empty();)
        {
            const size_t comma = std::min(rest.find(','), rest.size());
            if (rest.substr(0, comma) == "memory")
                paths.memory = path;
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    return paths;
}

struct CgroupFiles
{
    // The group's full folder path; the file names are appended with their own slash.
    std::string folder;
    bool unified; // v2 file names, else v1
};

// Reads one group folder: nothing when it has no limit file; a limit of "none" gives a
// CgroupMemory with limit 0, which the caller takes as "no limit".
std::optional<CgroupMemory> ReadGroup(const CgroupFiles& group)
{
    const std::optional<std::string> limitText =
        ReadText(group.folder + (group.unified ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limitText)
        return std::nullopt;
    CgroupMemory memory;
    const std::optional<uint64_t> limit = ParseNumber(*limitText); // "max" does not parse
    // Returned with limit 0 rather than as nothing: the group was found, and that ends the
    // caller's search.
    if (!limit || *limit >= kNoLimitThreshold)
        return memory;
    memory.limit = *limit;
    const std::optional<std::string> usageText =
        ReadText(group.folder + (group.unified ? "/memory.current" : "/memory.usage_in_bytes"));
    // An unreadable usage counts as 0, which leaves the whole limit as available.
    const uint64_t usage = usageText ? ParseNumber(*usageText).value_or(0) : 0;
    const std::optional<std::string> stat = ReadText(group.folder + "/memory.stat");
    const uint64_t inactiveFile =
        stat ? FindMemoryField(*stat, group.unified ? "inactive_file" : "total_inactive_file").value_or(0) : 0;
    // Inactive file cache can be dropped under pressure, so it is not counted as used: a usage of
    // 900 MiB with 200 MiB of it inactive gives 700 MiB.
    memory.used = SaturatingSubtract(usage, inactiveFile);
    return memory;
}

} // namespace

std::optional<uint64_t> FindMemoryField(std::string_view text, std::string_view key)
{
    while (!text.empty())
    {
        std::string_view line = TakeLine(text);
        // A line must be longer than the key, which guarantees that front() below has a character
        // to look at. The match is anchored at the line start, so "Cached" does not find
        // "SwapCached".
        if (line.size() <= key.size() || line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        if (line.front() != ':' && line.front() != ' ' && line.front() != '\t')
            continue; // a longer key that starts with this one
        if (line.front() == ':')
            line.remove_prefix(1);
        // The first line with the key decides: if its value does not parse, the search stops.
        // "MemTotal:  12 kB" yields 12, then 12288 through the unit below.
        std::optional<uint64_t> value = TakeNumber(line);
        if (!value)
            return std::nullopt;
        SkipBlanks(line);
        if (line.substr(0, 2) == "kB")
        {
            // Checked before multiplying, because the product would otherwise wrap silently.
            if (*value > UINT64_MAX / 1024)
                return std::nullopt;
            *value *= 1024;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<CgroupMemory> ReadCgroupMemory(const std::string& cgroupRoot, std::string_view selfCgroupText)
{
    const CgroupPaths paths = ParseSelfCgroup(selfCgroupText);
    std::vector<CgroupFiles> candidates;
    if (paths.unified)
    {
        // For "0::/app" below "/sys/fs/cgroup" this tries /sys/fs/cgroup/app, then
        // /sys/fs/cgroup/unified/app. The order matters, since the first folder with a readable
        // limit file wins.
        candidates.push_back({cgroupRoot + *paths.unified, true});
        candidates.push_back({cgroupRoot + "/unified" + *paths.unified, true});
    }
    if (paths.memory)
        candidates.push_back({cgroupRoot + "/memory" + *paths.memory, false});
    // Inside a cgroup namespace the process's group is shown as the root.
    candidates.push_back({cgroupRoot, true});
    candidates.push_back({cgroupRoot + "/unified", true});
    candidates.push_back({cgroupRoot + "/memory", false});

    for (const CgroupFiles& candidate : candidates)
    {
        if (const std::optional<CgroupMemory> memory = ReadGroup(candidate))
        {
            // A group without a limit ends the search too; later candidates are not consulted for
            // a stricter one.
            if (memory->limit == 0)
                return std::nullopt;
            return memory;
        }
    }
    return std::nullopt;
}

MemoryFigures QueryMemoryFigures()
{
    MemoryFigures figures;
    if (const std::optional<std::string> meminfo = ReadText("/proc/meminfo"))
    {
        figures.totalPhysical = FindMemoryField(*meminfo, "MemTotal").value_or(0);
        // Kernels before 3.14 lack MemAvailable; free memory plus caches comes close.
        figures.availablePhysical = FindMemoryField(*meminfo, "MemAvailable")
                                        .value_or(FindMemoryField(*meminfo, "MemFree").value_or(0) +
                                                  FindMemoryField(*meminfo, "Buffers").value_or(0) +
                                                  FindMemoryField(*meminfo, "Cached").value_or(0));
        figures.totalSwap = FindMemoryField(*meminfo, "SwapTotal").value_or(0);
        figures.freeSwap = FindMemoryField(*meminfo, "SwapFree").value_or(0);
    }
    else
    {
        struct sysinfo info = {};
        if (sysinfo(&info) == 0)
        {
            // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is taken as plain bytes.
            // Widening to 64 bits comes before the multiplication.
            const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
            figures.totalPhysical = uint64_t(info.totalram) * unit;
            figures.availablePhysical = (uint64_t(info.freeram) + info.bufferram) * unit;
            figures.totalSwap = uint64_t(info.totalswap) * unit;
            figures.freeSwap = uint64_t(info.freeswap) * unit;
        }
    }
    // Keeps available at or below total, which the summed fallbacks do not ensure by themselves.
    figures.availablePhysical = std::min(figures.availablePhysical, figures.totalPhysical);

    if (const std::optional<std::string> selfCgroup = ReadText("/proc/self/cgroup"))
    {
        if (const std::optional<CgroupMemory> group = ReadCgroupMemory("/sys/fs/cgroup", *selfCgroup))
        {
            // With 16 GiB total, 10 GiB available, a limit of 4 GiB and 1 GiB used, the results
            // are 4 GiB and 3 GiB. Available stays within total, as limit minus used cannot exceed
            // the limit. The swap figures stay those of the machine.
            figures.totalPhysical = std::min(figures.totalPhysical, group->limit);
            figures.availablePhysical =
                std::min(figures.availablePhysical, SaturatingSubtract(group->limit, group->used));
        }
    }

    figures.totalAddressSpace = UserAddressSpace();
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.totalAddressSpace = std::min<uint64_t>(figures.totalAddressSpace, limit.rlim_cur);
    if (const std::optional<std::string> status = ReadText("/proc/self/status"))
        figures.usedAddressSpace = FindMemoryField(*status, "VmSize").value_or(0);
    return figures;
}

uint64_t QueryProcessPrivateBytes()
{
    if (const std::optional<std::string> status = ReadText("/proc/self/status"))
    {
        // A missing VmSwap adds nothing, but a missing RssAnon moves on to the estimate below.
        if (const std::optional<uint64_t> anonymous = FindMemoryField(*status, "RssAnon"))
            return *anonymous + FindMemoryField(*status, "VmSwap").value_or(0);
    }
    // Kernels before 4.5 lack RssAnon: resident pages that are not shared come close.
    if (const std::optional<std::string> statm = ReadText("/proc/self/statm"))
    {
        unsigned long long size = 0, resident = 0, shared = 0;
        // statm counts pages, hence the page size: 3000 resident and 1000 shared pages of 4096
        // bytes give 8192000. Swapped-out pages are not in this estimate.
        if (std::sscanf(statm->c_str(), "%llu %llu %llu", &size, &resident, &shared) == 3)
            return SaturatingSubtract(resident, shared) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    }
    return 0;
}

void KeepFreedMemoryForReuse()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // Both thresholds are set explicitly, which also turns off glibc's own
                       // adjustment of them at run time.
                       mallopt(M_MMAP_THRESHOLD, 32 << 20);
                       mallopt(M_TRIM_THRESHOLD, 256 << 20);
                   });
}

void AdviseHugePages(void* data, size_t bytes)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (data == nullptr)
        return;
    // The start is rounded up and the end down, so neighbouring data is never advised. A buffer
    // from 3 MiB to 9 MiB gives 4 to 8 MiB; one from 3 to 3.5 MiB gives first 4 and last 2, so the
    // comparison must precede the unsigned subtraction.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace
{

// Both the rounding unit and the size from which lists get their own mapping; the masks need it to
// be a power of two.
constexpr size_t HugePage = size_t(2) << 20;

// The size of a large list's own mapping: whole huge pages.
size_t MappedSize(size_t bytes)
{
    // 5 MiB becomes 6 MiB; an exact multiple stays as it is.
    return (bytes + HugePage - 1) & ~(HugePage - 1);
}

} // namespace

void* AllocateLargeList(size_t bytes)
{
    if (bytes < HugePage)
        return ::operator new(bytes);
    const size_t size = MappedSize(bytes);
    // One huge page more than needed, the unaligned ends given back: the list starts on a
    // huge page.
    void* mapped = mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // If the mapping starts at 5 MiB, the list starts at 6 MiB, 1 MiB is unmapped in front and 1
    // MiB behind. If it starts aligned, nothing goes in front and the whole spare 2 MiB goes
    // behind.
    const uintptr_t aligned = (start + HugePage - 1) & ~(HugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (start + HugePage > aligned)
        munmap(reinterpret_cast<void*>(aligned + size), start + HugePage - aligned);
    // Advised before anything touches the pages, while the first fault can still bring in a huge
    // one. The result is ignored: the memory works without it.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeLargeList(void* data, size_t bytes) noexcept
{
    if (data == nullptr)
        return;
    // Repeats the allocation's test and rounding, so a different size could pick the wrong release
    // call or unmap the wrong length. The spare ends are already gone.
    if (bytes < HugePage)
        ::operator delete(data);
    else
        munmap(data, MappedSize(bytes));
}

} // namespace SB::Platform
