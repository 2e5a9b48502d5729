// The host's counting point options (see countjob.h).

#include "countjob.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "labviewfacade/labviewfacade.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

// Parses the counting point options and runs them against an open voxel project.
// ParseCountArgument fills the options one argument at a time; RunCountJob then imports,
// proofreads, burns points into the mask and exports in that fixed order, so a step works on what
// the earlier ones left. Import and export go through the project file, while the two middle steps
// use the managers held by the volume. A refused import or a failed export ends the run with
// false; the middle steps report no failure.
std::string Extension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // The cast keeps tolower defined for bytes that are negative as a plain char; ".CSV" becomes
    // ".csv", so callers compare with lower case only.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool Import(const CountJobOptions& options, VoxelProject& volume)
{
    ProjectIO::Project file = volume.GetProjectFile();
    const std::string experiment = file.GetDBAccessor().GetExperiment();
    bool imported = false;
    // The marker flag is tested before the extension and so decides alone. That importer also gets
    // the volume's size in voxels, the unit such a list is in.
    if (options.vaa3d)
        imported = file.ImportCountCSVFromVaa3D(experiment, options.import,
                                                glm::vec3(file.GetProjectDimensionsInUnitVoxels()));
    else if (Extension(options.import) == ".json")
        imported = file.ImportCountJSON(experiment, options.import);
    else
        imported = file.ImportCountCSV(experiment, options.import);
    if (!imported)
    {
        std::fprintf(stderr, "lumivox-host: --import-counts: %s was refused (the stored points are unchanged)\n",
                     options.import.c_str());
        return false;
    }
    // The import went through the project file, but the count below and the later steps read the
    // volume's manager, so it is handed the database first.
    volume.GetCountingPointManager()->InjectDB(file.GetDBAccessor());
    HostLine("imported %d counting point(s) from %s", volume.GetCountingPointManager()->GetTotalCount(),
             options.import.c_str());
    return true;
}

// Runs one engine update per region and adds each to the caller's frame counter.
void Proofread(int step, VoxelProject& volume, int& frames)
{
    CountingPointManager* points = volume.GetCountingPointManager();
    CountProofreader* proofreader = volume.GetCountProofreader();
    points->SetupProofreading();
    // The limit is read after SetupProofreading. The inner max keeps it at 1 or more: step 50 with
    // a maximum of 12 becomes 12, and with a maximum of 0 it becomes 1.
    proofreader->SetStep(std::min(step, std::max(proofreader->GetMaxStep(), 1)));
    points->StartProofreading();
    HostLine("proofreading %d region(s) with step %d, from region %d", proofreader->GetRegionCount(),
             proofreader->GetStep(), proofreader->GetCurrentRegion());
    // The body runs before NextRegion is asked, so the starting region gets its update too, even
    // when no other follows.
    do
    {
        LabViewFacade_Update();
        ++frames;
    } while (proofreader->NextRegion());
    points->StopProofreading();
    const ProofSession s = proofreader->GetSession();
    // The +/- figure scales the sampling error by the number of regions: 40 regions at 0.5 print
    // 20.00.
    HostLine("proofread %d of %d region(s) in %.3f s: %d point(s) counted, %.2f +/- %.2f predicted "
             "(mean %.3f, sd %.3f per region)",
             s.regionsProofed, s.regionCount, double(s.proofreadTime), s.finalCount, double(s.predictedTotal),
             double(float(s.regionCount) * s.samplingError), double(s.sampleMean), double(s.sampleStdDev));
}

void Inject(VoxelProject& volume)
{
    ROIManager* roi = volume.GetROIManager();
    // Without a drawn region the volume's bounding box is set as the region, and it stays set in
    // the manager afterwards.
    if (!roi->GetIsRoiDrawn())
    {
        const ITransformation::Box box = volume.GetTransformation()->GetBoundingBox();
        roi->SetRoiBB(box.min, box.max, true);
    }
    const glm::vec3 low = roi->GetMin(), high = roi->GetMax();
    // This count serves the message only. The comparisons are strict on all three axes: between 0
    // and 10, a point at 9.9 counts and one at 10 does not.
    int inside = 0;
    for (const CountingPointManager::ColorPoint& p : volume.GetCountingPointManager()->GetCountPointList())
        inside += glm::all(glm::lessThan(low, p.position)) && glm::all(glm::lessThan(p.position, high)) ? 1 : 0;
    volume.GetCountingPointManager()->CreateMaskRasterWithPoints(&volume);
    HostLine("burnt %d counting point(s) into the mask of region %d", inside, roi->GetSelectedRoiID());
}

bool Export(const std::string& path, VoxelProject& volume)
{
    ProjectIO::Project file = volume.GetProjectFile();
    const std::string experiment = file.GetDBAccessor().GetExperiment();
    const bool written = Extension(path) == ".json" ? file.ExportCountJSON(experiment, path)
                                                    : file.ExportCountCSV(experiment, path);
    if (!written)
    {
        std::fprintf(stderr, "lumivox-host: --export-counts: %s could not be written\n", path.c_str());
        return false;
    }
    HostLine("wrote %s", path.c_str());
    return true;
}

} // namespace

// Returns the number of arguments used (1 for a flag, 2 with a value), 0 when argv[i] is not a
// counting option, or -1 for a bad value, already reported.
int ParseCountArgument(int argc, char** argv, int i, CountJobOptions& options)
{
    const char* argument = argv[i];
    // Null at the end of the line; it is checked only after the flags, which may therefore come
    // last.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "--vaa3d") == 0)
    {
        options.vaa3d = true;
        return 1;
    }
    if (std::strcmp(argument, "--inject-counts") == 0)
    {
        options.inject = true;
        return 1;
    }
    const bool import = std::strcmp(argument, "--import-counts") == 0;
    const bool out = std::strcmp(argument, "--export-counts") == 0;
    const bool proofread = std::strcmp(argument, "--proofread") == 0;
    if (!import && !out && !proofread)
        return 0;
    if (value == nullptr || *value == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    if (proofread)
    {
        char* end = nullptr;
        const long step = std::strtol(value, &end, 10);
        // No digits leave end at value, and trailing text such as "5x" leaves *end set; both are
        // refused. The upper bound also makes the cast to int lossless.
        if (end == value || *end != '\0' || step < 1 || step > 1000000)
        {
            std::fprintf(stderr, "lumivox-host: --proofread takes a step of 1 or more, not '%s'\n", value);
            return -1;
        }
        options.proofreadStep = int(step);
        return 2;
    }
    // Checking here lets Import and Export treat whatever is not ".json" as CSV.
    const std::string extension = Extension(value);
    if (extension != ".csv" && extension != ".json")
    {
        std::fprintf(stderr, "lumivox-host: %s takes a .csv or .json file, not '%s'\n", argument, value);
        return -1;
    }
    (import ? options.import : options.exportPath) = value;
    return 2;
}

void PrintCountUsage()
{
    std::printf("counting points (with --open PROJECT or the conversion job; manual mode), in this order:\n"
                "  --import-counts FILE.csv|FILE.json\n"
                "                      import counting points into the project (replacing the stored ones)\n"
                "  --vaa3d             the imported CSV file is a marker list in the volume's voxels\n"
                "  --proofread STEP    walk a proofreading pass over every STEP-th region (no edits),\n"
                "                      print the results and store the session\n"
                "  --inject-counts     burn the points inside the region of interest (the whole volume\n"
                "                      when none is drawn) into its mask\n"
                "  --export-counts OUT.csv|OUT.json\n"
                "                      write the points with the last session's statistics\n");
}

bool RunCountJob(const CountJobOptions& options, VoxelProject& volume, int& frames)
{
    // An empty path skips the step, since && stops before the call.
    if (!options.import.empty() && !Import(options, volume))
        return false;
    if (options.proofreadStep > 0)
        Proofread(options.proofreadStep, volume, frames);
    if (options.inject)
        Inject(volume);
    if (!options.exportPath.empty() && !Export(options.exportPath, volume))
        return false;
    PrintCountingPoints(volume);
    return true;
}

void PrintCountingPoints(VoxelProject& volume)
{
    CountingPointManager* points = volume.GetCountingPointManager();
    if (points == nullptr)
        return;
    std::string counts;
    // The separator is empty for the first entry only, giving a list like "A 3, B 5".
    for (const auto& [color, count] : points->GetCountMap())
    {
        char item[64];
        std::snprintf(item, sizeof item, "%s%s %d", counts.empty() ? "" : ", ", CountingPointManager::GetColorNameByID(color),
                      count);
        counts += item;
    }
    HostLine("counting points: %s (total %d)", counts.c_str(), points->GetTotalCount());
}
