// The host's tracing, Sholl, onion series and point trace options (see tracingjob.h).

#include "tracingjob.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/glm.hpp>

#include "configsettings/configmanager.h"
#include "console.h"
#include "core/core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "labviewfacade/labviewfacade.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtextscan.h"
#include "taskmanager/taskmanager.h"

namespace fs = std::filesystem;

namespace
{

// Chooses between the JSON and CSV forms for import and export. Case does not matter, so
// "Out.JSON" is JSON; any other ending, or none, means CSV. The cast to unsigned char is needed
// because std::tolower is undefined for negative values other than EOF.
bool IsJson(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".json";
}

// Accepts a text only when strtod consumes all of it and the result is finite: "15" and "1.5e1"
// pass, while "15mm", an empty text, "nan" and "1e999" fail. The value is written even on failure,
// so callers must test the result first.
bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Appends the numbers to the list, so the caller empties it beforehand. "3,7,12" gives three
// picks; "3" fails because a path needs two ends. On failure the list may hold the numbers read so
// far.
bool ParsePicks(const char* text, std::vector<int64_t>& picks)
{
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
    {
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        // The test for an empty item is needed because strtoll turns "" into 0 with nothing left
        // over, and "3,,7" would otherwise pass through point 0.
        if (item.empty() || *end != '\0' || value < 0)
            return false;
        picks.push_back(value);
    }
    return picks.size() >= 2;
}

// "x,y,z" lines in project coordinates; blank lines are skipped. The text is read as every text
// file the engine reads is (SB::TextFile: a byte-order mark skipped, UTF-16 decoded).
bool ReadPoints(const std::string& path, std::vector<glm::vec3>& points)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        std::fprintf(stderr, "lumivox-host: --trace-points: %s %s\n", path.c_str(), file.Error().c_str());
        return false;
    }
    SB::LineReader lines(file.View());
    std::string line;
    for (std::string_view view; lines.Next(view);)
    {
        const size_t number = lines.Number();
        // Copied into a string because sscanf needs a terminating null, which a string_view does
        // not promise.
        line = view;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        glm::vec3 p;
        char tail = 0;
        // The fourth conversion catches trailing text: "1,2,3" converts three items and passes,
        // "1,2,3 x" converts four and is refused. The blank before %c skips trailing spaces and a
        // carriage return. Since sscanf also reads "nan" and "inf", the finite tests follow.
        if (std::sscanf(line.c_str(), " %f , %f , %f %c", &p.x, &p.y, &p.z, &tail) != 3 || !std::isfinite(p.x) ||
            !std::isfinite(p.y) || !std::isfinite(p.z))
        {
            std::fprintf(stderr, "lumivox-host: --trace-points: line %zu of %s is no x,y,z point\n", number,
                         path.c_str());
            return false;
        }
        points.push_back(p);
    }
    return true;
}

// Links the candidate points into the skeleton's helper graph, then follows the picks through it
// and commits the result. Without picks it stops after the graph, which still counts as success.
bool Trace(const TracingJobOptions& options, SWCManager& skeleton)
{
    std::vector<glm::vec3> points;
    if (!ReadPoints(options.points, points))
        return false;
    // The picks are checked before the skeleton is touched, so a bad index leaves its helper graph
    // as it was. ParsePicks has refused negative numbers, which makes the cast to size_t sound.
    for (int64_t pick : options.picks)
        if (size_t(pick) >= points.size())
        {
            std::fprintf(stderr, "lumivox-host: --trace: %s holds %zu point(s), no point %lld\n", options.points.c_str(),
                         points.size(), static_cast<long long>(pick));
            return false;
        }
    // The points come in project coordinates while the helper graph works in the skeleton's own,
    // hence the inverse of its transform. The order of the points is kept, so the picks stay valid
    // as node indexes.
    const glm::mat4 toSkeleton = glm::inverse(skeleton.GetTransform());
    std::vector<std::vector<double>> helpers;
    helpers.reserve(points.size());
    for (const glm::vec3& p : points)
    {
        const glm::vec3 s = glm::vec3(toSkeleton * glm::vec4(p, 1.0f));
        helpers.push_back({double(s.x), double(s.y), double(s.z)});
    }
    skeleton.ClearHelperGraph();
    skeleton.SetHelperNodes(helpers);
    skeleton.SetHelperGraphRadius(options.radius);
    // Nodes and radius have to be in place before this call, which builds the links from them. The
    // count it returns holds both directions of a link, so it is halved for the message: 10 edges
    // are 5 links.
    const int64_t edges = skeleton.RecalculateHelperGraph();
    skeleton.SetVisualizeHelperGraph(true);
    HostLine("tracing through %zu candidate point(s), %lld link(s) within %g", points.size(),
             static_cast<long long>(edges / 2), double(options.radius));
    if (options.picks.empty())
        return true;
    // The list grows by one pick for each call: for picks 2,5,9 the calls get {2,5} and then
    // {2,5,9}. Each call thus extends the path to its newest pick, and a failed one is reported
    // for the last two picks alone.
    std::vector<int64_t> picks{options.picks.front()};
    for (size_t k = 1; k < options.picks.size(); ++k)
    {
        picks.push_back(options.picks[k]);
        // A missing path does not end the job: the message is printed and the loop goes on to the
        // next pick.
        if (!skeleton.ComputeShortestPath(picks, false))
            HostLine("trace: no path from %lld to %lld, joined by a straight segment",
                     static_cast<long long>(picks[picks.size() - 2]), static_cast<long long>(picks.back()));
    }
    // Kept as a copy before the temporary trace is committed, so the numbers printed afterwards do
    // not depend on what the commit leaves of it.
    const std::vector<TracePoint> trace = skeleton.GetTempTrace();
    // Sums the distances between neighbours: (0,0,0), (3,4,0), (3,4,2) gives 5 + 2 = 7. A trace
    // with fewer than two points has length 0.
    double length = 0.0;
    for (size_t k = 1; k < trace.size(); ++k)
        length += double(glm::distance(trace[k - 1].position, trace[k].position));
    skeleton.TempTracingToSWC(3);
    HostLine("trace: %zu points, length %.3f", trace.size(), length);
    return true;
}

// Runs the analysis and waits for its picture, which needs further engine frames; these are added
// to the caller's frame count. Origin and step must be set before the computation. A node outside
// any skeleton gives false, whereas a picture that does not appear does not.
bool Sholl(const TracingJobOptions& options, VoxelProject& volume, SWCManager& skeleton, int& frames)
{
    skeleton.SetShollOrigin(options.shollNode);
    skeleton.SetShollRadius(options.shollStep);
    // Null when the volume has no Core; the waiting loop and the message about the picture are
    // then skipped.
    CaptureManager* capture = volume.GetCore() != nullptr ? volume.GetCore()->GetCaptureManager() : nullptr;
    const std::string base = skeleton.ComputeShollAnalysis(volume.GetProjectUnit(), capture);
    if (base.empty())
    {
        std::fprintf(stderr, "lumivox-host: --sholl: node %lld belongs to no skeleton\n",
                     static_cast<long long>(options.shollNode));
        return false;
    }
    // The analysis returns a name without an ending, and both files are looked for under it in
    // Documents.
    const fs::path csv = SB::FileSystem::GetAbsolutePath(base + ".csv", SB::Location::Documents);
    const fs::path png = SB::FileSystem::GetAbsolutePath(base + ".png", SB::Location::Documents);
    HostLine("sholl: %d shell(s) of %g around node %lld; wrote %s", skeleton.GetShollShellCount(),
             double(skeleton.GetShollRadius()), static_cast<long long>(options.shollNode), csv.string().c_str());
    // The snapshot is taken with the next frame and saved by the task pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round runs one frame and then waits for the task pool, so a save queued by that frame
    // has finished before the file is looked for again. The deadline keeps a picture that never
    // arrives from holding the host for ever; a steady clock is not affected by changes to the
    // system time.
    while (capture != nullptr && !fs::exists(png) && std::chrono::steady_clock::now() < deadline)
    {
        LabViewFacade_Update();
        ++frames;
        TaskManager::GetInstance().WaitUntilIdle();
    }
    if (capture != nullptr && fs::exists(png))
        HostLine("sholl: wrote %s", png.string().c_str());
    return true;
}

} // namespace

// Returns the number of arguments used: 1 for --onion-numbers, 3 for --sholl, 2 for the other
// options, 0 for an argument that is not handled here and -1 after a reported error.
int ParseTracingArgument(int argc, char** argv, int i, TracingJobOptions& options)
{
    const char* argument = argv[i];
    if (std::strcmp(argument, "--onion-numbers") == 0)
    {
        options.onionNumbers = true;
        return 1;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Tested before the value, so that an option belonging to another parser returns 0 and is not
    // reported as lacking a value. A new option needs both an entry here and a branch below,
    // because the last else treats whatever is left as --sholl.
    const bool known = std::strcmp(argument, "--onion") == 0 || std::strcmp(argument, "--traces") == 0 ||
                       std::strcmp(argument, "--trace-points") == 0 || std::strcmp(argument, "--trace-radius") == 0 ||
                       std::strcmp(argument, "--trace") == 0 || std::strcmp(argument, "--sholl") == 0 ||
                       std::strcmp(argument, "--frame") == 0 || std::strcmp(argument, "--export-onion") == 0 ||
                       std::strcmp(argument, "--export-traces") == 0;
    if (!known)
        return 0;
    if (value == nullptr || *value == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    double number = 0.0;
    if (std::strcmp(argument, "--onion") == 0)
        options.onionImport = value;
    else if (std::strcmp(argument, "--traces") == 0)
        options.tracesImport = value;
    else if (std::strcmp(argument, "--trace-points") == 0)
        options.points = value;
    else if (std::strcmp(argument, "--export-onion") == 0)
        options.onionExport = value;
    else if (std::strcmp(argument, "--export-traces") == 0)
        options.tracesExport = value;
    else if (std::strcmp(argument, "--trace-radius") == 0)
    {
        if (!ParseNumber(value, number) || number <= 0.0)
        {
            std::fprintf(stderr, "lumivox-host: --trace-radius takes a positive number, not '%s'\n", value);
            return -1;
        }
        options.radius = float(number);
    }
    else if (std::strcmp(argument, "--trace") == 0)
    {
        // A repeated --trace replaces the earlier picks; without this the two lists would be
        // joined into one path.
        options.picks.clear();
        if (!ParsePicks(value, options.picks))
        {
            std::fprintf(stderr, "lumivox-host: --trace takes two or more point numbers I,J[,K...], not '%s'\n", value);
            return -1;
        }
    }
    else if (std::strcmp(argument, "--frame") == 0)
    {
        // Takes whole numbers from 0 to 1e9: "2.5" fails the floor test, and the upper bound keeps
        // the conversion to int in range.
        if (!ParseNumber(value, number) || number < 0.0 || number != std::floor(number) || number > 1e9)
        {
            std::fprintf(stderr, "lumivox-host: --frame takes a frame number, not '%s'\n", value);
            return -1;
        }
        options.frame = int(number);
    }
    else
    {
        // The second value, the step, lies two places after the option; it is null when the
        // command line ends before it. "--sholl 12 10" sets node 12 and step 10 and uses three
        // arguments.
        const char* step = i + 2 < argc ? argv[i + 2] : nullptr;
        double node = 0.0, size = 0.0;
        if (step == nullptr || !ParseNumber(value, node) || node != std::floor(node) || !ParseNumber(step, size) ||
            size <= 0.0)
        {
            std::fprintf(stderr, "lumivox-host: --sholl takes a node id and a positive step\n");
            return -1;
        }
        options.sholl = true;
        options.shollNode = int64_t(node);
        options.shollStep = float(size);
        return 3;
    }
    return 2;
}

void PrintTracingUsage()
{
    std::printf("  --onion FILE.csv   import onion point series into the project before it opens\n"
                "  --traces FILE      import point traces (FILE.json or FILE.csv) before it opens\n"
                "  --trace-points FILE  candidate points for tracing, one x,y,z line each (project\n"
                "                     coordinates); --trace-radius R links those within R (default 15)\n"
                "  --trace I,J[,K...] trace from point I to J (to K...) along shortest paths, commit it\n"
                "                     to the skeleton and print its points and length\n"
                "  --sholl NODE STEP  Sholl analysis around skeleton node NODE, shells STEP apart:\n"
                "                     sholl_<time>.csv and .png in Documents\n"
                "  --frame N          show frame N of a time series with the onion trails\n"
                "  --onion-numbers    label each onion series with its number\n"
                "  --export-onion OUT.csv, --export-traces OUT.json|OUT.csv\n"
                "                     write the project's onion series or point traces\n");
}

// Returns 0 on success or when nothing is to be imported, and 1 after a reported failure. It opens
// the project by path for itself, and must therefore run before the host opens it. The onion file
// goes first, so a refused trace file is met after the onion series have been imported.
int ImportTracingFiles(const TracingJobOptions& options, const std::string& path)
{
    if (!options.Imports())
        return 0;
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() != ProjectIO::PS_VALID)
    {
        std::fprintf(stderr, "lumivox-host: --onion/--traces: %s did not open as a project\n", path.c_str());
        return 1;
    }
    // Both imports go into the experiment that is current in the project file.
    const std::string experiment = project.GetCurrentExperiment();
    if (!options.onionImport.empty())
    {
        if (!project.ImportOnionSeriesCSV(experiment, options.onionImport))
        {
            std::fprintf(stderr, "lumivox-host: --onion: %s was refused; the project's series are unchanged\n",
                         options.onionImport.c_str());
            return 1;
        }
        HostLine("imported the onion series of %s", options.onionImport.c_str());
    }
    if (!options.tracesImport.empty())
    {
        const bool json = IsJson(options.tracesImport);
        if (!(json ? project.ImportTraceJSON(experiment, options.tracesImport)
                   : project.ImportTraceCSV(experiment, options.tracesImport)))
        {
            std::fprintf(stderr, "lumivox-host: --traces: %s was refused; the project's traces are unchanged\n",
                         options.tracesImport.c_str());
            return 1;
        }
        HostLine("imported the point traces of %s", options.tracesImport.c_str());
    }
    return 0;
}

// Applies the options in a fixed order: onion settings and frame, then tracing, then the Sholl
// analysis, so a trace is in the skeleton before the analysis reads it. The first step that fails
// returns false and the later ones do not run.
bool RunTracingJob(const TracingJobOptions& options, VoxelProject& volume, int& frames)
{
    if (options.onionNumbers)
        ConfigManager::m_variables.SetBoolVariable("showOnionSeriesNumbers", true);
    // A negative number means that no frame was asked for. Frames count from 0 here, so a project
    // with 10 frames takes 0 to 9.
    if (options.frame >= 0)
    {
        if (options.frame >= volume.GetFrameCount())
        {
            std::fprintf(stderr, "lumivox-host: --frame: the project has %d frame(s)\n", volume.GetFrameCount());
            return false;
        }
        // The trails are switched on before the frame is loaded, and just when a frame was asked
        // for.
        ConfigManager::m_variables.SetBoolVariable("showOnionTrails", true);
        volume.LoadFrame(options.frame);
        HostLine("showing frame %d: %zu onion series", options.frame,
                 volume.GetOnionTrackingManager()->GetSeries().size());
    }
    SWCManager* skeleton = volume.GetSWCManager();
    // Comes down to picks without a point file: they are indexes into that file and mean nothing
    // without it.
    if ((!options.points.empty() || !options.picks.empty()) && options.points.empty())
    {
        std::fprintf(stderr, "lumivox-host: --trace needs --trace-points FILE\n");
        return false;
    }
    if (!options.points.empty() && !Trace(options, *skeleton))
        return false;
    return !options.sholl || Sholl(options, volume, *skeleton, frames);
}

// With no export asked for the result is true even without a volume; with one asked for, a missing
// volume gives false without a message of its own.
bool ExportTracingFiles(const TracingJobOptions& options, VoxelProject* volume)
{
    if (options.onionExport.empty() && options.tracesExport.empty())
        return true;
    if (volume == nullptr)
        return false;
    ProjectIO::Project file = volume->GetProjectFile();
    const std::string experiment = file.GetDBAccessor().GetExperiment();
    bool ok = true;
    if (!options.onionExport.empty())
    {
        const bool written = file.ExportOnionSeriesCSV(experiment, options.onionExport);
        // Both arms of the conditional must have the same type, so the result of fprintf is cast
        // to void to match HostLine.
        written ? HostLine("wrote %s", options.onionExport.c_str())
                : (void)std::fprintf(stderr, "lumivox-host: --export-onion: %s could not be written\n",
                                     options.onionExport.c_str());
        // A failure is remembered but does not return, so the point traces are still written when
        // the onion series could not be.
        ok = ok && written;
    }
    if (!options.tracesExport.empty())
    {
        const bool written = IsJson(options.tracesExport) ? file.ExportTraceJSON(experiment, options.tracesExport)
                                                          : file.ExportTraceCSV(experiment, options.tracesExport);
        written ? HostLine("wrote %s", options.tracesExport.c_str())
                : (void)std::fprintf(stderr, "lumivox-host: --export-traces: %s could not be written\n",
                                     options.tracesExport.c_str());
        ok = ok && written;
    }
    return ok;
}
