// The DVID client's decoders and the slice fetcher, each beside an anchor in the same run:
// the label-block decoder against raw LZ4 decoding of the same 2 MiB of labels; a 512 x 512
// oblique slice from the tests' DVID-like server on 127.0.0.1, cold (a new fetcher: every
// block fetched and decoded) and warm (every block cached), against raw libcurl GETs of the
// same block lists and against sampling the same decoded blocks in memory.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <lz4.h>

#include "dvidtestserver.h"
#include "libs/libdvid-cpp/binarydata.h"
#include "libs/libdvid-cpp/dvidlabelcodec.h"
#include "libs/lowtis/slicefetcher.h"

namespace
{

constexpr unsigned kSide = 512;
const std::vector<double> kAcross = {1, 1, 0}, kDown = {-1, 1, 2};
const std::vector<int> kCenter = {0, 0, 0};

const std::vector<uint64_t>& Labels()
{
    static const std::vector<uint64_t> labels = LvTest::LabelBlock(0, 1, 1, 0);
    return labels;
}

void BM_LabelBlockDecode(benchmark::State& state)
{
    const std::string encoded = LvTest::EncodeLabelBlock(Labels());
    for (auto _ : state)
        benchmark::DoNotOptimize(libdvid::decode_label_block(encoded.data(), encoded.size()).get_binary());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Labels().size() * 8));
}
BENCHMARK(BM_LabelBlockDecode);

void BM_Lz4DecodeAnchor(benchmark::State& state)
{
    const std::string raw(reinterpret_cast<const char*>(Labels().data()), Labels().size() * 8);
    const std::string packed = LvTest::EncodeLz4(raw);
    std::string out(raw.size(), '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), int(packed.size()), int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_Lz4DecodeAnchor);

LvTest::DvidTestServer& Server()
{
    static LvTest::DvidTestServer server;
    return server;
}

lowtis::DVIDFetchConfig Config()
{
    lowtis::DVIDFetchConfig config;
    config.server = Server().Address();
    config.uuid = "abc123";
    config.dataName = "gray";
    config.refreshSeconds = 0;
    config.decodedCacheMegabytes = 1000;
    return config;
}

void BM_SliceCold(benchmark::State& state)
{
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    for (auto _ : state)
    {
        lowtis::SliceFetcher fetcher(Config());
        fetcher.FetchSlice(kSide, kSide, kCenter, kAcross, kDown, image.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_SliceCold)->Unit(benchmark::kMillisecond);

void BM_SliceWarm(benchmark::State& state)
{
    lowtis::SliceFetcher fetcher(Config());
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    fetcher.FetchSlice(kSide, kSide, kCenter, kAcross, kDown, image.data());
    for (auto _ : state)
        fetcher.FetchSlice(kSide, kSide, kCenter, kAcross, kDown, image.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_SliceWarm)->Unit(benchmark::kMillisecond);

size_t Discard(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

// The transfer alone: the block list of the slice's first request, fetched with plain libcurl.
void BM_RawCurlAnchor(benchmark::State& state)
{
    // The block list the cold slice asks for, as the server recorded it.
    {
        lowtis::SliceFetcher fetcher(Config());
        std::vector<uint8_t> image(size_t(kSide) * kSide);
        fetcher.FetchSlice(kSide, kSide, kCenter, kAcross, kDown, image.data());
    }
    std::string target;
    for (const std::string& arrival : Server().Arrivals())
        if (arrival.find("specificblocks") != std::string::npos)
            target = arrival;
    const std::string url = Server().Address() + target;
    CURL* handle = curl_easy_init();
    size_t total = 0;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &total);
    for (auto _ : state)
        curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_RawCurlAnchor)->Unit(benchmark::kMillisecond);

// Sampling alone: the same plane walked over the decoded blocks held in a map.
void BM_CpuSamplingAnchor(benchmark::State& state)
{
    std::map<std::array<int, 3>, std::string> blocks;
    for (int bz = -1; bz <= 0; ++bz)
        for (int by = -2; by <= 1; ++by)
            for (int bx = -2; bx <= 1; ++bx)
                blocks[{bx * 32, by * 32, bz * 32}] = LvTest::GrayBlock(0, bx, by, bz);
    const double u[3] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0};
    const double v[3] = {-1 / std::sqrt(6.0), 1 / std::sqrt(6.0), 2 / std::sqrt(6.0)};
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    for (auto _ : state)
    {
        double p[3] = {-256 * u[0] - 256 * v[0], -256 * u[1] - 256 * v[1], -256 * u[2] - 256 * v[2]};
        for (unsigned j = 0; j < kSide; ++j)
        {
            for (unsigned i = 0; i < kSide; ++i)
            {
                int c[3], o[3];
                for (int k = 0; k < 3; ++k)
                {
                    c[k] = int(p[k] + 0.5);
                    o[k] = c[k] - int(unsigned(c[k]) % 32u);
                    p[k] += u[k];
                }
                const auto found = blocks.find({o[0], o[1], o[2]});
                image[size_t(j) * kSide + i] =
                    found == blocks.end()
                        ? 0
                        : uint8_t(found->second[size_t(((c[2] - o[2]) * 32 + c[1] - o[1]) * 32 + c[0] - o[0])]);
            }
            for (int k = 0; k < 3; ++k)
                p[k] += v[k] - kSide * u[k];
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_CpuSamplingAnchor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
