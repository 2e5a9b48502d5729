#pragma once
// The annotation tools' engine with surface meshes stored in the converted project: box
// meshes (with their tags) are written into the project's store the way kept meshes are, the
// project is opened again and the frames run until every mesh is loaded. Boxes are given in
// fractions of the project's volume box, so they lie inside the volume whatever its placement.

#include <algorithm>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "../../../foundation/meshset/meshrecordtesting.h"

namespace MeshToolTesting
{

struct StoredMesh
{
    std::string name;
    glm::vec3 low;  // fractions of the volume box
    glm::vec3 high;
    std::vector<std::string> tags;
};

class MeshToolTest : public AnnotationTesting::AnnotationToolTest
{
protected:
    // Stores the meshes in the converted project, reopens it, waits for the meshes and takes
    // the tool on the right hand (when one is named).
    void OpenWithMeshes(const std::vector<StoredMesh>& meshes, const std::string& tool)
    {
        OpenProject();
        ProjectIO::DBAccessor db = Project()->GetProjectFile().GetDBAccessor();
        std::vector<std::string> tags;
        for (const StoredMesh& stored : meshes)
        {
            const glm::vec3 low = InVolume(stored.low), high = InVolume(stored.high);
            MeshRecordTesting::BoxMesh(stored.name, low, high)->SaveToDB(db, glm::vec3(200.0f, 120.0f, 40.0f),
                                                                         glm::mat4(1.0f));
            db.SetValue(db.ScopedKey(MeshRecords::TAGS + stored.name), stored.tags);
            for (const std::string& tag : stored.tags)
                if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                    tags.push_back(tag);
        }
        db.SetValue(db.ScopedKey(MeshRecords::TAG_LIST), tags);
        Reopen();
        WaitForMeshes();
        if (!tool.empty())
            SelectTool(true, tool);
    }
    void WaitForMeshes()
    {
        Meshes().WaitForWorkers();
        Frame();
        ASSERT_TRUE(Set().GetPendingNames().empty());
    }
    // A point given in fractions of the volume box, in mesh-set coordinates.
    glm::vec3 InVolume(const glm::vec3& fraction)
    {
        const ITransformation::Box box = Project()->GetTransformation()->GetBoundingBox();
        const glm::vec3 volume = box.min + fraction * (box.max - box.min);
        return glm::vec3(glm::inverse(Set().GetAlignedTransformation()) * glm::vec4(volume, 1.0f));
    }
    MeshSet& Set() { return *Project()->GetMeshSetPtr(); }
    MeshManager& Meshes() { return *Project()->GetMeshManager(); }
    std::shared_ptr<SurfaceMesh> Mesh(const std::string& name) { return Set().FindMesh(name); }
    // Mesh-set coordinates <-> the scene.
    glm::vec3 SetToScene(const glm::vec3& p)
    {
        return glm::vec3(Set().GetWorldTransformation() * glm::vec4(p, 1.0f));
    }
    glm::vec3 SceneToSet(const glm::vec3& p)
    {
        return glm::vec3(glm::inverse(Set().GetWorldTransformation()) * glm::vec4(p, 1.0f));
    }
    // The right hand held so that its laser (pointing as PlaceTip holds the hand) meets the
    // scene point from `distance` scene units away.
    void AimLaserAt(const glm::vec3& scenePoint, float distance)
    {
        PlaceTip(true, scenePoint);
        const ControllerLaser laser = ControllerLaserOf(m_core.get(), Tool(true)->m_controller);
        PlaceTip(true, scenePoint - distance * laser.direction);
    }
};

} // namespace MeshToolTesting
