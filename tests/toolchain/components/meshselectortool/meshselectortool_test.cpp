// The mesh selector tool in a real engine: three stored box meshes (tags a and c, b, none)
// picked with the scripted headset's laser, highlighted and labelled, hidden, shown again and
// cleared, one turned into mask voxels compared with an inside test of its box; the opacity
// panel's rows, a slider drag that fades the menus and stores once, and drags whose release
// never comes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/meshtools/meshtooltesting.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/camera.h"
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

using namespace AnnotationTesting;
using namespace MeshToolTesting;
using Fill = MeshSelectorToolLogic::MaskFill;

// Checks the mask planning and label text as plain function calls, then drives the tool in an
// engine through laser clicks, direct calls to its logic and panel events. The fixture stores the
// meshes, reopens the project and puts the tool in the right hand, so each engine test starts with
// loaded meshes and no click made. Its helpers turn a mesh name into an aimed click and a tag into
// a slider event. Results are read back from the mesh manager, the project's store, the mask
// raster and snapshots of the menus, mostly by comparing the state before and after.
TEST(MeshSelectorMaskFill, CoversTheMeshBoxClampedToTheVolume)
{
    struct Case
    {
        const char* name;
        glm::vec3 low, high;
        glm::ivec3 size;
        bool valid;
        // The expected box is in volume coordinates, after clamping. It is not compared when the
        // plan is invalid, so the zeros in that case are only fillers.
        glm::vec3 filledLow, filledHigh;
    };
    const glm::vec3 volumeLow(0.0f), volumeHigh(10.0f);
    // Clamping works on each axis by itself: in the second case x -3..1 becomes 0..1, y 2..4 stays
    // and z 8..12 becomes 8..10. A box wholly past the volume collapses to the point 10 and still
    // counts as valid; only a mask size with a zero axis makes the plan invalid.
    const Case cases[] = {
        {"inside", glm::vec3(2.0f), glm::vec3(4.0f), glm::ivec3(8), true, glm::vec3(2.0f), glm::vec3(4.0f)},
        {"partly outside: clamped", glm::vec3(-3.0f, 2.0f, 8.0f), glm::vec3(1.0f, 4.0f, 12.0f), glm::ivec3(8), true,
         glm::vec3(0.0f, 2.0f, 8.0f), glm::vec3(1.0f, 4.0f, 10.0f)},
        {"wholly outside: an empty box", glm::vec3(12.0f), glm::vec3(14.0f), glm::ivec3(8), true, glm::vec3(10.0f),
         glm::vec3(10.0f)},
        {"a mask without voxels on an axis", glm::vec3(2.0f), glm::vec3(4.0f), glm::ivec3(8, 0, 8), false,
         glm::vec3(0.0f), glm::vec3(0.0f)},
    };
    // The set is shifted by (1, 0, 0) into the volume: the box is carried before clamping.
    const glm::mat4 setToVolume = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases are written in volume coordinates, so the shift is taken off here and the
        // matrix adds it back. For "inside", x 1..3 goes in and 2..4 is expected in the fill.
        const Fill fill = MeshSelectorToolLogic::PlanMaskFill(c.low - glm::vec3(1.0f, 0.0f, 0.0f),
                                                              c.high - glm::vec3(1.0f, 0.0f, 0.0f), setToVolume,
                                                              volumeLow, volumeHigh, c.size);
        ASSERT_EQ(fill.valid, c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(fill.low, c.filledLow);
        EXPECT_EQ(fill.high, c.filledHigh);
        // Voxel (0, 0, 0) lies at the filled box's low corner, voxel n at its high corner, in
        // the mesh's own (set) coordinates.
        const glm::vec3 first(fill.voxelToMesh * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        // Index n is one past the last voxel, so samples sit at the low corner of their voxel.
        // With 8 voxels over x 2..4 the step is 0.25 and voxel 7 is sampled at 3.75, not at 4. In
        // the collapsed case both ends map to the same point.
        const glm::vec3 last(fill.voxelToMesh * glm::vec4(glm::vec3(c.size), 1.0f));
        EXPECT_LT(glm::distance(first, c.filledLow - glm::vec3(1.0f, 0.0f, 0.0f)), 1e-5f);
        EXPECT_LT(glm::distance(last, c.filledHigh - glm::vec3(1.0f, 0.0f, 0.0f)), 1e-5f);
    }
}

TEST(MeshSelectorLabel, NameInBoldThenOneTagALine)
{
    EXPECT_EQ(MeshSelectorToolLogic::LabelText("cell.obj", {}), "<b>cell.obj</b>");
    // The break goes before each tag and not after it, so a mesh without tags gets a single line
    // with no empty one below.
    EXPECT_EQ(MeshSelectorToolLogic::LabelText("cell.obj", {"a", "nucleus"}), "<b>cell.obj</b><n>a<n>nucleus");
}

// Fixture for the engine tests. Its helpers work on the right hand and need the tool to be held
// there, as SetUp leaves it.
class MeshSelectorToolTest : public MeshToolTest
{
protected:
    void SetUp() override
    {
        MeshToolTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be tested
        // here before the project is touched.
        if (IsSkipped())
            return;
        // The setting is static and the precedence test ends with it switched on, so it is put
        // back to "lowest opacity" before every test.
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
        OpenWithMeshes({{"cell_a.obj", glm::vec3(0.2f), glm::vec3(0.4f), {"a", "c"}},
                        {"cell_b.obj", glm::vec3(0.55f, 0.53f, 0.51f), glm::vec3(0.73f, 0.77f, 0.71f), {"b"}},
                        {"cell_n.obj", glm::vec3(0.2f, 0.6f, 0.2f), glm::vec3(0.4f, 0.8f, 0.4f), {}},
                        // Partly outside the volume: only the part inside is filled.
                        {"cell_edge.obj", glm::vec3(0.8f, 0.1f, 0.55f), glm::vec3(1.3f, 0.45f, 1.2f), {}}},
                       "MeshSelectorTool");
    }
    MeshSelectorToolLogic& Logic() { return *Get<MeshSelectorToolLogic>(true); }
    MeshSelectorToolMenuHandler& Menu() { return *Get<MeshSelectorToolMenuHandler>(true); }
    glm::vec3 Centre(const std::string& name)
    {
        // The bounding box is in mesh-set coordinates; its midpoint is carried into the scene,
        // where the hand is placed.
        const MeshBoundingBox box = Mesh(name)->GetBoundingBox();
        return SetToScene(0.5f * (box.boundsMin + box.boundsMax));
    }
    // An empty name means a click on nothing: the point at fractions (0.9, 0.9, 0.1) lies outside
    // all the stored boxes.
    void ClickAt(const std::string& name)
    {
        // The tip at the point: the laser starts just behind it, clear of the other meshes.
        AimLaserAt(name.empty() ? SetToScene(InVolume(glm::vec3(0.9f, 0.9f, 0.1f))) : Centre(name), 0.0f);
        Frame();
        Click(true, TRIGGER);
    }
    // A slider event of the panel: in progress while dragging, final at the release.
    void Slide(const std::string& tag, float percent, bool dragging)
    {
        SB::BasicEvents::GUIAction action;
        action.action = "mesh_tag_opacity";
        action.argument = tag;
        // The panel speaks in percent while the mesh manager holds fractions, so 40 here becomes
        // an opacity of 0.4.
        action.x = percent;
        action.flag = dragging;
        Menu().EventReceiver_OnEvent(action);
    }
    // Returns one label's text per row, in list order. The element has to name a Label present in
    // each row, because the result of the cast is read directly. With visibleOnly, rows hidden by
    // a drag are left out.
    std::vector<std::string> RowTexts(const char* element, bool visibleOnly = false)
    {
        std::vector<std::string> texts;
        SB::GUIElement* list = Menu().m_menu->FindChild("mesh_tags_scrollwindow");
        for (SB::GUIElement* row : list->GetChildren())
            if (row->GetName() == "item_root" && (!visibleOnly || row->m_visible))
                texts.push_back(dynamic_cast<SB::Label*>(row->FindChild(element))->m_text);
        return texts;
    }
    // Reads the project's store and not the manager's memory, so it tells a stored value from one
    // that is only applied. A missing key gives -1, which no slider percentage can produce.
    float StoredOpacity(const std::string& tag)
    {
        ProjectIO::DBAccessor db = Project()->GetProjectFile().GetDBAccessor();
        return db.GetValue<float>(db.ScopedKey(MeshRecords::TAG_OPACITY + tag), -1.0f);
    }
    // What a drag fades outside the hand's panel: the tool menu's other elements (each one's
    // visibility and colour) and the display's menu and tool-bar views.
    std::vector<std::string> MenuLook()
    {
        std::vector<std::string> look;
        // A std::function, because the lambda has to call itself. Entries are added parent first,
        // so two snapshots are equal only if the elements come in the same order with the same
        // visibility and alpha.
        std::function<void(SB::GUIElement*)> visit = [&](SB::GUIElement* element) {
            const glm::vec4 colour = element->GetProxy().GetColor();
            look.push_back(element->GetName() + (element->m_visible ? " shown " : " hidden ") +
                           std::to_string(colour.a));
            // The element itself is recorded but not its children: the rows of the hand's panel
            // are checked through RowTexts instead.
            if (element->GetName() != "UserContentRight")
                for (SB::GUIElement* child : element->GetChildren())
                    visit(child);
        };
        visit(m_core->GetMenuStateMachine()->GetToolMenu());
        VirtualDisplay* display = m_core->GetVirtualDisplay();
        for (int view : {0, 1})
            look.push_back("view " + std::to_string(view) + (display->IsViewVisible(view) ? " shown" : " hidden"));
        return look;
    }
};

TEST_F(MeshSelectorToolTest, TriggerHighlightsThePickWithALabelAndClearsOnASecondClickOrNothing)
{
    ClickAt("cell_a.obj");
    EXPECT_EQ(Meshes().GetSelectedMesh(true), Mesh("cell_a.obj"));
    ASSERT_EQ(Meshes().GetHighlightedMesh(), Mesh("cell_a.obj"));
    ASSERT_NE(Meshes().GetLabelTexture(), nullptr);
    const auto [w, h] = Meshes().GetLabelSize();
    EXPECT_GT(w, 50);
    EXPECT_GT(h, 50);
    // A one-line label is lower than the three-line one.
    ClickAt("cell_n.obj");
    ASSERT_EQ(Meshes().GetHighlightedMesh(), Mesh("cell_n.obj"));
    EXPECT_LT(Meshes().GetLabelSize().second, h);
    // The highlighted mesh again, then nothing: no highlight.
    ClickAt("cell_n.obj");
    EXPECT_EQ(Meshes().GetHighlightedMesh(), nullptr);
    ClickAt("cell_a.obj");
    ClickAt("");
    EXPECT_EQ(Meshes().GetSelectedMesh(true), nullptr);
    EXPECT_EQ(Meshes().GetHighlightedMesh(), nullptr);
    // Every release gives a pulse, also the touchpad's.
    const size_t before = m_device->GetHapticLog().size();
    // The log already holds entries from before this click, so the check is that it grows, not
    // that it is filled.
    Click(true, TOUCHPAD);
    EXPECT_GT(m_device->GetHapticLog().size(), before);
}

TEST_F(MeshSelectorToolTest, HideClearAndResetWorkOnTheHighlight)
{
    ClickAt("cell_b.obj");
    // Hiding acts on the highlighted mesh and also drops the highlight, so the next click does not
    // start from an old pick.
    Logic().HideSelection();
    EXPECT_FALSE(Mesh("cell_b.obj")->IsVisible());
    EXPECT_EQ(Meshes().GetHighlightedMesh(), nullptr);
    // A hidden mesh is not picked.
    ClickAt("cell_b.obj");
    EXPECT_EQ(Meshes().GetHighlightedMesh(), nullptr);
    // Shown again at the set's next draw.
    Logic().ResetMeshes();
    Set().Render(SB::Camera());
    EXPECT_TRUE(Mesh("cell_b.obj")->IsVisible());
    ClickAt("cell_b.obj");
    ASSERT_EQ(Meshes().GetHighlightedMesh(), Mesh("cell_b.obj"));
    Logic().ClearSelection();
    EXPECT_EQ(Meshes().GetHighlightedMesh(), nullptr);
    // Clearing only removes the highlight; unlike HideSelection it leaves the mesh visible.
    EXPECT_TRUE(Mesh("cell_b.obj")->IsVisible());
}

TEST_F(MeshSelectorToolTest, CreateMaskFillsTheVoxelsInsideTheMesh)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = Project()->GetDVR().lock();
    ASSERT_NE(renderer, nullptr);
    ROIManager& roi = *Project()->GetROIManager();
    // Nothing highlighted: nothing starts.
    Logic().CreateMask();
    EXPECT_FALSE(roi.GetHasRunningTasks());
    Meshes().SetHighlightedMesh(Mesh("cell_edge.obj"));
    Logic().CreateMask();
    // CreateMask starts the work without finishing it, so the test waits for the ROI manager and
    // runs a frame before it reads the raster.
    roi.WaitForSaves();
    Frame();
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    ASSERT_NE(mask, nullptr);
    const MeshBoundingBox box = Mesh("cell_edge.obj")->GetBoundingBox();
    const ITransformation::Box volume = Project()->GetTransformation()->GetBoundingBox();
    // The same plan gives the voxel positions, while the inside test below uses the mesh's own
    // box. In volume fractions the mesh spans x 0.8..1.3 and z 0.55..1.2, so the mask's voxels are
    // spread over 0.8..1 and 0.55..1 only.
    const Fill fill = MeshSelectorToolLogic::PlanMaskFill(box.boundsMin, box.boundsMax, Set().GetAlignedTransformation(),
                                                          volume.min, volume.max, renderer->GetMaskSize());
    ASSERT_TRUE(fill.valid);
    const glm::ivec3 size = renderer->GetMaskSize();
    size_t inside = 0, mismatched = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const auto* row = reinterpret_cast<const uint16_t*>(mask->GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
            {
                const glm::vec3 p(fill.voxelToMesh * glm::vec4(float(x), float(y), float(z), 1.0f));
                // Sample points on a face may go either way.
                const glm::vec3 margin = glm::min(p - box.boundsMin, box.boundsMax - p);
                // The margin is the signed distance to the nearer face on each axis: for a box
                // 2..4, p = 3.5 gives 0.5 and p = 5 gives -1. Voxel 0 starts on the low faces
                // here, so the first plane of each axis is skipped.
                if (std::abs(margin.x) < 1e-3f || std::abs(margin.y) < 1e-3f || std::abs(margin.z) < 1e-3f)
                    continue;
                const bool expected = margin.x > 0.0f && margin.y > 0.0f && margin.z > 0.0f;
                inside += expected ? 1 : 0;
                mismatched += expected != (row[x] != 0) ? 1 : 0;
            }
        }
    // The filled part lies within the mesh, so nearly all samples should be inside. Without this
    // check the comparison could pass with hardly a voxel expected to be set.
    EXPECT_GT(inside, size_t(size.x) * size_t(size.y) * size_t(size.z) / 2);
    EXPECT_EQ(mismatched, 0u);
}

TEST_F(MeshSelectorToolTest, PanelListsAllSurfacesThenTheTagsNumbered)
{
    Frame();
    ASSERT_NE(Menu().m_menu, nullptr);
    EXPECT_EQ(RowTexts("tag_name"),
              (std::vector<std::string>{MeshSelectorToolMenuHandler::ALL_SURFACES, "a", "b", "c"}));
    // The total counts the all-surfaces row, which has no number itself, so three tags run from
    // 1/4 to 3/4.
    EXPECT_EQ(RowTexts("tag_number"), (std::vector<std::string>{"", "(1/4)", "(2/4)", "(3/4)"}));
}

TEST_F(MeshSelectorToolTest, DraggingFadesAllButTheRowAndTheReleaseStoresOnce)
{
    Frame();
    const std::vector<std::string> look = MenuLook();
    const float stored = StoredOpacity("b");
    for (float percent : {80.0f, 60.0f, 40.0f})
    {
        Slide("b", percent, true);
        EXPECT_EQ(RowTexts("tag_name", true), std::vector<std::string>{"b"});
        EXPECT_FLOAT_EQ(Meshes().GetTagOpacities()["b"], percent * 0.01f);
        EXPECT_EQ(StoredOpacity("b"), stored) << "nothing stored while dragging";
        EXPECT_NE(MenuLook(), look);
        // Checked on its own because a changed MenuLook could come from the tool menu alone.
        EXPECT_FALSE(m_core->GetVirtualDisplay()->IsViewVisible(0));
    }
    Slide("b", 30.0f, false);
    EXPECT_FLOAT_EQ(StoredOpacity("b"), 0.3f);
    EXPECT_EQ(MenuLook(), look);
    EXPECT_EQ(RowTexts("tag_name", true).size(), 4u);
    EXPECT_EQ(Meshes().GetMenuRefreshFlags(), 0x100) << "the left hand's panel refreshes";
    EXPECT_FLOAT_EQ(Mesh("cell_b.obj")->GetOpacity(), 0.3f);
    // The all-surfaces slider sets the global opacity on every event.
    Slide(MeshSelectorToolMenuHandler::ALL_SURFACES, 50.0f, true);
    EXPECT_FLOAT_EQ(Meshes().GetGlobalOpacity(), 0.5f);
    Slide(MeshSelectorToolMenuHandler::ALL_SURFACES, 20.0f, false);
    EXPECT_FLOAT_EQ(Meshes().GetGlobalOpacity(), 0.2f);
}

TEST_F(MeshSelectorToolTest, ADragWithoutItsReleaseEndsWithTheToolOrTheProject)
{
    struct Case
    {
        const char* name;
        std::function<void()> interrupt;
    };
    // The closing case comes last, since the check after the loop needs the project to be gone.
    const Case cases[] = {
        {"another tool", [this] { SelectTool(true, "CountingTool"); }},
        {"the project closes", [this] {
             m_core->SetProject(nullptr);
             Frame();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (Project() == nullptr)
        {
            Reopen();
            WaitForMeshes();
        }
        SelectTool(true, "MeshSelectorTool");
        Frame();
        const std::vector<std::string> look = MenuLook();
        // Taken before the interruption, so that IsFading is asked of the handler that saw the
        // drag.
        MeshSelectorToolMenuHandler& handler = Menu();
        Slide("a", 70.0f, true);
        // Proves that the drag changed the menus; otherwise the restored look below would match
        // without anything having been restored.
        ASSERT_NE(MenuLook(), look);
        c.interrupt();
        EXPECT_EQ(MenuLook(), look);
        EXPECT_FALSE(handler.IsFading());
    }
    // Without a project the list is empty.
    EXPECT_TRUE(RowTexts("tag_name").empty());
}

TEST_F(MeshSelectorToolTest, PrecedenceIsSavedAndRefreshesTheOtherHand)
{
    for (const auto& [argument, highest] : {std::pair<const char*, bool>{"1", true}, {"0", false}})
    {
        // Cleared in each round, so the flag found afterwards comes from this action and not from
        // the one before.
        Meshes().SetMenuRefreshFlags(0);
        PanelAction(true, "opacity_precedence", argument);
        EXPECT_EQ(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"), highest);
        EXPECT_EQ(Meshes().GetMenuRefreshFlags(), 0x100);
    }
    // Mesh a carries tags a and c: the lowest or the highest of their opacities (and the
    // global one).
    Slide(MeshSelectorToolMenuHandler::ALL_SURFACES, 50.0f, false);
    Slide("a", 20.0f, false);
    Slide("c", 90.0f, false);
    PanelAction(true, "opacity_precedence", "0");
    // The values are a 0.2, c 0.9 and global 0.5. The lowest gives 0.2 and the highest 0.9; the
    // global value lies between them, so it can decide neither result.
    EXPECT_FLOAT_EQ(Mesh("cell_a.obj")->GetOpacity(), 0.2f);
    PanelAction(true, "opacity_precedence", "1");
    EXPECT_FLOAT_EQ(Mesh("cell_a.obj")->GetOpacity(), 0.9f);
}

} // namespace
