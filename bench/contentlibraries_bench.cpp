// The narration and supplemental libraries' heavy calls against the libraries they stand on,
// in the same run:
// - CreateNarrationFile into a library of 10,000 narrations, against jsoncpp writing the same
//   index's styled text to a ".tmp" file and renaming it over the index (goal: at most 2x);
// - AddFile of a 4000 x 3000 PNG (stored at 1080 x 810), against libpng decoding the file,
//   stbir_resize_uint8 scaling it and libpng encoding the result, called directly (goal: at
//   most 1.3x);
// - ExportSlideShow of 40 pictures, against Debian's `zip -0 -r` storing the same folder
//   (goal: at most 1.5x).
// Each iteration times the operation and its anchor back to back; the counters give the
// ratio operation time / anchor time (1 is par). Every known folder is redirected below a
// private temporary root (LUMIVOX_ROOT).

#include <benchmark/benchmark.h>

#include <png.h>
#include <stb_image_resize.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "benchfolder.h"
#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int NarrationCount = 10000;
constexpr int SlideCount = 40;

const Bench::TempFolder& Root()
{
    static const Bench::TempFolder root("lumivox-content-bench-", true);
    return root;
}

using Bench::Seconds;

fs::path ProgramData()
{
    return SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData);
}

void BM_CreateNarrationFile(benchmark::State& state)
{
    Root();
    // 10,000 narrations on disk, numbered by the first start's scan.
    const fs::path folder = ProgramData() / "narration";
    fs::create_directories(folder);
    const std::string bytes = NarrationFileBytes(NarrationFile());
    for (int i = 0; i < NarrationCount; ++i)
        std::ofstream(folder / ("Lecture " + std::to_string(i) + ".lvn"), std::ios::binary) << bytes;
    NarrationLibrary library;
    library.ReloadLibrary();

    double librarySeconds = 0;
    double anchorSeconds = 0;
    int made = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        const fs::path path = library.CreateNarrationFile(1, "Take " + std::to_string(made++), NewMemoryFileHandle(), 5,
                                                          {"Brain"}, {}, NewMemoryFileHandle());
        librarySeconds += Seconds(Clock::now() - start);
        if (path.empty())
            state.SkipWithError("the narration was not saved");

        // The same index (one object per entry, in path order) written and renamed by hand.
        start = Clock::now();
        Json::Value root(Json::arrayValue);
        for (const fs::path& file : library.GetFiles())
        {
            Json::Value entry;
            entry["index"] = 0;
            entry["path"] = file.string();
            root.append(entry);
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const std::string text = Json::StyledWriter().write(root);
#pragma GCC diagnostic pop
        const fs::path temporary = Root().path / "anchor.json.tmp";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
        fs::rename(temporary, Root().path / "anchor.json");
        anchorSeconds += Seconds(Clock::now() - start);
    }
    state.counters["ratio"] = librarySeconds / anchorSeconds;
    state.counters["library_ms"] = 1000 * librarySeconds / double(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchorSeconds / double(state.iterations());
}
BENCHMARK(BM_CreateNarrationFile)->Unit(benchmark::kMillisecond)->Iterations(10);

// Decodes a PNG with libpng into RGB rows; scales with stbir; encodes with libpng.
bool AnchorScalePng(const fs::path& source, const fs::path& target)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, source.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return false;
    const float scale = 1080.0f / float(std::max(image.width, image.height));
    const int width = int(float(image.width) * scale);
    const int height = int(float(image.height) * scale);
    std::vector<unsigned char> scaled(size_t(width) * size_t(height) * 3);
    stbir_resize_uint8(pixels.data(), int(image.width), int(image.height), 0, scaled.data(), width, height, 0, 3);
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(width);
    out.height = png_uint_32(height);
    out.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&out, target.c_str(), 0, scaled.data(), 0, nullptr) != 0;
}

void BM_AddFile(benchmark::State& state)
{
    Root();
    ConfigManager::SetStringVariable(SupplementalLibrary::ACTIVE_SETTING, "");
    const fs::path source = Root().path / "big.png";
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4000, 3000, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = uint8_t((i * 7) >> 10);
    WritePngFile(picture, source.string(), SB::Location::WorkingDir, false);
    SupplementalLibrary library;
    library.ReloadLibrary();

    double librarySeconds = 0;
    double anchorSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!library.AddFile(source))
            state.SkipWithError("AddFile failed");
        librarySeconds += Seconds(Clock::now() - start);
        start = Clock::now();
        if (!AnchorScalePng(source, Root().path / "anchor.png"))
            state.SkipWithError("the anchor failed");
        anchorSeconds += Seconds(Clock::now() - start);
    }
    state.counters["ratio"] = librarySeconds / anchorSeconds;
    state.counters["library_ms"] = 1000 * librarySeconds / double(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchorSeconds / double(state.iterations());
}
BENCHMARK(BM_AddFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportSlideShow(benchmark::State& state)
{
    Root();
    ConfigManager::SetStringVariable(SupplementalLibrary::ACTIVE_SETTING, "");
    const fs::path show = ProgramData() / "supplemental" / "Show";
    fs::create_directories(show);
    Raster slide = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(1080, 720, 1));
    for (uint64_t i = 0; i < slide.GetDataSize(); ++i)
        slide.GetData()[i] = uint8_t(i * 13);
    for (int i = 0; i < SlideCount; ++i)
        WritePngFile(slide, (show / ("slide" + std::to_string(i) + ".png")).string(), SB::Location::WorkingDir, false);
    fs::remove(ProgramData() / SupplementalLibrary::FILE_NAME);
    SupplementalLibrary library;
    library.ReloadLibrary();

    double librarySeconds = 0;
    double anchorSeconds = 0;
    const fs::path out = Root().path / "export";
    const fs::path anchor = Root().path / "anchor.zip";
    for (auto _ : state)
    {
        fs::remove(out.string() + SupplementalLibrary::ARCHIVE_EXTENSION);
        auto start = Clock::now();
        if (!library.ExportSlideShow("supplemental/Show", out))
            state.SkipWithError("the export failed");
        librarySeconds += Seconds(Clock::now() - start);
        fs::remove(anchor);
        const std::string command = "cd '" + show.string() + "' && zip -0 -r -q '" + anchor.string() + "' .";
        start = Clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
        anchorSeconds += Seconds(Clock::now() - start);
    }
    state.counters["ratio"] = librarySeconds / anchorSeconds;
    state.counters["library_ms"] = 1000 * librarySeconds / double(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchorSeconds / double(state.iterations());
}
BENCHMARK(BM_ExportSlideShow)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
