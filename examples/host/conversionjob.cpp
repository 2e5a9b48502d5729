// The host's conversion job (see conversionjob.h): a synthetic TIFF stack or a given source,
// converted into a project, reopened, checked against the reader and shown as plane pictures.

#include "conversionjob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <glm/common.hpp>
#include <tiffio.h>

#include "capture/saveimage.h"
#include "console.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/sourcevoxelsize.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtextlist.h"
#include "slicepictures.h"
#include "sourcechoice.h"

namespace fs = std::filesystem;

namespace
{

// A conversion that has not ended after this long is reported as stuck.
constexpr std::chrono::minutes ConversionTimeLimit(10);

bool ParseSize(const char* text, glm::ivec3& size)
{
    int x = 0, y = 0, z = 0;
    char tail = 0;
    if (std::sscanf(text, "%dx%dx%d%c", &x, &y, &z, &tail) != 3)
        return false;
    // The synthetic volume is built in memory as floats: at most 2^27 voxels (512 MiB).
    if (x < 1 || y < 1 || z < 1 || x > 4096 || y > 4096 || z > 4096 ||
        static_cast<uint64_t>(x) * static_cast<uint64_t>(y) * static_cast<uint64_t>(z) > (uint64_t(1) << 27))
        return false;
    size = glm::ivec3(x, y, z);
    return true;
}

// --- The synthetic volume ---------------------------------------------------------------------------

// A small deterministic generator, so that every run writes the same volume.
struct Generator
{
    uint32_t state = 20240611u;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// Intensities of the volume as floats, x fastest: a gradient along x and z, Gaussian blobs,
// and three helical filaments running along y.
std::vector<float> MakeVolume(glm::ivec3 size)
{
    const size_t count = static_cast<size_t>(size.x) * size.y * size.z;
    std::vector<float> volume(count);
    const auto at = [&](int x, int y, int z) -> float&
    { return volume[(static_cast<size_t>(z) * size.y + y) * size.x + x]; };
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                at(x, y, z) = 400.0f + 3000.0f * z / size.z + 1500.0f * x / size.x;

    Generator random;
    const float scale = static_cast<float>(std::min({size.x, size.y, size.z}));
    for (int blob = 0; blob < 14; ++blob)
    {
        const glm::vec3 centre = glm::vec3(random.Next(), random.Next(), random.Next()) * glm::vec3(size);
        const float sigma = scale * (0.03f + 0.05f * random.Next());
        const float amplitude = 15000.0f + 25000.0f * random.Next();
        const glm::ivec3 lo = glm::max(glm::ivec3(centre - 3.0f * sigma), glm::ivec3(0));
        const glm::ivec3 hi = glm::min(glm::ivec3(centre + 3.0f * sigma) + 1, size);
        for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
                for (int x = lo.x; x < hi.x; ++x)
                {
                    const glm::vec3 d = glm::vec3(x, y, z) - centre;
                    at(x, y, z) += amplitude * std::exp(-glm::dot(d, d) / (2.0f * sigma * sigma));
                }
    }

    // Filaments: points every half voxel along a helix; each voxel near the curve takes the
    // brightest of the profiles that reach it.
    const float sigma = std::max(1.0f, scale * 0.012f);
    const int reach = static_cast<int>(std::ceil(3.0f * sigma));
    for (int filament = 0; filament < 3; ++filament)
    {
        const glm::vec2 axis(size.x * (0.25f + 0.25f * filament), size.z * (0.3f + 0.2f * random.Next()));
        const float radius = scale * (0.08f + 0.06f * random.Next());
        const float turns = 1.5f + filament;
        const float phase = 6.2831853f * random.Next();
        for (float t = 0.0f; t < static_cast<float>(size.y); t += 0.5f)
        {
            const float angle = phase + 6.2831853f * turns * t / size.y;
            const glm::vec3 point(axis.x + radius * std::cos(angle), t, axis.y + radius * std::sin(angle));
            const glm::ivec3 lo = glm::max(glm::ivec3(point) - reach, glm::ivec3(0));
            const glm::ivec3 hi = glm::min(glm::ivec3(point) + reach + 1, size);
            for (int z = lo.z; z < hi.z; ++z)
                for (int y = lo.y; y < hi.y; ++y)
                    for (int x = lo.x; x < hi.x; ++x)
                    {
                        const glm::vec3 d = glm::vec3(x, y, z) - point;
                        const float value = 30000.0f * std::exp(-glm::dot(d, d) / (2.0f * sigma * sigma));
                        float& voxel = at(x, y, z);
                        voxel = std::max(voxel, value + 2000.0f);
                    }
        }
    }
    return volume;
}

// Writes the volume as a multi-page 16-bit grey TIFF, one page per z-plane.
bool WriteStack(const fs::path& path, glm::ivec3 size, const std::vector<float>& volume)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
    {
        std::fprintf(stderr, "lumivox-host: cannot create %s\n", path.c_str());
        return false;
    }
    std::vector<uint16_t> row(static_cast<size_t>(size.x));
    bool ok = true;
    for (int z = 0; z < size.z && ok; ++z)
    {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size.x);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size.y);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, z, size.z);
        for (int y = 0; y < size.y && ok; ++y)
        {
            const float* values = &volume[(static_cast<size_t>(z) * size.y + y) * size.x];
            for (int x = 0; x < size.x; ++x)
                row[static_cast<size_t>(x)] = static_cast<uint16_t>(std::clamp(values[x], 0.0f, 65535.0f));
            ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok)
        std::fprintf(stderr, "lumivox-host: writing %s failed\n", path.c_str());
    return ok;
}

// --- Reading back ---------------------------------------------------------------------------------

// The source box as one raster, read plane by plane from the stack.
Raster ReadSourceBox(DataProvider& source, glm::ivec3 position, glm::ivec3 size)
{
    // A source that reads any box (a whole slide image, larger than memory) is asked for the box
    // alone; the others plane by plane.
    if (source.HasSupportOfArbitraryReads())
        return source.ReadBlock(position, size, 0);
    const glm::ivec3 volume = source.GetSize();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(source.GetDataType(), source.GetChannelsCount());
    Raster box = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
    {
        const Raster plane = source.ReadBlock(glm::ivec3(0, 0, position.z + z), glm::ivec3(volume.x, volume.y, 1), 0);
        if (!plane.Valid())
            return Raster();
        box.Place(plane.Crop(glm::ivec3(position.x, position.y, 0), glm::ivec3(size.x, size.y, 1)),
                  glm::ivec3(0, 0, z));
    }
    return box;
}

bool SameVoxels(const Raster& a, const Raster& b)
{
    if (!a.Valid() || !b.Valid() || a.GetSize() != b.GetSize() || a.GetDataType() != b.GetDataType())
        return false;
    for (int z = 0; z < a.GetSize().z; ++z)
        for (int y = 0; y < a.GetSize().y; ++y)
            if (std::memcmp(a.GetScanLinePtr(y, z), b.GetScanLinePtr(y, z), a.GetScanLineSize()) != 0)
                return false;
    return true;
}

// The share of the coarse box's voxels that are the rounded mean of their 2 x 2 x 2 cell of
// the fine box (single-channel 16-bit only; otherwise -1).
double MeanAgreement(const Raster& coarse, const Raster& fine)
{
    if (coarse.GetDataType() != Raster::R16 || fine.GetDataType() != Raster::R16)
        return -1.0;
    const glm::ivec3 size = glm::min(coarse.GetSize(), fine.GetSize() / 2);
    const auto value = [](const Raster& r, int x, int y, int z)
    {
        uint16_t v = 0;
        std::memcpy(&v, r.GetScanLinePtr(y, z) + 2 * x, 2);
        return static_cast<uint32_t>(v);
    };
    uint64_t equal = 0, total = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                uint32_t sum = 0;
                for (int i = 0; i < 8; ++i)
                    sum += value(fine, 2 * x + (i & 1), 2 * y + ((i >> 1) & 1), 2 * z + ((i >> 2) & 1));
                equal += value(coarse, x, y, z) == (sum + 4) / 8 ? 1 : 0;
                ++total;
            }
    return total == 0 ? -1.0 : 100.0 * static_cast<double>(equal) / static_cast<double>(total);
}

// Runs the conversion into the project, showing the progress; the driver's error.
std::string RunDriver(DataProvider source, ProjectIO::Project project, uint64_t blockVoxels, uint64_t ramLimit)
{
    ConversionDriver driver;
    driver.SetMaxBlockSize(blockVoxels);
    driver.SetInput(source);
    driver.SetOutput(project);
    if (ramLimit != 0)
        driver.SetRAMLimit(ramLimit);
    driver.StartAsynchronous();
    const auto deadline = std::chrono::steady_clock::now() + ConversionTimeLimit;
    char detail[128];
    while (driver.GetPercentage() < 100.0f)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // The driver would wait for the run when it is destroyed.
            EndProgress();
            std::fprintf(stderr, "lumivox-host: the conversion did not end; giving up\n");
            std::fflush(nullptr);
            std::_Exit(1);
        }
        if (driver.GetPercentage() > 0.0f)
            std::snprintf(detail, sizeof(detail), "(elapsed %.1f s, remaining %.1f s)", driver.GetElapsedTime(),
                          driver.GetRemainingTime());
        else
            std::snprintf(detail, sizeof(detail), "(elapsed %.1f s)", driver.GetElapsedTime());
        ShowProgress("converting", driver.GetPercentage(), detail);
        // Under a limit, hand the pages of freed blocks back to the system while the
        // conversion runs: the allocator would keep them resident between the blocks it
        // reuses, memory the budget no longer counts.
        if (ramLimit != 0)
            malloc_trim(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::snprintf(detail, sizeof(detail), "(%.2f s)", driver.GetElapsedTime());
    ShowProgress("converting", driver.GetPercentage(), detail);
    EndProgress();
    return driver.GetError();
}

} // namespace

std::string Convert(DataProvider source, const fs::path& folder, const std::string& name, uint64_t blockVoxels,
                    uint64_t ramLimit, bool* kept, bool replace)
{
    if (kept != nullptr)
        *kept = true;
    std::string refusal;
    ProjectIO::ProjectReplacement replacement;
    if (!replacement.Begin(folder, name, &refusal, nullptr,
                           replace ? ProjectIO::ProjectReplacement::Replacing::AnyProject
                                   : ProjectIO::ProjectReplacement::Replacing::NoProject))
        return "the project could not be created: " + refusal;
    std::string failure;
    {
        ProjectIO::Project project = replacement.Create();
        if (project.GetPathToLvgFile().empty())
            return "the project could not be created (the log says why)";
        failure = RunDriver(std::move(source), std::move(project), blockVoxels, ramLimit);
    }
    if (!failure.empty())
        return failure; // the replacement removes what it made, and only that
    if (replacement.Commit(&refusal, kept))
        return std::string();
    return "the new project could not be put in place: " + refusal;
}

uint64_t ChooseBlockVoxels(const ConversionJobOptions& options, uint64_t voxels)
{
    return options.blockVoxels != 0 ? options.blockVoxels
                                    : std::clamp<uint64_t>(voxels / 64, 4096, ConversionDriver::DefaultMaxBlockSize);
}

namespace
{

} // namespace

namespace
{

// Opens the volume a picked file belongs to: a numbered series of PNG, JPEG or single-page
// TIFF files as the planes the folder description places (a missing number an empty plane),
// a numbered series of TIFF stacks as its time points, anything else as one file.
DataProvider OpenDescribed(const fs::path& file, int key)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(file.string());
    if (key >= 0)
    {
        if (key >= description.GetKeyPosCount())
            std::fprintf(stderr, "lumivox-host: %s has %d key position(s); --key %d is ignored\n", file.c_str(),
                         description.GetKeyPosCount(), key);
        description.SetKeyPos(key);
    }
    const DirectoryDescription::FileType type = description.GetFileType();
    if (type != DirectoryDescription::PNG && type != DirectoryDescription::JPEG && type != DirectoryDescription::TIFF)
        return OpenTIFF(file.string());
    const std::vector<std::string> planes = description.GetPlaneList();
    const size_t files = size_t(std::count_if(planes.begin(), planes.end(), [](const std::string& p) { return !p.empty(); }));
    const auto show = [&](const char* as)
    {
        HostLine("series template %s%s, %d key position(s); files %s%s (numbered by <%d>), %zu file(s) in order%s:",
                 description.GetTemplateString().c_str(), file.extension().c_str(), description.GetKeyPosCount(),
                 description.GetListPattern().c_str(), file.extension().c_str(), description.GetOrderingKeyPos(),
                 files, as);
        for (const std::string& path : planes)
            HostLine("  %s", path.empty() ? "(a number missing: an empty plane)" : path.c_str());
    };
    if (type != DirectoryDescription::TIFF)
        show("");
    if (type == DirectoryDescription::PNG)
        return OpenPNGs(planes);
    if (type == DirectoryDescription::JPEG)
        return OpenJPEGs(planes);
    DataProvider single = OpenTIFF(file.string());
    if (files < 2)
        return single;
    // Numbered stacks of one header are the time points of one series (a time-lapse saved a
    // stack a time point); stacks that differ from the given one are volumes of their own, and
    // it converts alone, saying which it leaves out. (Single planes that differ make no volume:
    // the reader refuses the series naming the file.)
    const bool stacks = single.GetSize().z != 1 || single.GetFrameCount() != 1;
    const auto* given = dynamic_cast<const TIFFReader*>(single.GetReader().get());
    if (stacks && given != nullptr)
    {
        const TIFFReader::TIFFDescriptor header = given->GetDescriptor();
        const std::string name = file.filename().string();
        std::vector<std::string> others;
        std::string why;
        for (const std::string& path : planes)
        {
            const std::string difference = path.empty() || fs::path(path).filename() == file.filename()
                                               ? std::string()
                                               : TIFFReader::HeaderDifference(path, header, name);
            if (difference.empty())
                continue;
            others.push_back(fs::path(path).filename().string());
            if (why.empty())
                why = difference;
        }
        if (!others.empty())
        {
            const std::string which = others.size() == 1 ? others.front() + " differs from it"
                                                         : std::to_string(others.size()) + " of them differ from it (" +
                                                               SB::FewOf(others) + "); " + others.front();
            std::fprintf(stderr,
                         "lumivox-host: warning: %s is converted alone, not as a time point of the stacks numbered "
                         "like it: %s: %s\n",
                         file.c_str(), which.c_str(), why.c_str());
            return single;
        }
    }
    show(stacks ? ", each a stack: the time points" : "");
    return OpenTIFFs(planes, stacks);
}

} // namespace

bool ParseChannels(const char* text, std::vector<int>& channels)
{
    channels.clear();
    const char* p = text;
    while (true)
    {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p || value < 0 || value > 255)
            return false;
        channels.push_back(int(value));
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        p = end + 1;
    }
}

int ParseConversionArgument(int argc, char** argv, int i, ConversionJobOptions& options)
{
    const char* argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "--convert") == 0)
    {
        options.requested = true;
        if (value != nullptr && std::strncmp(value, "--", 2) != 0)
        {
            options.tiff = value;
            return 2;
        }
        return 1;
    }
    if (std::strcmp(argument, "--open") == 0)
    {
        if (value == nullptr || *value == '\0')
        {
            std::fprintf(stderr, "lumivox-host: --open takes a project, an .ims file or a MouseLight description\n");
            return -1;
        }
        options.requested = true;
        options.open = value;
        return 2;
    }
    if (std::strcmp(argument, "--size") == 0)
    {
        if (value == nullptr || !ParseSize(value, options.size))
        {
            std::fprintf(stderr, "lumivox-host: --size takes WxHxD, each 1 to 4096, at most 134217728 voxels\n");
            return -1;
        }
        return 2;
    }
    if (std::strcmp(argument, "--out") == 0)
    {
        if (value == nullptr || *value == '\0')
        {
            std::fprintf(stderr, "lumivox-host: --out takes a folder\n");
            return -1;
        }
        options.outDir = value;
        return 2;
    }
    if (std::strcmp(argument, "--ram-limit") == 0)
    {
        char* end = nullptr;
        const unsigned long long parsed = value != nullptr ? std::strtoull(value, &end, 10) : 0;
        if (value == nullptr || end == value || *end != '\0' || parsed < 1 || parsed > (1ull << 30))
        {
            std::fprintf(stderr, "lumivox-host: --ram-limit takes a number of MiB, 1 or more\n");
            return -1;
        }
        options.ramLimit = static_cast<uint64_t>(parsed) << 20;
        return 2;
    }
    if (std::strcmp(argument, "--key") == 0)
    {
        char* end = nullptr;
        const long parsed = value != nullptr ? std::strtol(value, &end, 10) : -1;
        if (value == nullptr || end == value || *end != '\0' || parsed < 0 || parsed > 99)
        {
            std::fprintf(stderr, "lumivox-host: --key takes a key position, 0 to 99\n");
            return -1;
        }
        options.key = static_cast<int>(parsed);
        return 2;
    }
    if (std::strcmp(argument, "--voxel-size") == 0)
    {
        float size[3] = {};
        for (int k = 0; k < 3; ++k)
        {
            const char* text = i + 1 + k < argc ? argv[i + 1 + k] : nullptr;
            char* end = nullptr;
            size[k] = text != nullptr ? std::strtof(text, &end) : 0.0f;
            if (text == nullptr || end == text || *end != '\0' || !(size[k] > 0.0f) || !std::isfinite(size[k]))
            {
                std::fprintf(stderr, "lumivox-host: --voxel-size takes three positive sizes X Y Z and an optional unit\n");
                return -1;
            }
        }
        options.voxelSize = glm::vec3(size[0], size[1], size[2]);
        const char* unit = i + 4 < argc ? argv[i + 4] : nullptr;
        if (unit != nullptr && std::strncmp(unit, "--", 2) != 0 && *unit != '\0')
        {
            options.voxelUnit = unit;
            return 5;
        }
        return 4;
    }
    if (std::strcmp(argument, "--force") == 0)
    {
        options.force = true;
        return 1;
    }
    if (std::strcmp(argument, "--series") == 0)
    {
        // A series number, or N.K: the K-th of several series sharing the number N.
        const auto digits = [](const char* from, const char* to)
        {
            return to > from && to - from <= 7 && std::all_of(from, to, [](char c) { return c >= '0' && c <= '9'; });
        };
        const char* dot = value != nullptr ? std::strchr(value, '.') : nullptr;
        const char* end = value != nullptr ? value + std::strlen(value) : nullptr;
        if (value == nullptr || (dot == nullptr ? !digits(value, end) : !digits(value, dot) || !digits(dot + 1, end)))
        {
            std::fprintf(stderr, "lumivox-host: --series takes a series number N, or N.K as the folder's listing "
                                 "labels series that share the number N\n");
            return -1;
        }
        options.seriesGiven = true;
        options.series = std::to_string(std::atoi(value));
        if (dot != nullptr)
            options.series += "." + std::to_string(std::atoi(dot + 1));
        return 2;
    }
    if (std::strcmp(argument, "--channels") == 0)
    {
        if (value == nullptr || !ParseChannels(value, options.channels))
        {
            std::fprintf(stderr, "lumivox-host: --channels takes channel numbers separated by commas (0,2)\n");
            return -1;
        }
        return 2;
    }
    if (std::strcmp(argument, "--slice") == 0)
    {
        char* end = nullptr;
        const long parsed = value != nullptr ? std::strtol(value, &end, 10) : -1;
        if (value == nullptr || end == value || *end != '\0' || parsed < 0 || parsed > 1000000)
        {
            std::fprintf(stderr, "lumivox-host: %s takes a number, 0 or more\n", argument);
            return -1;
        }
        options.slice = static_cast<int>(parsed);
        return 2;
    }
    if (std::strcmp(argument, "--verbose") == 0)
        return 0; // an option of the host as a whole (see HasNonConversionArguments)
    if (std::strcmp(argument, "--block-voxels") == 0)
    {
        char* end = nullptr;
        const unsigned long long parsed = value != nullptr ? std::strtoull(value, &end, 10) : 0;
        if (value == nullptr || end == value || *end != '\0' || parsed < 64 ||
            parsed > ConversionDriver::DefaultMaxBlockSize)
        {
            std::fprintf(stderr, "lumivox-host: --block-voxels takes 64 to %llu\n",
                         static_cast<unsigned long long>(ConversionDriver::DefaultMaxBlockSize));
            return -1;
        }
        options.blockVoxels = parsed;
        return 2;
    }
    return 0;
}

bool HasNonConversionArguments(int argc, char** argv)
{
    ConversionJobOptions scratch;
    for (int i = 1; i < argc;)
    {
        // --verbose changes only what is shown: it asks for no window.
        const int used = std::strcmp(argv[i], "--verbose") == 0 ? 1 : ParseConversionArgument(argc, argv, i, scratch);
        if (used <= 0)
            return true;
        i += used;
    }
    return false;
}

void PrintConversionUsage()
{
    std::printf("conversion (runs before the window unless other options are given):\n"
                "  --convert [PATH]    convert the TIFF stack (also a Zeiss .lsm or MetaMorph .stk\n"
                "                      file), the numbered series (TIFF, PNG, JPEG) the file belongs\n"
                "                      to, the DICOM file or folder, the Imaris .ims file, a .lif or\n"
                "                      .czi file,\n"
                "                      or a synthetic volume written as a TIFF stack\n"
                "  --open PROJECT      open a project, an .ims file or a MouseLight description in place\n"
                "                      and write slices of a box at two levels into the work folder\n"
                "                      (with --convert alone no window is opened)\n"
                "  --key N             order the series by its N-th varying number, the others kept as\n"
                "                      in the given file (default: the one that numbers planes, z01 in\n"
                "                      t1_z01.png)\n"
                "  --size WxHxD        size of the synthetic volume (default 256x256x128)\n"
                "  --out DIR           work folder (default: conversion-job in the temporary folder)\n"
                "  --block-voxels N    largest block in voxels (default: a 64th of the volume)\n"
                "  --ram-limit MB      the RAM the conversion may use, in MiB (blocks shrink to fit;\n"
                "                      default: two thirds of the free memory)\n"
                "  --voxel-size X Y Z [UNIT]\n"
                "                      the voxel size (and unit) stored in the project instead of the\n"
                "                      source's (DICOM spacing in mm, Imaris sizes and unit, ...)\n"
                "  --force             replace a project of the same name in the work folder, or what\n"
                "                      is left of one (converted beside it and put in place once whole,\n"
                "                      each file keeping its mode, owner and links; a run cut short is\n"
                "                      finished by the next; without it the conversion is refused)\n"
                "  --series N          the DICOM series of a folder holding several (listed; default:\n"
                "                      the largest that reads, with a warning naming the others); N.K\n"
                "                      where several series share the number N (the listing labels\n"
                "                      them so: the levels of a whole slide image, finest first, the\n"
                "                      finest the default), else volume K of a series N of several\n"
                "                      volumes (a 4-D series, a mosaic run); the image of a .lif or\n"
                "                      OME-TIFF file or set, or scene of a .czi file, as listed\n"
                "                      (default: the first); an N the source does not hold is refused,\n"
                "                      naming those it holds\n"
                "  --channels LIST     the source's channels converted, counted from 0, comma-separated,\n"
                "                      at most four (default: the first four; the others are named)\n"
                "  --slice Z           the plane the slice pictures show, counted at the finest level\n"
                "                      (default: the middle); written as <name>-z<Z>-finest.png and\n"
                "                      <name>-z<Z/2>-half.png, the plane's own range black to white\n"
                "                      (a user's file of that name is kept: the picture takes _2)\n");
}

namespace
{

// Why a project did not open, in the words a user acts on.
const char* StatusInWords(ProjectIO::ProjectStatus status)
{
    switch (status)
    {
    case ProjectIO::PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_LUMIVOX:
        return "it was written by a newer version of Lumivox";
    case ProjectIO::PS_CONVERSION_WAS_INTERRUPTED:
        return "the conversion of this project was interrupted; convert the source again";
    case ProjectIO::PS_CONVERTING:
        return "it is still being converted";
    case ProjectIO::PS_CONVERSION_DONE:
        return "its conversion has finished but it was not reopened";
    case ProjectIO::PS_VALID:
        return "it is open";
    case ProjectIO::PS_INVALID:
        break;
    }
    return "it is no project file, or it could not be read (the log says why)";
}

// Creates the work folder (made is the highest folder this run made) and makes sure files can
// be written into it; false with the cause on the console otherwise.
bool WritableFolder(const fs::path& folder, fs::path& made)
{
    std::string failure;
    if (!ProjectIO::MakeFolders(folder, made, failure))
    {
        std::fprintf(stderr, "lumivox-host: cannot create the folder %s: %s\n", folder.c_str(), failure.c_str());
        return false;
    }
    // Asked, not tried: a probe file of a name anyone could foresee would follow a link
    // planted under that name in a shared folder and cut short the file it names.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    {
        std::fprintf(stderr, "lumivox-host: cannot write into %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Whether the project <folder>/<name> may be written: refused (the reason on the console)
// where it would be the source, lie inside it or hold it, where something that is no project
// stands at its place, where a project there has files of other kinds beside it, and where a
// project of the user's is there and replacing it was not asked for. The synthetic project is
// the host's own and is rebuilt on every run.
bool MayWriteProject(const fs::path& folder, const std::string& name, const fs::path& source, bool force)
{
    const fs::path target = folder / name;
    const ProjectIO::SourceMeeting meeting =
        source.empty() ? ProjectIO::SourceMeeting::Apart : ProjectIO::ProjectFolderMeetsSource(target, source);
    if (meeting != ProjectIO::SourceMeeting::Apart)
    {
        const char* how = meeting == ProjectIO::SourceMeeting::Same             ? "would be the source"
                          : meeting == ProjectIO::SourceMeeting::FolderInSource ? "would lie inside the source"
                                                                                : "would hold the source";
        std::fprintf(stderr, "lumivox-host: the project folder %s %s %s; nothing was written; give another --out\n",
                     target.c_str(), how, source.c_str());
        return false;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status))
        return true;
    if (!fs::is_directory(status))
    {
        std::fprintf(stderr, "lumivox-host: %s is %s, not a project; nothing was written; give another --out\n",
                     target.c_str(), fs::is_symlink(status) ? "a symbolic link" : "a file");
        return false;
    }
    // An archive alone, an archive and its backup, a blocks file that no longer opens: what
    // is left of a project holds the user's work as much as a whole one.
    const std::string files = ProjectIO::ProjectFiles(target, name);
    const std::string others = ProjectIO::ForeignEntries(target, name);
    if (files.empty() && !others.empty())
    {
        std::fprintf(stderr, "lumivox-host: %s holds no project but %s; nothing was written; give another --out\n",
                     target.c_str(), others.c_str());
        return false;
    }
    if (files.empty())
        return true; // empty, or only the temporaries of an earlier write
    if (!others.empty())
    {
        std::fprintf(stderr,
                     "lumivox-host: %s holds the project \"%s\" and files of other kinds (%s); it is not replaced; "
                     "give another --out\n",
                     target.c_str(), name.c_str(), others.c_str());
        return false;
    }
    if (!source.empty() && !force)
    {
        std::fprintf(stderr,
                     "lumivox-host: %s already holds the project \"%s\" (%s); give --force to replace it, or "
                     "another --out\n",
                     folder.c_str(), name.c_str(), files.c_str());
        return false;
    }
    HostLine("replacing the project %s", target.c_str());
    return true;
}

// A source of one image (a stack, a numbered series, an Imaris file) is image 0: --series may
// name only that one; false, with one plain line, for another.
bool OnlyImageNamed(const DataProvider& source, const fs::path& path, const ConversionJobOptions& options)
{
    if (!options.seriesGiven)
        return true;
    const glm::ivec3 size = source.GetSize();
    const std::string described =
        std::to_string(size.x) + " x " + std::to_string(size.y) + " x " + std::to_string(size.z);
    return PickContainerEntry(path, "image", {{"0", described}}, true, options.series) >= 0;
}

// Says the voxel size and unit the project stores; a project without a unit (its store answers
// "??") says so, and how to give one.
void PrintVoxelSize(ProjectIO::Project& project)
{
    const glm::vec3 size = project.GetVoxelSize();
    const std::string unit = project.GetVoxelUnit();
    if (unit.empty() || unit == "??")
        HostLine("voxel size %g x %g x %g, unit unknown (--voxel-size X Y Z UNIT stores a size with its unit)", size.x,
                 size.y, size.z);
    else
        HostLine("voxel size %g x %g x %g %s", size.x, size.y, size.z, unit.c_str());
}

// Says what the stored values mean where the project keeps a map of them.
void PrintValueMap(ProjectIO::Project& project)
{
    double slope = 1, intercept = 0;
    if (project.GetValueMap(slope, intercept))
    {
        const std::string unit = project.GetValueUnit();
        HostLine("values: real value = %.9g x stored value + %.9g%s%s (the source's planes of several scales, stored "
                 "on one)",
                 slope, intercept, unit.empty() ? "" : " ", unit.c_str());
    }
}

// Stores the voxel size of the option with its unit, else the source's as its reader gives it
// (what the conversion stored already), as a front end does after a conversion.
void StoreVoxelSize(ProjectIO::Project& project, const ConversionJobOptions& options, DataProvider& source)
{
    glm::vec3 size(0.0f);
    std::string unit;
    if (options.voxelSize.x > 0.0f)
    {
        size = options.voxelSize;
        unit = StoredVoxelUnit(options.voxelUnit);
    }
    else
        GetSourceVoxelSize(source, size, unit);
    if (glm::all(glm::greaterThan(size, glm::vec3(0.0f))))
        project.SetVoxelSize(size);
    if (!unit.empty())
        project.SetVoxelUnit(unit);
    PrintVoxelSize(project);
}

// Compares a box around the middle of the reopened project's finest level, and the same
// region one level coarser (with a single level, that level again), with the source's voxels
// and says so. Under a RAM limit the box and the reader's copy of it take at most an eighth of
// it together: the box narrows.
int CheckAgainstSource(ProjectIO::Project& reopened, DataProvider& source, glm::ivec3 size, uint64_t ramLimit)
{
    const int height = reopened.GetPyramidHeight();
    const glm::ivec3 boxSize = glm::max(size / 2, glm::ivec3(1, 1, std::min(size.z, 2)));
    glm::ivec3 boxSizeFine(boxSize.x, boxSize.y, std::min(boxSize.z, 8));
    const uint64_t bytesPerVoxel = std::max<uint64_t>(source.GetBytesPerVoxel(), 1);
    auto boxBytes = [&]
    { return uint64_t(boxSizeFine.x) * uint64_t(boxSizeFine.y) * uint64_t(boxSizeFine.z) * bytesPerVoxel; };
    while (ramLimit != 0 && 2 * boxBytes() > ramLimit / 4 && (boxSizeFine.x > 1 || boxSizeFine.y > 1))
        boxSizeFine = glm::ivec3(std::max(boxSizeFine.x / 2, 1), std::max(boxSizeFine.y / 2, 1), boxSizeFine.z);
    const glm::ivec3 position = (size - boxSizeFine) / 2;
    const Raster fine = GetCustomBlock(reopened, 0, height, glm::vec3(position), glm::vec3(boxSizeFine), true);
    const Raster expected = ReadSourceBox(source, position, boxSizeFine);
    if (!SameVoxels(fine, expected))
    {
        std::fprintf(stderr, "lumivox-host: the level %d (finest) box differs from the reader's voxels\n", height);
        return 1;
    }
    HostLine("the level %d (finest) box at (%d, %d, %d), %d x %d x %d, equals the reader's voxels", height, position.x,
             position.y, position.z, boxSizeFine.x, boxSizeFine.y, boxSizeFine.z);

    const int coarseLevel = std::max(height - 1, 0);
    const int shrink = height > 0 ? 2 : 1;
    const Raster coarse = GetCustomBlock(reopened, 0, coarseLevel, glm::vec3(position / shrink),
                                         glm::vec3(glm::max(boxSizeFine / shrink, glm::ivec3(1))), true);
    if (!coarse.Valid())
    {
        std::fprintf(stderr, "lumivox-host: the level %d box could not be read\n", coarseLevel);
        return 1;
    }
    if (height > 0 && position % 2 == glm::ivec3(0))
    {
        const double agreement = MeanAgreement(coarse, fine);
        if (agreement >= 0.0)
            HostLine("level %d box: %.1f %% of its voxels are the mean of their 2 x 2 x 2 cell "
                     "at level %d",
                     coarseLevel, agreement, height);
    }

    if (coarseLevel == height)
        HostLine("the volume fits one block; the pyramid has one level");
    return 0;
}

// Opens the project in place, says its size and writes the pictures of a plane at the finest
// level and one level coarser.
int RunOpenJob(const ConversionJobOptions& options, const fs::path& folder)
{
    const std::string& path = options.open;
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() != ProjectIO::PS_VALID)
    {
        std::fprintf(stderr, "lumivox-host: %s did not open as a project: %s\n", path.c_str(),
                     StatusInWords(project.GetStatus()));
        return 1;
    }
    const int height = project.GetPyramidHeight();
    HostLine("opened %s: blocks of %d x %d x %d, tree order %d, pyramid height %d, %d frame(s)", path.c_str(),
             project.GetBlockSize().x, project.GetBlockSize().y, project.GetBlockSize().z, project.GetTreeK(), height,
             project.GetFrameCount());
    PrintVoxelSize(project);
    PrintValueMap(project);
    return WritePlanePictures(project, folder, fs::path(path).stem().string(), options.slice) ? 0 : 1;
}

} // namespace

int RunConversionJob(const ConversionJobOptions& options, std::string* project)
{
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    // The input first: nothing is written for a source that cannot be read.
    if (!options.open.empty() && !fs::exists(options.open, error))
    {
        std::fprintf(stderr, "lumivox-host: cannot open %s: no such file or folder\n", options.open.c_str());
        return 1;
    }
    if (!options.open.empty() && !ProjectIO::IsAProjectFile(options.open) &&
        fs::path(options.open).extension() != ".json")
    {
        std::fprintf(stderr,
                     "lumivox-host: %s did not open as a project: it is none (open a project folder or its .lvg "
                     "file, an Imaris .ims file or a MouseLight .json description; --convert converts images)\n",
                     options.open.c_str());
        return 1;
    }
    fs::path tiff = options.tiff;
    // A folder given with a trailing slash is that folder ("./" is "."), and "." or ".." names
    // the folder it stands for, whose name the project takes.
    if (!tiff.empty() && !tiff.has_filename())
        tiff = tiff.parent_path();
    if (tiff.filename() == "." || tiff.filename() == "..")
        tiff = fs::absolute(tiff, error).lexically_normal();
    if (!tiff.empty() && !tiff.has_filename())
        tiff = tiff.parent_path();
    SourcePlan plan;
    if (!tiff.empty() && !PlanSource(tiff, options.seriesGiven, options.series, plan))
        return 1;

    const fs::path folder = options.outDir.empty()
                                ? SB::FileSystem::GetAbsolutePath("conversion-job", SB::Location::Temp)
                                : fs::absolute(options.outDir);
    const std::string name = tiff.empty() ? std::string("synthetic") : ProjectNameOf(tiff);
    // Nothing is written before the place of the project is known to cost nobody anything.
    if (options.open.empty() && !MayWriteProject(folder, name, tiff, options.force))
        return 1;
    // The folders this run makes go again at its end when nothing of it is in them (a source
    // that fails while its header is read).
    struct MadeFolders
    {
        fs::path folder, made;
        ~MadeFolders() { ProjectIO::RemoveMadeFolders(folder, made); }
    } madeFolders{folder, fs::path()};
    if (!WritableFolder(folder, madeFolders.made))
        return 1;
    if (!options.open.empty())
    {
        const int code = RunOpenJob(options, folder);
        if (code == 0 && project != nullptr)
            *project = options.open;
        return code;
    }
    const bool projectExisted = fs::exists(fs::symlink_status(folder / name, error));
    if (tiff.empty())
    {
        tiff = folder / "synthetic.tif";
        const std::vector<float> volume = MakeVolume(options.size);
        if (!WriteStack(tiff, options.size, volume))
            return 1;
        HostLine("wrote the synthetic stack %s (%d x %d x %d, 16-bit)", tiff.c_str(), options.size.x,
                    options.size.y, options.size.z);
        plan.path = tiff;
    }

    // The reader's own error lines wait for whether the host says the failure itself.
    HeldErrors readerErrors;
    DataProvider source;
    try
    {
        std::string extension = plan.path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (plan.kind == SourcePlan::DicomSeries)
            source = OpenDICOMs(plan.files);
        else if (plan.kind == SourcePlan::Container && extension == ".ims")
        {
            source = OpenHDF5(plan.path.string());
            if (!OnlyImageNamed(source, plan.path, options))
                return 1;
        }
        else if (plan.kind == SourcePlan::Container && extension == ".lif")
        {
            source = OpenLIF(plan.path.string());
            if (auto* lif = dynamic_cast<LIFReader*>(source.GetReader().get()))
            {
                // The file's images (and the tiles of a mosaic), one of which is converted.
                std::vector<ContainerEntry> entries;
                for (const LIFReader::Entry& entry : lif->GetEntries())
                    entries.push_back({entry.label, entry.description});
                if (!entries.empty())
                {
                    const int picked =
                        PickContainerEntry(plan.path, "image", entries, options.seriesGiven, options.series);
                    if (picked < 0)
                        return 1;
                    lif->SelectEntry(static_cast<size_t>(picked));
                }
            }
        }
        else if (plan.kind == SourcePlan::Container && extension == ".czi")
        {
            // A CZI file's scenes are converted one at a time, as a folder's DICOM series are:
            // --series N converts scene N, the first otherwise.
            auto czi = std::make_shared<CZIReader>();
            if (options.seriesGiven && options.series.find('.') != std::string::npos)
            {
                std::fprintf(stderr, "lumivox-host: --series takes a scene number N for a CZI file\n");
                return 1;
            }
            if (options.seriesGiven)
                czi->SetScene(std::atoi(options.series.c_str()));
            if (!czi->OpenFile(plan.path.string()))
            {
                std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", tiff.c_str(), czi->GetRefusal().c_str());
                return 1;
            }
            const std::vector<CZIReader::Scene>& scenes = czi->GetScenes();
            if (scenes.size() > 1)
            {
                HostLine("%s holds %zu scenes:", tiff.c_str(), scenes.size());
                std::vector<std::string> others;
                for (const CZIReader::Scene& scene : scenes)
                {
                    HostLine("  scene %d%s%s%s: %d x %d x %d", scene.index, scene.name.empty() ? "" : " \"",
                             scene.name.c_str(), scene.name.empty() ? "" : "\"", scene.size.x, scene.size.y,
                             scene.size.z);
                    if (scene.index != czi->GetSceneRead())
                        others.push_back(std::to_string(scene.index));
                }
                // The reader's warning has named the scenes left out; this says how to pick one.
                HostLine("converting scene %d%s; --series N converts another (scene %s)", czi->GetSceneRead(),
                         options.seriesGiven ? "" : ", the first", SB::FewOf(others).c_str());
            }
            source = DataProvider(czi);
        }
        else if (plan.kind == SourcePlan::Container)
        {
            source = OpenNd2(plan.path.string()); // only with an ND2 SDK backend installed
            if (source.Valid() && !OnlyImageNamed(source, plan.path, options))
                return 1;
        }
        else
        {
            // An OME-TIFF file (or a file of its set) holds the images its OME XML describes,
            // one of which is converted.
            const std::vector<TIFFReader::OmeImage> images = !options.tiff.empty() && IsTiffName(plan.path)
                                                                 ? TIFFReader::ListOmeImages(plan.path.string())
                                                                 : std::vector<TIFFReader::OmeImage>();
            if (!images.empty())
            {
                std::vector<ContainerEntry> entries;
                for (size_t i = 0; i < images.size(); ++i)
                {
                    const TIFFReader::OmeImage& image = images[i];
                    entries.push_back({std::to_string(i),
                                       (image.name.empty() ? std::string() : "\"" + image.name + "\", ") +
                                           std::to_string(image.sizeX) + " x " + std::to_string(image.sizeY) + " x " +
                                           std::to_string(image.sizeZ) + ", " + std::to_string(image.sizeC) +
                                           " channel(s), " + std::to_string(image.sizeT) + " time point(s)"});
                }
                const int picked = PickContainerEntry(plan.path, "image", entries, options.seriesGiven, options.series);
                if (picked < 0)
                    return 1;
                auto reader = std::make_shared<TIFFReader>();
                reader->SelectOmeImage(picked);
                reader->OpenFile(plan.path.string());
                source = DataProvider(reader);
            }
            else
            {
                source = options.tiff.empty() ? OpenTIFF(plan.path.string()) : OpenDescribed(plan.path, options.key);
                if (!OnlyImageNamed(source, plan.path, options))
                    return 1;
            }
        }
    }
    catch (const std::exception& exception)
    {
        readerErrors.Show();
        std::fprintf(stderr, "lumivox-host: cannot read %s: %s\n", tiff.c_str(), exception.what());
        return 1;
    }
    const glm::ivec3 size = source.GetSize();
    if (!source.Valid() || glm::any(glm::lessThan(size, glm::ivec3(1))))
    {
        // The DICOM reader knows why no file gave a plane; the folder's plan, which files it
        // left out before.
        const auto* dicom = dynamic_cast<const DICOMReader*>(source.GetReader().get());
        if (dicom != nullptr && !dicom->GetRefusal().empty() && !plan.refused.Empty())
        {
            DICOMRefusals all = plan.refused;
            all.Add(dicom->GetRefusals());
            std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", tiff.c_str(),
                         all.Text(plan.folderFiles).c_str());
        }
        else if (dicom != nullptr && !dicom->GetRefusal().empty())
            std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", tiff.c_str(), dicom->GetRefusal().c_str());
        else
        {
            readerErrors.Show();
            std::fprintf(stderr, "lumivox-host: %s holds no volume\n", tiff.c_str());
        }
        return 1;
    }
    readerErrors.Show();

    if (!ChooseChannels(source, tiff, options.channels))
        return 1;

    const uint64_t voxels = static_cast<uint64_t>(size.x) * size.y * size.z;
    const uint64_t blockVoxels = ChooseBlockVoxels(options, voxels);
    bool kept = true;
    // Without --force a project of the user's there is refused; the synthetic one is the
    // host's own. The store judges it again once it holds the place.
    std::string failure =
        Convert(source, folder, name, blockVoxels, options.ramLimit, &kept, options.force || options.tiff.empty());
    if (!failure.empty())
    {
        // The driver knows only that a plane did not come; the reader knows why.
        if (const auto* stack = dynamic_cast<const TIFFReader*>(source.GetReader().get()))
            if (const std::string why = stack->GetReadFailure(); !why.empty())
                failure += " " + why;
        std::fprintf(stderr, "lumivox-host: the conversion failed: %s\n", failure.c_str());
        // What stands there now decides the words: another run may have put its project there
        // since this one looked.
        if (kept && (projectExisted || !ProjectIO::ProjectFiles(folder / name, name).empty()))
            std::fprintf(stderr, "lumivox-host: %s could not be replaced and was left as it was\n",
                         (folder / name).c_str());
        else if (kept)
            std::fprintf(stderr, "lumivox-host: nothing was kept of the unfinished project %s\n",
                         (folder / name).c_str());
        return 1;
    }

    // The driver and the project written are gone: this opens the finished file anew.
    ProjectIO::Project reopened = ProjectIO::OpenProject(folder / name);
    if (reopened.GetStatus() != ProjectIO::PS_VALID)
    {
        std::fprintf(stderr, "lumivox-host: the project did not reopen: %s\n", StatusInWords(reopened.GetStatus()));
        return 1;
    }
    if (project != nullptr)
        *project = reopened.GetPathToLvgFile().string();
    const int height = reopened.GetPyramidHeight();
    const glm::ivec3 block = reopened.GetBlockSize();
    HostLine("converted %s into %s: blocks of %d x %d x %d, pyramid height %d, %d frame(s)",
                tiff.c_str(), reopened.GetPathToLvgFile().c_str(), block.x, block.y, block.z, height,
                reopened.GetFrameCount());
    StoreVoxelSize(reopened, options, source);
    // A DICOM series of several rescales was stored on one scale: the project keeps its map.
    if (const auto* dicom = dynamic_cast<const DICOMReader*>(source.GetReader().get()))
        if (double slope = 1, intercept = 0; dicom->GetValueMap(slope, intercept))
        {
            reopened.SetValueMap(slope, intercept);
            if (!dicom->GetValueUnit().empty())
                reopened.SetValueUnit(dicom->GetValueUnit());
        }
    PrintValueMap(reopened);

    // Under a RAM limit the checks and pictures below keep within it as the conversion did: the
    // project's cache of the blocks they read gets a quarter of it.
    if (options.ramLimit != 0)
    {
        reopened.SetMinCacheSize(0);
        reopened.SetMaxCacheSize(options.ramLimit / 4);
    }
    if (const int code = CheckAgainstSource(reopened, source, size, options.ramLimit); code != 0)
        return code;
    if (!WritePlanePictures(reopened, folder, name, options.slice, size, options.ramLimit))
        return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    HostLine("conversion job done in %.2f s", seconds);
    return 0;
}
