#include "meshjob.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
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
#include "projects/voxelproject/voxelproject.h"
#include "console.h"

namespace
{

// The bright voxels --mesh makes a surface of: from this fraction of the data range up.
constexpr float MeshThresholdFraction = 0.3f;

// Raises the low end of the render's "Threshold" to a fraction of the data range, written in
// the slider's own scale (a log-scale unit slider stores ln(value (e^max - e^min) + e^min)).
// False when the render has no such slider.
bool SetLowThreshold(RenderSchemes::Render& render, float fraction)
{
    RenderSchemes::Render::Parameter<glm::vec2>* threshold = render.FindVec2Parameter("Threshold");
    if (threshold == nullptr)
        return false;
    float stored = fraction;
    if (threshold->logScale)
    {
        const float low = std::exp(threshold->min.x);
        const float high = std::exp(threshold->max.x);
        stored = std::log(threshold->unit ? fraction * (high - low) + low : fraction);
    }
    threshold->value.x = stored;
    return true;
}

// Runs frames while the condition holds, at most three minutes.
template <class Condition> void RunFramesWhile(Condition condition, int& frames)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (condition() && !LabViewFacade_IsGoingToClose() && std::chrono::steady_clock::now() < deadline)
    {
        LabViewFacade_Update();
        ++frames;
    }
}

// Prints one mesh: its label (the number its name ends with), counts, open edges (directed
// edges without their reverse, or used twice), area and enclosed volume.
void PrintMesh(const SurfaceMesh& mesh)
{
    const std::string name = mesh.GetName();
    const size_t underscore = name.rfind('_');
    const std::string label = underscore == std::string::npos ? name : name.substr(underscore + 1, name.rfind('.') - underscore - 1);
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    double area = 0.0, volume = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
    {
        const uint32_t* v = &mesh.indices[t];
        for (int j = 0; j < 3; ++j)
            ++directed[{v[j], v[(j + 1) % 3]}];
        const glm::dvec3 a(mesh.vertices[v[0]]), b(mesh.vertices[v[1]]), c(mesh.vertices[v[2]]);
        area += 0.5 * glm::length(glm::cross(b - a, c - a));
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    size_t open = 0;
    for (const auto& [edge, count] : directed)
    {
        const auto reverse = directed.find({edge.second, edge.first});
        open += count != 1 || reverse == directed.end() || reverse->second != 1;
    }
    HostLine("mesh %s: %zu vertices, %zu triangles, %zu open edges, area %.2f, volume %.2f", label.c_str(),
             mesh.vertices.size(), mesh.indices.size() / 3, open, area, volume);
}

} // namespace

int ParseMeshArgument(const char* argument, MeshJobOptions& options)
{
    const std::pair<const char*, bool MeshJobOptions::*> flags[] = {{"--mesh", &MeshJobOptions::threshold},
                                                                     {"--mesh-mask", &MeshJobOptions::masks},
                                                                     {"--mesh-simplify", &MeshJobOptions::simplify},
                                                                     {"--mesh-components", &MeshJobOptions::components}};
    for (const auto& [name, member] : flags)
        if (std::strcmp(argument, name) == 0)
        {
            options.*member = true;
            return 1;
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
                "              one mesh per connected component (at least 100 vertices and triangles)\n");
}

bool RunMeshJob(const MeshJobOptions& options, VoxelProject& volume, int& frames)
{
    if (volume.GetMeshManager() == nullptr || volume.GetMeshSetPtr() == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: --mesh: no opened volume to mesh\n");
        return false;
    }
    // The choices hold for this process only.
    ConfigManager::m_variables.SetBoolVariable("positiveMask", options.masks);
    ConfigManager::m_variables.SetBoolVariable("mcSimpl", options.simplify);
    ConfigManager::m_variables.SetBoolVariable("mcConnectedComponents", options.components);
    // At the finest level.
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    if (options.masks)
    {
        // The mask ids present are counted by a pass of the next frames.
        volume.GetOctree()->SetCountVolume(true);
        RunFramesWhile([&] { return volume.GetOctree()->GetMaskedTags().empty(); }, frames);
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
        if (render == nullptr || !SetLowThreshold(*render, MeshThresholdFraction))
        {
            std::fprintf(stderr, "lumivox-host: --mesh: the volume's render has no threshold\n");
            return false;
        }
    }
    MeshManager& manager = *volume.GetMeshManager();
    const size_t before = volume.GetMeshSetPtr()->GetAppendedCount();
    volume.CreateMesh();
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
    const std::shared_ptr<MeshSet> set = volume.GetMeshSetPtr();
    if (set == nullptr || set->GetAppendedCount() <= before)
    {
        std::fprintf(stderr, "lumivox-host: --mesh: no mesh was made: %s\n", manager.GetLastCreationMessage().c_str());
        return false;
    }
    size_t vertices = 0;
    size_t triangles = 0;
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = set->GetMeshList();
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
    {
        PrintMesh(*mesh);
        vertices += mesh->vertices.size();
        triangles += mesh->indices.size() / 3;
    }
    HostLine("mesh set: %zu mesh(es), %zu vertices, %zu triangles", meshes.size(), vertices, triangles);
    return true;
}
