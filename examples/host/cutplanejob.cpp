/*
 * Prints where the current volume's origin lies in tracking space, then the octree's cut planes,
 * reading both through the application's core.
 */
#include "cutplanejob.h"

#include <vector>

#include <glm/matrix.hpp>

#include "console.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "lvapplication/lvapplication.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"

void ReportCutPlanes(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    const glm::vec3 centre(project->GetTransformation()->GetCorrectedTransform() * glm::vec4(0, 0, 0, 1));
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // The point goes from scene to room to tracking space, undoing one transform at a time;
    // without a world transform the scene position serves as the room position.
    const glm::vec3 room = world != nullptr ? world->InverseTransformPoint(centre) : centre;
    const glm::vec3 tracking(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(room, 1.0f));
    HostLine("volume centre in tracking space: %.3f %.3f %.3f", tracking.x, tracking.y, tracking.z);
    const OctreeDriver& octree = *project->GetOctree();
    const std::vector<glm::vec4> planes = octree.GetCutPlaneList();
    HostLine("cut planes: %d in use, slot %d selected", octree.GetCutPlaneCount(), octree.GetCutplaneIndex());
    // All-zero slots are skipped but still counted, so planes in slots 0 and 2 print as slot 0 and
    // slot 2 and can be matched with the selected slot.
    for (size_t i = 0; i < planes.size(); ++i)
        if (planes[i] != glm::vec4(0.0f))
            HostLine("  slot %zu: %.5f %.5f %.5f %.5f", i, planes[i].x, planes[i].y, planes[i].z, planes[i].w);
}
