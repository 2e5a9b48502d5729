/*
 * Sums up the state of the mesh tools as at most three console lines. Grades and marker counts are
 * gathered from the mesh manager's records, while the hidden meshes come from the mesh set's own
 * list, so the two halves are read from different containers of the same project. The grade totals
 * and the marker text are collected first because they decide which form the review line takes.
 */
#include "meshtooljob.h"

#include <map>
#include <memory>
#include <string>

#include "console.h"
#include "core/core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"

void ReportMeshTools(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
    MeshManager* meshes = project != nullptr ? project->GetMeshManager() : nullptr;
    if (set == nullptr || meshes == nullptr || !set->HasMeshes())
        return;
    int good = 0, bad = 0, records = 0;
    std::string markers;
    const MeshReviewPointManager* review = project->GetMeshReviewPointManager();
    for (const auto& [tag, record] : meshes->GetMeshMap())
    {
        ++records;
        good += record->grade == 1 ? 1 : 0;
        bad += record->grade == 2 ? 1 : 0;
        // With no review point manager each count is 0, so the marker text stays empty and the
        // grades alone are reported.
        const size_t count = review != nullptr ? review->GetMarkers(record).size() : 0;
        if (count > 0)
            markers += (markers.empty() ? "" : ", ") + tag + " " + std::to_string(count);
    }
    // Grades or markers left from an earlier review are printed even with the review off: 5
    // records with 2 Good and 1 Bad give "off, 3 of 5 graded (Good 2, Bad 1)".
    if (set->GetReviewMode() || good + bad > 0 || !markers.empty())
    {
        const std::shared_ptr<MeshTagRecord> current = set->GetCurrentReviewMesh();
        HostLine("mesh review: %s, %d of %d graded (Good %d, Bad %d), under review: %s", set->GetReviewMode() ? "on" : "off",
                 good + bad, records, good, bad, current != nullptr ? current->name.c_str() : "(none)");
        HostLine("review markers: %s", markers.empty() ? "none" : markers.c_str());
    }
    else if (const MenuStateMachine* menus = core->GetMenuStateMachine())
        HostLine("mesh review: off (%zu menu(s) open)", menus->GetDepth());
    std::string hidden;
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
        if (!mesh->IsVisible())
            hidden += (hidden.empty() ? "" : ", ") + mesh->GetName();
    const std::shared_ptr<SurfaceMesh> highlighted = meshes->GetHighlightedMesh();
    if (highlighted != nullptr || !hidden.empty())
        HostLine("mesh selection: highlighted %s, hidden %s", highlighted != nullptr ? highlighted->GetName().c_str() : "(none)",
                 hidden.empty() ? "(none)" : hidden.c_str());
}
