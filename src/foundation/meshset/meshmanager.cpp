// The mesh manager's store side: tags, opacities, the stored mesh index and colours.

#include "foundation/meshset/meshmanager.h"

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

using ProjectIO::NameFromKey;

MeshManager::MeshManager() = default;

MeshManager::~MeshManager() = default;

void MeshManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
    m_tags = m_accessor->GetValue<std::vector<std::string>>(m_accessor->ScopedKey("meshTags"), {});
    m_tagOpacities.clear();
    for (const std::string& tag : m_tags)
        m_tagOpacities[tag] = m_accessor->GetValue<float>(m_accessor->ScopedKey("tagOpacities::" + tag), 1.0f);
}

void MeshManager::LoadMeshIndex(const std::shared_ptr<MeshSet>& set)
{
    if (m_accessor == nullptr || set == nullptr)
        return;
    std::vector<std::pair<std::string, std::pair<glm::vec3, glm::vec3>>> boxes;
    m_accessor->GetValuesWithPrefix(m_accessor->ScopedKey("meshBoundingBoxes::"), boxes);
    for (const auto& [key, box] : boxes)
        set->AddPendingMesh(NameFromKey(key), box.first, box.second);
    // A store without boxes still lists its meshes by their geometry records.
    if (boxes.empty())
        m_accessor->VisitPrefix(m_accessor->ScopedKey("meshes::"), [&set](const std::string& key, SB::FileHandle)
                                { set->AddPendingMesh(NameFromKey(key), glm::vec3(0.0f), glm::vec3(0.0f)); });
    // The geometry of each announced mesh, with its own transformation.
    for (const std::string& name : set->GetPendingNames())
    {
        MeshGeometryRecord record;
        if (!m_accessor->GetValue(m_accessor->ScopedKey("meshes::" + name), record))
            continue;
        auto mesh = std::make_shared<SurfaceMesh>(name);
        std::string error;
        if (!DecodeMeshGeometry(record, *mesh, error))
        {
            Print(LOG_WARNING, "The stored geometry of mesh %s is not read: %s", name.c_str(), error.c_str());
            continue;
        }
        mesh->transform = m_accessor->GetValue<glm::mat4>(m_accessor->ScopedKey("meshTransform::" + name), glm::mat4(1.0f));
        set->AddMesh(mesh, false);
        set->RemovePendingName(name);
    }
    set->SetTransformation(m_accessor->GetValue<glm::mat4>(m_accessor->ScopedKey("meshTransform"), glm::mat4(1.0f)));
}

void MeshManager::LoadMeshColorsAndMeta(const std::shared_ptr<MeshSet>& set, const std::string& experiment)
{
    if (m_accessor == nullptr || set == nullptr)
        return;
    const std::string scope = (experiment.empty() ? m_accessor->GetExperiment() : experiment) + "::";
    std::vector<std::pair<std::string, glm::vec3>> colours;
    m_accessor->GetValuesWithPrefix(scope + "meshColors::", colours);
    for (const auto& [key, colour] : colours)
    {
        if (const std::shared_ptr<SurfaceMesh> mesh = set->FindMesh(NameFromKey(key)))
            mesh->color = colour;
    }
    std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> sizes;
    m_accessor->GetValuesWithPrefix(scope + "meshMeta::", sizes);
    for (const auto& [key, size] : sizes)
    {
        if (const std::shared_ptr<SurfaceMesh> mesh = set->FindMesh(NameFromKey(key)))
        {
            mesh->vertexCount = size.first;
            mesh->triangleCount = size.second;
        }
    }
    set->SetTransformation(m_accessor->GetValue<glm::mat4>(scope + "meshTransform", glm::mat4(1.0f)));
}

void MeshManager::SaveMeshSetTransformation(const glm::mat4& transformation)
{
    if (m_accessor != nullptr)
        m_accessor->SetValue(m_accessor->ScopedKey("meshTransform"), transformation);
}

void MeshManager::Update()
{
    ++m_updateCount;
    if (m_pool != nullptr)
        m_pool->Update();
}

bool MeshManager::HasPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingTasks != 0;
}

void MeshManager::SetMarchingCubesRoi(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
{
    m_roiMin = glm::vec3(minX, minY, minZ);
    m_roiMax = glm::vec3(maxX, maxY, maxZ);
}
