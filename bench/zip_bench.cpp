// Reading zip entries through SB::ZipReader against zlib's raw inflate of the very same
// deflate streams, in the same run, and against Info-ZIP's "unzip -p" where it is installed.
// Two archives are written once by our ZipWriter into a temporary folder:
// - 10,000 small deflated entries (200 to 2,200 bytes of text each, in 100 folders): the
//   reader's cost is dominated by its per-entry work (directory, seek, read, inflate setup);
// - one deflated entry of compressible volume-like data (200 MiB by default; the size in MiB
//   can be set with LUMIVOX_ZIP_BENCH_MIB, since deflate at level 9 takes a while to write).
// Each iteration times the reader and the raw inflate back to back; the counters give both
// rates in MB of uncompressed output per second and their ratio (reader / raw, 1 is par).
// The anchor inflates streams already in memory; the reader also reads them from the file
// (page cache) and allocates its buffers, as a caller's open does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Archive
{
    fs::path path;
    std::vector<std::string> names;
    std::vector<std::string> packed; // the raw deflate stream of each entry, as stored
    std::vector<uint64_t> sizes;     // uncompressed
    uint64_t totalSize = 0;
    uint64_t largest = 0;
};

void RemoveBenchFolder();

const fs::path& BenchFolder()
{
    static const fs::path folder = []
    {
        fs::path path = fs::temp_directory_path() / ("lumivox-zip-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    // Registered after the path exists, so it runs before the path is destroyed.
    static const bool cleanup = std::atexit(RemoveBenchFolder) == 0;
    (void)cleanup;
    return folder;
}

void RemoveBenchFolder()
{
    std::error_code error;
    fs::remove_all(BenchFolder(), error);
}

uint64_t LE(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Writes the entries with our writer, then walks the file's local headers (30-byte header,
// name, 20-byte ZIP64 block with both sizes, data) to keep each stored deflate stream.
Archive WriteArchive(const std::string& fileName, const std::vector<std::string>& names,
                     const std::vector<const std::string*>& contents)
{
    Archive archive;
    archive.path = BenchFolder() / fileName;
    archive.names = names;
    {
        SB::FileHandle file(new SB::DiskFile(archive.path, SB::IFile::FILE_WRITE), archive.path);
        ZipWriter writer(file);
        for (size_t i = 0; i < names.size(); ++i)
            writer.AddFile(
                names[i],
                SB::FileHandle(new MemoryFileNoCopy(static_cast<const void*>(contents[i]->data()), contents[i]->size()),
                               names[i]),
                8);
        if (!writer.Finish())
            std::fprintf(stderr, "zip_bench: writing %s failed\n", archive.path.c_str());
    }
    std::string bytes(fs::file_size(archive.path), '\0');
    std::FILE* in = std::fopen(archive.path.c_str(), "rb");
    if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
        std::fprintf(stderr, "zip_bench: reading %s back failed\n", archive.path.c_str());
    if (in)
        std::fclose(in);
    size_t at = 0;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const size_t nameLength = LE(bytes, at + 26, 2);
        const uint64_t size = LE(bytes, at + 30 + nameLength + 4, 8);
        const uint64_t packedSize = LE(bytes, at + 30 + nameLength + 12, 8);
        const size_t data = at + 30 + nameLength + 20;
        archive.packed.push_back(bytes.substr(data, packedSize));
        archive.sizes.push_back(size);
        archive.totalSize += size;
        archive.largest = std::max(archive.largest, size);
        at = data + packedSize;
    }
    return archive;
}

const Archive& SmallEntries()
{
    static const Archive archive = []
    {
        std::vector<std::string> names;
        std::vector<std::string> texts;
        std::mt19937 random(5);
        for (int i = 0; i < 10000; ++i)
        {
            char name[64];
            std::snprintf(name, sizeof(name), "folder%02d/entry%05d.txt", i % 100, i);
            names.push_back(name);
            std::string text;
            const size_t size = 200 + random() % 2000;
            while (text.size() < size)
                text += "sample " + std::to_string(random() % 1000) + " at depth " + std::to_string(i % 37) + "\n";
            text.resize(size);
            texts.push_back(std::move(text));
        }
        std::vector<const std::string*> contents;
        for (const std::string& text : texts)
            contents.push_back(&text);
        return WriteArchive("small.zip", names, contents);
    }();
    return archive;
}

uint64_t LargeEntryBytes()
{
    const char* mib = std::getenv("LUMIVOX_ZIP_BENCH_MIB");
    const long value = mib ? std::atol(mib) : 200;
    return static_cast<uint64_t>(value > 0 ? value : 200) << 20;
}

const Archive& LargeEntry()
{
    static const Archive archive = []
    {
        // 16-bit samples of smooth structures with a little sensor noise.
        std::string volume(LargeEntryBytes(), '\0');
        std::mt19937 random(11);
        for (size_t i = 0; i + 1 < volume.size(); i += 2)
        {
            const size_t sample = i / 2;
            const double field = std::sin((sample % 256) / 9.0) * std::cos((sample / 256 % 256) / 13.0);
            const uint16_t value = static_cast<uint16_t>(field > 0.5 ? 2000 + 400 * field : 120) + (random() & 3);
            std::memcpy(&volume[i], &value, 2);
        }
        return WriteArchive("large.zip", {"volume.raw"}, {&volume});
    }();
    return archive;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// zlib's raw inflate of one stored stream into out; the anchor for every figure.
void RawInflate(const std::string& packed, uint8_t* out, uint64_t size)
{
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(size);
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        std::fprintf(stderr, "zip_bench: raw inflate failed\n");
}

// Raw inflate of every entry; a fresh output buffer per entry, as the reader allocates one.
double TimeRawInflate(const Archive& archive)
{
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < archive.packed.size(); ++i)
    {
        std::vector<uint8_t> out(archive.sizes[i] > 0 ? archive.sizes[i] : 1);
        RawInflate(archive.packed[i], out.data(), archive.sizes[i]);
        benchmark::DoNotOptimize(out.data());
    }
    return Seconds(Clock::now() - start);
}

void ReportRates(benchmark::State& state, const Archive& archive, double seconds, double rawSeconds, const char* what)
{
    const double bytes = static_cast<double>(archive.totalSize) * state.iterations();
    state.counters[std::string(what) + "_MB/s"] = bytes / seconds / 1e6;
    state.counters["raw_inflate_MB/s"] = bytes / rawSeconds / 1e6;
    state.counters["vs_raw"] = rawSeconds / seconds;
    state.counters["entries"] = static_cast<double>(archive.packed.size());
}

// Opening the archive (directory read) and every entry through the reader, each iteration
// followed by the raw inflate of the same streams.
void ReaderAgainstRawInflate(benchmark::State& state, const Archive& archive)
{
    double seconds = 0;
    double rawSeconds = 0;
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        SB::ZipReader reader(SB::FileHandle(new SB::DiskFile(archive.path, SB::IFile::FILE_READ), archive.path));
        for (int id = 0; id < reader.GetEntryCount(); ++id)
        {
            const SB::FileHandle entry = reader.OpenFileById(id);
            benchmark::DoNotOptimize(entry.GetPointerConst());
        }
        seconds += Seconds(Clock::now() - start);
        rawSeconds += TimeRawInflate(archive);
    }
    ReportRates(state, archive, seconds, rawSeconds, "zip_reader");
}

void BM_ZipReader_SmallEntries(benchmark::State& state)
{
    ReaderAgainstRawInflate(state, SmallEntries());
}

void BM_ZipReader_DirectoryOnly(benchmark::State& state)
{
    const Archive& archive = SmallEntries();
    for (auto _ : state)
    {
        SB::ZipReader reader(SB::FileHandle(new SB::DiskFile(archive.path, SB::IFile::FILE_READ), archive.path));
        benchmark::DoNotOptimize(reader.GetEntryCount());
    }
    state.counters["entries_per_s"] = benchmark::Counter(
        static_cast<double>(archive.packed.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ZipReader_LargeEntry(benchmark::State& state)
{
    const Archive& archive = LargeEntry();
    ReaderAgainstRawInflate(state, archive);
    state.counters["entry_MiB"] = static_cast<double>(archive.totalSize >> 20);
    state.counters["ratio"] = static_cast<double>(archive.totalSize) / archive.packed[0].size();
}

// "unzip -p" writes every entry to a pipe that we drain; an outside reference, not an anchor
// of the same work (it also checks each CRC and runs as a separate process).
void UnzipPipe(benchmark::State& state, const Archive& archive)
{
    if (!fs::exists("/usr/bin/unzip"))
    {
        state.SkipWithError("unzip is not installed");
        return;
    }
    double seconds = 0;
    double rawSeconds = 0;
    std::vector<char> buffer(1 << 20);
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        const std::string command = "/usr/bin/unzip -p " + archive.path.string();
        std::FILE* pipe = popen(command.c_str(), "r");
        uint64_t received = 0;
        for (size_t count = 0; pipe && (count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            received += count;
        if (pipe)
            pclose(pipe);
        seconds += Seconds(Clock::now() - start);
        rawSeconds += TimeRawInflate(archive);
        if (received != archive.totalSize)
            state.SkipWithError("unzip -p gave another number of bytes");
    }
    ReportRates(state, archive, seconds, rawSeconds, "unzip_p");
}

void BM_UnzipPipe_SmallEntries(benchmark::State& state)
{
    UnzipPipe(state, SmallEntries());
}

void BM_UnzipPipe_LargeEntry(benchmark::State& state)
{
    UnzipPipe(state, LargeEntry());
}

} // namespace

BENCHMARK(BM_ZipReader_DirectoryOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipReader_SmallEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipPipe_SmallEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipReader_LargeEntry)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipPipe_LargeEntry)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
