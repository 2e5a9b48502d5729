// Web services on the loopback: the data-sharing upload of a 256 MiB project archive beside
// `curl -T` of the same archive to the same server (the transport limit), packing the project
// into its stored archive beside copying its two files (the disk limit), and a project
// download through ViewDataSupplier beside `curl -o` of the same data. The server reads PUT
// bodies as they come and throws them away, and serves the download from the file.

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "benchfolder.h"
#include "configsettings/configmanager.h"
#include "datacove/datacoverelay.h"
#include "online/urlconnectionpool.h"
#include "publishing/viewdatasupplier.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipwriter.h"

namespace
{

namespace fs = std::filesystem;

// 256 MiB is 268,435,456 bytes. Fixture writes a file of this size, and with the 1 MiB second file
// each pass moves about 257 MiB.
constexpr uint64_t PROJECT_BYTES = uint64_t(256) << 20;

// Built on the first call, which Fixture's constructor makes. Its construction therefore ends
// before the fixture's, and at exit the fixture goes first: the server has stopped serving the
// archive before the folder object is destroyed.
Bench::TempFolder& Folder()
{
    static Bench::TempFolder folder("lumivox-webservices-bench-", true);
    return folder;
}

// Repeats one 1 MiB pattern and cuts the last write to what is left: for 1.5 MiB the second write
// is 524,288 bytes, then written reaches 2 MiB and the loop ends.
void WriteFile(const fs::path& path, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 2654435761u) >> 13);
    for (uint64_t written = 0; written < bytes; written += chunk.size())
        out.write(chunk.data(), std::streamsize(std::min<uint64_t>(chunk.size(), bytes - written)));
}

// The project, its stored archive, and the server playing the services.
struct Fixture
{
    // The order matters: the archive is packed from files already written, the routes exist before
    // the server listens, and the settings come last because Url() needs the bound port.
    Fixture()
    {
        project = Folder().path / "bench" / "bench.lvg";
        fs::create_directories(project.parent_path());
        WriteFile(project, PROJECT_BYTES);
        WriteFile(project.parent_path() / "bench.lvm", 1 << 20);
        archive = Folder().path / "bench.zip";
        Pack(archive);

        server.Get(R"(/api/getUrlUpload/([^/]+)/([^/]+)/.*)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       response.set_content("{\"url\": \"" + Url("/bucket/" + std::string(request.matches[2])) + "\"}",
                                            "application/json");
                   });
        // Taking a ContentReader makes httplib hand over the body piece by piece instead of
        // collecting it in the request, so a 257 MiB upload is not held in memory. Returning true
        // asks for the next piece.
        server.Put(R"(/bucket/.*)",
                   [this](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
                       reader([this](const char*, size_t length) {
                           received += length;
                           return true;
                       });
                       response.status = 200;
                   });
        server.Get("/data/bench.zip",
                   [this](const httplib::Request&, httplib::Response& response) {
                       const uint64_t size = fs::file_size(archive);
                       // The provider runs after this handler has returned, so the lambda's shared
                       // pointer keeps the stream open until the response is done. Each request
                       // has its own stream and read position.
                       auto file = std::make_shared<std::ifstream>(archive, std::ios::binary);
                       response.set_content_provider(size, "application/zip",
                                                     [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                                         // At most 1 MiB goes out per call; httplib calls
                                                         // again with a larger offset until size bytes are
                                                         // sent. Seeking to that offset makes a call
                                                         // independent of where the last read ended.
                                                         std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
                                                         file->seekg(std::streamoff(offset));
                                                         file->read(buffer.data(), std::streamsize(buffer.size()));
                                                         sink.write(buffer.data(), size_t(file->gcount()));
                                                         return true;
                                                     });
                   });
        // The system picks a free port. Binding here, before the thread starts, makes the port
        // known to the Url() calls below, and the thread only has to accept connections.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });

        URLConnectionSettings settings;
        settings.timeoutSeconds = 60;
        URLConnectionPool::GetInstance()->Init(2, settings);
        ConfigManager::m_variables.SetStringVariable(DataCoveRelay::API_ADDRESS_SETTING, Url("/api"));
        ConfigManager::m_variables.SetStringVariable(DataCoveRelay::FRONT_END_ADDRESS_SETTING, "https://front");
        ConfigManager::m_variables.SetStringVariable(ViewDataSupplier::ADDRESS_SETTING, Url("/publishing/"));
        ConfigManager::m_variables.SetIntVariable(DataCoveRelay::TIMEOUT_SETTING, 60);
        // Keeps loopback requests away from a proxy set in the environment; the curl processes
        // started by the anchors inherit this variable.
        setenv("no_proxy", "127.0.0.1", 1);
    }
    // stop() makes listen_after_bind() return, and only then can join() finish. Without the join,
    // destroying a running std::thread would terminate the program.
    ~Fixture()
    {
        server.stop();
        thread.join();
    }

    // Valid only once the port is bound; the path must bring its own leading slash.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // The project packed as the relay packs it: both files stored.
    void Pack(const fs::path& target) const
    {
        SB::FileHandle out = SB::FileSystem::OpenFile(target, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        ZipWriter writer(out, "");
        writer.AddFile(std::string("bench.lvg"), SB::FileSystem::OpenFile(project, SB::IFile::FILE_READ, SB::Location::WorkingDir), 0);
        writer.AddFile(std::string("bench.lvm"),
                       SB::FileSystem::OpenFile(project.parent_path() / "bench.lvm", SB::IFile::FILE_READ,
                                                SB::Location::WorkingDir),
                       0);
        writer.Finish();
    }

    fs::path project;
    fs::path archive;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Atomic because httplib runs handlers on its worker threads.
    std::atomic<uint64_t> received{0};
};

// Built once, on the first call. Each benchmark calls this before its loop, so writing and packing
// the files stays out of the timing, and before it creates a relay or supplier, so the addresses
// are already set.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Call after the loop, with the bytes of one iteration: 3 iterations of about 257 MiB report about
// 771 MiB. Both halves of a pair pass the archive's size, so their rates compare directly.
void Report(benchmark::State& state, uint64_t bytes)
{
    state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
}

void BM_UploadThroughTheRelay(benchmark::State& state)
{
    Fixture& fixture = Shared();
    DataCoveRelay relay;
    for (auto _ : state)
    {
        const std::string link =
            relay.HandleUpload("projects", "bench", "", false, false, fixture.archive.string(), "");
        benchmark::DoNotOptimize(link);
    }
    Report(state, fs::file_size(fixture.archive));
}

// Sends straight to the bucket route without first asking for an address. Each iteration also pays
// for starting a shell and curl.
void BM_UploadAnchorCurl(benchmark::State& state)
{
    Fixture& fixture = Shared();
    const std::string command =
        "curl -s -o /dev/null -T '" + fixture.archive.string() + "' '" + fixture.Url("/bucket/anchor.zip") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    Report(state, fs::file_size(fixture.archive));
}

void BM_PackTheProject(benchmark::State& state)
{
    Fixture& fixture = Shared();
    // A separate target, so the archive that the server and the other benchmarks use is left
    // alone.
    const fs::path target = Folder().path / "packed.zip";
    for (auto _ : state)
        fixture.Pack(target);
    fs::remove(target);
    Report(state, fs::file_size(fixture.archive));
}

void BM_PackAnchorCopy(benchmark::State& state)
{
    Fixture& fixture = Shared();
    const fs::path target = Folder().path / "copies";
    fs::create_directories(target);
    // From the second iteration on both copies exist, and copy_file would throw without
    // overwrite_existing. The rate uses the archive's size, which exceeds the two stored files
    // only by the zip's own records.
    for (auto _ : state)
        for (const char* name : {"bench.lvg", "bench.lvm"})
            fs::copy_file(fixture.project.parent_path() / name, target / name, fs::copy_options::overwrite_existing);
    fs::remove_all(target);
    Report(state, fs::file_size(fixture.archive));
}

void BM_DownloadProject(benchmark::State& state)
{
    Fixture& fixture = Shared();
    ViewDataSupplier supplier;
    // Each iteration downloads to the same path; removing the file comes after the timed loop.
    const fs::path target = Folder().path / "downloaded.zip";
    for (auto _ : state)
        if (!supplier.DownloadProject(fixture.Url("/data/bench.zip"), target.string()))
            state.SkipWithError("download failed");
    fs::remove(target);
    Report(state, fs::file_size(fixture.archive));
}

void BM_DownloadAnchorCurl(benchmark::State& state)
{
    Fixture& fixture = Shared();
    const fs::path target = Folder().path / "curl.zip";
    const std::string command = "curl -s -o '" + target.string() + "' '" + fixture.Url("/data/bench.zip") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    fs::remove(target);
    Report(state, fs::file_size(fixture.archive));
}

} // namespace

// Wall time is used because the server's threads and the curl processes do work that the benchmark
// thread's CPU time would miss. Three fixed iterations bound the data moved, and each operation is
// registered next to its anchor.
BENCHMARK(BM_UploadThroughTheRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadAnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PackTheProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PackAnchorCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadAnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
