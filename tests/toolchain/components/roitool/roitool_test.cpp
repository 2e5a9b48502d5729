// The region-of-interest tool in a real engine: the scripted headset's hands draw, drag and
// save a box in a converted 64^3 volume, paint, erase, select and delete masks (the GPU mask
// read back against the brushes), step and show masks through the radial menu, hold the
// panel's delete controls, and launch supervoxels; the read-out follows the current mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/maskstroke.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/dbaccessor.h"
#include "taskmanager/taskmanager.h"
#include "sbframework/sbgui/label.h"
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/components/roitool/roitoolmenuhandler.h"
#include "toolchain/components/roitool/roitoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"
#include "vrwidgets/confirmationprompt.h"

namespace
{

using namespace AnnotationTesting;

// Drives the tool through a scripted headset in a running engine and checks the region manager,
// the GPU mask and the panel afterwards. The input helpers move a hand or a button and then call
// Sync(), which does the manager update and mask pass that the engine does outside the toolchain.
// Step() runs a frame first and then the same Sync(). Tests that need a mask begin with
// SavedBox(), which draws a box, saves it through the radial menu and so leaves the tool in mask
// mode. Project objects are looked up again on each call, so the accessors keep working after
// Reopen().
class RoiToolTest : public AnnotationToolTest
{
protected:
    RoiToolTest() : AnnotationToolTest("RoiTool") {}
    RoiToolLogic& Logic(bool right = true) { return *Get<RoiToolLogic>(right); }
    RoiToolScene& Scene(bool right = true) { return *Get<RoiToolScene>(right); }
    RoiToolMenuHandler& Menu(bool right = true) { return *Get<RoiToolMenuHandler>(right); }
    RadialMenuComponent& Radial(bool right = true) { return *Get<RadialMenuComponent>(right); }
    ROIManager& Roi() { return *Project()->GetROIManager(); }
    // Locks the project's weak reference, so the result is empty when there is no renderer. Sync()
    // tests for that, while ReadMask() relies on a renderer being there.
    std::shared_ptr<DenseVoxelRenderer> Dvr() { return Project()->GetDVR().lock(); }
    // Project to scene scale: a length in scene units divided by it gives project units.
    float Scale() { return Project()->GetTransformation()->GetScale(); }

    // What the engine's frame does beside the toolchain: the region manager's update (corners,
    // edges, the box applied) and the renderer's mask pass (strokes and probes).
    void Step(float dt = 0.1f)
    {
        // The frame comes before Sync(), so the region update and mask pass see the strokes and
        // box changes which the tool made in this frame.
        Frame(dt);
        Sync();
    }
    void Sync()
    {
        // A test may be between projects, and Roi() and Dvr() go through the project pointer.
        if (Project() == nullptr)
            return;
        // Runs before the mask pass, so the pass works on the corners and box as they stand after
        // this update.
        Roi().Update(nullptr, Project());
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = Dvr())
        {
            const ITransformation::Box box = Project()->GetTransformation()->GetBoundingBox();
            // The extent is the size of the volume's bounding box, max minus min, and is set
            // before the mask pass of the same round.
            dvr->SetVolumeExtent(box.max - box.min);
            dvr->RunMaskCompute();
        }
    }
    void TipAt(const glm::vec3& local, bool right = true)
    {
        PlaceTipInProject(right, local);
        Sync();
    }
    void Push(int button, bool right = true)
    {
        Press(right, button);
        Sync();
    }
    void Let(int button, bool right = true)
    {
        Release(right, button);
        Sync();
    }
    void Tap(int button, bool right = true)
    {
        Push(button, right);
        Let(button, right);
    }
    // Draws a box with the trigger from a to b (project coordinates).
    void DrawBox(const glm::vec3& a, const glm::vec3& b)
    {
        // The tip has to be at a before the trigger goes down and at b before it comes up, since
        // the press fixes one corner and the release the opposite one.
        TipAt(a);
        Push(TRIGGER);
        TipAt(b);
        Let(TRIGGER);
        // One more full round lets the manager apply the box that the release asked for.
        Step();
    }
    // A saved box over the middle of the volume, in mask mode.
    void SavedBox()
    {
        // The box is a 40-unit cube around the origin, so tests can place points by hand: -12 or 5
        // on each axis is well inside.
        DrawBox(glm::vec3(-20.0f), glm::vec3(20.0f));
        // The right section means "Save ROI" only once the menu has been refilled for a drawn box,
        // so the refresh must come before the callback.
        Logic().RefreshRadialMenu();
        ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT));
        for (int i = 0; i < 3; ++i)
            Step();
        // A failed ASSERT in a helper returns from the helper alone. The calling test runs on, and
        // its later failures then follow from this one.
        ASSERT_TRUE(Roi().GetLocked());
    }
    void Action(const std::string& name, const std::string& argument, bool checked = false, float x = 0.0f)
    {
        PanelAction(true, name, argument, checked, x);
    }
    // Sends the panel's press event straight to the menu handler. This only names the control
    // being held: the time runs while the trigger is down, so a test must press the trigger and
    // step frames itself.
    void HoldPress(const std::string& name, const std::string& argument, int32_t pointer = 0)
    {
        SB::BasicEvents::GUIPress press;
        press.action = name;
        press.argument = argument;
        press.pointer = pointer;
        Menu().EventReceiver_OnEvent(press);
    }
    // The mask read back from the GPU, with the project coordinates of each voxel's centre.
    struct MaskVoxels
    {
        // One id per voxel, 0 where nothing is painted, with x running fastest: the index is (z *
        // size.y + y) * size.x + x.
        std::vector<uint16_t> texels;
        glm::ivec3 size{0};
        glm::vec3 min{0.0f}, max{0.0f};
        glm::vec3 Centre(int x, int y, int z) const
        {
            // The half moves from a voxel's corner to its centre. With 16 voxels across a box from
            // -20 to 20, index 9 gives -20 + 9.5 / 16 * 40 = 3.75.
            return min + (glm::vec3(x, y, z) + 0.5f) / glm::vec3(size) * (max - min);
        }
        // The diagonal of one voxel, not its edge: 2.5-unit sides give about 4.33. It is the
        // tolerance used when comparing voxels with a brush surface.
        float VoxelLength() const { return glm::length((max - min) / glm::vec3(size)); }
    };
    MaskVoxels ReadMask()
    {
        MaskVoxels mask;
        mask.texels = OctreeTest::ReadMaskTexels(Dvr()->GetMaskGrid());
        mask.size = Dvr()->GetMaskGrid().GetSize();
        // The mask spans exactly the region box, so the bounds come from the manager and not from
        // the volume.
        mask.min = Roi().GetMin();
        mask.max = Roi().GetMax();
        return mask;
    }
};

TEST_F(RoiToolTest, ATriggerDragDrawsTheBoxAndTheReleaseAsksTheManagerToApplyIt)
{
    // Each component of a is below that of b, so a must come back as the minimum and b as the
    // maximum without any swapping.
    const glm::vec3 a(-10.0f, -6.0f, -4.0f), b(12.0f, 8.0f, 10.0f);
    TipAt(a);
    Push(TRIGGER);
    EXPECT_TRUE(Logic().IsDrawingBox());
    TipAt(b);
    Let(TRIGGER);
    EXPECT_FALSE(Logic().IsDrawingBox());
    EXPECT_TRUE(Roi().GetIsRoiDrawn());
    EXPECT_LT(glm::distance(Roi().GetMin(), a), 0.05f);
    EXPECT_LT(glm::distance(Roi().GetMax(), b), 0.05f);
    // A press inside the drawn box with nothing highlighted changes nothing.
    TipAt(glm::vec3(0.5f));
    Tap(TRIGGER);
    EXPECT_LT(glm::distance(Roi().GetMin(), a), 0.05f);
    EXPECT_LT(glm::distance(Roi().GetMax(), b), 0.05f);
}

TEST_F(RoiToolTest, HandlesAreGrabbableBelowThreeCentimetresShownBelowTwentyAndCornersWinTies)
{
    DrawBox(glm::vec3(-20.0f), glm::vec3(20.0f));
    // Corner 7 is the maximum corner of the box; dragging it in the next test moves GetMax() and
    // leaves GetMin().
    const glm::vec3 corner = Roi().GetRoiCorners()[7];
    // The reach limits are scene lengths, so the tip is placed in scene space, where 0.02 is two
    // centimetres whatever the project's scale.
    const glm::vec3 sceneCorner = ToScene(corner);
    struct Case
    {
        const char* name;
        float distance; // scene units from the corner, straight out along +x
        int highlighted;
        glm::ivec4 colour;
    };
    // The colour runs from near at 0.03 to far at 0.2. Half way is (0.03 + 0.2) / 2 = 0.115, where
    // red has dropped from 255 to 135 and blue has risen from 15 to 135. The last case lies just
    // past 0.2, where the colour is all zero.
    const Case cases[] = {
        {"inside grab reach", 0.02f, 7, glm::ivec4(25, 235, 15, 255)},
        {"at the grab distance: near colour, not grabbable", 0.03f, -1, glm::ivec4(255, 15, 15, 235)},
        {"half way: between near and far", 0.115f, -1, glm::ivec4(135, 15, 135, 235)},
        {"beyond the show distance: nothing", 0.205f, -1, glm::ivec4(0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Moving out along +x from the maximum corner leaves the box, so corner 7 stays the
        // nearest handle at each distance.
        PlaceTip(true, sceneCorner + glm::vec3(c.distance, 0.0f, 0.0f));
        Step();
        EXPECT_EQ(Roi().GetHighlightedCornerIndex(), c.highlighted);
        // One step of slack per component allows for rounding in the colour blend.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(Logic().GetHandleColour()[i], c.colour[i], 1);
    }
    // Nearest points: the first wins a tie; an empty list has none.
    const std::vector<glm::vec3> points = {{1, 0, 0}, {-1, 0, 0}, {0, 3, 0}};
    // The first two points are both at distance 1, so the lower index has to win.
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(glm::vec3(0.0f), points), 0);
    // The distances are 1.5, 0.5 and about 3.04, which makes index 1 the nearest.
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(glm::vec3(-0.5f, 0, 0), points), 1);
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(glm::vec3(0.0f), {}), -1);
}

TEST_F(RoiToolTest, AGrabbedCornerFollowsThePointerAndTheGripCancelsTheDrag)
{
    DrawBox(glm::vec3(-20.0f), glm::vec3(20.0f));
    const glm::vec3 corner = Roi().GetRoiCorners()[7];
    TipAt(corner);
    // The highlight is worked out in a frame, and the trigger grabs only a highlighted corner, so
    // this step must come before the press.
    Step();
    ASSERT_EQ(Roi().GetHighlightedCornerIndex(), 7);
    Push(TRIGGER);
    EXPECT_TRUE(Logic().IsDraggingCorner());
    const glm::vec3 moved = corner + glm::vec3(6.0f, 4.0f, 2.0f);
    TipAt(moved);
    Step();
    Let(TRIGGER);
    EXPECT_FALSE(Logic().IsDraggingCorner());
    EXPECT_LT(glm::distance(Roi().GetMax(), moved), 0.1f);
    // The opposite corner must stay put: a corner drag resizes the box and does not move it.
    EXPECT_LT(glm::distance(Roi().GetMin(), glm::vec3(-20.0f)), 0.1f);
    // The other hand does not draw handles or start a box while this one drags.
    TipAt(Roi().GetRoiCorners()[0]);
    Step();
    Push(TRIGGER);
    // The box still stands after the first drag, so its other extreme corner can be grabbed for
    // the cancel check.
    ASSERT_TRUE(Logic().IsDraggingCorner());
    Push(GRIP);
    Step(0.3f); // longer than a quick switch of tools
    Let(GRIP);
    // The trigger is still down here, so it is the grip that ended the drag and not a release.
    EXPECT_FALSE(Logic().IsDraggingCorner());
    Let(TRIGGER);
}

TEST_F(RoiToolTest, BoxModeRadialSectionsFollowTheDrawnBoxAndTheForcedDepthTakesItsFraction)
{
    // Opening the menu with the touchpad fills its sections. No box is drawn yet, so the left one
    // has no label.
    Push(TOUCHPAD);
    Let(TOUCHPAD);
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_UP), "Force Rendering at Maximum Depth");
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), "Mask Block Rendering Only Mode");
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "");
    // Level 0 pins the whole volume.
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    const ITransformation::Box box = Project()->GetTransformation()->GetBoundingBox();
    // Each level halves the edge, measured from the volume's minimum corner: level 0 gives 1,
    // level 1 gives 0.5 and level 2 gives 0.25.
    const float fraction = std::pow(0.5f, float(Project()->GetOctree()->GetFixedLevel()));
    EXPECT_LT(glm::distance(Roi().GetMax(), box.min + (box.max - box.min) * fraction), 0.05f);
    // The forced depth has put a box in place, and the refresh gives the sections their meaning
    // for a drawn box.
    Logic().RefreshRadialMenu();
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), "Save ROI");
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Discard ROI");
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "Save ROI for Overlapping Masks");
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    EXPECT_FALSE(Roi().GetIsRoiDrawn());
}

TEST_F(RoiToolTest, PaintedStrokesMatchTheUnionOfTheBrushesAndTheGripErases)
{
    SavedBox();
    ASSERT_EQ(Roi().GetMaskEditMode(), 0);
    Logic().SetBrushSize(12);
    // The brush radius is a scene length while the voxel centres are project coordinates, hence
    // the division.
    const float radius = Logic().GetBrushRadius() / Scale();
    const std::vector<glm::vec3> path = {{-6, 0, 0}, {-2, 1, 0}, {2, 2, 0}, {6, 3, 0}};
    // The first point is visited again by the loop below. That does not alter the expected union,
    // as the same sphere counts once.
    TipAt(path[0]);
    Push(TRIGGER);
    for (const glm::vec3& p : path)
        TipAt(p);
    Let(TRIGGER);
    Step();
    MaskVoxels mask = ReadMask();
    // With an empty mask the loops below would visit nothing and find no wrong voxel.
    ASSERT_GT(mask.size.x, 0);
    const float voxel = mask.VoxelLength();
    int wrong = 0, painted = 0;
    for (int z = 0; z < mask.size.z; ++z)
        for (int y = 0; y < mask.size.y; ++y)
            for (int x = 0; x < mask.size.x; ++x)
            {
                // The expected shape is the union of spheres around the four points, so the
                // distance to the nearest point decides whether a voxel should be painted.
                float nearest = 1e9f;
                for (const glm::vec3& p : path)
                    nearest = std::min(nearest, glm::distance(mask.Centre(x, y, z), p));
                const uint16_t id = mask.texels[(size_t(z) * mask.size.y + y) * mask.size.x + x];
                painted += id != 0;
                // Voxels within one diagonal of the surface are not judged, since the brush may
                // cover them in part. With a radius of 6 and a diagonal of 4, a voxel nearer than
                // 2 must hold id 1, one farther than 10 must hold 0, and those between may be
                // either.
                if ((nearest < radius - voxel && id != 1) || (nearest > radius + voxel && id != 0))
                    ++wrong;
            }
    // Guards against a brush so small that the check above has no voxel it must find painted.
    EXPECT_GT(painted, 0);
    EXPECT_EQ(wrong, 0);
    // The stored mask follows the release.
    Roi().WaitForSaves();
    // The grip makes the brush white and erases.
    TipAt(path[1]);
    // The grip goes down before the trigger and comes up after it, so the whole stroke is an
    // erasing one.
    Push(GRIP);
    EXPECT_TRUE(Logic().IsErasing());
    Push(TRIGGER);
    Step();
    EXPECT_EQ(glm::ivec4(Logic().GetBrushColour()), glm::ivec4(191));
    Let(TRIGGER);
    Let(GRIP);
    Step();
    mask = ReadMask();
    for (int z = 0; z < mask.size.z; ++z)
        for (int y = 0; y < mask.size.y; ++y)
            for (int x = 0; x < mask.size.x; ++x)
            {
                // Only the inside of the one erased sphere must be empty; the strokes at the other
                // points may remain around it.
                if (glm::distance(mask.Centre(x, y, z), path[1]) < radius - voxel)
                {
                    EXPECT_EQ(mask.texels[(size_t(z) * mask.size.y + y) * mask.size.x + x], 0);
                }
            }
}

TEST_F(RoiToolTest, SelectOverEmptySpaceKeepsTheMaskAndDeleteClearsTheMaskUnderThePointer)
{
    // The numbers given to SetMaskEditMode() are shown by these tests: 0 paints, 1 selects, 2
    // merges and 3 deletes the mask under the pointer.
    SavedBox();
    Logic().SetBrushSize(12);
    Action("mask", "4");
    ASSERT_EQ(Roi().GetMaskID(), 4);
    TipAt(glm::vec3(5.0f));
    Tap(TRIGGER);
    Step();
    // The current id is moved away from the painted one, so a later change back to 4 can only come
    // from the selection.
    Action("mask", "2");
    Roi().SetMaskEditMode(1);
    // Select over empty space: nothing found, the current mask stays.
    TipAt(glm::vec3(-12.0f));
    Tap(TRIGGER);
    Step();
    EXPECT_EQ(Roi().GetMaskID(), 2);
    // Select over the painted mask, at a mask voxel's centre (the probe is smaller than a voxel
    // of this small mask).
    TipAt(glm::vec3(3.75f));
    Tap(TRIGGER);
    Step();
    EXPECT_EQ(Roi().GetMaskID(), 4);
    // Delete clears mask 4 and leaves one undo pair (4, 0).
    Roi().SetMaskEditMode(3);
    // The trigger stays down over two full steps, so the mask pass runs several times before the
    // release. Even so, a single undo pair is expected.
    Push(TRIGGER);
    Step();
    Step();
    Let(TRIGGER);
    Step();
    MaskVoxels mask = ReadMask();
    for (uint16_t id : mask.texels)
        ASSERT_NE(id, 4);
    // The pair reads (old id, new id): mask 4 became 0, which is empty.
    EXPECT_EQ(Roi().PopUndoIdPair(), glm::uvec2(4, 0));
}

TEST_F(RoiToolTest, MaskModeRadialStepsIdsCyclesVisibilityAndNamesTheModesActions)
{
    // Inside this test the local type hides the fixture's Step(), so a frame cannot be stepped by
    // that name here.
    struct Step
    {
        uint16_t id;
        bool forward, overlapping;
        uint16_t expected;
    };
    // Ids run from 1 to 255, or from 1 to 16 for overlapping masks, and wrap at both ends without
    // passing through 0: 16 forward gives 1, and 1 backward gives 16.
    const Step steps[] = {{255, true, false, 1}, {16, true, true, 1}, {1, false, false, 255},
                          {1, false, true, 16},  {7, true, false, 8}, {7, false, true, 6}};
    for (const Step& s : steps)
        EXPECT_EQ(RoiToolLogic::StepMaskId(s.id, s.forward, s.overlapping), s.expected) << s.id;

    SavedBox();
    Logic().RefreshRadialMenu();
    // Each label names what the next selection does, not the present state. State 1 offers "Hide
    // Unmasked" and leads to 2, state 2 offers "Hide Masks" and leads to 0, and state 0 offers
    // "Show Masks" and leads back to 1.
    const char* labels[] = {"Hide Unmasked", "Hide Masks", "Show Masks", "Hide Unmasked"};
    const int32_t states[] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Dvr()->GetFillCarved(), states[i]);
        EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_UP), labels[i]);
        // The menu is not refreshed inside the loop, so the selection itself has to bring the
        // label up to date for the next round.
        ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    }
    // The fourth selection left the state at 2; this puts it back to 1.
    Dvr()->SetFillCarved(1);
    const uint16_t before = Roi().GetMaskID();
    Logic().RefreshRadialMenu();
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT));
    // The sum is an int, so the check holds only below the end of the range: id 1 gives 2, while
    // 255 would step to 1 and not to 256.
    EXPECT_EQ(Roi().GetMaskID(), before + 1);
    const struct
    {
        int mode;
        const char* left;
        const char* right;
    } layouts[] = {{0, "Previous Mask", "Next Mask"},
                   {2, "Rest Mask ID", "Undo"},
                   {3, "", "Undo"},
                   {4, "Limit to Current Volume Size", "Reset Limit"}};
    for (const auto& layout : layouts)
    {
        Roi().SetMaskEditMode(layout.mode);
        Logic().RefreshRadialMenu();
        EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_LEFT), layout.left) << layout.mode;
        EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), layout.right) << layout.mode;
    }
}

TEST_F(RoiToolTest, TheStrokeRecordCarriesFlagsAndTheBrushTypeInTheMatrixCorner)
{
    // Puts 2 on the whole diagonal, so the checks can tell the corner overwritten by the brush
    // type 1 from the entries that must stay 2.
    glm::mat4 brush(2.0f);
    const MaskStroke stroke = RoiToolLogic::MakeStroke(
        glm::vec3(1, 2, 3), 4.0f, 17u + RoiToolLogic::STROKE_ERASE + RoiToolLogic::STROKE_BLANK, brush, 1);
    EXPECT_EQ(stroke.positionAndSize, glm::vec4(1, 2, 3, 4));
    // The mask id and the flags share one number: 17 + 512 + 4096 = 4625. An id of at most 255
    // stays clear of both flags.
    EXPECT_EQ(stroke.flags, 17u + 512u + 4096u);
    EXPECT_EQ(stroke.matrix[3][3], 1.0f);
    EXPECT_EQ(stroke.matrix[0][0], 2.0f);
    EXPECT_EQ(RoiToolLogic::PaletteIndex(16), 16);
    // Colours repeat every 16 ids starting from 1, so 17 shares the colour of 1, while 0 keeps an
    // entry of its own.
    EXPECT_EQ(RoiToolLogic::PaletteIndex(17), 1);
    EXPECT_EQ(RoiToolLogic::PaletteIndex(0), 0);
}

TEST_F(RoiToolTest, TheReadoutShowsTheCurrentMaskAndTheWheelSetsTheBrushSize)
{
    EXPECT_EQ(Scene().GetBrushSize(), 1);
    SavedBox();
    Action("mask", "3");
    Step();
    Step();
    // The checks below read the first and last line, which an empty list does not have.
    ASSERT_FALSE(Scene().GetScreen().GetLines().empty());
    EXPECT_NE(Scene().GetScreen().GetLines()[0].text.find("Mask #<b>3</b>"), std::string::npos);
    EXPECT_NE(Scene().GetScreen().GetLines().back().text.find("units"), std::string::npos);
    // Turning the thumb clockwise steps the wheel down: bigger brushes, up to 16.
    TurnThumb(-0.25f, 60);
    EXPECT_EQ(Scene().GetBrushSize(), 16);
    // The radius is 0.004 scene units per size step, so size 16 gives 0.064.
    EXPECT_FLOAT_EQ(Logic().GetBrushRadius(), 16 * 0.004f);
    // In another mode the wheel leaves the brush alone.
    Roi().SetMaskEditMode(1);
    TurnThumb(0.25f, 30);
    EXPECT_FLOAT_EQ(Logic().GetBrushRadius(), 16 * 0.004f);
}

TEST_F(RoiToolTest, PendingSurfacesAndHoldsBelongToTheirProject)
{
    SavedBox();
    // No surfaces are being created in this test. With the flag set by hand, the next step finds
    // nothing left to wait for and asks its question.
    Logic().SetMeshesPending();
    Step();
    EXPECT_TRUE(Logic().IsPromptShown());
    EXPECT_TRUE(m_core->GetConfirmationPrompt()->GetIsOpen());
    HoldPress("delete_item", "1");
    ASSERT_EQ(Menu().GetDeletingRoi(), 1);
    // Another project: the question and the hold on region 1 belong to the one that went.
    Reopen();
    Step();
    // The flag is static, shared by both hands and independent of a project, so it has to be
    // cleared explicitly when the project changes.
    EXPECT_FALSE(RoiToolLogic::GetMeshesPending());
    EXPECT_FALSE(Logic().IsPromptShown());
    // 0 stands for no region being held.
    EXPECT_EQ(Menu().GetDeletingRoi(), 0);
    const size_t regions = Roi().GetRoiList().size();
    Push(TRIGGER);
    // 40 frames of 0.1 s make 4 s, well over the 2.5 s a deletion needs, so a hold carried over
    // from the old project would show up here.
    for (int i = 0; i < 40; ++i)
        Step(0.1f);
    Let(TRIGGER);
    EXPECT_EQ(Roi().GetRoiList().size(), regions);
}

TEST_F(RoiToolTest, HoldingARegionsDeleteControlDeletesItAfterTwoAndAHalfSeconds)
{
    SavedBox();
    ASSERT_EQ(Roi().GetRoiList().size(), 1u);
    const std::string id = std::to_string(Roi().GetRoiList()[0].id);
    // Released after 2 s: the region stays.
    HoldPress("delete_item", id);
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    // 20 frames of 0.1 s make 2 s, half a second short of the deletion.
    for (int i = 0; i < 20; ++i)
        Step(0.1f);
    Let(TRIGGER);
    EXPECT_EQ(Menu().GetDeletingRoi(), 0);
    EXPECT_EQ(Roi().GetRoiList().size(), 1u);
    HoldPress("delete_item", id);
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    // 27 frames make 2.7 s. The two frames beyond 2.5 s keep rounding in the summed time from
    // deciding the result.
    for (int i = 0; i < 27; ++i)
        Step(0.1f);
    Let(TRIGGER);
    EXPECT_TRUE(Roi().GetRoiList().empty());
}

TEST_F(RoiToolTest, ArgumentsThatAreNoNumberOrOutsideTheirListsChangeNothing)
{
    SavedBox();
    struct Case
    {
        const char* action;
        const char* argument;
    };
    // The numbers lie just outside their lists: modes run from 0 to 4, directions from 0 to 3, and
    // channel 1 does not exist in a volume whose only channel is 0. The rest cannot be read as
    // numbers, the empty argument included.
    const Case cases[] = {{"select_mask_mode", "x"},
                          {"select_mask_mode", "5"},
                          {"select_mask_mode", "-1"},
                          {"select_dilate_channel", "1"},
                          {"select_dilate_channel", "y"},
                          {"select_dilate_direction", "4"},
                          {"MC_Chn", "1"},
                          {"MC_Chn", ""},
                          {"mask", "z"}};
    Roi().SetMaskEditMode(0);
    const uint16_t mask = Roi().GetMaskID();
    // This setting lives in the global configuration and not in the project, so it is compared
    // with its earlier value and not with a fixed one.
    const int direction = ConfigManager::GetIntVariable("dilateDirLock");
    const int channel = Project()->GetMeshManager()->GetMarchingCubesChannel();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + " " + c.argument);
        Action(c.action, c.argument);
        // Every setting is checked after each case, so an argument that lands in the wrong setting
        // is noticed too.
        EXPECT_EQ(Roi().GetMaskEditMode(), 0);
        EXPECT_EQ(Roi().GetMaskDilateChannel(), 0);
        EXPECT_EQ(ConfigManager::GetIntVariable("dilateDirLock"), direction);
        EXPECT_EQ(Project()->GetMeshManager()->GetMarchingCubesChannel(), channel);
        EXPECT_EQ(Roi().GetMaskID(), mask);
    }
}

TEST_F(RoiToolTest, TheThresholdMaskMarksVoxelsStrictlyInsideTheRangeOfAnyChannel)
{
    // 8-bit, one channel, (0.25, 0.5) of 255: 64 to 127 are inside.
    Raster bytes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 1, 1));
    const uint8_t values[4] = {63, 64, 127, 128};
    std::memcpy(bytes.GetScanLinePtr(0, 0), values, 4);
    bool marked = false;
    // The limits are in raw sample units, so the fractions are scaled first: 63.75 and 127.5 here.
    Raster mask = RoiToolMenuHandler::ThresholdMask(bytes, 1, 0.25f * 255.0f, 0.5f * 255.0f, marked);
    EXPECT_TRUE(marked);
    const uint8_t* row = mask.GetScanLinePtr(0, 0);
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{0, 1, 1, 0}));
    // 16-bit, two channels: either channel inside marks the voxel.
    Raster words = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(3, 1, 1));
    // Samples are interleaved by voxel: (100, 40000), (40000, 100), (100, 100). The limits are
    // 32767.5 and 45874.5, so only 40000 is inside.
    const uint16_t samples[6] = {100, 40000, 40000, 100, 100, 100};
    std::memcpy(words.GetScanLinePtr(0, 0), samples, sizeof(samples));
    mask = RoiToolMenuHandler::ThresholdMask(words, 2, 0.5f * 65535.0f, 0.7f * 65535.0f, marked);
    // The assignment replaced the raster, so the old row pointer must not be used any more.
    row = mask.GetScanLinePtr(0, 0);
    EXPECT_EQ(std::vector<int>(row, row + 3), (std::vector<int>{1, 1, 0}));
    // Nothing inside.
    RoiToolMenuHandler::ThresholdMask(bytes, 1, 200.0f, 250.0f, marked);
    // The flag was true before this call, so the call has to clear it and not merely leave it
    // alone.
    EXPECT_FALSE(marked);
}

TEST_F(RoiToolTest, ASupervoxelLaunchWithoutAUsableResultKeepsThePaintedMaskAndEnds)
{
    SavedBox();
    Logic().SetBrushSize(12);
    TipAt(glm::vec3(4.0f));
    Tap(TRIGGER);
    Step();
    // Taken before the launch as the reference: a segmentation that yields nothing usable must not
    // change a single voxel.
    const std::vector<uint16_t> painted = ReadMask().texels;
    Action("segmentationTab", "");
    Step();
    HoldPress("create_supervoxels", "");
    ASSERT_TRUE(Menu().IsSupervoxelRequested());
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    // Stops as soon as the launch happens, and after 2.5 s at the latest, so a launch that never
    // comes fails the check below and does not hang the test.
    for (int i = 0; i < 25 && !RoiToolMenuHandler::IsSupervoxelRunning(); ++i)
        Step(0.1f);
    Let(TRIGGER);
    // The bright spheres lie inside the render's threshold: a segmentation runs.
    EXPECT_TRUE(RoiToolMenuHandler::IsSupervoxelRunning());
    // The background work has to finish before Update() can take up its result on this thread; the
    // flag is checked only after both.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
    Step();
    EXPECT_FALSE(RoiToolMenuHandler::IsSupervoxelRunning());
    EXPECT_EQ(ReadMask().texels, painted);

    // The project closes while the segmentation runs: its result is dropped, the next launch
    // is possible.
    HoldPress("create_supervoxels", "");
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    for (int i = 0; i < 25 && !RoiToolMenuHandler::IsSupervoxelRunning(); ++i)
        Step(0.1f);
    Let(TRIGGER);
    ASSERT_TRUE(RoiToolMenuHandler::IsSupervoxelRunning());
    // The project is replaced while the task still runs, so the result arrives when its project is
    // gone.
    Reopen();
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
    Step();
    // The flag is static and outlives the project. If it stayed set, later launches would be
    // blocked.
    EXPECT_FALSE(RoiToolMenuHandler::IsSupervoxelRunning());
}

TEST_F(RoiToolTest, BoxActionsOfTheRadialMenuWorkOnTheProjectCurrentWhenTheyRun)
{
    DrawBox(glm::vec3(-20.0f), glm::vec3(20.0f));
    Logic().RefreshRadialMenu();
    ASSERT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), "Save ROI");
    // The project the menu was filled for goes; "Save ROI" then saves the new project's box.
    Reopen();
    // The menu is deliberately not refreshed after Reopen(), so the callback run next is the one
    // set up under the old project.
    DrawBox(glm::vec3(-10.0f), glm::vec3(10.0f));
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT));
    EXPECT_TRUE(Roi().GetLocked());
    // The two boxes differ in size, so a maximum of 10 and not 20 shows which project's box was
    // saved.
    EXPECT_LT(glm::distance(Roi().GetMax(), glm::vec3(10.0f)), 0.05f);
}

TEST_F(RoiToolTest, AHeldMeshLaunchAsksAboutTheNewSurfacesOnceTheCreationEnds)
{
    SavedBox();
    MeshSet& set = *Project()->GetMeshSetPtr();
    const size_t before = set.GetMeshList().size();
    Action("meshesTab", "");
    Step();
    // Released early: nothing starts.
    HoldPress("create_mesh", "");
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    // Half a second is too short a hold, so the release must end the countdown without a launch.
    Step(0.5f);
    Let(TRIGGER);
    EXPECT_FALSE(Menu().IsMeshCountdownActive());
    EXPECT_FALSE(RoiToolLogic::GetMeshesPending());
    HoldPress("create_mesh", "");
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    // 12 frames of 0.1 s make 1.2 s, enough for the launch.
    for (int i = 0; i < 12; ++i)
        Step(0.1f);
    Let(TRIGGER);
    ASSERT_TRUE(RoiToolLogic::GetMeshesPending());
    // The workers finish first, then the project update takes in their surfaces, and only then can
    // a step of the tool see that the creation has ended and ask.
    Project()->GetMeshManager()->WaitForWorkers();
    Project()->Update(0.0f);
    Step();
    Step();
    EXPECT_TRUE(Logic().IsPromptShown());
    EXPECT_TRUE(m_core->GetConfirmationPrompt()->GetIsOpen());
    Logic().DiscardSurfaces();
    // Discarding needs the same round of workers and update before the mesh list is back to its
    // earlier length.
    Project()->GetMeshManager()->WaitForWorkers();
    Project()->Update(0.0f);
    Step();
    EXPECT_EQ(set.GetMeshList().size(), before);
    EXPECT_FALSE(RoiToolLogic::GetMeshesPending());
    EXPECT_FALSE(Logic().IsPromptShown());
}

TEST_F(RoiToolTest, ThePanelListsRegionsClampsSlidersAndAsksTheOtherHandToRebuild)
{
    SavedBox();
    // A second box saved for overlapping masks: a region of id -1.
    Roi().SetLocked(false);
    // Unlocking and marking the box as drawn brings back box mode with the same box, so it can be
    // saved a second time without drawing.
    Roi().SetIsRoiDrawn(true);
    Logic().RefreshRadialMenu();
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT));
    Step();
    Menu().RefreshContents();
    const struct
    {
        const char* item;
        const char* label;
    } rows[] = {{"item_root_1", "<b>#1</b>"}, {"item_root_-1", "<b>OV#1</b>"}};
    for (const auto& row : rows)
    {
        // The name label is searched for inside its own row, since the rows share the item name. A
        // missing row or another kind of widget gives null.
        auto* name = dynamic_cast<SB::Label*>(ToolPanel::Find(ToolPanel::Find(Menu().m_menu, row.item), "item_name"));
        ASSERT_NE(name, nullptr) << row.item;
        EXPECT_EQ(name->m_text, row.label);
    }
    // A setting changed on the right hand's panel asks only the left hand's panel to rebuild.
    Roi().SetAreMenusDirty(false, false);
    Action("mask_blank", "", true);
    // The pair is (right, left): the hand that made the change keeps its panel, and the other one
    // has to rebuild.
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(false, true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("maskBlank"));
    Action("mask_blank", "", false);
    // The marching-cubes sliders store their values clamped, on the Meshes tab only.
    const struct
    {
        const char* argument;
        float value;
        const char* key;
        float stored;
    } sliders[] = {{"mc_smoothness", 7.0f, "mcSmoothness", 5.0f},
                   {"mc_depth", -1.0f, "mcDepth", 0.0f},
                   {"mc_depth", 1.5f, "mcDepth", 1.5f}};
    // The sliders act only while this tab is the current one, so it is chosen first.
    Action("meshesTab", "");
    for (const auto& slider : sliders)
    {
        Action("mc_sliders", slider.argument, false, slider.value);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(slider.key), slider.stored) << slider.argument;
    }
    // The configuration is global, so the depth is put back to 0 and does not carry over.
    ConfigManager::SetFloatVariable("mcDepth", 0.0f);
}

TEST_F(RoiToolTest, TheToolMenuRefreshLetsGoOfTheToolsInteraction)
{
    SavedBox();
    Logic().SetMeshesPending();
    Push(TRIGGER);
    // Makes sure there is a held trigger to let go of; otherwise the check after the refresh would
    // prove nothing.
    ASSERT_TRUE(Logic().IsTriggerHeld());
    m_core->GetMenuStateMachine()->RefreshToolMenu(Project()->GetChannelCount());
    EXPECT_FALSE(RoiToolLogic::GetMeshesPending());
    EXPECT_FALSE(Logic().IsTriggerHeld());
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "RoiTool");
}

// What the release stores is what the GPU holds: single taps, the first right after the box
// was saved (whose first mask pass only sizes the mask), one released in a frame that draws no
// volume (no mask pass until the frame after), each stored under the region of the box.
TEST_F(RoiToolTest, TheMaskStoredAfterSingleTapsHoldsEveryStroke)
{
    SavedBox();
    Logic().SetBrushSize(12);
    const std::string key = "roiMask::" + std::to_string(Roi().GetSelectedRoiID());
    ASSERT_EQ(key, "roiMask::1");
    // Waits for pending saves before reading, then returns the stored texels as 16-bit ids, two
    // bytes each. A missing raster gives an empty list, which cannot equal a painted mask.
    const auto stored = [this, &key]()
    {
        Roi().WaitForSaves();
        const ProjectIO::DBAccessor store = Project()->GetProjectFile().GetDBAccessor();
        const Raster raster = store.GetRaster(store.ScopedKey(key), Raster());
        const auto* first = reinterpret_cast<const uint16_t*>(raster.GetData());
        return raster.Valid() ? std::vector<uint16_t>(first, first + raster.GetDataSize() / 2)
                              : std::vector<uint16_t>();
    };
    const struct
    {
        const char* name;
        glm::vec3 at;
        bool passAfterRelease;
    } taps[] = {
        {"first tap", {-6.25f, 3.75f, 3.75f}, true},
        {"second tap", {6.25f, -3.75f, 0.0f}, true},
        {"tap without a mask pass after it", {0.0f, 7.5f, -6.25f}, false},
    };
    for (const auto& tap : taps)
    {
        SCOPED_TRACE(tap.name);
        TipAt(tap.at);
        Push(TRIGGER);
        if (tap.passAfterRelease)
        {
            Let(TRIGGER);
        }
        else
        {
            // Release() and Frame() are called without Sync(), so no mask pass follows the release
            // until the next Step().
            Release(true, TRIGGER);
            Frame();
        }
        Step();
        Step();
        const std::vector<uint16_t> texels = ReadMask().texels;
        // Two empty masks would compare equal, so there must be painted voxels before the
        // comparison counts.
        ASSERT_GT(std::count(texels.begin(), texels.end(), uint16_t(1)), 0);
        // The whole mask is compared in each round, so strokes from the earlier taps have to be in
        // the stored copy as well.
        EXPECT_EQ(stored(), texels);
    }
}

TEST_F(RoiToolTest, SingleTapStrokesSurviveTheReleaseSaveAndAMergeLeavesOneUndoPair)
{
    SavedBox();
    Logic().SetBrushSize(12);
    const glm::vec3 a(-6.25f, 3.75f, 3.75f), b(6.25f, 3.75f, 3.75f);
    // Paints two separate spots with ids 2 and 3, each by a single tap, as the material for the
    // merge.
    for (const auto& [id, at] : {std::pair<const char*, glm::vec3>{"2", a}, {"3", b}})
    {
        Action("mask", id);
        TipAt(at);
        Tap(TRIGGER);
        Step();
    }
    const auto count = [this](uint16_t id)
    {
        const std::vector<uint16_t> texels = ReadMask().texels;
        return std::count(texels.begin(), texels.end(), id);
    };
    ASSERT_GT(count(2), 0);
    ASSERT_GT(count(3), 0);
    Roi().SetMaskEditMode(2);
    // Clears earlier pairs, so the count below covers the merge alone.
    Roi().ClearUndoIdPairs();
    TipAt(a);
    Push(TRIGGER);
    TipAt(b);
    // The trigger stays down over the second mask for several frames, which must not record the
    // same merge again.
    for (int i = 0; i < 3; ++i)
        Step();
    Let(TRIGGER);
    Step();
    EXPECT_TRUE(count(2) == 0 || count(3) == 0) << "one mask took the other in";
    ASSERT_EQ(Roi().GetUndoIdPairCount(), 1u);
    const glm::uvec2 pair = Roi().PopUndoIdPair();
    // Either mask may take in the other, so the pair is compared without regard to its order.
    EXPECT_EQ(std::min(pair.x, pair.y), 2u);
    EXPECT_EQ(std::max(pair.x, pair.y), 3u);
}

} // namespace
