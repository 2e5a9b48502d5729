// The virtual display: view sizes and surface hits worked out by hand, the channel masks,
// and, in an engine core with a GL context, the views, modes, transitions, placement and the
// pointer events that reach panels of each channel.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "enginefixture.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "testsupport.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

// The same numbers serve as radius and half height of the panel in SurfaceHitsAndMisses.
const glm::vec2 DISPLAY_SIZE(1.175f, 0.4f);

// The target must not be null, so a view without one is compared with nullptr directly.
glm::ivec2 SizeOf(const SB::FBO* target)
{
    int width = 0;
    int height = 0;
    target->GetSize(width, height);
    return glm::ivec2(width, height);
}

// Journals every pointer button event that reaches its channel.
class ChannelRecorder : public SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>,
                        public SB::EventReceiver<SB::BasicEvents::OnPointerMoveEvent>
{
public:
    // Registers for both events on one channel. The journal is held by reference and must outlive
    // the recorder; recorders that share one show the order of events across channels.
    ChannelRecorder(SB::EventManager& events, uint8_t channel, std::vector<std::string>& journal)
        : m_channel(channel), m_journal(journal)
    {
        events.AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(this, channel);
        events.AddReceiver<SB::BasicEvents::OnPointerMoveEvent>(this, channel);
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerButtonEvent& event) override
    {
        // An entry reads channel, direction, pointer: "4 up 0" is pointer 0 released on channel 4.
        // to_string widens the uint8_t to int, so the channel appears as digits.
        m_journal.push_back(std::to_string(m_channel) + (event.pressed ? " down " : " up ") +
                            std::to_string(event.pointer));
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerMoveEvent& event) override
    {
        lastMove = glm::vec2(event.x, event.y);
        // Moves are counted and not journaled, so they cannot disturb the exact comparison of
        // button events.
        ++moves;
    }
    glm::vec2 lastMove{0.0f};
    int moves = 0;

private:
    uint8_t m_channel;
    std::vector<std::string>& m_journal;
};

// Makes an intersection without casting a ray, so a case can name any view or pointer, even one
// out of range. A negative distance stands for a miss.
MenuViewIntersection Hit(int view, int pointer, float distance)
{
    MenuViewIntersection hit;
    hit.view = view;
    hit.id = pointer;
    hit.distance = distance;
    return hit;
}

} // namespace

// Between the rows the transition changes only view 2, from 1521 x 1295 to 2165 x 1024, and the
// wrist aspect only view 3: 50 * 3.5 = 175, and 50 * 1.75 = 87.5, cut to 87.
TEST(VirtualDisplayGeometryTest, ViewSizesFollowTheTransitionAndWrist)
{
    const struct
    {
        float transition;
        float wristAspect;
        std::vector<glm::ivec2> sizes;
    } cases[] = {
        {0.0f, 3.5f, {{1503, 1024}, {1608, 345}, {1521, 1295}, {175, 50}, {400, 400}, {400, 400}}},
        {1.0f, 3.5f, {{1503, 1024}, {1608, 345}, {2165, 1024}, {175, 50}, {400, 400}, {400, 400}}},
        {0.0f, 1.75f, {{1503, 1024}, {1608, 345}, {1521, 1295}, {87, 50}, {400, 400}, {400, 400}}},
    };
    for (const auto& c : cases)
    {
        const auto sizes = VirtualDisplay::ComputeViewSizes(DISPLAY_SIZE, 0.5f, c.transition, c.wristAspect);
        for (size_t v = 0; v < sizes.size(); ++v)
            EXPECT_EQ(sizes[v], c.sizes[v]) << "view " << v << " at s " << c.transition;
    }
}

// The panel is part of a cylinder about the y axis, centred on -z, reaching the angle a to either
// side and the height h up and down. A hit's position runs from -1 to 1 both ways: the angle
// divided by a, the height by h. An angle of 0.4999 gives 0.9998.
TEST(VirtualDisplayGeometryTest, SurfaceHitsAndMisses)
{
    const glm::mat4 identity(1.0f);
    const float r = 1.175f;
    const float h = 0.4f;
    const float a = 0.5f;
    // The distance is the ray's parameter, so it depends on the direction's length: (0, h, -r)
    // reaches the surface at exactly 1. From z = 2 the ray first crosses the cylinder at z =
    // 1.175, where there is no panel, and hits at 2 + 1.175 = 3.175.
    const struct
    {
        const char* what;
        glm::vec3 origin;
        glm::vec3 direction;
        float distance; // NO_HIT for a miss
        glm::vec2 position;
    } cases[] = {
        {"straight ahead from the axis", {0, 0, 0}, {0, 0, -1}, r, {0, 0}},
        {"a direction of length 2 halves the parameter", {0, 0, 0}, {0, 0, -2}, r / 2.0f, {0, 0}},
        {"at the top edge", {0, 0, 0}, {0, h, -r}, 1.0f, {0, 1}},
        {"just within the half angle", {0, 0, 0}, {std::sin(0.4999f), 0, -std::cos(0.4999f)}, r, {0.9998f, 0}},
        {"just past the half angle", {0, 0, 0}, {std::sin(0.5001f), 0, -std::cos(0.5001f)}, MenuViewIntersection::NO_HIT, {}},
        {"above the panel", {0, 0, 0}, {0, 1, -1}, MenuViewIntersection::NO_HIT, {}},
        {"beside the panel", {0, 0, 0}, {1, 0, 0}, MenuViewIntersection::NO_HIT, {}},
        {"from outside, the far crossing", {0, 0, 2}, {0, 0, -1}, 2.0f + r, {0, 0}},
        {"along the axis", {0, 0, 0}, {0, 1, 0}, MenuViewIntersection::NO_HIT, {}},
        {"along the axis from below", {0, -5, -1}, {0, 1, 0}, MenuViewIntersection::NO_HIT, {}},
    };
    for (const auto& c : cases)
    {
        // 7 lies outside the range of a hit's position, so a miss that wrote to it would show.
        glm::vec2 position(7.0f, 7.0f);
        const float t = VirtualDisplay::IntersectDisplaySurface(a, r, h, identity, c.origin, c.direction, position);
        // A ray along the axis has no horizontal part, and a division by that length could give
        // NaN.
        ASSERT_FALSE(std::isnan(t)) << c.what;
        // An exact comparison is enough, as a miss returns the constant itself.
        if (c.distance == MenuViewIntersection::NO_HIT)
        {
            EXPECT_EQ(t, MenuViewIntersection::NO_HIT) << c.what;
            EXPECT_EQ(position, glm::vec2(7.0f, 7.0f)) << c.what << ": a miss leaves the position";
            continue;
        }
        EXPECT_NEAR(t, c.distance, 1e-5f) << c.what;
        EXPECT_NEAR(position.x, c.position.x, 1e-5f) << c.what;
        EXPECT_NEAR(position.y, c.position.y, 1e-5f) << c.what;
    }
    // A panel turned a quarter about its axis is hit by a ray along -x at the same range.
    glm::vec2 position;
    // A quarter turn about +y carries -z to -x, so the panel's centre now lies on the ray.
    const glm::mat4 turned = glm::rotate(identity, 1.5707964f, glm::vec3(0, 1, 0));
    EXPECT_NEAR(VirtualDisplay::IntersectDisplaySurface(a, r, h, turned, {0, 0, 0}, {-1, 0, 0}, position), r, 1e-5f);
}

TEST(VirtualDisplayGeometryTest, ChannelMasksAndGrid)
{
    // View 2 carries three channel bits at once, 4 + 8 + 16 = 28. Views without a channel give 0,
    // and so do numbers out of range such as 9 and -1.
    const std::pair<int, int> masks[] = {{0, 1}, {1, 2}, {2, 28}, {3, 32}, {4, 0}, {7, 0}, {9, 0}, {-1, 0}};
    for (const auto& [view, mask] : masks)
        EXPECT_EQ(VirtualDisplay::GetMask(view), mask) << view;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    // 30 x 2 points of two floats make 120 values; 29 cells of two triangles make 29 * 6 = 174
    // indices. The second row starts at vertex 30, so the first cell uses 0, 1, 30 and 31.
    VirtualDisplay::BuildGrid(30, 2, vertices, indices);
    EXPECT_EQ(vertices.size(), 120u);
    ASSERT_EQ(indices.size(), 174u);
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6), (std::vector<uint32_t>{0, 1, 30, 1, 31, 30}));
    // Vertex 59 is the last one and lies in the far corner, at (1, 1).
    EXPECT_EQ(vertices[2 * 59], 1.0f);
    EXPECT_EQ(vertices[2 * 59 + 1], 1.0f);
}

class VirtualDisplayTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        // Comes before the base class's TearDown, because GL objects can be deleted only while
        // their context still exists.
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

TEST_F(VirtualDisplayTest, ViewsModesTransitionsAndPlacement)
{
    // The DPI given here is what the display reports in screen mode; scene mode replaces it with
    // 72 x 72.
    Core core(glm::ivec2(96, 110));
    VirtualDisplay& display = *core.GetVirtualDisplay();
    const glm::ivec2 expected[] = {{1503, 1024}, {1608, 345}, {1521, 1295}, {175, 50}, {400, 400}, {400, 400}};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(SizeOf(display.GetFrameBuffer(v)), expected[v]) << v;
    EXPECT_EQ(display.GetMode(), VirtualDisplay::MODE_SCREEN);
    EXPECT_EQ(display.GetDPI(), glm::ivec2(96, 110));
    for (int v = 3; v < 8; ++v)
        EXPECT_FALSE(display.IsViewVisible(v)) << v;
    // The horizontal scale is height over width, the inverse of view 0's aspect.
    EXPECT_FLOAT_EQ(display.GetProjectionMatrix(0)[0][0], 1024.0f / 1503.0f);

    display.SetMode(VirtualDisplay::MODE_SCENE);
    EXPECT_EQ(display.GetDPI(), glm::ivec2(72, 72));
    // A point is 1/72 inch, so at 72 DPI one point is one pixel.
    EXPECT_EQ(display.GetSurface(1).pointsPerPixel, glm::vec2(1.0f, 1.0f));
    display.SetMode(VirtualDisplay::MODE_SCREEN);
    EXPECT_EQ(display.GetDPI(), glm::ivec2(96, 110));

    // On the desktop view 0 follows the window, unless a stored size is 0.
    display.SetScreenSize(SB::ScreenBufferSizes{1920, 1080, 1920, 1080});
    const SB::GUILayoutContext surface = display.GetSurface(0);
    EXPECT_EQ(glm::ivec2(surface.widthPx, surface.heightPx), glm::ivec2(1920, 1080));
    EXPECT_FLOAT_EQ(surface.aspect, 1920.0f / 1080.0f);
    // The width of 0 is not taken over, and the 1920 of the call before stays.
    display.SetScreenSize(SB::ScreenBufferSizes{0, 600, 0, 600});
    EXPECT_EQ(display.GetSurface(0).widthPx, 1920);

    display.StartTransitionToDedicatedMode();
    display.SetMode(VirtualDisplay::MODE_SCENE);
    // Five steps make 0.5 s and the state is still changing; the sixth, at 0.6 s, completes it.
    for (int step = 1; step <= 6; ++step)
    {
        display.Update(0.1f);
        EXPECT_EQ(display.GetTransitionState(), step < 6 ? VirtualDisplay::TRANSITION_TO_DEDICATED
                                                         : VirtualDisplay::TRANSITION_DEDICATED)
            << step;
    }
    // An exact comparison: the value ends at 1 and does not run past it.
    EXPECT_EQ(display.GetTransition(), 1.0f);
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(2)), glm::ivec2(2165, 1024));
    // Once the transition is done, view 0 is hidden in scene mode but still shown in screen mode.
    EXPECT_FALSE(display.IsViewVisible(0));
    display.SetMode(VirtualDisplay::MODE_SCREEN);
    EXPECT_TRUE(display.IsViewVisible(0));

    display.SetIsLocationLocked(true);
    // The return value tells whether the display was placed again; the lock prevents that.
    EXPECT_FALSE(display.ResetPosition());
    display.SetIsLocationLocked(false);
    EXPECT_TRUE(display.ResetPosition());

    // The argument scales the wrist menu's full width: 1.0 keeps 175 pixels, and 0.5 gives 87.5,
    // cut to 87. The height stays 50.
    display.ChangeWristMenuWidthHeight(1.0f);
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(3)), glm::ivec2(175, 50));
    display.ChangeWristMenuWidthHeight(0.5f);
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(3)), glm::ivec2(87, 50));
    EXPECT_FLOAT_EQ(display.GetWristHalfAngle(), 0.3335f);
}

// A view's target is built when it is first used, at the size the view has by then: the
// wrist menu's width and a finished transition both count.
TEST_F(VirtualDisplayTest, AViewFirstUsedAfterChangesHasItsLatestSize)
{
    Core core(glm::ivec2(96, 110));
    VirtualDisplay& display = *core.GetVirtualDisplay();
    // No target may be asked for before these changes, or it would be built at its old size and
    // the case would only test resizing.
    display.ChangeWristMenuWidthHeight(0.5f);
    display.StartTransitionToDedicatedMode();
    for (int step = 0; step < 6; ++step)
        display.Update(0.1f);
    ASSERT_EQ(display.GetTransitionState(), VirtualDisplay::TRANSITION_DEDICATED);
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(3)), glm::ivec2(87, 50));
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(2)), glm::ivec2(2165, 1024));
    // Neither change touches view 0, which keeps its usual size.
    EXPECT_EQ(SizeOf(display.GetFrameBuffer(0)), glm::ivec2(1503, 1024));
    EXPECT_EQ(display.GetFrameBuffer(8), nullptr);
}

TEST_F(VirtualDisplayTest, RaysPickTheNearestViewAndEventsReachTheirChannels)
{
    // Records the assertion's dialog, which is counted near the end of the case.
    LvTest::ScopedDialogRecorder dialogs;
    Core core(glm::ivec2(72, 72));
    VirtualDisplay& display = *core.GetVirtualDisplay();
    // All three recorders write to one journal, so its order shows a release on one channel coming
    // before a press on another.
    std::vector<std::string> journal;
    ChannelRecorder channel1(*core.GetEventManager(), 1, journal);
    ChannelRecorder channel4(*core.GetEventManager(), 4, journal);
    // Channel 2 is not among the bits of view 0 or view 2, so it must add nothing to the journal.
    ChannelRecorder channel2(*core.GetEventManager(), 2, journal);

    // The display frame is still the identity: the axis ray passes views 1 and 2 and hits 0.
    MenuViewIntersection hit = display.GetIntersection(glm::vec3(0.0f), glm::vec3(0, 0, -1), 0);
    EXPECT_EQ(hit.view, 0);
    EXPECT_NEAR(hit.distance, 1.175f, 1e-5f);
    EXPECT_FALSE(display.IsCursorHidden(0, 0));
    // The cursor shows only on the view that was hit.
    EXPECT_TRUE(display.IsCursorHidden(1, 0));

    // Move, press and release on view 0, then a press on the tool menu (mask 28 reaches
    // channel 4) released by moving back to view 0.
    display.CursorMove(hit);
    EXPECT_EQ(channel1.moves, 1);
    EXPECT_NEAR(channel1.lastMove.x, 0.0f, 1e-5f);
    display.CursorDown(hit);
    display.CursorUp(hit);
    display.CursorMove(Hit(2, 0, 1.0f));
    display.CursorDown(Hit(2, 0, 1.0f));
    EXPECT_TRUE(display.IsHeld(2, 0));
    // Moving to another view releases the button on the view that held it, so channel 4 gets its
    // "up" without a CursorUp call.
    display.CursorMove(Hit(0, 0, 1.0f));
    EXPECT_FALSE(display.IsHeld(2, 0));
    // A radial view's button events reach no channel; a negative move releases them.
    display.CursorDown(Hit(5, 0, 1.0f));
    display.CursorMove(Hit(0, 0, -1.0f));
    EXPECT_FALSE(display.IsHeld(5, 0));
    // The press on view 5 was held and released, yet it left no entry.
    EXPECT_EQ(journal, (std::vector<std::string>{"1 down 0", "1 up 0", "4 down 0", "4 up 0"}));
    EXPECT_EQ(display.GetPrevIntersection(0), 0);
    EXPECT_EQ(display.GetPrevIntersection(2), -1);

    // Calls naming a view or pointer that has no table entry do nothing.
    journal.clear();
    display.CursorDown(Hit(9, 0, 1.0f));
    display.CursorDown(Hit(0, -1, 1.0f));
    display.CursorMove(Hit(0, 2, 1.0f));
    display.ReleaseCursor(-1);
    display.HideCursor(5);
    // Pointer -1 is refused although pointer 0 hit view 0 with the same ray.
    EXPECT_EQ(display.GetIntersection(glm::vec3(0.0f), glm::vec3(0, 0, -1), -1).distance, MenuViewIntersection::NO_HIT);
    EXPECT_TRUE(journal.empty());

    // An unknown controller raises the assertion and misses as pointer -1.
    ScriptedDevice device;
    // This device was never handed to the core, so its hand matches no known controller.
    device.SetHandPose(true, glm::vec3(0.0f), glm::quat(1, 0, 0, 0));
    const MenuViewIntersection unknown = display.GetIntersection(device.GetHand(true));
    EXPECT_EQ(unknown.id, -1);
    EXPECT_EQ(unknown.distance, MenuViewIntersection::NO_HIT);
    // The text has to match the assertion's own letter for letter.
    EXPECT_EQ(dialogs->CountAssertions("[VirtualDisplay] Uknown controller"), 1u);

    // In the dedicated state the main panel is never reported.
    display.StartTransitionToDedicatedMode();
    // The steps above show that 0.5 s do not complete the transition, so at 0.3 s it is still
    // under way and view 0 is already passed over.
    display.Update(0.3f);
    hit = display.GetIntersection(glm::vec3(0.0f), glm::vec3(0, 0, -1), 1);
    EXPECT_NE(hit.view, 0);
}
