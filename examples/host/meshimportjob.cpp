/*
 * Imports mesh files named on the command line into a project, one after another. The parser only
 * collects paths; ImportMeshFiles later opens the project once and runs each import to its end
 * before the next begins. The outcome is read by comparing the project's mesh list before and
 * after an import, so nothing else may add meshes to the experiment meanwhile. One failed file
 * sets the status to 1 but does not stop the files after it.
 */
#include "meshimportjob.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "console.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

namespace
{

// Only chooses the wording of a failure message; it does not keep a file from the importer. A
// format added to the importer belongs in this list too, or its failures are reported as an unread
// format.
bool IsMeshFile(const std::string& file)
{
    // Lower case first, so "Part.STEP" matches ".step". The cast matters because tolower is
    // undefined for negative char values.
    std::string extension = std::filesystem::path(file).extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".fbx", ".glb", ".obj", ".stp", ".step", ".ng"})
        if (extension == known)
            return true;
    return false;
}

// Imports the file on the project's import thread, as the front end does, and shows its
// progress once it has run a second (a large STEP file meshes part by part). Returns once the
// import has ended.
void ImportShowingProgress(ProjectIO::Project& project, const std::string& experiment, const std::string& file)
{
    // A refused import returns without a message; the caller then finds no new mesh and reports
    // that.
    if (!project.ImportMeshOBJs(experiment, file))
        return;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    // There is no deadline here: the loop ends only when the percentage reaches 100, so a failed
    // import has to arrive there as well.
    for (float percent = project.GetMeshIOPercentage(); percent < 100.0f; percent = project.GetMeshIOPercentage())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            continue;
        ShowProgress("importing", percent, std::filesystem::path(file).filename().string().c_str());
        shown = true;
    }
    if (shown)
        EndProgress();
}

} // namespace

int ParseMeshImportArgument(int argc, char** argv, int i, MeshImportOptions& options)
{
    if (std::strcmp(argv[i], "--import-mesh") != 0)
        return 0;
    // An empty string counts as a missing file.
    if (i + 1 >= argc || *argv[i + 1] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: --import-mesh needs a file\n");
        return -1;
    }
    options.files.push_back(argv[i + 1]);
    return 2;
}

void PrintMeshImportUsage()
{
    std::printf("mesh files (with --open PROJECT or the conversion job):\n"
                "  --import-mesh FILE  store a .fbx (binary or text), .glb, .obj (with its .mtl textures),\n"
                "                      .stp/.step or .ng file as a mesh of the project before it opens\n"
                "                      (repeatable; status 1 when a file stored nothing)\n");
}

int ImportMeshFiles(const MeshImportOptions& options, const std::string& path)
{
    if (!options.Requested())
        return 0;
    ProjectIO::Project project;
    if (!OpenProjectFor("--import-mesh", path, project))
        return 1;
    const std::string experiment = project.GetCurrentExperiment();
    int status = 0;
    for (const std::string& file : options.files)
    {
        // A mesh is stored under its file's name, or a name of its own when the project holds
        // one of that name already: the one the import added.
        const std::string name = std::filesystem::path(file).filename().string();
        // Taken anew for each file, so meshes stored by earlier files count as present. With
        // a/part.obj and b/part.obj, the second import finds "part.obj" here and its mesh shows up
        // under another key.
        const std::map<std::string, std::pair<int, int>> before = project.GetMeshNamesAndSizes(experiment);
        ImportShowingProgress(project, experiment, file);
        const std::map<std::string, std::pair<int, int>> meshes = project.GetMeshNamesAndSizes(experiment);
        const auto found = std::find_if(meshes.begin(), meshes.end(),
                                        [&before](const auto& mesh) { return before.count(mesh.first) == 0; });
        if (found != meshes.end() && found->first == name)
            HostLine("mesh %s: stored as \"%s\" (%d vertices, %d triangles)", file.c_str(), name.c_str(),
                     found->second.first, found->second.second);
        else if (found != meshes.end())
            HostLine("mesh %s: stored as \"%s\" (%d vertices, %d triangles): the project holds a mesh \"%s\" already",
                     file.c_str(), found->first.c_str(), found->second.first, found->second.second, name.c_str());
        else
        {
            std::error_code error;
            // The order decides the reason given: existence first, then the extension, and only
            // then the content.
            const char* why = !std::filesystem::is_regular_file(file, error) ? "no such file"
                              : !IsMeshFile(file) ? "a format the import does not read (it reads .fbx, .glb, .obj, "
                                                    ".stp, .step and .ng)"
                                                  : "unreadable or without triangles (the warning above says why)";
            HostLine("mesh %s: nothing stored: %s", file.c_str(), why);
            status = 1;
        }
    }
    return status;
}
