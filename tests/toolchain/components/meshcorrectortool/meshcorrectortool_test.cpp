// The mesh corrector in a real engine with the scripted hand: split by the plane through the
// controller (a miss, accept, discard), merge (the same name ignored, the larger mesh first),
// delete, the refusals while mesh work is pending, work outcomes dropped after a reset or a
// project change, taken names, the radial modes, the size wheel and the panel's actions.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"
#include "../../../foundation/meshset/meshrecordtesting.h"
#include "menustates/menustatemachine.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "vrwidgets/confirmationprompt.h"

namespace
{

using namespace AnnotationTesting;

// A closed box mesh, appended as a new mesh is; textured: with texture coordinates (two more
// floats per vertex).
std::shared_ptr<SurfaceMesh> Box(const std::string& name, const glm::vec3& low, const glm::vec3& high,
                                 bool textured)
{
    auto mesh = MeshRecordTesting::BoxMesh(name, low, high);
    mesh->SetAppended(true);
    if (textured)
    {
        std::vector<float> wide;
        const std::vector<float>& plain = mesh->GetVertices();
        for (size_t v = 0; v + 4 <= plain.size(); v += 4)
            wide.insert(wide.end(), {plain[v], plain[v + 1], plain[v + 2], plain[v + 3], float(v % 8) / 8.0f, 0.5f});
        mesh->SetVertices(std::move(wide), 6);
        mesh->SetAttributeFlags(false, true);
    }
    return mesh;
}

class MeshCorrectorToolTest : public AnnotationToolTest
{
protected:
    void SetUp() override
    {
        AnnotationToolTest::SetUp();
        if (IsSkipped())
            return;
        OpenProject();
        // Meshes one tenth of a metre wide around the right hand's tip, the second beside it.
        m_tip = Tip();
        const glm::mat4 toSet = glm::inverse(Set().GetWorldTransformation());
        m_half = 0.05f / glm::length(glm::vec3(Set().GetWorldTransformation()[0]));
        m_centres[0] = glm::vec3(toSet * glm::vec4(m_tip, 1.0f));
        m_centres[1] = glm::vec3(toSet * glm::vec4(m_tip + glm::vec3(0.3f, 0.0f, 0.0f), 1.0f));
        AddStored("cube.obj", 0, 1.0f);
        AddStored("other/bar.obj", 1, 2.0f);
        SelectTool(true, "MeshCorrectorTool");
        Frame();
    }

    MeshSet& Set() { return *Project()->GetMeshSetPtr(); }
    MeshManager& Manager() { return *Project()->GetMeshManager(); }
    MeshCorrectorToolLogic& Logic() { return *Get<MeshCorrectorToolLogic>(true); }
    MeshCorrectorToolScene& Scene() { return *Get<MeshCorrectorToolScene>(true); }
    glm::vec3 Tip() { return Get<DefaultToolScene>(true)->GetPointerPosition(m_device->GetHand(true)); }

    // A box mesh around centre k, stretched along x by `length`, saved as a kept new mesh is.
    void AddStored(const std::string& name, int k, float length, bool textured = false)
    {
        const glm::vec3 half(m_half * length, m_half, m_half);
        Manager().AddPendingTasks(1);
        Manager().QueueNewMesh(Project()->GetMeshSetPtr(), name,
                               Box(name, m_centres[k] - half, m_centres[k] + half, textured), 0);
        Manager().WaitForWorkers();
        Manager().QueueSaveNewMeshes(Project()->GetMeshSetPtr());
        Manager().WaitForWorkers();
    }
    // Holds the right hand upright in front of the set point so that its ray runs into it,
    // its tip a little before it (the plane through the controller is level with the point).
    void PointAt(const glm::vec3& setPoint, const glm::vec3& sceneShift = glm::vec3(0.0f))
    {
        const glm::vec3 target = glm::vec3(Set().GetWorldTransformation() * glm::vec4(setPoint, 1.0f)) + sceneShift;
        PlaceTip(true, target);
        const glm::vec3 ahead = glm::normalize(Tip() - glm::vec3(ControllerDisplay::ScenePose(m_core.get(),
                                                                                            m_device->GetHand(true))[3]));
        PlaceTip(true, target - 0.1f * ahead);
    }
    // A trigger click on what the hand points at.
    void ClickAt(const glm::vec3& setPoint, const glm::vec3& sceneShift = glm::vec3(0.0f))
    {
        PointAt(setPoint, sceneShift);
        Click(true, TRIGGER);
    }
    // Runs the mesh work and its completions, then a frame.
    void Settle()
    {
        Manager().WaitForWorkers();
        Frame();
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto& mesh : Set().GetMeshList())
            names.push_back(mesh->GetName());
        return names;
    }
    // Splits cube.obj through its middle and waits for the preview.
    void SplitCube()
    {
        ClickAt(m_centres[0]);
        ASSERT_EQ(Logic().GetState(), MC_SPLIT_SELECTED);
        Click(true, TRIGGER);
        Settle();
        ASSERT_EQ(Logic().GetState(), MC_SPLIT_PREVIEW);
    }

    glm::vec3 m_tip{0.0f};
    glm::vec3 m_centres[2];
    float m_half = 0.0f;
};

using NameList = std::vector<std::string>;

TEST_F(MeshCorrectorToolTest, SplitPreviewsTwoHalvesAndAcceptStoresThemInPlaceOfTheSource)
{
    // A click on nothing keeps Split mode's start.
    ClickAt(m_centres[0], glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_IDLE);
    const size_t pulses = PulsesOf(true, 1.0f);
    SplitCube();
    EXPECT_EQ(PulsesOf(true, 1.0f), pulses + 2); // one per button release
    const std::shared_ptr<SurfaceMesh> source = Set().FindMesh("cube.obj");
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->IsVisible());
    EXPECT_EQ(Names(), (NameList{"cube.obj", "other/bar.obj", "cube_p.obj", "cube_n.obj"}));
    // The halves split the box at the controller's height; colours 0 and 1.
    EXPECT_EQ(Logic().GetNewMeshCounter(), 2);
    EXPECT_TRUE(Logic().GetPlanes().empty());
    ConfirmationPrompt& prompt = *m_core->GetConfirmationPrompt();
    EXPECT_TRUE(prompt.GetIsOpen());
    EXPECT_EQ(prompt.GetText(0), "Accept");
    EXPECT_EQ(prompt.GetText(1), "Discard");

    Logic().OnAccept();
    EXPECT_EQ(Logic().GetState(), MC_BUSY);
    Settle();
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_IDLE);
    EXPECT_EQ(Names(), (NameList{"other/bar.obj", "cube_p.obj", "cube_n.obj"}));
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
    EXPECT_EQ(Set().GetAppendedCount(), 0u);

    // What the store holds: the halves, not the source.
    Reopen();
    Project()->LoadFirstFrame();
    Manager().WaitForWorkers();
    EXPECT_EQ(Set().FindMesh("cube.obj"), nullptr);
    for (const char* half : {"cube_p.obj", "cube_n.obj"})
    {
        const std::shared_ptr<SurfaceMesh> mesh = Set().FindMesh(half);
        ASSERT_NE(mesh, nullptr) << half;
        EXPECT_GE(mesh->GetIndexCount(), 3);
    }
}

TEST_F(MeshCorrectorToolTest, AcceptedSplitGivesBothHalvesTheSourcesMaterials)
{
    // "cube.obj" stored again with texture coordinates, and two 2 x 2 RGBA8 material layers
    // for it, read with it on reopening.
    AddStored("cube.obj", 0, 1.0f, true);
    Raster layers = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 2, 2));
    for (size_t i = 0; i < size_t(layers.GetDataSize()); ++i)
        layers.GetData()[i] = uint8_t(i * 7);
    {
        ProjectIO::DBAccessor db = Project()->GetProjectFile().GetDBAccessor();
        SurfaceMesh(0, "cube.obj", 0).SaveMaterials(layers, db);
    }
    Reopen();
    Project()->LoadFirstFrame();
    Manager().WaitForWorkers();
    Frame();
    ASSERT_NE(Set().FindMesh("cube.obj"), nullptr);
    ASSERT_EQ(Set().FindMesh("cube.obj")->GetMaterialLayerCount(), 2.0f);

    SplitCube();
    Logic().OnAccept();
    Settle();
    for (const char* half : {"cube_p.obj", "cube_n.obj"})
    {
        EXPECT_EQ(Set().FindMesh(half)->GetMaterialLayerCount(), 2.0f) << half;
        EXPECT_EQ(Set().FindMesh(half)->GetFloatsPerVertex(), 6) << half;
    }
    Reopen();
    Project()->LoadFirstFrame();
    Manager().WaitForWorkers();
    for (const char* half : {"cube_p.obj", "cube_n.obj"})
    {
        ASSERT_NE(Set().FindMesh(half), nullptr) << half;
        EXPECT_EQ(Set().FindMesh(half)->GetMaterialLayerCount(), 2.0f) << half;
    }
    EXPECT_EQ(Set().FindMesh("cube.obj"), nullptr);
}

TEST_F(MeshCorrectorToolTest, DiscardAndModeSwitchRemoveThePreviewAndShowTheSourceAgain)
{
    struct Case
    {
        const char* name;
        void (MeshCorrectorToolLogic::*leave)();
        int32_t state;
    };
    for (const Case& c : {Case{"discard", &MeshCorrectorToolLogic::OnDiscard, MC_SPLIT_IDLE},
                          Case{"merge mode", &MeshCorrectorToolLogic::EnterMergeMode, MC_MERGE_IDLE},
                          Case{"wrist cancel", &MeshCorrectorToolLogic::Cancel, MC_SPLIT_IDLE},
                          Case{"menu reset", &MeshCorrectorToolLogic::Reset, MC_SPLIT_IDLE}})
    {
        SCOPED_TRACE(c.name);
        Logic().EnterSplitMode();
        SplitCube();
        (Logic().*c.leave)();
        EXPECT_EQ(Logic().GetState(), c.state);
        EXPECT_EQ(Names(), (NameList{"cube.obj", "other/bar.obj"}));
        EXPECT_TRUE(Set().FindMesh("cube.obj")->IsVisible());
        EXPECT_FALSE(Set().FindMesh("cube.obj")->IsHighlighted());
        // The prompt's Accept then meets no preview.
        Logic().OnAccept();
        EXPECT_EQ(Logic().GetState(), c.state);
        Settle();
    }
}

TEST_F(MeshCorrectorToolTest, APlaneBesideTheMeshIsAMissAndKeepsTheMeshChosen)
{
    ClickAt(m_centres[0]);
    ASSERT_EQ(Logic().GetState(), MC_SPLIT_SELECTED);
    // Level with a point well beside the box along the controller's y axis (the plane's normal).
    const glm::vec3 up = glm::normalize(glm::vec3(ControllerDisplay::ScenePose(m_core.get(), m_device->GetHand(true))[1]));
    PointAt(m_centres[0], 0.5f * up);
    Click(true, TRIGGER);
    Settle();
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_SELECTED);
    EXPECT_TRUE(Logic().GetPlanes().empty());
    EXPECT_EQ(Names(), (NameList{"cube.obj", "other/bar.obj"}));
    EXPECT_TRUE(Set().FindMesh("cube.obj")->IsVisible());
    EXPECT_FALSE(m_core->GetConfirmationPrompt()->GetIsOpen());
}

TEST_F(MeshCorrectorToolTest, MergeIgnoresTheSameNameAndJoinsTheLargerMeshFirst)
{
    Logic().EnterMergeMode();
    ClickAt(m_centres[0]);
    ClickAt(m_centres[0]);
    EXPECT_EQ(Logic().GetState(), MC_MERGE_SELECTED);
    ASSERT_EQ(Logic().GetSelection().size(), 1u);
    ClickAt(m_centres[1]);
    Settle();
    ASSERT_EQ(Logic().GetState(), MC_MERGE_PREVIEW);
    const std::shared_ptr<SurfaceMesh> merged = Set().FindMesh("cube_m.obj");
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetIndexCount(), 72);
    EXPECT_TRUE(Set().FindMesh("cube.obj")->IsHighlighted());
    EXPECT_TRUE(Set().FindMesh("other/bar.obj")->IsHighlighted());
    // Equal counts: the mesh clicked second ("other/bar.obj", twice as long in x) is first.
    const MeshBoundingBox bar = Set().FindMesh("other/bar.obj")->GetBoundingBox();
    EXPECT_NEAR(merged->GetVertices()[0], bar.boundsMin.x, 1e-5f);

    Logic().OnAccept();
    Settle();
    EXPECT_EQ(Logic().GetState(), MC_MERGE_IDLE);
    EXPECT_EQ(Names(), (NameList{"cube_m.obj"}));
    EXPECT_EQ(Logic().GetNewMeshCounter(), 1);
}

TEST_F(MeshCorrectorToolTest, DeleteAsksAndRemovesTheMeshAndItsRecords)
{
    Logic().EnterDeleteMode();
    ClickAt(m_centres[1]);
    EXPECT_EQ(Logic().GetState(), MC_DELETE_SELECTED);
    EXPECT_TRUE(m_core->GetConfirmationPrompt()->GetIsOpen());
    Logic().OnAccept();
    Settle();
    EXPECT_EQ(Logic().GetState(), MC_DELETE_IDLE);
    EXPECT_EQ(Names(), (NameList{"cube.obj"}));
    Reopen();
    Project()->LoadFirstFrame();
    Manager().WaitForWorkers();
    EXPECT_EQ(Set().FindMesh("other/bar.obj"), nullptr);
    EXPECT_NE(Set().FindMesh("cube.obj"), nullptr);
}

TEST_F(MeshCorrectorToolTest, PendingMeshWorkRefusesSplitsAcceptsAndLeavingAPreview)
{
    SplitCube();
    Manager().AddPendingTasks(1); // somebody else's mesh work
    Logic().OnAccept();
    Logic().OnDiscard();
    Logic().EnterDeleteMode();
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_PREVIEW);
    EXPECT_EQ(Names().size(), 4u);
    EXPECT_EQ(Get<RadialMenuComponent>(true)->GetButtonLabel(2), "Delete Mode");
    Manager().AddPendingTasks(-1);
    Logic().OnDiscard();

    // Chosen, then pending work: the second click does not split.
    ClickAt(m_centres[0]);
    Manager().AddPendingTasks(1);
    Click(true, TRIGGER);
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_SELECTED);
    Manager().AddPendingTasks(-1);

    // Busy: the wrist cancel is dropped with a note, the work's outcome still arrives.
    Click(true, TRIGGER);
    ASSERT_EQ(Logic().GetState(), MC_BUSY);
    LvTest::ScopedLogCapture log;
    Logic().Cancel();
    Logic().EnterMergeMode();
    EXPECT_EQ(Logic().GetState(), MC_BUSY);
    EXPECT_NE(log.Text().find("wait for the task"), std::string::npos);
    Settle();
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_PREVIEW);
}

TEST_F(MeshCorrectorToolTest, WorkFinishingAfterAResetOrProjectChangeIsDropped)
{
    struct Case
    {
        const char* name;
        bool reopen;
    };
    for (const Case& c : {Case{"reset", false}, Case{"project change", true}})
    {
        SCOPED_TRACE(c.name);
        ClickAt(m_centres[0]);
        Click(true, TRIGGER);
        ASSERT_EQ(Logic().GetState(), MC_BUSY);
        MeshManager* before = &Manager();
        if (c.reopen)
        {
            Reopen();
            Project()->LoadFirstFrame();
        }
        else
            Logic().Reset();
        before = c.reopen ? &Manager() : before;
        before->WaitForWorkers();
        Frame();
        EXPECT_EQ(Logic().GetState(), MC_SPLIT_IDLE);
        EXPECT_TRUE(Logic().GetSelection().empty());
        EXPECT_EQ(Logic().GetNewMeshCounter(), 0);
        EXPECT_EQ(Set().FindMesh("cube_p.obj"), nullptr);
        EXPECT_EQ(Manager().GetPendingTasks(), 0);
        ASSERT_NE(Set().FindMesh("cube.obj"), nullptr);
        EXPECT_TRUE(Set().FindMesh("cube.obj")->IsVisible());
    }
}

TEST_F(MeshCorrectorToolTest, TakenDerivedNamesGetANumberAndLeaveTheOwnerAlone)
{
    // "other/bar.obj" splits into "bar_p.obj"; one of that name exists already.
    AddStored("bar_p.obj", 0, 0.5f);
    const int32_t kept = Set().FindMesh("bar_p.obj")->GetIndexCount();
    ClickAt(m_centres[1]);
    Click(true, TRIGGER);
    Settle();
    ASSERT_EQ(Logic().GetState(), MC_SPLIT_PREVIEW);
    Logic().OnAccept();
    Settle();
    EXPECT_EQ(Names(), (NameList{"cube.obj", "bar_p.obj", "bar_p2.obj", "bar_n.obj"}));
    Reopen();
    Project()->LoadFirstFrame();
    Manager().WaitForWorkers();
    ASSERT_NE(Set().FindMesh("bar_p.obj"), nullptr);
    EXPECT_EQ(Set().FindMesh("bar_p.obj")->GetIndexCount(), kept);
    EXPECT_NE(Set().FindMesh("bar_p2.obj"), nullptr);
}

TEST_F(MeshCorrectorToolTest, RadialSectionsOfferTheOtherTwoModes)
{
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    struct Case
    {
        void (MeshCorrectorToolLogic::*enter)();
        int32_t state;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {&MeshCorrectorToolLogic::EnterMergeMode, MC_MERGE_IDLE, "Split Mode", "Delete Mode"},
        {&MeshCorrectorToolLogic::EnterDeleteMode, MC_DELETE_IDLE, "Merge Mode", "Split Mode"},
        {&MeshCorrectorToolLogic::EnterSplitMode, MC_SPLIT_IDLE, "Delete Mode", "Merge Mode"},
    };
    EXPECT_EQ(radial.GetButtonLabel(4), "Cancel");
    EXPECT_EQ(radial.GetButtonLabel(2), "Delete Mode");
    for (const Case& c : cases)
    {
        (Logic().*c.enter)();
        EXPECT_EQ(Logic().GetState(), c.state);
        EXPECT_EQ(radial.GetButtonLabel(2), c.left);
        EXPECT_EQ(radial.GetButtonLabel(3), c.right);
    }
}

TEST_F(MeshCorrectorToolTest, SizeWheelSetsTheCutMarkerRadius)
{
    // The setup's frames flipped the wheel to its size face at step 25.
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_NEAR(Scene().GetCutMarkerRadius(), 0.0208f, 1e-6f);
    // A touch shorter than 0.3 s leaves the wheel alone.
    m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, 0.1f);
    m_device->SetAxis(true, 0, glm::vec2(0.0f, 1.0f));
    Frame(0.1f);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, 0.05f);
    EXPECT_FALSE(Scene().GetHoldHandled());
    EXPECT_NEAR(Scene().GetCutMarkerRadius(), 0.0208f, 1e-6f);
    // A long turn moves it by 0.0008 a step.
    TurnThumb(0.3f, 40);
    const int step = Scene().GetWheel().GetStep(1);
    EXPECT_NE(step, 25);
    EXPECT_NEAR(Scene().GetCutMarkerRadius(), float(step + 1) * 0.0008f, 1e-6f);
}

TEST_F(MeshCorrectorToolTest, PanelCancelsResetsAndLogsOtherActions)
{
    ClickAt(m_centres[0]);
    ASSERT_EQ(Logic().GetState(), MC_SPLIT_SELECTED);
    PanelAction(true, "wrist_selection_action", "");
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_IDLE);
    LvTest::ScopedLogCapture log;
    PanelAction(true, "mesh_bounded_slice", "");
    PanelAction(true, "no_such_action", "");
    EXPECT_EQ(log.Text().find("mesh_bounded_slice"), std::string::npos);
    EXPECT_NE(log.Text().find("Unexpected event no_such_action"), std::string::npos);

    // The tool menu's refresh resets both hands' corrector.
    Logic().EnterMergeMode();
    ClickAt(m_centres[0]);
    ASSERT_EQ(Logic().GetState(), MC_MERGE_SELECTED);
    m_core->GetMenuStateMachine()->RefreshToolMenu(1);
    EXPECT_EQ(Logic().GetState(), MC_SPLIT_IDLE);
    EXPECT_TRUE(Logic().GetSelection().empty());
}

TEST_F(MeshCorrectorToolTest, UnavailableOnlyForAProjectWithoutMeshes)
{
    EXPECT_FALSE(Logic().IsUnavailable());
    for (const char* name : {"cube.obj", "other/bar.obj"})
        Set().RemoveMesh(name);
    EXPECT_TRUE(Logic().IsUnavailable());
    Manager().AddPendingTasks(1);
    EXPECT_FALSE(Logic().IsUnavailable());
    Manager().AddPendingTasks(-1);
}

} // namespace
