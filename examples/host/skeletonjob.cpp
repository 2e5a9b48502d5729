/*
 * Carries the skeleton options of the command line from text to files: parsing fills a
 * SkeletonJobOptions, and the import, view and export steps each read only their own fields of it,
 * doing nothing when those are empty. The import works on the project file by path, so it belongs
 * before the window opens that project; the other two steps work on the opened volume's
 * SWCManager. The export comes last, since it writes the graph that a loaded neuron file may have
 * changed. Failures are reported on stderr where they occur, and the caller gets only a code or a
 * bool.
 */
#include "skeletonjob.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "console.h"
#include "webjob.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"

namespace fs = std::filesystem;

namespace
{

// Compares without regard to case, provided the extension is given in lower case with its dot:
// "Cell.SWC" matches ".swc". Only the last extension counts, so "a.swc.hoc" is a HOC file.
bool HasExtension(const std::string& path, const char* extension)
{
    std::string actual = fs::path(path).extension().string();
    // The cast matters for file names with bytes above 127: tolower is undefined for a negative
    // char.
    for (char& c : actual)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return actual == extension;
}

// The path without its last four characters (the whole path when shorter), as the exports
// name their further files.
std::string Stem4(const std::string& path)
{
    // The export options pass the parser only with a dot and three letters at the end, so the four
    // characters cut here are that extension: "/tmp/a.csv" gives "/tmp/a".
    return path.size() >= 4 ? path.substr(0, path.size() - 4) : path;
}

// Counts only what is on disk: a name the export was expected to use but did not is passed over
// silently, and the count stays as it was.
void ListIfWritten(const std::string& path, int& count)
{
    if (!fs::exists(path))
        return;
    HostLine("wrote %s", path.c_str());
    ++count;
}

} // namespace

// The caller advances by the returned count, so a flag returns 1 and an option with a file returns
// 2. File kinds are checked here by extension alone; whether a file exists or reads shows only
// when it is used.
int ParseSkeletonArgument(int argc, char** argv, int i, SkeletonJobOptions& options)
{
    const char* argument = argv[i];
    // The last argument has no follower; null here lets the missing value be reported below
    // instead of reading past the arguments.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "--component-colors") == 0)
    {
        options.componentColors = true;
        return 1;
    }
    const bool swc = std::strcmp(argument, "--swc") == 0;
    const bool json = std::strcmp(argument, "--neuron-json") == 0;
    const bool out = std::strcmp(argument, "--export-skeleton") == 0;
    // Not a skeleton option: 0 leaves the argument to the caller, and this must come before the
    // value check, or a foreign option at the end would be reported as lacking a file.
    if (!swc && !json && !out)
        return 0;
    if (value == nullptr || *value == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a file\n", argument);
        return -1;
    }
    if (swc)
    {
        if (!HasExtension(value, ".swc") && !HasExtension(value, ".eswc") && !HasExtension(value, ".hoc"))
        {
            std::fprintf(stderr, "lumivox-host: --swc takes .swc, .eswc or .hoc files, not '%s'\n", value);
            return -1;
        }
        // Repeated options add up in the order given, while a repeated --neuron-json replaces the
        // earlier file.
        options.imports.push_back(value);
    }
    else if (json)
        options.neuronJson = value;
    else
    {
        if (!HasExtension(value, ".swc") && !HasExtension(value, ".hoc") && !HasExtension(value, ".csv"))
        {
            std::fprintf(stderr, "lumivox-host: --export-skeleton writes .swc, .hoc or .csv files, not '%s'\n", value);
            return -1;
        }
        options.exports.push_back(value);
    }
    return 2;
}

void PrintSkeletonUsage()
{
    std::printf("skeletons (with --open PROJECT or the conversion job):\n"
                "  --swc FILE          import a .swc, .eswc (extended SWC, read as SWC: its columns\n"
                "                      after the seventh are not read) or .hoc file into the project\n"
                "                      before it opens (repeatable; the files replace the stored\n"
                "                      skeletons)\n"
                "  --neuron-json FILE  load a MouseLight neuron JSON file into the opened skeleton\n"
                "  --component-colors  colour each skeleton apart (else by SWC type)\n"
                "  --export-skeleton OUT.swc|OUT.hoc|OUT.csv\n"
                "                      write the opened skeleton (repeatable): one OUT00000.swc... or\n"
                "                      OUT.csv, OUT (1).csv... per skeleton, or one HOC file: NEURON\n"
                "                      loads it as it imports each skeleton's SWC file, every skeleton a\n"
                "                      cell of its own (a comment line names them; NEURON's import of one\n"
                "                      file of several roots hangs the further roots from the first)\n");
}

int ImportSkeletonFiles(const SkeletonJobOptions& options, const std::string& path)
{
    if (options.imports.empty())
        return 0;
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() != ProjectIO::PS_VALID)
    {
        std::fprintf(stderr, "lumivox-host: --swc: %s did not open as a project\n", path.c_str());
        return 1;
    }
    // SWC and HOC files go through different importers, each taking its whole list at once. The
    // order within a kind is kept: a.swc, b.hoc, c.eswc become {a.swc, c.eswc} and {b.hoc}.
    std::vector<std::string> swc;
    std::vector<std::string> hoc;
    for (const std::string& file : options.imports)
    {
        (HasExtension(file, ".hoc") ? hoc : swc).push_back(file);
        // Vaa3D's extended SWC: the SWC columns, then segment, level, mode, time stamp and
        // feature values, which NEURON's and the engine's SWC readers pass over alike.
        if (HasExtension(file, ".eswc"))
            HostLine("--swc: %s is extended SWC: read as SWC, its columns after the seventh (segment, level, mode, "
                     "time stamp, feature values) are not read",
                     file.c_str());
    }
    const std::string experiment = project.GetCurrentExperiment();
    if (!swc.empty() && !project.ImportSkeletonSWC(experiment, swc))
    {
        std::fprintf(stderr, "lumivox-host: --swc: the SWC files were refused; the project's skeletons are unchanged\n");
        return 1;
    }
    if (!hoc.empty() && !project.ImportSkeletonHOC(experiment, hoc))
    {
        std::fprintf(stderr, "lumivox-host: --swc: the HOC files were refused; the project's skeletons are unchanged\n");
        return 1;
    }
    HostLine("imported %zu skeleton file(s): %d node(s) stored", options.imports.size(),
             project.GetNumberOfSkeletonNodes(experiment));
    return 0;
}

// The colouring is set before the neuron file is loaded, and a setting that fails ends the step
// before the file is touched.
bool ApplySkeletonOptions(const SkeletonJobOptions& options, VoxelProject* volume)
{
    // A view choice of this run: the user's stored colouring stays as it was.
    if (options.componentColors && !SetSettingForTheRun("componentColoring", "True"))
        return false;
    if (options.neuronJson.empty())
        return true;
    // A missing volume, a missing manager and a refused file all end in the same message, and the
    // short-circuit keeps the import from being called on null.
    SWCManager* skeleton = volume != nullptr ? volume->GetSWCManager() : nullptr;
    if (skeleton == nullptr || !skeleton->ImportDragAndDroppedMouseLightJSON(options.neuronJson))
    {
        std::fprintf(stderr, "lumivox-host: --neuron-json: %s was refused\n", options.neuronJson.c_str());
        return false;
    }
    // The counts are read from the manager after the import, so they describe the graph as it now
    // stands.
    HostLine("loaded %s: %zu node(s) in %zu skeleton(s)", options.neuronJson.c_str(),
             skeleton->GetGraph().vertices.size(), skeleton->GetComponentNodes().size());
    return true;
}

bool ExportSkeletonFiles(const SkeletonJobOptions& options, VoxelProject* volume)
{
    if (options.exports.empty())
        return true;
    SWCManager* skeleton = volume != nullptr ? volume->GetSWCManager() : nullptr;
    if (skeleton == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: --export-skeleton: no opened project\n");
        return false;
    }
    // The skeleton as shown, in the project's own frame.
    const ProjectIO::CoordinateFrame frame;
    const std::string name = volume->GetProjectFile().GetProjectName();
    // The number of components with at least one node, which decides how many file names are
    // expected below; empty components get no name.
    size_t skeletons = 0;
    for (const auto& [component, members] : skeleton->GetComponentNodes())
        skeletons += members.empty() ? 0 : 1;
    for (const std::string& out : options.exports)
    {
        // The same absolute path goes to the writer and into the expected names, so the existence
        // check looks where the file was written.
        const std::string absolute = fs::absolute(out).string();
        bool ok = false;
        // The files the export writes, listed only once it has written them all: a line never
        // says an earlier run's file was written.
        std::vector<std::string> files;
        if (HasExtension(out, ".hoc"))
        {
            ok = skeleton->DumpHOC(absolute, frame, name);
            files.push_back(absolute);
        }
        else if (HasExtension(out, ".csv"))
        {
            ok = skeleton->DumpCSV(absolute, frame);
            files.push_back(absolute);
            // The first skeleton has the plain name, so numbering starts at 1: three skeletons to
            // /tmp/a.csv give a.csv, a (1).csv and a (2).csv.
            for (size_t k = 1; k < skeletons; ++k)
                files.push_back(Stem4(absolute) + " (" + std::to_string(k) + ").csv");
        }
        else
        {
            ok = skeleton->DumpSWC(absolute, frame, name);
            // Here every skeleton is numbered, from 0: two skeletons to /tmp/a.swc give a00000.swc
            // and a00001.swc. These names must follow the writer's own scheme, or the files would
            // not be listed.
            for (size_t k = 0; k < skeletons; ++k)
            {
                char number[24]; // room for any size_t
                std::snprintf(number, sizeof(number), "%05zu", k);
                files.push_back(Stem4(absolute) + number + ".swc");
            }
        }
        // The first failure ends the whole export: outputs finished before it stay on disk, and
        // later ones are not tried.
        if (!ok)
        {
            std::fprintf(stderr, "lumivox-host: --export-skeleton: %s could not be written\n", out.c_str());
            return false;
        }
        int listed = 0;
        for (const std::string& file : files)
            ListIfWritten(file, listed);
        HostLine("exported the skeleton to %d file(s) for %s", listed, out.c_str());
    }
    return true;
}
