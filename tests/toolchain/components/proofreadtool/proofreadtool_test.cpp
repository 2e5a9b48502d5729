// The proofread tool in a real engine with the scripted headset, proofreading mode on, on a
// Y-shaped skeleton (a root, a branch point and two leaves): the hover at 0.009 room units from
// a node's surface and not at 0.011, the violet marker, a click marking a branch point without
// a jump and a leaf with one, "_proofread.json" listing the visits, a two-second touchpad hold
// undoing two visits with two pulses and no jump, a quick click jumping; and the scene's dial
// turning only after a resting touch.

#include <fstream>
#include <sstream>

#include <json/json.h>

#include <glm/geometric.hpp>

#include "../cutplanetool/cutplanetesting.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"

namespace
{

class ProofreadToolTest : public CutPlaneTesting::CutPlaneToolTest
{
protected:
    void SetUp() override
    {
        SWCManager::SetProofreadingMode(true);
        CutPlaneToolTest::SetUp();
        if (IsSkipped())
            return;
        // Poses arrive as set (no smoothing), so one frame moves the hand all the way.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        m_core->GetMenuStateMachine()->SelectTool(true, "ProofreadTool");
        Frame();
        ASSERT_EQ(m_toolchain->GetRightHandToolName(), "ProofreadTool");
    }
    void TearDown() override
    {
        CutPlaneToolTest::TearDown();
        SWCManager::SetProofreadingMode(false);
    }
    // The ramp volume with the skeleton: root 0 at (0, -8, 0), through 1 to the branch point 2
    // at the origin, one arm through 3 to the leaf 4 at (-8, 8, 0), the other through 5 to the
    // leaf 6 at (8, 8, 0); radius 1 (project units).
    VoxelProject* OpenSkeleton()
    {
        VoxelProject* project = OpenProject();
        SWCManager& skeleton = *project->GetSWCManager();
        const glm::vec3 nodes[7] = {{0, -8, 0}, {0, -4, 0}, {0, 0, 0}, {-4, 4, 0}, {-8, 8, 0}, {4, 4, 0}, {8, 8, 0}};
        for (glm::vec3 node : nodes)
            skeleton.InsertPoint(node, 1.0f, 3);
        for (const auto& [child, parent] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 2}, {6, 5}})
            skeleton.InsertEdge(child, parent);
        skeleton.InjectDB(project->GetProjectFile().GetDBAccessor());
        EXPECT_EQ(skeleton.GetContractedNodeCount(), 4);
        return project;
    }
    ProofreadToolLogic* Logic() { return Tool()->GetComponent<ProofreadToolLogic>(); }
    ProofreadToolScene* Scene() { return Tool()->GetComponent<ProofreadToolScene>(); }
    SWCManager& Skeleton() { return *m_core->GetProject()->GetSWCManager(); }
    // Poses the hand so that its pointer tip lies at a project point, and updates the logic.
    void PointAt(const glm::vec3& projectPoint)
    {
        const ITransformation& t = *m_core->GetProject()->GetTransformation();
        const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
        const SB::VR::IControllerPtr hand = m_device->GetHand(true);
        const glm::vec3 tip = world.InverseTransformPoint(glm::vec3(t.GetTransform() * glm::vec4(projectPoint, 1.0f)));
        const glm::mat4& pose = hand->GetPose();
        const glm::vec3 position = tip + 0.07f * glm::vec3(pose[2]) - glm::vec3(pose[3]);
        m_device->SetHandPose(true, glm::vec3(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(position, 1.0f)),
                              glm::quat(1, 0, 0, 0));
        Frame();
        Frame();
        ASSERT_LT(glm::distance(Logic()->GetPointerPositionInProject(hand), projectPoint) * t.GetScale(), 1e-5f);
        Logic()->Update(0.0f);
    }
    float Scale() { return m_core->GetProject()->GetTransformation()->GetScale(); }
    // The project's placement: a jump turns and moves it.
    glm::mat4 Placement() { return m_core->GetProject()->GetTransformation()->GetTransform(); }
    void Click(int button, float seconds)
    {
        const SB::VR::IControllerPtr hand = m_device->GetHand(true);
        EXPECT_TRUE(Logic()->OnButtonPress(hand, nullptr, button));
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.25f)
            Logic()->Update(0.25f);
        EXPECT_TRUE(Logic()->OnButtonUnpress(hand, nullptr, button));
    }
    std::vector<int64_t> VisitedInFile()
    {
        const std::filesystem::path path = SB::FileSystem::GetLocationPath(SB::Location::LocalAppData) /
                                           (m_core->GetProject()->GetProjectName() + "_proofread.json");
        std::ifstream in(path);
        Json::Value root;
        in >> root;
        std::vector<int64_t> ids;
        for (const Json::Value& item : root["visitedNodes"])
            ids.push_back(item["id"].asInt64());
        return ids;
    }
};

TEST_F(ProofreadToolTest, ANodeIsHoveredWithin0009RoomUnitsOfItsSurfaceButNotAt0011)
{
    OpenSkeleton();
    // The branch point (ready once the root is) along +z: its surface lies 1 unit out.
    struct Case
    {
        float gap;
        int64_t hovered;
    };
    for (const Case& c : {Case{0.009f, 2}, Case{0.011f, -1}, Case{0.0f, 2}})
    {
        PointAt(glm::vec3(0.0f, 0.0f, 1.0f + c.gap / Scale()));
        EXPECT_EQ(Logic()->GetHoveredNode(), c.hovered) << c.gap;
    }
    // The marker: a violet sphere 2.5 radii big at the node, in the scene.
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(0.0f);
    ASSERT_EQ(renderer.GetSWCSpheres().size(), 1u);
    const GeometryRenderer::Vertex& marker = renderer.GetVertices()[size_t(renderer.GetSWCSpheres()[0])];
    const glm::vec3 node(m_core->GetProject()->GetTransformation()->GetTransform() * glm::vec4(0, 0, 0, 1));
    EXPECT_LT(glm::distance(marker.position, node), 1e-5f);
    EXPECT_NEAR(marker.size, 2.5f * Scale(), 1e-6f);
    EXPECT_EQ(marker.color[0], 90);
    EXPECT_EQ(marker.color[1], 20);
    EXPECT_EQ(marker.color[2], 255);
    // A leaf is not ready before its branch point was visited.
    PointAt(glm::vec3(-8.0f, 8.0f, 1.0f));
    EXPECT_EQ(Logic()->GetHoveredNode(), -1);
}

TEST_F(ProofreadToolTest, AClickMarksANodeAndOnALeafAlsoJumpsToTheNextNode)
{
    OpenSkeleton();
    PointAt(glm::vec3(0.0f, 0.0f, 1.0f));
    ASSERT_EQ(Logic()->GetHoveredNode(), 2);
    glm::mat4 placed = Placement();
    Click(4, 0.25f);
    EXPECT_TRUE(Skeleton().GetContractedNodes().at(2).isVisited);
    EXPECT_EQ(Placement(), placed) << "a branch point does not jump";
    EXPECT_EQ(VisitedInFile(), (std::vector<int64_t>{0, 2}));

    // A held trigger marks nothing.
    PointAt(glm::vec3(-8.0f, 8.0f, 1.0f));
    ASSERT_EQ(Logic()->GetHoveredNode(), 4);
    Click(4, 1.25f);
    EXPECT_FALSE(Skeleton().GetContractedNodes().at(4).isVisited);

    placed = Placement();
    Click(4, 0.25f);
    EXPECT_TRUE(Skeleton().GetContractedNodes().at(4).isVisited);
    EXPECT_NE(Placement(), placed) << "a leaf jumps to the next node";
    EXPECT_EQ(VisitedInFile(), (std::vector<int64_t>{0, 2, 4}));
}

TEST_F(ProofreadToolTest, ATwoSecondTouchpadHoldUndoesTwoVisitsWithTwoPulsesAndNoJump)
{
    OpenSkeleton();
    PointAt(glm::vec3(0.0f, 0.0f, 1.0f));
    Click(4, 0.25f);
    PointAt(glm::vec3(8.0f, 8.0f, 1.0f));
    ASSERT_EQ(Logic()->GetHoveredNode(), 6);
    Click(4, 0.25f);
    ASSERT_EQ(VisitedInFile(), (std::vector<int64_t>{0, 2, 6}));

    // Away from the node the leaf's jump went to, so that a jump would show.
    m_core->GetProject()->ResetPositionInRoom();
    const glm::mat4 placed = Placement();
    const size_t pulses = PulsesOf(2000);
    Click(3, 2.0f);
    EXPECT_EQ(PulsesOf(2000), pulses + 2);
    EXPECT_FALSE(Skeleton().GetContractedNodes().at(6).isVisited);
    EXPECT_FALSE(Skeleton().GetContractedNodes().at(2).isVisited);
    EXPECT_EQ(VisitedInFile(), (std::vector<int64_t>{0}));
    EXPECT_EQ(Placement(), placed) << "the release after an undo does not jump";

    // A quick click jumps to the next node of the walk.
    Click(3, 0.25f);
    EXPECT_NE(Placement(), placed);
}

TEST_F(ProofreadToolTest, WithoutAProjectReleasesPassAndNothingIsHovered)
{
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    EXPECT_TRUE(Logic()->OnButtonPress(hand, nullptr, 4));
    Logic()->Update(0.1f);
    EXPECT_EQ(Logic()->GetHoveredNode(), -1);
    EXPECT_FALSE(Logic()->OnButtonUnpress(hand, nullptr, 4));
    EXPECT_FALSE(Logic()->OnButtonUnpress(hand, nullptr, 3));
    EXPECT_FALSE(Logic()->OnButtonPress(hand, nullptr, 2));
}

TEST_F(ProofreadToolTest, TheDialTurnsOnlyAfterTheThumbRestsForMoreThanAThirdOfASecond)
{
    ProofreadToolScene& scene = *Scene();
    TouchpadWheel& wheel = scene.GetWheel();
    EXPECT_EQ(wheel.m_stepCount[0], 4);
    EXPECT_EQ(wheel.m_stepCount[1], 50);
    EXPECT_TRUE(wheel.m_inertia[0]);
    EXPECT_FALSE(wheel.m_wrapAround);
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    EXPECT_FALSE(scene.OnButtonTouch(hand, nullptr, 3)) << "touches pass on to the logic";
    EXPECT_TRUE(scene.HasTouchingController());
    scene.Update(0.2f);
    EXPECT_FALSE(wheel.m_touching);
    scene.Update(0.2f);
    EXPECT_TRUE(scene.IsTouchStarted());
    EXPECT_TRUE(wheel.m_touching);
    EXPECT_FALSE(scene.OnButtonUntouch(hand, nullptr, 3));
    EXPECT_FALSE(scene.HasTouchingController());
    EXPECT_FALSE(wheel.m_touching);
    // A quick touch never turns it.
    scene.OnButtonTouch(hand, nullptr, 3);
    scene.Update(0.2f);
    scene.OnButtonUntouch(hand, nullptr, 3);
    scene.Update(0.2f);
    EXPECT_FALSE(wheel.m_touching);
}

} // namespace
