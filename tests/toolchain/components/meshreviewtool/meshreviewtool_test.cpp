// The mesh review tool in a real engine: three stored box meshes (tags A, B, C) reviewed one
// by one through the scripted headset's right hand: the review starts from the panel over a
// menu stack of four, strokes drop markers by distance in touch and laser mode, the eraser and
// "Undo" remove them, the grades advance the review, and the panel and read-out follow.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/meshtools/meshtooltesting.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "menustates/helpmenustate.h"
#include "menustates/meshreviewmenustate.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"

namespace
{

using namespace AnnotationTesting;
using namespace MeshToolTesting;
using Marker = MeshReviewPointManager::Marker;

// Holds a project with three stored boxes and drives the tool as a user would, through panel
// actions and controller input. The accessors look the objects up anew on each call, and the
// leading true in the helper calls selects the right hand.
class MeshReviewToolTest : public MeshToolTest
{
protected:
    void SetUp() override
    {
        MeshToolTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // before the project is opened.
        if (IsSkipped())
            return;
        OpenWithMeshes({{"cell_a.obj", glm::vec3(0.2f), glm::vec3(0.4f), {"A"}},
                        {"cell_b.obj", glm::vec3(0.5f), glm::vec3(0.7f), {"B"}},
                        {"cell_c.obj", glm::vec3(0.2f, 0.6f, 0.2f), glm::vec3(0.4f, 0.8f, 0.4f), {"C"}}},
                       "MeshReviewTool");
    }
    MeshReviewToolLogic& Logic() { return *Get<MeshReviewToolLogic>(true); }
    MeshReviewToolScene& Scene() { return *Get<MeshReviewToolScene>(true); }
    MeshReviewPointManager& Markers() { return *Project()->GetMeshReviewPointManager(); }
    MenuStateMachine& Menus() { return *m_core->GetMenuStateMachine(); }
    // Returns the list by value, so a test can hold a snapshot from before a stroke and compare it
    // with the markers afterwards.
    std::vector<Marker> ReviewMarkers() { return Markers().GetMarkers(Set().GetCurrentReviewMesh()); }
    void PushMenus(size_t depth)
    {
        // Only adds menus: a stack already at or above the wanted depth is left as it is.
        while (Menus().GetDepth() < depth)
            Menus().PushState<HelpMenuState>();
    }
    // Four menus come first because the action starts no review from a shallower stack. A failed
    // ASSERT ends this helper only, not the test that called it.
    void BeginReview()
    {
        PushMenus(4);
        PanelAction(true, "begin_mesh_review", "");
        Frame();
        ASSERT_TRUE(Set().GetReviewMode());
    }
    void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance)
    {
        EXPECT_LT(glm::distance(a, b), tolerance) << a.x << " " << a.y << " " << a.z << " vs " << b.x << " " << b.y
                                                  << " " << b.z;
    }
    // A stroke of the right hand: the trigger held while the tip moves from `from` (scene) by
    // `steps` steps of `step` (scene), then released.
    void Stroke(const glm::vec3& from, const glm::vec3& step, int steps)
    {
        // The tip is in place before the trigger goes down, so the stroke starts at `from` and not
        // wherever the previous one ended.
        PlaceTip(true, from);
        Press(true, TRIGGER);
        // Each position is computed from `from`, not from the last one, so rounding does not add
        // up over a long stroke. With zero steps the trigger is pressed and released in place.
        for (int i = 1; i <= steps; ++i)
            PlaceTip(true, from + float(i) * step);
        Release(true, TRIGGER);
    }
};

// Returning false leaves the trigger to others, and a grade given outside a review must not reach
// any stored mesh.
TEST_F(MeshReviewToolTest, WithoutReviewModeNothingIsConsumedOrGraded)
{
    const SB::VR::IControllerPtr controller = Tool(true)->m_controller;
    EXPECT_FALSE(Logic().OnButtonPress(controller, nullptr, TRIGGER));
    EXPECT_FALSE(Logic().OnButtonUnpress(controller, nullptr, TRIGGER));
    Logic().MarkGood();
    for (const auto& [tag, record] : Meshes().GetMeshMap())
        EXPECT_EQ(record->grade, 0) << tag;
    EXPECT_FALSE(Logic().IsUnavailable());
}

// Covers both conditions for a start: at least four open menus and no stored mesh still pending. A
// refused start must leave the stack untouched; an accepted one trims it to four and pushes the
// review menu, hence a depth of 5 from four and from six.
TEST_F(MeshReviewToolTest, ReviewStartsFromFourMenusAndLoadedMeshesOnly)
{
    struct Case
    {
        const char* name;
        size_t depth;
        bool pendingMesh;
        bool started;
        size_t depthAfter;
    };
    const Case cases[] = {
        {"no menu: nothing popped, no review", 0, false, false, 0},
        {"two menus: nothing popped, no review", 2, false, false, 2},
        {"four menus", 4, false, true, 5},
        {"six menus: back to four, then the review menu", 6, false, true, 5},
        {"a stored mesh still loading", 4, true, false, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one engine, so the menus and review mode left by the previous case are
        // cleared first.
        Menus().PopAll();
        Set().SetReviewMode(false);
        PushMenus(c.depth);
        if (c.pendingMesh)
            Set().AddPendingName("late.obj");
        PanelAction(true, "begin_mesh_review", "");
        EXPECT_EQ(Set().GetReviewMode(), c.started);
        EXPECT_EQ(Menus().GetDepth(), c.depthAfter);
        if (c.started)
        {
            // The names run from the bottom of the stack to the top, so the last is the menu now
            // showing.
            EXPECT_EQ(Menus().GetStateNames().back(), "MeshReviewMenuState");
        }
        // Without this the pending name would stay in the set and block a later start.
        if (c.pendingMesh)
            Set().RemovePendingName("late.obj", false);
        Frame();
    }
}

TEST_F(MeshReviewToolTest, StrokesDropAMarkerEachSpacingWhateverTheScale)
{
    BeginReview();
    ITransformation& transformation = *Project()->GetTransformation();
    const float baseScale = transformation.GetScale();
    for (float zoom : {1.0f, 2.0f})
    {
        SCOPED_TRACE(zoom);
        transformation.SetUniformScale(baseScale * zoom);
        Frame();
        // Markers from the previous zoom stay in the list, so the new ones are counted and indexed
        // from this size on.
        const std::vector<Marker> before = ReviewMarkers();
        // Converted again for each zoom, because the same point of the volume lies elsewhere in
        // the scene once the scale changes.
        const glm::vec3 start = SetToScene(InVolume(glm::vec3(0.3f, 0.3f, 0.4f)));
        // Pressed and released without moving: nothing.
        Stroke(start, glm::vec3(0.0f), 0);
        EXPECT_EQ(ReviewMarkers().size(), before.size());
        // 0.01 scene units a frame: a marker at 0.03, 0.06 and 0.09 (0.025 scene units apart,
        // 0.025 / scale in mesh-set units).
        Stroke(start, glm::vec3(0.01f, 0.0f, 0.0f), 10);
        // The tip passes 0.01 and 0.02 without a marker and drops one at 0.03, the first step
        // beyond 0.025. The distance then counts from that marker, giving 0.06 and 0.09; the last
        // step, 0.10, is only 0.01 further.
        const std::vector<Marker> after = ReviewMarkers();
        ASSERT_EQ(after.size(), before.size() + 3);
        for (int k = 0; k < 3; ++k)
        {
            const Marker& marker = after[before.size() + size_t(k)];
            ExpectNear(marker.position, SceneToSet(start + glm::vec3(0.03f * float(k + 1), 0.0f, 0.0f)), 1e-3f);
            EXPECT_EQ(marker.colorId, 0);
            // Touch mode has no ray, so the direction stays zero; laser mode stores one.
            EXPECT_EQ(marker.direction, glm::vec3(0.0f));
        }
        // Multiplying by the scale turns the mesh-set distance back into scene units: at double
        // zoom the markers are half as far apart in the set but still 0.03 in the scene.
        const float apart = glm::distance(after[before.size()].position, after[before.size() + 1].position);
        EXPECT_NEAR(apart * baseScale * zoom, 0.03f, 1e-3f);
    }
    transformation.SetUniformScale(baseScale);
}

TEST_F(MeshReviewToolTest, UndoTakesBackWholeStrokesNewestFirstButNotTheRunningOne)
{
    BeginReview();
    const glm::vec3 start = SetToScene(InVolume(glm::vec3(0.3f, 0.3f, 0.4f)));
    // Seven steps reach 0.07, so markers fall at 0.03 and 0.06 only: two per stroke.
    Stroke(start, glm::vec3(0.01f, 0.0f, 0.0f), 7);
    const std::vector<Marker> first = ReviewMarkers();
    ASSERT_EQ(first.size(), 2u);
    Stroke(start + glm::vec3(0.0f, 0.05f, 0.0f), glm::vec3(0.01f, 0.0f, 0.0f), 7);
    ASSERT_EQ(ReviewMarkers().size(), 4u);
    // A third stroke still held: "Undo" finds no filed stroke ending with its marker.
    PlaceTip(true, start + glm::vec3(0.0f, 0.1f, 0.0f));
    Press(true, TRIGGER);
    // One jump of 0.03 exceeds the spacing and drops a single marker, the fifth in all.
    PlaceTip(true, start + glm::vec3(0.03f, 0.1f, 0.0f));
    // While the trigger is held this must remove nothing: neither the running stroke's marker nor
    // the finished strokes before it.
    Logic().UndoLastStroke();
    EXPECT_EQ(ReviewMarkers().size(), 5u);
    Release(true, TRIGGER);
    // Filed at the release: the third, the second, then the first stroke.
    for (size_t left : {4u, 2u, 0u})
    {
        // Whole strokes go at once: five markers become four, then two, then none.
        Logic().UndoLastStroke();
        const std::vector<Marker> markers = ReviewMarkers();
        ASSERT_EQ(markers.size(), left);
        if (left > 0)
        {
            // The oldest marker stays in front until its own stroke is undone, which shows that
            // removal starts from the newest.
            EXPECT_EQ(markers[0].markerId, first[0].markerId);
        }
    }
}

TEST_F(MeshReviewToolTest, EraserRemovesTheNearestMarkerWithinReachAtRelease)
{
    BeginReview();
    // Colour 7 selects the eraser in place of a marker colour.
    PanelAction(true, "select_review_color", "7");
    struct Case
    {
        // The two offsets lie on either side of a reach of 0.02 scene units.
        float offset; // scene units between the tip and the marker
        bool erased;
    };
    for (const Case& c : {Case{0.019f, true}, Case{0.021f, false}})
    {
        SCOPED_TRACE(c.offset);
        const glm::vec3 marker = InVolume(glm::vec3(0.3f, 0.3f, 0.4f));
        // The markers are added directly to the manager, since the trigger now erases. The second
        // sits one mesh-set unit away in y and must survive both cases.
        Markers().AddPointMarker(marker, glm::vec3(0.0f), 2, Set().GetCurrentReviewMesh());
        Markers().AddPointMarker(marker + glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f), 2,
                                 Set().GetCurrentReviewMesh());
        Markers().CloseMarkerGroup(Set().GetCurrentReviewMesh());
        const std::vector<Marker> before = ReviewMarkers();
        // The offset is added after the conversion, because the reach is measured in scene units
        // and not in mesh-set units.
        PlaceTip(true, SetToScene(marker) + glm::vec3(c.offset, 0.0f, 0.0f));
        Press(true, TRIGGER);
        Frame();
        // Holding the trigger changes nothing yet; the removal happens at the release.
        EXPECT_EQ(ReviewMarkers().size(), before.size()) << "the eraser places nothing";
        Release(true, TRIGGER);
        const std::vector<Marker> after = ReviewMarkers();
        EXPECT_EQ(after.size(), before.size() - (c.erased ? 1 : 0));
        for (const Marker& m : after)
            if (c.erased)
            {
                // The count alone would also fit if the distant marker had been removed, so the
                // survivors are checked against the erased position.
                EXPECT_GT(glm::distance(m.position, marker), 1e-4f);
            }
        // Clears the mesh for the next case. The loop runs over the snapshot, so removing from the
        // manager does not disturb it.
        for (const Marker& m : after)
            Markers().RemovePointMarker(m, Set().GetCurrentReviewMesh());
    }
}

TEST_F(MeshReviewToolTest, GradesAdvanceTheReviewAndTheLastMeshStays)
{
    BeginReview();
    std::vector<std::string> seen;
    const struct
    {
        // A pointer to member lets one loop run the three panel actions and compare the grade each
        // leaves behind: 1 for good, 2 for bad, and 0 for a skip.
        void (MeshReviewToolLogic::*action)();
        int32_t grade;
    } steps[] = {{&MeshReviewToolLogic::MarkGood, 1},
                 {&MeshReviewToolLogic::SkipMesh, 0},
                 {&MeshReviewToolLogic::MarkBad, 2}};
    for (const auto& step : steps)
    {
        // Held before the action runs, because the action moves the review on and the grade has to
        // be read from the mesh just left.
        const std::shared_ptr<MeshTagRecord> current = Set().GetCurrentReviewMesh();
        ASSERT_NE(current, nullptr);
        seen.push_back(current->name);
        (Logic().*step.action)();
        EXPECT_EQ(current->grade, step.grade) << current->name;
        // A skip must flag the table as changed too, although it leaves the grade at 0.
        EXPECT_TRUE(Markers().GetTableChanged());
    }
    // The skipped mesh is the last ungraded one: grading it keeps it under review.
    const std::shared_ptr<MeshTagRecord> last = Set().GetCurrentReviewMesh();
    // Of the three meshes one is now good and one bad, so the review has come back to the skipped
    // one.
    EXPECT_EQ(last->grade, 0);
    Logic().MarkGood();
    EXPECT_EQ(last->grade, 1);
    // With no ungraded mesh left there is nowhere to advance to, and the review keeps the same
    // record.
    EXPECT_EQ(Set().GetCurrentReviewMesh(), last);
}

TEST_F(MeshReviewToolTest, LaserModePlacesAtTheHitFromTheFirstFrameWithTheRayDirection)
{
    BeginReview();
    Menus().PopAll();
    PanelAction(true, "laser_mode", "", true);
    ASSERT_TRUE(Logic().GetLaserMode());
    // Aim at the middle of a face of the mesh under review.
    std::shared_ptr<SurfaceMesh> reviewed;
    // The review works on tag records, not on meshes, so the surface is found by the record it
    // carries.
    for (const auto& mesh : Set().GetMeshList())
        if (mesh->HasTagRecord(Set().GetCurrentReviewMesh()))
            reviewed = mesh;
    ASSERT_NE(reviewed, nullptr);
    const glm::vec3 low = reviewed->GetBoundingBox().boundsMin, high = reviewed->GetBoundingBox().boundsMax;
    const glm::vec3 centre = 0.5f * (low + high);
    AimLaserAt(SetToScene(centre), 0.5f);
    Frame();
    const glm::vec3 hit = Logic().GetLaserHit();
    // A zero vector stands for "no hit"; without a real hit the comparisons below would mean
    // nothing.
    ASSERT_NE(hit, glm::vec3(0.0f));
    // One press without movement is enough here, whereas in touch mode a press in place leaves no
    // marker.
    Press(true, TRIGGER);
    Release(true, TRIGGER);
    const std::vector<Marker> markers = ReviewMarkers();
    ASSERT_EQ(markers.size(), 1u);
    ExpectNear(markers[0].position, hit, 1e-4f);
    // On the box's surface, on the line through the aimed centre.
    const glm::vec3 p = markers[0].position;
    // A point on the box's surface has at least one coordinate equal to that of a face, so the
    // smallest of the six differences must be close to zero.
    const bool onFace = std::min({std::abs(p.x - low.x), std::abs(p.x - high.x), std::abs(p.y - low.y),
                                  std::abs(p.y - high.y), std::abs(p.z - low.z), std::abs(p.z - high.z)}) < 1e-3f;
    EXPECT_TRUE(onFace);
    const ControllerLaser laser = ControllerLaserOf(m_core.get(), Tool(true)->m_controller);
    // Directions cannot go through SceneToSet directly, because it moves points. The difference of
    // two converted points cancels the shift, and normalising removes the scale.
    const glm::vec3 along = glm::normalize(SceneToSet(laser.origin + laser.direction) - SceneToSet(laser.origin));
    // A dot product of 1 needs the stored direction to be parallel to the ray and of unit length.
    EXPECT_NEAR(glm::dot(markers[0].direction, along), 1.0f, 1e-4f);
}

TEST_F(MeshReviewToolTest, PanelColoursReachTheScreenAndOnlyTheOffersAreTaken)
{
    // Reads the lines at each call, so the same lambda serves before and after a frame.
    auto texts = [this] {
        std::vector<std::string> lines;
        for (const ControllerScreen::Line& line : Scene().GetScreen().GetLines())
            lines.push_back(line.text);
        return lines;
    };
    Frame();
    // Before any choice the colour is Red, matching the colour id 0 that strokes store by default.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Action: <c#a0a010ff>Count</c>", "Color: <c#a0a010ff>Red</c>"}));
    struct Case
    {
        const char* argument;
        int32_t colour;
        const char* line;
    };
    // The order matters: 8, -1 and "two" are refused and must leave the eraser chosen just before
    // them, while 5 is taken and is what the rebuilt panel has to show.
    const Case cases[] = {
        {"3", 3, "Color: <c#a0a010ff>Green</c>"},
        {"7", 7, "<c#aa2222ff>ERASER MODE</c>"},
        {"8", 7, "<c#aa2222ff>ERASER MODE</c>"},
        {"-1", 7, "<c#aa2222ff>ERASER MODE</c>"},
        {"two", 7, "<c#aa2222ff>ERASER MODE</c>"},
        {"5", 5, "Color: <c#a0a010ff>Blue</c>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        PanelAction(true, "select_review_color", c.argument);
        // The screen text is read only after a frame, which gives the scene the chance to write
        // the new choice.
        Frame();
        EXPECT_EQ(Scene().GetColor(), c.colour);
        ASSERT_EQ(texts().size(), 2u);
        EXPECT_EQ(texts()[1], c.line);
    }
    // A rebuilt panel shows the chosen colour among the seven and the eraser.
    SB::GUIElement* panel = Get<MeshReviewToolMenuHandler>(true)->CreateDetachedMenu();
    ASSERT_NE(panel, nullptr);
    // The cast gives null both when the child is not found and when it is another kind of element.
    auto* radio = dynamic_cast<SB::RadioButton*>(panel->FindChild("mesh_review_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->m_selected, 5);
    // The detached panel belongs to the caller, so the test deletes it.
    delete panel;
    // The other actions.
    PanelAction(true, "color_all_supervoxels", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    // The last argument carries the toggle's state: off must clear the setting again, not merely
    // flip it.
    PanelAction(true, "color_all_supervoxels", "", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    PanelAction(true, "laser_mode", "", true);
    EXPECT_TRUE(Logic().GetLaserMode());
}

} // namespace
