// The host's registration and ray-cast options (see raycastjob.h).

#include "raycastjob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <thread>

#include "capture/saveimage.h"
#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "labviewfacade/labviewfacade.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "console.h"

namespace
{

// Accepts the text only when all of it is one finite number: "12.5" passes, while "", "12x" and
// "inf" are refused and leave value unchanged.
bool ParseFloat(const char* text, float& value)
{
    char* end = nullptr;
    const float parsed = std::strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// The files of one series: a folder's regular files in name order, the files a pattern with
// * or ? matches in its folder, or the file itself.
std::vector<std::string> SeriesFiles(const std::string& spec)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code error;
    // Wildcards count in the last path component only: "scans/a*.tif" lists the folder "scans" and
    // matches names against "a*.tif". A pattern without a folder part searches the current
    // directory.
    const bool pattern = spec.find_first_of("*?") != std::string::npos;
    const fs::path folder = pattern ? fs::path(spec).parent_path() : fs::path(spec);
    // A spec that is neither a pattern nor a folder is passed on as one file name without checking
    // that it exists, so the registration has to accept or refuse it.
    if (pattern || fs::is_directory(folder, error))
    {
        const std::string glob = pattern ? fs::path(spec).filename().string() : "*";
        // The error code keeps a folder that cannot be opened from throwing; the list is then
        // empty.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? "." : folder, error))
            if (entry.is_regular_file(error) && fnmatch(glob.c_str(), entry.path().filename().c_str(), 0) == 0)
                files.push_back(entry.path().string());
        // Directory iteration has no defined order, and the order of the files is the order of the
        // slices. Names compare character by character, so "s10" sorts before "s2" and numbers
        // need leading zeros.
        std::sort(files.begin(), files.end());
    }
    else
        files.push_back(spec);
    return files;
}

// One frame of the engine (manual mode).
void Frame(int& frames)
{
    LabViewFacade_Update();
    ++frames;
}

// The measurement's ray map as one picture, its slices side by side in mode order
// (thickness, porosity, gray level), image row 0 the map's row 0.
bool WriteRayMap(const RayCaster& caster, const std::string& path)
{
    const std::shared_ptr<Raster> map = caster.GetRayMap();
    // The row copy below assumes four bytes per pixel, so a map of another pixel type is refused
    // here.
    if (map == nullptr || !map->Valid() || map->GetDataType() != Raster::RGBA8)
    {
        std::fprintf(stderr, "lumivox-host: --ray-cast: the measurement made no ray map\n");
        return false;
    }
    const glm::ivec3 size = map->GetSize();
    // The depth of the map becomes extra width: a 64 x 48 map with 3 slices makes a 192 x 48
    // picture. Each slice's row is 256 bytes, so slice 1 starts at byte 256 of a picture row.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(size.x * size.z, size.y, 1));
    const size_t row = size_t(size.x) * 4;
    for (int mode = 0; mode < size.z; ++mode)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(picture.GetScanLinePtr(y, 0) + size_t(mode) * row, map->GetScanLinePtr(y, mode), row);
    if (!WritePngFile(picture, path, SB::Location::Documents, false))
    {
        std::fprintf(stderr, "lumivox-host: --ray-cast: the ray map %s was not written\n", path.c_str());
        return false;
    }
    HostLine("ray map (thickness | porosity | gray level, %d x %d rays): %s", size.x, size.y,
             SB::FileSystem::GetAbsolutePath(path, SB::Location::Documents).string().c_str());
    return true;
}

} // namespace

// Returns how many arguments were used, 0 when argv[i] is not one of these options, or -1 after
// reporting a bad value.
int ParseRayCastArgument(int argc, char** argv, int i, RayCastJobOptions& options)
{
    if (std::strcmp(argv[i], "--register") == 0)
    {
        // Counts the option itself, then the folder and each series up to the next argument
        // starting with "--". "--register out a b --ray-cast" returns 4.
        int used = 1;
        if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
            options.registerFolder = argv[i + ++used - 1];
        while (i + used < argc && std::strncmp(argv[i + used], "--", 2) != 0)
            options.series.push_back(argv[i + used++]);
        if (options.registerFolder.empty() || options.series.empty())
        {
            std::fprintf(stderr, "lumivox-host: --register takes an output folder and one or more series\n");
            return -1;
        }
        return used;
    }
    if (std::strcmp(argv[i], "--ray-cast") == 0)
    {
        for (int k = 0; k < 6; ++k)
            if (i + 1 + k >= argc || !ParseFloat(argv[i + 1 + k], options.corners[k]))
            {
                std::fprintf(stderr, "lumivox-host: --ray-cast takes six voxel coordinates X0 Y0 Z0 X1 Y1 Z1\n");
                return -1;
            }
        // Set after all six values have parsed, so a failed parse may leave some corners filled
        // but never requests the job.
        options.rayCast = true;
        return 7;
    }
    return 0;
}

void PrintRayCastUsage()
{
    std::printf("  --register OUTDIR SERIES...\n"
                "              register every further series (a folder, a file pattern or a file) onto\n"
                "              the first and write OUTDIR/registered_<i>.tif (16-bit, full range)\n"
                "  --ray-cast X0 Y0 Z0 X1 Y1 Z1\n"
                "              measure the sheet in the box between two voxel corners of the opened\n"
                "              volume (rays along z from the upper face): save the site, print its\n"
                "              thickness, porosity, gray level and density, export CSV and PNG\n"
                "              (under Documents/RayCaster), write the measurement's ray map beside them\n"
                "              (thickness | porosity | gray level) and show box, rays, label and map\n");
}

bool RunRegistrationJob(const RayCastJobOptions& options)
{
    std::error_code error;
    std::filesystem::create_directories(options.registerFolder, error);
    ElastixRegistration registration;
    std::vector<std::string> targets;
    for (const std::string& spec : options.series)
    {
        const std::vector<std::string> files = SeriesFiles(spec);
        if (!registration.AddImageSeries(files))
        {
            std::fprintf(stderr, "lumivox-host: --register: the series %s was not added (see the log)\n", spec.c_str());
            return false;
        }
        // The name uses the count before this push, so the files are numbered from 0 and the first
        // series has a target too; the line printed below counts from 1.
        targets.push_back(
            (std::filesystem::path(options.registerFolder) / ("registered_" + std::to_string(targets.size()) + ".tif"))
                .string());
        HostLine("series %zu: %s (%zu file(s))", targets.size(), spec.c_str(), files.size());
    }
    if (!registration.WriteRegisteredFiles(targets))
        return false;
    float shown = -1.0f;
    for (;;)
    {
        const float progress = registration.GetProgress();
        if (progress != shown)
        {
            ShowProgress("registering", progress * 100.0f, "");
            shown = progress;
        }
        // Reaching 1 is the only way out of the loop. It marks the end of the work, not success,
        // which is why HasFailed is asked afterwards.
        if (progress >= 1.0f)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EndProgress();
    if (registration.HasFailed())
    {
        std::fprintf(stderr, "lumivox-host: --register: the registration failed (see the log)\n");
        return false;
    }
    for (const std::string& target : targets)
        HostLine("written %s", target.c_str());
    return true;
}

// Runs a saved measurement, an export and a second unsaved pass in turn, driving engine frames
// between them because the results arrive during frames. Each frame is added to the caller's
// count.
bool RunRayCastJob(const RayCastJobOptions& options, VoxelProject& volume, int& frames)
{
    RayCaster* caster = volume.GetRayCaster();
    if (caster == nullptr)
        return false;
    ProjectIO::Project file = volume.GetProjectFile();
    const glm::vec3 dims(file.GetProjectDimensionsInUnitVoxels());
    const glm::vec3 voxel = file.GetVoxelSize();
    const float* c = options.corners;
    // Sorting each axis lets the corners come in any order. Voxel coordinates are then moved to
    // the volume's centre and scaled: with 100 voxels of size 0.5, coordinate 20 becomes (20 - 50)
    // * 0.5 = -15.
    const glm::vec3 lo = (glm::min(glm::vec3(c[0], c[1], c[2]), glm::vec3(c[3], c[4], c[5])) - dims * 0.5f) * voxel;
    const glm::vec3 hi = (glm::max(glm::vec3(c[0], c[1], c[2]), glm::vec3(c[3], c[4], c[5])) - dims * 0.5f) * voxel;
    // Half extents, since the box spans -1 to +1 locally: lo -15 and hi 5 give half 10 around
    // centre -5.
    const glm::vec3 half = 0.5f * (hi - lo);
    // Box-local y (the rays, from +1 down to -1) runs along -z from the upper face; x stays x,
    // and local z is -y so that the box keeps its orientation.
    const glm::mat4 box(glm::vec4(half.x, 0, 0, 0), glm::vec4(0, 0, half.z, 0), glm::vec4(0, -half.y, 0, 0),
                        glm::vec4(0.5f * (lo + hi), 1.0f));

    // The pass, then a frame for surfaces and the measurement (bounded).
    const size_t before = caster->GetSites().size();
    caster->SetSkipPreview(1);
    caster->SetTransform(box);
    caster->SetSitePending(1);
    volume.CastRays();
    // A growing site count is the sign that the measurement was saved, so sites stored earlier are
    // not mistaken for it. The wait gives up after 600 frames.
    for (int i = 0; i < 600 && caster->GetSites().size() == before; ++i)
        Frame(frames);
    // Reset before the result is checked, so the failing return leaves the setting at 0 as well.
    caster->SetSkipPreview(0);
    if (caster->GetSites().size() == before)
    {
        std::fprintf(stderr, "lumivox-host: --ray-cast: no measurement arrived (is the box inside the volume?)\n");
        return false;
    }
    const RayCaster::Site& site = caster->GetSites().rbegin()->second;
    const float weight = file.GetSampleWeight();
    const uint64_t estimate = file.GetTotalGrayLevelEstimate(0);
    // Gray level is taken as proportional to mass, so the core gets its share of the sample's
    // weight. Weight 10, a total of 1000000 and a core sum of 50000 give mass 0.5; over 0.25 cubic
    // centimetres the density is 2.
    const float mass = weight / float(estimate) * float(site.coreGraySum);
    const float density =
        mass / float(RayCaster::VoxelVolumeCm3(voxel, volume.GetProjectUnit()) * site.coreVoxelCount);
    std::printf("lumivox-host: site %d: thickness %g, porosity %g, gray level %g, density %g\n",
                caster->GetSites().rbegin()->first + 1, double(site.thickness), double(site.porosity),
                double(site.averageGrayLevel), double(density));

    caster->RequestExport();
    // Running out of frames is not reported here; the check for both files below decides whether
    // the export worked.
    for (int i = 0; i < 600 && caster->IsExportPending(); ++i)
        Frame(frames);
    const std::string base = caster->GetLastExportBaseName();
    for (const char* extension : {".csv", ".png"})
    {
        const std::filesystem::path path = SB::FileSystem::GetAbsolutePath(base + extension, SB::Location::Documents);
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
        {
            std::fprintf(stderr, "lumivox-host: --ray-cast: %s was not written\n", path.string().c_str());
            return false;
        }
        HostLine("exported %s", path.string().c_str());
    }

    // The same box once more, unsaved, so that the picture shows the box and its rays beside
    // the saved site's frame and label.
    caster->SetTransform(box);
    volume.CastRays();
    // A timeout is not an error at this point: WriteRayMap reports a missing map and its result
    // becomes the job's.
    for (int i = 0; i < 600 && !caster->HasResults(); ++i)
        Frame(frames);
    for (int i = 0; i < 2; ++i)
        Frame(frames);
    return WriteRayMap(*caster, base + "-raymap.png");
}

void ReportRayCaster(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    VoxelProject* volume = core != nullptr ? core->GetCurrentProject() : nullptr;
    const RayCaster* caster = volume != nullptr ? volume->GetRayCaster() : nullptr;
    // Stays silent only when there is neither a saved site nor an export; either one alone is
    // reported.
    if (caster == nullptr || (caster->GetSites().empty() && caster->GetLastExportBaseName().empty()))
        return;
    HostLine("ray caster: %zu saved site(s)", caster->GetSites().size());
    // Site numbers are stored from 0 and printed from 1, as in RunRayCastJob.
    for (const auto& [number, site] : caster->GetSites())
        HostLine("  site %d: thickness %g, porosity %g, gray level %g", number + 1, double(site.thickness),
                 double(site.porosity), double(site.averageGrayLevel));
    if (!caster->GetLastExportBaseName().empty())
    {
        const std::filesystem::path csv =
            SB::FileSystem::GetAbsolutePath(caster->GetLastExportBaseName() + ".csv", SB::Location::Documents);
        std::error_code error;
        HostLine("ray caster export: %s%s", csv.string().c_str(),
                 std::filesystem::is_regular_file(csv, error) ? "" : " (not written)");
    }
}
