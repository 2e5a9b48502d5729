// The volume project's meshes under EGL with real projects and stores: the mesh set made on
// opening and re-reading the store with the stored mesh records, the cut planes it receives,
// mesh creation from a ball in the volume and by the labels of an 8-bit volume, the created
// mesh drawn and cut, shared mesh transforms, refused requests, meshes of mask-octree masks
// read from the mask file, and the desktop cut plane's reach from the mesh set.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "meshrecordtesting.h"
#include "octreetesthelpers.h"
#include "voxelprojecttesting.h"
#include "testsupport.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "desktopprojectcontroller/desktopprojectcontroller.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgl/gl.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr int VolumeEdge = 32;
const glm::vec3 BallCentre(13.0f, 16.0f, 18.0f);
constexpr float BallRadius = 7.0f;

// A bright ball on a dark background, across the blocks of the finest level.
uint32_t Ball(int x, int y, int z, int, int)
{
    return glm::length(glm::vec3(x, y, z) + 0.5f - BallCentre) <= BallRadius ? 60000u : 0u;
}

std::shared_ptr<SurfaceMesh> SurfaceMeshNamed(const std::string& name)
{
    return std::make_shared<SurfaceMesh>(name);
}

class VoxelProjectMeshesTest : public VoxelProjectPictureTest
{
protected:
    void SetUp() override
    {
        VoxelProjectPictureTest::SetUp();
        if (IsSkipped())
            return;
        for (const char* name : {"positiveMask", "mcHighestRes", "cutMesh", "mcConnectedComponents", "mcSegmentation"})
            m_settings[name] = ConfigManager::GetBoolVariable(name);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_settings)
            ConfigManager::m_variables.SetBoolVariable(name.c_str(), value);
        VoxelProjectPictureTest::TearDown();
    }

    // A 32^3 volume in 16^3 blocks (two levels); edit may write into its store first.
    std::string MakeBall(const std::string& name, const std::function<void(ProjectIO::DBAccessor&)>& edit = {},
                     Raster::DataType type = Raster::R16, ConversionTest::ValueFunction value = Ball,
                     uint64_t blockVoxels = 4096)
    {
        ConversionTest::Volume volume;
        volume.size = glm::ivec3(VolumeEdge);
        volume.type = type;
        volume.value = std::move(value);
        ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), name, volume, blockVoxels);
        if (edit)
        {
            ProjectIO::DBAccessor accessor = project.GetDBAccessor();
            edit(accessor);
        }
        const std::string path = project.GetPathToLvgFile().string();
        project.Close();
        return path;
    }

    // Opened and showing its first time point.
    VoxelProject* OpenShown(const std::string& path)
    {
        m_projects.push_back(std::make_unique<VoxelProject>(m_core.get(), false));
        VoxelProject* project = m_projects.back().get();
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        project->LoadFirstFrame();
        return project;
    }

    // The current render's threshold from a fraction of the data range up (a log-scale unit
    // slider stores ln(value (e^0 - e^-4) + e^-4)).
    static void SetThresholdFrom(VoxelProject& project, float fraction)
    {
        const float low = std::log(fraction * (1.0f - std::exp(-4.0f)) + std::exp(-4.0f));
        project.GetRenderSchemes()->GetCurrentRender()->FindVec2Parameter("Threshold")->value = glm::vec2(low, 0.0f);
    }

    // A volume project that is the Core's main project (the mesh set and the driver's
    // passes find it there), placed in the view.
    VoxelProject& OpenAsMain(const std::string& path)
    {
        auto* project = new VoxelProject(m_core.get(), false);
        m_core->SetProject(project);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        project->LoadFirstFrame();
        project->ResetPositionInRoom();
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(m_eye);
        return *project;
    }

    // Lets the running creation finish and its meshes reach the set.
    static void FinishCreation(VoxelProject& project)
    {
        project.GetMeshManager()->WaitForWorkers();
        project.Update(0.0f);
        EXPECT_FALSE(project.GetMeshManager()->HasPendingTasks());
    }

    std::map<std::string, bool> m_settings;
};

TEST_F(VoxelProjectMeshesTest, TheMeshSetIsMadeFromTheStoreOnOpeningAndAgainOnReinjection)
{
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const std::string path = MakeBall("stored",
                                  [&](ProjectIO::DBAccessor& a)
                                  {
                                      using Box = std::pair<glm::vec3, glm::vec3>;
                                      a.SetValue(a.ScopedKey("meshBoundingBoxes::cell"), Box{{1, 2, 3}, {4, 5, 6}});
                                      a.SetValue(a.ScopedKey("meshBoundingBoxes::nucleus"), Box{{0, 0, 0}, {1, 1, 1}});
                                      a.SetValue(a.ScopedKey("meshColors::cell"), glm::vec3(255.0f, 0.0f, 0.0f));
                                      a.SetValue(a.ScopedKey("meshMeta::cell"), std::pair<int32_t, int32_t>(100, 50));
                                      a.SetValue(a.ScopedKey("meshTransform"), moved);
                                      a.SetValue(a.ScopedKey("meshTags"), std::vector<std::string>{"red", "blue"});
                                      a.SetValue(a.ScopedKey("tagOpacities::red"), 0.25f);
                                      // Geometry for the cell only, and its own placement.
                                      a.SetValue(a.ScopedKey("meshes::cell"), MeshRecordTesting::Tetrahedron());
                                      a.SetValue(a.ScopedKey("meshTransform::cell"), moved);
                                  });
    VoxelProject* project = OpenShown(path);
    std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->IsAttached());
    // The stored meshes load on the manager's pool and join the set in its updates.
    project->GetMeshManager()->WaitForWorkers();
    // The cell's geometry is in memory; the nucleus, without geometry, stays announced.
    EXPECT_EQ(set->GetPendingNames(), std::vector<std::string>{"nucleus"});
    EXPECT_EQ(set->GetMeshNameMap().at("cell").boundsMin, glm::vec3(1, 2, 3));
    EXPECT_EQ(set->GetMeshNameMap().at("cell").boundsMax, glm::vec3(4, 5, 6));
    const std::shared_ptr<SurfaceMesh> cell = set->FindMesh("cell");
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(set->GetMeshList().size(), 1u);
    EXPECT_EQ(set->GetMeshList()[0], cell);
    EXPECT_EQ(set->GetAppendedCount(), 0u);
    EXPECT_EQ(cell->GetVertexCount(), 4);
    EXPECT_TRUE(cell->IsUploaded());
    EXPECT_FALSE(cell->HasCpuVertices()) << "released after the upload";
    EXPECT_EQ(cell->GetTransformation(), moved);
    EXPECT_EQ(cell->GetColor(), glm::vec3(255.0f, 0.0f, 0.0f));
    EXPECT_EQ(project->GetMeshManager()->GetMeshMeta("cell"), std::make_pair(100, 50));
    EXPECT_EQ(project->GetMeshManager()->GetMeshColor(SurfaceMeshNamed("nucleus")), glm::vec3(220.0f))
        << "no stored colour";
    EXPECT_EQ(set->GetTransformation(), moved);
    // Meshes are stored from the volume's corner; the volume's frame is centred.
    EXPECT_EQ(set->GetAlignment(), glm::translate(glm::mat4(1.0f), glm::vec3(-VolumeEdge / 2.0f)));
    const std::map<std::string, float> opacities = project->GetMeshManager()->GetTagOpacities();
    EXPECT_EQ(opacities, (std::map<std::string, float>{{"blue", 1.0f}, {"red", 0.25f}}));
    // Shared with the peers' settings.
    project->ShareProjectSettings();
    std::map<std::string, float> shared;
    ASSERT_TRUE(m_core->GetWorldState()->GetSection(StateSync::WorldState::SECTION_SURFACE_TAG_OPACITIES, shared));
    EXPECT_EQ(shared, opacities);

    // Records written behind the project's back appear in a new set.
    ProjectIO::DBAccessor store = project->GetProjectFile().GetDBAccessor();
    store.SetValue(store.ScopedKey("meshBoundingBoxes::axon"), std::pair<glm::vec3, glm::vec3>());
    project->ReinjectDB();
    EXPECT_NE(project->GetMeshSetPtr(), set);
    EXPECT_EQ(project->GetMeshSetPtr()->GetPendingNames(), (std::vector<std::string>{"axon", "cell", "nucleus"}));
    project->GetMeshManager()->WaitForWorkers();
    EXPECT_EQ(project->GetMeshSetPtr()->GetPendingNames(), (std::vector<std::string>{"axon", "nucleus"}));
    EXPECT_EQ(project->GetMeshSetPtr()->GetAlignment(), set->GetAlignment());

    // An attached project's new set stays the attached project's.
    m_projects.push_back(std::make_unique<VoxelProject>(m_core.get(), true));
    VoxelProject& attached = *m_projects.back();
    attached.Init();
    ASSERT_TRUE(attached.OpenProjectFile(path, true, false));
    EXPECT_TRUE(attached.GetMeshSetPtr()->IsAttached());
    attached.ReinjectDB();
    EXPECT_TRUE(attached.GetMeshSetPtr()->IsAttached());
}

TEST_F(VoxelProjectMeshesTest, TheMeshSetIsCutByTheVolumesPlanesWhenCutMeshIsOn)
{
    const glm::vec4 stored(0.0f, 0.0f, 1.0f, -2.0f);
    VoxelProject* project = OpenShown(
        MakeBall("cut", [&](ProjectIO::DBAccessor& a) { a.SetValue(a.ScopedKey("cutPlaneList"), std::vector<glm::vec4>{stored}); }));
    MeshSet& set = *project->GetMeshSetPtr();
    // z = 2 in the centred frame is z = 18 from the corner.
    EXPECT_EQ(set.GetCutPlanePoints()[0], glm::vec4(16.0f, 16.0f, 18.0f, 1.0f));
    EXPECT_EQ(set.GetCutPlaneDirections()[0], glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));

    ConfigManager::m_variables.SetBoolVariable("cutMesh", true);
    project->Update(0.0f);
    EXPECT_EQ(set.GetCutPlaneCount(), 1);
    EXPECT_EQ(set.GetUpdateCount(), 1);
    project->NextCutplaneObject();
    project->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), false);
    EXPECT_EQ(set.GetCutPlaneDirections()[1], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    project->Update(0.0f);
    EXPECT_EQ(set.GetCutPlaneCount(), 2);
    ConfigManager::m_variables.SetBoolVariable("cutMesh", false);
    project->Update(0.0f);
    EXPECT_EQ(set.GetCutPlaneCount(), 0);

    project->SetSlab(glm::vec4(0, 1, 0, 1), glm::vec4(0, -1, 0, 1), false);
    EXPECT_EQ(set.GetCutPlaneCount(), 2);
    EXPECT_EQ(set.GetCutPlaneDirections()[1], glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
    project->ResetCutPlaneObject();
    EXPECT_EQ(set.GetCutPlaneCount(), 0);
}

TEST_F(VoxelProjectMeshesTest, CreateMeshMakesTheBallsSurfaceAndSharesItsTransform)
{
    const std::string path = MakeBall("ball");
    VoxelProject* project = OpenShown(path);
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    project->GetMeshSetPtr()->SetTransformation(glm::translate(glm::mat4(1.0f), glm::vec3(5.0f)));
    SetThresholdFrom(*project, 0.3f);

    project->CreateMesh();
    EXPECT_TRUE(project->GetMeshManager()->HasPendingTasks());
    // A second request while the first runs is refused.
    project->CreateMesh();
    FinishCreation(*project);
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = project->GetMeshSetPtr()->GetNewMeshes();
    ASSERT_EQ(meshes.size(), 1u) << project->GetMeshManager()->GetLastCreationMessage();
    EXPECT_EQ(project->GetMeshSetPtr()->GetAppendedCount(), 1u);
    const SurfaceMesh& mesh = *meshes[0];
    const std::string name = mesh.GetName();
    EXPECT_EQ(name.rfind(ProjectIO::Project(project->GetProjectFile()).GetProjectName() + "_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_1.obj");
    // The ball's extent from the volume's corner, within a voxel.
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(mesh.GetBoundingBox().boundsMin[axis], BallCentre[axis] - BallRadius, 1.0f) << axis;
        EXPECT_NEAR(mesh.GetBoundingBox().boundsMax[axis], BallCentre[axis] + BallRadius, 1.0f) << axis;
    }
    EXPECT_GT(mesh.GetIndexCount() / 3, 100);
    EXPECT_EQ(mesh.GetFloatsPerVertex(), 4);
    EXPECT_TRUE(mesh.IsUploaded());
    EXPECT_TRUE(mesh.HasCpuVertices()) << "kept until the mesh is saved";
    EXPECT_EQ(mesh.GetColor(), GetComponentColor(1)) << "the palette colour of its id";
    // Creation resets the set transformation and stores it.
    EXPECT_EQ(project->GetMeshSetPtr()->GetTransformation(), glm::mat4(1.0f));
    ProjectIO::DBAccessor store = project->GetProjectFile().GetDBAccessor();
    EXPECT_EQ(store.GetValue<glm::mat4>(store.ScopedKey("meshTransform"), glm::mat4(0.0f)), glm::mat4(1.0f));

    // Shared: the set transformation and every mesh's own, by name; a mesh in its own place
    // (the identity) has no entry, the rule peers apply to the same item.
    project->ShareProjectSettings();
    std::map<std::string, glm::mat4> shared;
    ASSERT_TRUE(m_core->GetWorldState()->GetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, shared));
    EXPECT_EQ(shared.count(name), 0u);
    meshes[0]->SetTransformation(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    project->ShareProjectSettings();
    ASSERT_TRUE(m_core->GetWorldState()->GetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, shared));
    ASSERT_EQ(shared.count(name), 1u);
    EXPECT_EQ(shared[name], meshes[0]->GetTransformation());
}

TEST_F(VoxelProjectMeshesTest, MeshingRequestsWithoutAProjectOrRegionMakeNothing)
{
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    // No project file: nothing to mesh, nothing pending.
    m_projects.push_back(std::make_unique<VoxelProject>(m_core.get(), false));
    VoxelProject& empty = *m_projects.back();
    empty.Init();
    empty.CreateMesh();
    empty.CreateMeshByIntensity();
    EXPECT_FALSE(empty.GetMeshManager()->HasPendingTasks());
    EXPECT_EQ(empty.GetMeshSetPtr(), nullptr);

    // Opened but no time point shown yet: there is no frame to read blocks of (they would
    // never arrive).
    const std::string path = MakeBall("region");
    m_projects.push_back(std::make_unique<VoxelProject>(m_core.get(), false));
    VoxelProject& unshown = *m_projects.back();
    unshown.Init();
    ASSERT_TRUE(unshown.OpenProjectFile(path, false, false));
    ASSERT_EQ(unshown.GetCurrentFrameId(), -1);
    unshown.CreateMesh();
    EXPECT_FALSE(unshown.GetMeshManager()->HasPendingTasks());
    EXPECT_EQ(unshown.GetMeshManager()->GetLastCreationMessage(), "No volume to mesh.");

    VoxelProject* project = OpenShown(path);
    // A project that is not current ignores requests.
    project->SetIsCurrent(false);
    project->CreateMesh();
    EXPECT_FALSE(project->GetMeshManager()->HasPendingTasks());
    project->SetIsCurrent(true);
    // A region box without volume holds no voxel: no mesh, and the manager is free again.
    project->GetROIManager()->SetRoiBB(glm::vec3(1.0f), glm::vec3(1.0f), true);
    project->CreateMesh();
    FinishCreation(*project);
    EXPECT_TRUE(project->GetMeshSetPtr()->GetNewMeshes().empty());
    EXPECT_EQ(project->GetMeshManager()->GetLastCreationMessage(), "No mesh was found.");
    // Under "positiveMask" without painted masks there is nothing to mesh.
    ConfigManager::m_variables.SetBoolVariable("positiveMask", true);
    project->CreateMesh();
    EXPECT_FALSE(project->GetMeshManager()->HasPendingTasks());
}

TEST_F(VoxelProjectMeshesTest, MeshingByIntensityMakesOneSurfacePerLabelOfAnEightBitVolume)
{
    // Label 3 is the ball, label 7 a box in the other corner.
    const std::string path = MakeBall("labels", {}, Raster::R8,
                                  [](int x, int y, int z, int c, int frame) -> uint32_t
                                  {
                                      if (Ball(x, y, z, c, frame) != 0)
                                          return 3;
                                      return x >= 24 && y < 6 && z < 4 ? 7 : 0;
                                  });
    VoxelProject* project = &OpenAsMain(path);
    // Meshing by intensity segmentation: every value is a label of its own.
    ConfigManager::m_variables.SetBoolVariable("mcSegmentation", true);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);

    // The first call asks the driver for the values present; its pass calls again.
    project->CreateMeshByIntensity();
    EXPECT_FALSE(project->GetMeshManager()->HasPendingTasks());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!project->GetMeshManager()->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
    {
        project->Update(0.0f);
        Draw(*project);
    }
    FinishCreation(*project);
    std::map<std::string, std::shared_ptr<SurfaceMesh>> byLabel;
    for (const std::shared_ptr<SurfaceMesh>& mesh : project->GetMeshSetPtr()->GetNewMeshes())
    {
        const std::string name = mesh->GetName();
        byLabel[name.substr(name.rfind('_'))] = mesh;
    }
    // The 8-bit labels on the mask program's 16-bit scale: 3 << 8 and 7 << 8.
    ASSERT_EQ(byLabel.size(), 2u) << project->GetMeshManager()->GetLastCreationMessage();
    ASSERT_EQ(byLabel.count("_768.obj"), 1u);
    ASSERT_EQ(byLabel.count("_1792.obj"), 1u);
    EXPECT_NEAR(byLabel["_768.obj"]->GetBoundingBox().boundsMin.x, BallCentre.x - BallRadius, 1.0f);
    // The region's faces close the surfaces ("watertight"): at the volume's lower faces the
    // first voxel layer lies on the face and stays outside.
    EXPECT_EQ(byLabel["_1792.obj"]->GetBoundingBox().boundsMin, glm::vec3(24.0f, 1.0f, 1.0f));
    EXPECT_EQ(byLabel["_1792.obj"]->GetBoundingBox().boundsMax, glm::vec3(32.0f, 6.0f, 4.0f));
}

TEST_F(VoxelProjectMeshesTest, CreatedMeshesAreDrawnWhereTheBallIsAndCutByThePlanes)
{
    VoxelProject& project = OpenAsMain(MakeBall("drawn"));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    SetThresholdFrom(project, 0.3f);
    project.CreateMesh();
    FinishCreation(project);
    MeshSet& set = *project.GetMeshSetPtr();
    ASSERT_EQ(set.GetNewMeshes().size(), 1u);

    auto picture = [&]
    {
        ClearView();
        set.Render(m_camera);
        std::vector<uint8_t> pixels = ReadPicture();
        glDisable(GL_FRAMEBUFFER_SRGB);
        return pixels;
    };
    // A point of the ball (from the volume's corner) on the view, rows from the bottom.
    auto lit = [&](const std::vector<uint8_t>& rgba, const glm::vec3& fromCorner)
    {
        const glm::vec4 local = set.GetAlignedTransformation() * glm::vec4(fromCorner, 1.0f);
        const glm::vec4 clip = m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() *
                               project.GetTransformation()->GetCorrectedTransform() * local;
        const glm::ivec2 p = glm::ivec2((glm::vec2(clip) / clip.w * 0.5f + 0.5f) * float(Size));
        const uint8_t* texel = &rgba[size_t(p.y * Size + p.x) * 4];
        return texel[0] + texel[1] + texel[2] > 60;
    };
    const glm::vec3 left = BallCentre - glm::vec3(0.5f * BallRadius, 0.0f, 0.0f);
    const glm::vec3 right = BallCentre + glm::vec3(0.5f * BallRadius, 0.0f, 0.0f);
    const glm::vec3 outside = BallCentre + glm::vec3(1.5f * BallRadius, 0.0f, 0.0f);

    const std::vector<uint8_t> whole = picture();
    EXPECT_TRUE(DrainGLErrors().empty());
    EXPECT_TRUE(lit(whole, left));
    EXPECT_TRUE(lit(whole, right));
    EXPECT_FALSE(lit(whole, outside));

    // A plane through the ball's centre keeping larger x; meshes follow it with "cutMesh".
    project.SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, -(BallCentre.x - VolumeEdge / 2.0f)), false);
    ConfigManager::m_variables.SetBoolVariable("cutMesh", true);
    project.Update(0.0f);
    const std::vector<uint8_t> cut = picture();
    EXPECT_FALSE(lit(cut, left));
    EXPECT_TRUE(lit(cut, right));
    ConfigManager::m_variables.SetBoolVariable("cutMesh", false);
    project.Update(0.0f);
    EXPECT_TRUE(lit(picture(), left));
}

} // namespace

namespace
{

// The node numbers of the "Raster N has been pushed to queue." lines.
std::vector<int> QueuedRasters(const LvTest::ScopedLogCapture& log)
{
    std::vector<int> nodes;
    for (const LvTest::ScopedLogCapture::Call& call : log.Calls())
    {
        int node = 0;
        const size_t at = call.text.find("Raster ");
        if (at != std::string::npos && call.text.find("pushed to queue") != std::string::npos &&
            std::sscanf(call.text.c_str() + at, "Raster %d", &node) == 1)
            nodes.push_back(node);
    }
    return nodes;
}

TEST_F(VoxelProjectMeshesTest, PlanningQueuesTheNodesOfTheLevelThatTouchTheRegion)
{
    // 32^3 voxels in 4^3 blocks: levels 0 to 3. The region [0.2, 0.3]^3 lies in octant 0
    // (node 1) across its children's faces; two levels below it the 64 nodes 73 to 136 are
    // planned and the one of each child that touches the region is queued.
    VoxelProject* project = OpenShown(MakeBall("planned", {}, Raster::R16, Ball, 64));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", false);
    MeshManager& manager = *project->GetMeshManager();
    SB::Shader* program = project->GetDVR().lock()->GetMaskProgram();
    manager.SetMarchingCubesRoi(0.2f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3f);
    manager.SetMarchingCubesDepth(2);
    LvTest::ScopedLogCapture log;
    manager.CreateMeshesFromVolume(project->GetMeshSetPtr(), project->GetProjectFile(), program, {},
                                   project->GetCurrentFrameId());
    EXPECT_EQ(QueuedRasters(log), (std::vector<int>{80, 87, 94, 101, 108, 115, 122, 129}));
    EXPECT_EQ(manager.GetMarchingCubesDepth(), 3) << "the level chosen";
    EXPECT_EQ(manager.GetPendingTasks(), 9) << "the rasters and the guard";
    manager.WaitForWorkers();
    EXPECT_EQ(manager.GetPendingTasks(), 0);

    // The finest level under "mcHighestRes": from the root, every node the region touches.
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    log.Clear();
    manager.SetMarchingCubesRoi(0.1f, 0.1f, 0.1f, 0.15f, 0.15f, 0.15f);
    manager.CreateMeshesFromVolume(project->GetMeshSetPtr(), project->GetProjectFile(), program, {},
                                   project->GetCurrentFrameId());
    // Level-3 cells 0 and 1 on each axis: the eight children of node 9 (0 -> 1 -> 9 -> 73).
    EXPECT_EQ(QueuedRasters(log), (std::vector<int>{73, 74, 75, 76, 77, 78, 79, 80}));
    manager.WaitForWorkers();
    EXPECT_EQ(manager.GetPendingTasks(), 0);
}

TEST_F(VoxelProjectMeshesTest, MaskIdsAndComponentsNameAndColourTheirMeshes)
{
    // Labels 3 (the ball) and 7 (a box) of a 16-bit volume, meshed by intensity.
    VoxelProject* project = &OpenAsMain(MakeBall("ids", {}, Raster::R16,
                                                 [](int x, int y, int z, int c, int frame) -> uint32_t
                                                 {
                                                     if (Ball(x, y, z, c, frame) != 0)
                                                         return 3;
                                                     return x >= 22 && y < 8 && z < 8 ? 7 : 0;
                                                 }));
    ConfigManager::m_variables.SetBoolVariable("mcSegmentation", true);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    project->CreateMeshByIntensity();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!project->GetMeshManager()->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
    {
        project->Update(0.0f);
        Draw(*project);
    }
    FinishCreation(*project);
    std::map<std::string, std::shared_ptr<SurfaceMesh>> byId;
    for (const std::shared_ptr<SurfaceMesh>& mesh : project->GetMeshSetPtr()->GetNewMeshes())
        byId[mesh->GetName().substr(mesh->GetName().rfind('_'))] = mesh;
    ASSERT_EQ(byId.size(), 2u) << project->GetMeshManager()->GetLastCreationMessage();
    ASSERT_EQ(byId.count("_3.obj"), 1u);
    ASSERT_EQ(byId.count("_7.obj"), 1u);
    EXPECT_EQ(byId["_3.obj"]->GetColor(), GetComponentColor(3));
    EXPECT_EQ(byId["_7.obj"]->GetColor(), GetComponentColor(7));
    EXPECT_EQ(project->GetMeshManager()->GetPendingTasks(), 0);

    // Three separate balls as connected components: "_0" to "_2" in palette colours 0 to 2.
    ConfigManager::m_variables.SetBoolVariable("mcSegmentation", false);
    VoxelProject* blobs = &OpenAsMain(MakeBall("blobs", {}, Raster::R16,
                                               [](int x, int y, int z, int, int) -> uint32_t
                                               {
                                                   const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
                                                   for (const glm::vec3 centre : {glm::vec3(8, 8, 8), glm::vec3(24, 9, 8),
                                                                                  glm::vec3(16, 24, 23)})
                                                       if (glm::length(p - centre) <= 5.0f)
                                                           return 60000u;
                                                   return 0u;
                                               }));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    ConfigManager::m_variables.SetBoolVariable("mcConnectedComponents", true);
    SetThresholdFrom(*blobs, 0.3f);
    blobs->CreateMesh();
    FinishCreation(*blobs);
    std::vector<std::string> suffixes;
    for (const std::shared_ptr<SurfaceMesh>& mesh : blobs->GetMeshSetPtr()->GetNewMeshes())
    {
        const std::string suffix = mesh->GetName().substr(mesh->GetName().rfind('_'));
        suffixes.push_back(suffix);
        EXPECT_EQ(mesh->GetColor(), GetComponentColor(suffix[1] - '0')) << suffix;
    }
    std::sort(suffixes.begin(), suffixes.end());
    EXPECT_EQ(suffixes, (std::vector<std::string>{"_0.obj", "_1.obj", "_2.obj"}))
        << blobs->GetMeshManager()->GetLastCreationMessage();
    EXPECT_EQ(blobs->GetMeshManager()->GetPendingTasks(), 0);
}

TEST_F(VoxelProjectMeshesTest, KeptMeshesAreStoredAndReopenedDiscardedOnesAreGone)
{
    const std::string path = MakeBall("kept");
    VoxelProject* project = OpenShown(path);
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    SetThresholdFrom(*project, 0.3f);
    project->CreateMesh();
    FinishCreation(*project);
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    ASSERT_EQ(set->GetAppendedCount(), 1u);
    const std::string name = set->GetNewMeshes()[0]->GetName();
    const int triangles = set->GetNewMeshes()[0]->GetIndexCount() / 3;
    project->GetMeshManager()->QueueSaveNewMeshes(set);
    project->GetMeshManager()->WaitForWorkers();
    EXPECT_EQ(set->GetAppendedCount(), 0u);
    EXPECT_EQ(project->GetMeshManager()->GetPendingTasks(), 0);

    // A later creation that is discarded leaves the kept mesh alone.
    project->CreateMesh();
    FinishCreation(*project);
    ASSERT_EQ(set->GetAppendedCount(), 1u);
    ASSERT_EQ(set->GetMeshList().size(), 2u);
    set->PopAppendedMeshes();
    ASSERT_EQ(set->GetMeshList().size(), 1u);
    EXPECT_EQ(set->GetMeshList()[0]->GetName(), name);
    EXPECT_EQ(project->GetMeshManager()->GetPendingTasks(), 0);

    // Reopened: the kept mesh loads with its counts and palette colour.
    VoxelProject* reopened = OpenShown(path);
    reopened->GetMeshManager()->WaitForWorkers();
    const std::shared_ptr<SurfaceMesh> loaded = reopened->GetMeshSetPtr()->FindMesh(name);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetIndexCount() / 3, triangles);
    EXPECT_EQ(loaded->GetColor(), GetComponentColor(1));
    EXPECT_FALSE(loaded->IsAppended());
}

TEST_F(VoxelProjectMeshesTest, ABlockThatNeverArrivesFailsTheCreationAndFreesTheManager)
{
    VoxelProject* project = OpenShown(MakeBall("lost"));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    MeshManager& manager = *project->GetMeshManager();
    manager.SetBlockWait(std::chrono::milliseconds(200));
    manager.SetMarchingCubesRoi(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    // A project whose node 8 never arrives: the other seven blocks do.
    auto gated = std::make_shared<OctreeTest::GatedProjectImpl>(glm::ivec3(16), 1, 1);
    gated->SetPointer(gated);
    for (int node = 1; node <= 7; ++node)
        gated->Release(0, node, Raster::ConstructEmpty(Raster::R16, glm::ivec3(16)));
    SB::Shader* program = project->GetDVR().lock()->GetMaskProgram();
    manager.CreateMeshesFromVolume(project->GetMeshSetPtr(), ProjectIO::Project(gated), program, {}, 0);
    EXPECT_EQ(manager.GetPendingTasks(), 9);
    manager.WaitForWorkers();
    EXPECT_EQ(manager.GetPendingTasks(), 0);
    EXPECT_EQ(manager.GetLastCreationMessage(), "Block 8 did not arrive.");
    EXPECT_GT(gated->Requests(0, 8), 0);
    EXPECT_TRUE(project->GetMeshSetPtr()->GetNewMeshes().empty());
}

TEST_F(VoxelProjectMeshesTest, SharedTransformationsAndOpacitiesComeFromTheWorldState)
{
    const std::string path = MakeBall("shared",
                                  [](ProjectIO::DBAccessor& a)
                                  {
                                      a.SetValue(a.ScopedKey("meshes::cell"), MeshRecordTesting::Tetrahedron());
                                      a.SetValue(a.ScopedKey("meshTags"), std::vector<std::string>{"red"});
                                      a.SetValue(a.ScopedKey("tagOpacities::red"), 0.25f);
                                  });
    VoxelProject& project = OpenAsMain(path);
    project.GetMeshManager()->WaitForWorkers();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> cell = set->FindMesh("cell");
    ASSERT_NE(cell, nullptr);
    const glm::mat4 own = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.0f, 0.0f));
    cell->SetTransformation(own);
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    ASSERT_TRUE(narration != nullptr || client != nullptr);
    auto sharing = [&](bool on)
    {
        if (narration != nullptr)
            narration->SetState(on ? 2 : 0);
        else
            client->SetState(on ? 2 : 0);
    };
    // Section 20 lacks the mesh: left alone while nothing is shared, identity while it is.
    sharing(false);
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(cell->GetTransformation(), own);
    sharing(true);
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(cell->GetTransformation(), glm::mat4(1.0f));
    World().SetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS,
                       std::map<std::string, glm::mat4>{{"cell", own}});
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(cell->GetTransformation(), own);
    sharing(false);

    // Opacities from the room once the world state changed: a section 16 without entries
    // empties the tag opacities, and the global opacity reaches the meshes.
    MeshManager& manager = *project.GetMeshManager();
    ASSERT_EQ(manager.GetTagOpacities().size(), 1u);
    World().SetSection(StateSync::WorldState::SECTION_SURFACE_TAG_OPACITIES, std::map<std::string, float>());
    World().SetBlockValue<float>(StateSync::WorldState::StateBlock::SURFACE_GLOBAL_OPACITY, 0.5f);
    manager.Update();
    EXPECT_EQ(manager.GetTagOpacities().size(), 1u) << "unchanged until the state is marked changed";
    World().SetChanged(true);
    manager.Update();
    World().SetChanged(false);
    EXPECT_TRUE(manager.GetTagOpacities().empty());
    EXPECT_EQ(manager.GetGlobalOpacity(), 0.5f);
    EXPECT_EQ(cell->GetOpacity(), 0.5f);
}

} // namespace

namespace
{

// With the masks in the mask octree, a mesh is made at the level the octree driver pins
// (its level of detail held fixed), not at the finest level "mcHighestRes" asks for; with
// the level free the setting decides again.
TEST_F(VoxelProjectMeshesTest, MaskOctreeMeshesAreMadeAtTheDriversPinnedLevel)
{
    // 32^3 voxels in 4^3 blocks: levels 0 to 3; "maxLevel" 3 pins level 2.
    VoxelProject* project = OpenShown(MakeBall("pinned", {}, Raster::R16, Ball, 64));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", false);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    ConfigManager::m_variables.SetIntVariable("maxLevel", 3);
    project->GetDVR().lock()->SetMaskOctreeMode(true);
    MeshManager& manager = *project->GetMeshManager();
    OctreeDriver& octree = *project->GetOctree();
    struct Case
    {
        int mode;
        int level;
    };
    for (const Case c : {Case{1, 2}, Case{0, 3}})
    {
        octree.SetResolutionMode(c.mode);
        project->Update(0.0f);
        project->CreateMesh();
        EXPECT_EQ(manager.GetMarchingCubesDepth(), c.level) << "mode " << c.mode;
        manager.WaitForWorkers();
        FinishCreation(*project);
    }
    ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
}

} // namespace

namespace
{

// Meshing the painted masks of the mask octree reads the blocks the driver does not hold in
// memory from the mask file: a mask stored in all eight finest blocks, of which only one is
// loaded, makes the same mesh as with all eight loaded.
TEST_F(VoxelProjectMeshesTest, MaskOctreeMeshesReadTheMaskBlocksNotInMemoryFromTheMaskFile)
{
    // 32^3 voxels in 16^3 blocks: the root and eight finest nodes (1 to 8).
    VoxelProject& project = OpenAsMain(MakeBall("maskfile"));
    ConfigManager::m_variables.SetBoolVariable("positiveMask", true);
    ConfigManager::m_variables.SetBoolVariable("mcHighestRes", true);
    project.GetDVR().lock()->SetMaskOctreeMode(true);
    OctreeDriver& octree = *project.GetOctree();
    ProjectIO::Project file = project.GetProjectFile();
    ASSERT_EQ(file.GetPyramidHeight(), 1);
    const glm::ivec3 block = file.GetBlockSize();
    // Mask 5 is the ball, painted into the root (at half resolution) and into every finest
    // block it reaches (all eight).
    constexpr uint16_t Label = 5;
    for (int node = 0; node < 9; ++node)
    {
        const int child = node - 1;
        const int step = node == 0 ? 2 : 1;
        const glm::ivec3 origin =
            node == 0 ? glm::ivec3(0) : glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1) * block;
        Raster raster = Raster::ConstructEmpty(Raster::R16, block);
        for (int z = 0; z < block.z; ++z)
            for (int y = 0; y < block.y; ++y)
                for (int x = 0; x < block.x; ++x)
                    reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z))[x] =
                        Ball(origin.x + step * x, origin.y + step * y, origin.z + step * z, 0, 0) != 0 ? Label : 0;
        octree.AppendMaskBlock(node);
        ASSERT_TRUE(OctreeDriver::WriteMaskBytes(octree.GetMaskOctreePath(), octree.GetOctreeBlockOffsetByID(node),
                                                 raster));
    }
    // The view counts the painted masks, which names mask 5 for meshing.
    octree.SetCountVolume(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((octree.GetCountVolume() || project.IsBusy()) && std::chrono::steady_clock::now() < deadline)
    {
        project.Update(0.0f);
        Draw(project);
    }
    ASSERT_EQ(octree.GetMaskedTags(), std::vector<uint16_t>{Label});

    const auto mesh = [&](const std::vector<int>& loaded) {
        octree.ClearMaskNodes();
        octree.LoadMaskBlocks(loaded);
        project.CreateMesh();
        FinishCreation(project);
        const std::vector<std::shared_ptr<SurfaceMesh>> meshes = project.GetMeshSetPtr()->GetNewMeshes();
        return meshes.empty() ? nullptr : meshes.back();
    };
    const std::shared_ptr<SurfaceMesh> whole = mesh({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_NE(whole, nullptr) << project.GetMeshManager()->GetLastCreationMessage();
    const std::shared_ptr<SurfaceMesh> partly = mesh({1});
    ASSERT_NE(partly, nullptr);
    ASSERT_NE(partly, whole) << project.GetMeshManager()->GetLastCreationMessage();
    EXPECT_EQ(partly->GetVertexCount(), whole->GetVertexCount());
    EXPECT_EQ(partly->GetIndexCount(), whole->GetIndexCount());
    EXPECT_EQ(partly->GetBoundingBox().boundsMin, whole->GetBoundingBox().boundsMin);
    EXPECT_EQ(partly->GetBoundingBox().boundsMax, whole->GetBoundingBox().boundsMax);
}

} // namespace

namespace
{

// A project whose transformation box is empty reaches with its on-screen cut plane as far as
// its mesh set does: the desktop controller takes the longer corner of the set's box.
TEST_F(VoxelProjectMeshesTest, TheOnScreenCutPlaneOfAProjectWithoutABoxReachesAsFarAsItsMeshes)
{
    VoxelProject& project = OpenAsMain(MakeBall("boxless"));
    std::shared_ptr<SurfaceMesh> mesh = SurfaceMeshNamed("shell.obj");
    mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(40.0f, 10.0f, 6.0f));
    project.GetMeshSetPtr()->AddMesh(mesh);
    project.GetTransformation()->SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
    const MeshBoundingBox box = project.GetMeshSetPtr()->ComputeBoundingBox();
    // The set's box lies about the volume's centre: its longer corner is the lower one here,
    // whose size on each axis counts.
    const glm::vec3 corner = glm::abs(glm::length(box.boundsMax) >= glm::length(box.boundsMin) ? box.boundsMax : box.boundsMin);
    const float reach = 1.733f * std::max({corner.x, corner.y, corner.z});
    ASSERT_GT(reach, 1.0f);

    // Shift held on the desktop: the plane mode sets the plane up.
    DesktopProjectController controller(&m_camera);
    controller.SetCore(m_core.get());
    controller.OnKey(SB::BasicEvents::OnKeyEvent{30, 0, 1});
    controller.Update();
    EXPECT_FLOAT_EQ(controller.GetPlaneReach(), reach);
    EXPECT_FLOAT_EQ(controller.GetLastPlane().w, 0.6f * reach);
    EXPECT_TRUE(project.HasOnScreenCutPlaneConfig());
}

} // namespace
