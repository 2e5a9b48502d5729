/*
 * Makes surface meshes from an opened volume, measures them, and stores, exports or tags them.
 * RunMeshJob leads: MakeMeshes puts the choices into global configuration variables, prepares the
 * masks or the threshold, requests the meshes and runs engine frames until no task is pending.
 * KeepMeshes then saves the set, and ExportMeshes writes files from the project's store, so a new
 * mesh is exported only once it has been kept. The steps that run frames add to one counter owned
 * by the caller. TagStoredMeshes stands apart and opens and closes the project itself.
 */
#include "meshjob.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade/labviewfacade.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "console.h"
#include "slicepictures.h"

namespace
{

// The bright voxels --mesh makes a surface of: from this fraction of the data range up.
constexpr double MeshThresholdFraction = 0.3;

// The threshold --mesh meshes from, as a fraction of the voxel type's range (the render's
// scale): 30 % of the way from the finest level's lowest value to its highest, so that a
// 16-bit stack of values 62 to 3241 meshes from 1016, not from 30 % of 65535. Said in one line.
// Types without a fixed top keep the fraction of the type's range.
float MeshThreshold(VoxelProject& volume)
{
    ProjectIO::Project project = volume.GetProjectFile();
    const ProjectIO::DataType type = project.GetDataType();
    // Zero marks a type without a fixed top. It is tested before the range is read, and it also
    // keeps the division at the end from ever seeing zero.
    const double top = type == ProjectIO::UINT8 ? 255.0 : type == ProjectIO::UINT16 ? 65535.0 : 0.0;
    double lowest = 0.0, highest = 0.0;
    if (top == 0.0 || !FinestValueRange(project, lowest, highest))
    {
        HostLine("mesh threshold: %.0f %% of the type's range", MeshThresholdFraction * 100.0);
        return float(MeshThresholdFraction);
    }
    // Rounded up to a whole voxel value, then scaled by the type's top. An 8-bit volume of values
    // 10 to 211 gives 10 + 0.3 * 201 = 70.3, so 71, and returns 71 / 255, about 0.278.
    const double threshold = std::ceil(lowest + MeshThresholdFraction * (highest - lowest));
    HostLine("mesh threshold: values %.0f and up (%.0f %% of the data range %.0f to %.0f)", threshold,
             MeshThresholdFraction * 100.0, lowest, highest);
    return float(threshold / top);
}

// Raises the low end of the render's "Threshold" to a fraction of the data range, written in
// the slider's own scale (a log-scale unit slider stores ln(value (e^max - e^min) + e^min)).
// False when the render has no such slider.
bool SetLowThreshold(RenderSchemes::Render& render, float fraction)
{
    // This points at the render's own parameter, so the write below takes effect on the render
    // itself.
    RenderSchemes::Render::Parameter<glm::vec2>* threshold = render.FindVec2Parameter("Threshold");
    if (threshold == nullptr)
        return false;
    float stored = fraction;
    // On a log scale min and max are logarithms themselves. For a unit slider with min 0 and max
    // 4.615, low is 1 and high about 101, so a fraction of 0.3 becomes 31 and is stored as ln 31,
    // about 3.43. Without the unit flag the logarithm of the fraction is stored directly.
    if (threshold->logScale)
    {
        const float low = std::exp(threshold->min.x);
        const float high = std::exp(threshold->max.x);
        stored = std::log(threshold->unit ? fraction * (high - low) + low : fraction);
    }
    // Only the low end moves; the upper end in y keeps its value.
    threshold->value.x = stored;
    return true;
}

// Runs frames while the condition holds, at most three minutes.
template <class Condition> void RunFramesWhile(Condition condition, int& frames)
{
    // The deadline and a closing window end the loop too, so a caller must test its condition
    // again afterwards. If the condition is false at the start, no frame runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (condition() && !LabViewFacade_IsGoingToClose() && std::chrono::steady_clock::now() < deadline)
    {
        LabViewFacade_Update();
        ++frames;
    }
}

// Prints one mesh: its label (the number its name ends with), counts, open edges (directed
// edges without their reverse, or used twice), area and enclosed volume, all from its
// triangles: the CPU copy a mesh made in this run keeps, else the geometry the project stores
// (an imported or loaded mesh holds its triangles on the GPU only).
void PrintMesh(const SurfaceMesh& mesh, const MeshManager& manager)
{
    const std::string name = mesh.GetName();
    const size_t underscore = name.rfind('_');
    // "mesh_12.ng" gives "12". Without a dot the length wraps to a huge number, which substr cuts
    // at the end of the name, so "mesh_12" gives "12" as well.
    const std::string label = underscore == std::string::npos ? name : name.substr(underscore + 1, name.rfind('.') - underscore - 1);
    std::vector<float> stored;
    std::vector<uint32_t> storedIndices;
    const bool onCpu = mesh.HasCpuVertices();
    if (!onCpu)
        manager.ReadStoredTriangles(name, stored, storedIndices);
    const std::vector<float>& vertices = onCpu ? mesh.GetVertices() : stored;
    // Vertices on the CPU may carry more floats than the position, which comes first; stored ones
    // are bare x, y, z triples.
    const size_t stride = onCpu ? size_t(mesh.GetFloatsPerVertex()) : 3;
    const size_t indexCount = onCpu ? size_t(mesh.GetIndexCount()) : storedIndices.size();
    auto index = [&](size_t i) { return onCpu ? mesh.GetIndex(i) : storedIndices[i]; };
    auto position = [&](uint32_t v) { return glm::dvec3(vertices[v * stride], vertices[v * stride + 1], vertices[v * stride + 2]); };
    // Keyed by (from, to). In a closed surface with consistent winding, neighbouring triangles run
    // along their shared edge in opposite directions, so each key occurs once and so does its
    // reverse.
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    double area = 0.0, volume = 0.0;
    // Adding to t, not subtracting from the count, keeps an empty mesh from wrapping the unsigned
    // value, and leaves out an incomplete last triple.
    for (size_t t = 0; t + 2 < indexCount; t += 3)
    {
        const uint32_t v[3] = {index(t), index(t + 1), index(t + 2)};
        // Triangle 4, 7, 9 counts the edges 4 to 7, 7 to 9 and 9 to 4.
        for (int j = 0; j < 3; ++j)
            ++directed[{v[j], v[(j + 1) % 3]}];
        const glm::dvec3 a = position(v[0]), b = position(v[1]), c = position(v[2]);
        // Half the length of the cross product is the triangle's area: legs of 3 and 4 at a right
        // angle give 6.
        area += 0.5 * glm::length(glm::cross(b - a, c - a));
        // Signed volume of the tetrahedron between the origin and the triangle. Over a closed
        // surface the parts outside cancel and the enclosed volume remains, negative when the
        // winding is reversed. For an open surface the sum depends on where the origin lies, so
        // read it together with the open edge count.
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    size_t open = 0;
    for (const auto& [edge, count] : directed)
    {
        const auto reverse = directed.find({edge.second, edge.first});
        // Counts directed edges: a lone triangle has 3, and two triangles sharing one edge with
        // consistent winding have 4. When an edge is used twice in one direction and once in the
        // other, both directions count as open.
        open += count != 1 || reverse == directed.end() || reverse->second != 1;
    }
    HostLine("mesh %s: %d vertices, %d triangles, %zu open edges, area %.2f, volume %.2f", label.c_str(),
             mesh.GetVertexCount(), mesh.GetIndexCount() / 3, open, area, volume);
}

// Stores the appended meshes and waits for the saves.
bool KeepMeshes(VoxelProject& volume, int& frames)
{
    MeshManager& manager = *volume.GetMeshManager();
    // Read before the save is queued, because a finished save is recognised below by this count
    // being back at zero.
    const uint64_t appended = volume.GetMeshSetPtr()->GetAppendedCount();
    manager.QueueSaveNewMeshes(volume.GetMeshSetPtr());
    RunFramesWhile([&] { return manager.HasPendingTasks(); }, frames);
    // Two ways to fail: tasks still pending when the frames stopped, or tasks finished with meshes
    // still counted as unsaved.
    if (manager.HasPendingTasks() || volume.GetMeshSetPtr()->GetAppendedCount() != 0)
    {
        std::fprintf(stderr, "lumivox-host: --keep-meshes: the meshes were not stored in time\n");
        return false;
    }
    HostLine("kept %llu mesh(es) in the project", static_cast<unsigned long long>(appended));
    return true;
}

// Every stored mesh of the project as an OBJ file in the folder, with a progress line.
bool ExportMeshes(VoxelProject& volume, const std::string& folder)
{
    ProjectIO::DBAccessor store = volume.GetProjectFile().GetDBAccessor();
    const std::string prefix = store.ScopedKey(MeshRecords::META);
    std::vector<std::string> names;
    // Only the keys are needed; the mesh names are what follows the prefix.
    store.VisitPrefix(prefix, [&](const std::string& key, SB::FileHandle)
                      { names.push_back(MeshRecords::NameAfterPrefix(key, prefix)); });
    if (names.empty())
    {
        std::fprintf(stderr, "lumivox-host: --export-obj: the project stores no mesh\n");
        return false;
    }
    std::error_code error;
    // With the error code an existing folder is no error and a failure does not throw.
    std::filesystem::create_directories(folder, error);
    // The files are named by the host: each a name of its own (two meshes whose names differ
    // by their extension get two files), never a file of the user's that stands in the folder
    // under that name (a file is this engine's only by the mark its OBJ files begin with).
    std::vector<std::filesystem::path> paths;
    std::set<std::filesystem::path> claimed;
    for (const std::string& name : names)
    {
        // A name may hold characters a file name cannot.
        std::string file = name;
        // Replacement can make two names equal, as "a/b" and "a:b" both become "a_b"; the claimed
        // set below keeps their files apart.
        for (char& c : file)
            if (c == '/' || c == ':' || c == '\\')
                c = '_';
        // Whatever follows the last dot counts as the extension: "brain_3.ng" gives "brain_3", but
        // "scan_1.5" gives "scan_1".
        const std::string stem =
            std::filesystem::path(file).has_extension() ? std::filesystem::path(file).stem().string() : file;
        paths.push_back(SB::ClaimOwnName(folder, stem, ".obj", claimed, MeshManager::IsOwnOBJ));
        // Every path is claimed before the exporter starts, so one refused name ends the job with
        // no export begun.
        if (paths.back().empty())
        {
            std::fprintf(stderr,
                         "lumivox-host: --export-obj: %s and the names after it are files of the user's; "
                         "nothing was written\n",
                         (std::filesystem::path(folder) / (stem + ".obj")).c_str());
            return false;
        }
    }
    // A manager of its own on the same store, so the export's progress and result do not mix with
    // those of the volume's manager. Names and paths are matched by index and must stay the same
    // length.
    MeshManager exporter;
    exporter.InjectDB(store);
    exporter.StartNamedMeshImport(names, paths);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (exporter.GetMeshIOPercentage() < 100.0f && std::chrono::steady_clock::now() < deadline)
    {
        const auto [started, count] = exporter.GetMeshIOItemizedProgress();
        const std::string detail =
            "file " + std::to_string(started) + "/" + std::to_string(count) + " " + exporter.GetMeshIOName();
        ShowProgress("exporting OBJ", exporter.GetMeshIOPercentage(), detail.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Joined whether the loop ended by completion or by the deadline, and before the success flag
    // is read. The deadline thus ends the progress display, not necessarily the wait.
    exporter.JoinMeshIO();
    EndProgress();
    if (!exporter.GetMeshIOSucceeded())
    {
        std::fprintf(stderr, "lumivox-host: --export-obj: the export failed (see the log)\n");
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i)
    {
        // The counts come from the stored record, not from the written file; a record that cannot
        // be found prints as 0 and 0.
        const std::pair<int32_t, int32_t> size = store.GetValue(store.ScopedKey(MeshRecords::META + names[i]),
                                                                std::pair<int32_t, int32_t>(0, 0));
        HostLine("exported %s: %d vertices, %d triangles", paths[i].string().c_str(), size.first, size.second);
    }
    return true;
}

} // namespace

// Each table pairs an option's name with the member it sets, so a new option of a known kind needs
// only a row here, its field and its usage text. Names are compared whole, so "--mesh" does not
// catch "--mesh-mask".
int ParseMeshArgument(const char* argument, const char* value, MeshJobOptions& options)
{
    const std::pair<const char*, bool MeshJobOptions::*> flags[] = {{"--mesh", &MeshJobOptions::threshold},
                                                                     {"--mesh-mask", &MeshJobOptions::masks},
                                                                     {"--mesh-simplify", &MeshJobOptions::simplify},
                                                                     {"--mesh-components", &MeshJobOptions::components},
                                                                     {"--keep-meshes", &MeshJobOptions::keep}};
    for (const auto& [name, member] : flags)
        if (std::strcmp(argument, name) == 0)
        {
            options.*member = true;
            return 1;
        }
    const std::pair<const char*, int MeshJobOptions::*> counts[] = {{"--mesh-smooth", &MeshJobOptions::smooth},
                                                                     {"--mesh-depth", &MeshJobOptions::depth}};
    for (const auto& [name, member] : counts)
        if (std::strcmp(argument, name) == 0)
        {
            char* end = nullptr;
            const long number = value != nullptr ? std::strtol(value, &end, 10) : -1;
            // The null test must come first, because end stays null when there is no value to
            // parse. "5x" fails as end stops at the x, and a number too large for long is clamped
            // by strtol and fails the upper limit. The range is checked before the value is
            // narrowed to int.
            if (value == nullptr || *value == '\0' || *end != '\0' || number < 0 || number > 20)
            {
                std::fprintf(stderr, "lumivox-host: %s takes a count from 0 to 20\n", name);
                return -1;
            }
            // Zero is a real choice and differs from the default of -1: a depth of 0 turns the
            // finest level off, while -1 leaves it on.
            options.*member = int(number);
            return 2;
        }
    const std::pair<const char*, std::string MeshJobOptions::*> texts[] = {{"--export-obj", &MeshJobOptions::exportDir},
                                                                            {"--tag-meshes", &MeshJobOptions::tag}};
    for (const auto& [name, member] : texts)
        if (std::strcmp(argument, name) == 0)
        {
            // An empty text is refused because Exports() and Tags() take an empty string to mean
            // the option was not given.
            if (value == nullptr || *value == '\0')
            {
                std::fprintf(stderr, "lumivox-host: %s takes a %s\n", name, member == &MeshJobOptions::tag ? "tag" : "folder");
                return -1;
            }
            options.*member = value;
            return 2;
        }
    return 0;
}

void PrintMeshUsage()
{
    std::printf("  --mesh      once the opened project's volume has streamed in, raise its render's\n"
                "              threshold to the bright voxels (30 %% of the data range up), mesh them at\n"
                "              the finest level block by block within the region box, print each mesh\n"
                "              and the set and show the meshes with the volume (manual mode, with\n"
                "              --open or the conversion job)\n"
                "  --mesh-mask mesh the painted masks of the selected region (with --mask LABELS.tif, one\n"
                "              mesh per label) instead\n"
                "  --mesh-simplify\n"
                "              simplify each mesh to about a third of its triangles\n"
                "  --mesh-components\n"
                "              one mesh per connected component (at least 100 vertices and triangles)\n"
                "  --mesh-smooth N\n"
                "              N smoothing passes over each mesh\n"
                "  --mesh-depth N\n"
                "              mesh N levels below the smallest node holding the region box instead of\n"
                "              the finest level\n"
                "  --keep-meshes\n"
                "              store the meshes made in the project (a later --open shows them)\n"
                "  --export-obj DIR\n"
                "              write every stored mesh of the opened project as DIR/<mesh>.obj, with\n"
                "              progress (after --keep-meshes when both are given)\n"
                "  --tag-meshes TAG\n"
                "              before the window opens the project, tag every mesh it stores with TAG\n"
                "              (as the front end does; the mesh review walks the tags)\n");
}

bool TagStoredMeshes(const std::string& projectPath, const std::string& tag)
{
    ProjectIO::Project project;
    if (!OpenProjectFor("--tag-meshes", projectPath, project))
        return false;
    const std::string experiment = project.GetCurrentExperiment();
    const std::map<std::string, std::pair<int, int>> meshes = project.GetMeshNamesAndSizes(experiment);
    const std::vector<std::string> tags = project.GetTags(experiment);
    const bool listed = std::find(tags.begin(), tags.end(), tag) != tags.end();
    // The short circuit keeps a project without meshes from gaining a tag that nothing uses, and a
    // listed tag from being created twice.
    bool tagged = !meshes.empty() && (listed || project.CreateTag(experiment, tag));
    // Stops at the first mesh that refuses the tag; meshes tagged before it are not rolled back.
    for (auto mesh = meshes.begin(); tagged && mesh != meshes.end(); ++mesh)
        tagged = project.AddTagToMesh(experiment, tag, mesh->first);
    project.Close();
    // Tested first, since tagged is false for an empty project too and the next message would
    // blame the tag.
    if (meshes.empty())
        std::fprintf(stderr, "lumivox-host: --tag-meshes: the project stores no mesh\n");
    else if (!tagged)
        std::fprintf(stderr, "lumivox-host: --tag-meshes: the project refused the tag %s\n", tag.c_str());
    else
        HostLine("tagged %zu mesh(es) %s", meshes.size(), tag.c_str());
    return tagged;
}

// Creates the meshes asked for and prints them.
bool MakeMeshes(const MeshJobOptions& options, VoxelProject& volume, int& frames)
{
    // The choices hold for this process only.
    ConfigManager::m_variables.SetBoolVariable("positiveMask", options.masks);
    // Each variable is written even when its option is off, so a value set earlier does not stay
    // in force. All of them must be set before CreateMesh is called.
    ConfigManager::m_variables.SetBoolVariable("mcSimpl", options.simplify);
    ConfigManager::m_variables.SetBoolVariable("mcConnectedComponents", options.components);
    // At the finest level, unless a depth below the region's node is asked for.
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", options.depth < 0);
    // An unset depth of -1 is stored as 0, since the variable above already selects the finest
    // level in that case.
    ConfigManager::m_variables.SetFloatVariable("mcDepth", float(std::max(options.depth, 0)));
    ConfigManager::m_variables.SetFloatVariable("mcSmoothness", float(std::max(options.smooth, 0)));
    // Masks win when both --mesh and --mesh-mask are given, and the render's threshold is then
    // left alone.
    if (options.masks)
    {
        // The mask ids present are counted by a pass of the next frames.
        volume.GetOctree()->SetCountVolume(true);
        RunFramesWhile([&] { return volume.GetOctree()->GetMaskedTags().empty(); }, frames);
        // Still empty means that no mask was found, the time ran out or the window is closing; all
        // three end here.
        if (volume.GetOctree()->GetMaskedTags().empty())
        {
            std::fprintf(stderr, "lumivox-host: --mesh-mask: the selected region has no painted mask\n");
            return false;
        }
    }
    else
    {
        RenderSchemes::Render* render =
            volume.GetRenderSchemes() != nullptr ? volume.GetRenderSchemes()->GetCurrentRender() : nullptr;
        // The order matters: the threshold is computed, and its line printed, only when there is a
        // render to set it on.
        if (render == nullptr || !SetLowThreshold(*render, MeshThreshold(volume)))
        {
            std::fprintf(stderr, "lumivox-host: --mesh: the volume's render has no threshold\n");
            return false;
        }
    }
    MeshManager& manager = *volume.GetMeshManager();
    // The set may already hold unsaved meshes, so success is judged by growth over this count, not
    // by the set being non-empty.
    const uint64_t before = volume.GetMeshSetPtr()->GetAppendedCount();
    volume.CreateMesh();
    // The request must leave a pending task at once; without this test a refused request would
    // look like one that had already finished.
    if (!manager.HasPendingTasks())
    {
        std::fprintf(stderr, "lumivox-host: --mesh: the volume refused the mesh request (see the log)\n");
        return false;
    }
    RunFramesWhile([&] { return manager.HasPendingTasks(); }, frames);
    if (manager.HasPendingTasks())
    {
        std::fprintf(stderr, "lumivox-host: --mesh: the mesh did not join the set in time\n");
        return false;
    }
    // Fetched again after the frames have run, and held as a shared pointer so that the set
    // outlives the listing below.
    const std::shared_ptr<MeshSet> set = volume.GetMeshSetPtr();
    if (set == nullptr || set->GetAppendedCount() <= before)
    {
        std::fprintf(stderr, "lumivox-host: --mesh: no mesh was made: %s\n", manager.GetLastCreationMessage().c_str());
        return false;
    }
    int vertices = 0;
    int triangles = 0;
    // This is the list of the whole set, so meshes that were in it before this run are printed and
    // added to the totals as well.
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = set->GetMeshList();
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
    {
        PrintMesh(*mesh, manager);
        vertices += mesh->GetVertexCount();
        // Three indices make one triangle.
        triangles += mesh->GetIndexCount() / 3;
    }
    HostLine("mesh set: %zu mesh(es), %d vertices, %d triangles", meshes.size(), vertices, triangles);
    return true;
}

bool RunMeshJob(const MeshJobOptions& options, VoxelProject& volume, int& frames)
{
    // The one null check for both pointers; the steps below use them without testing again.
    if (volume.GetMeshManager() == nullptr || volume.GetMeshSetPtr() == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: --mesh: no opened volume to mesh\n");
        return false;
    }
    // Meshes are made and kept only when --mesh or --mesh-mask was given; --keep-meshes or
    // --mesh-smooth alone starts nothing. Keeping comes before the export so that new meshes are
    // in the store when it is listed, and a failure in either step skips the export.
    if (options.Requested() && (!MakeMeshes(options, volume, frames) || (options.keep && !KeepMeshes(volume, frames))))
        return false;
    // Needs no meshing in this run: with --export-obj alone, the meshes already stored are
    // written.
    return !options.Exports() || ExportMeshes(volume, options.exportDir);
}
