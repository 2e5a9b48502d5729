// The tablet in a real engine core: the panel's labels follow the results, the controller ray
// against the screen, joined whiteboard strokes painted by the pressing pointer only, cursors
// without painting, the whiteboard mirrored on the room's screen, and, while connected, strokes
// and clearing taken from the shared state; each pointer move's cursor drawn for one frame.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbfbo/fbo.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/roommanager.h"
#include "statesync/worldstate.h"
#include "vrwidgets/tablet.h"
#include "vrwidgets/whiteboardstroke.h"
#include "widgetcore.h"

namespace
{

class TabletPanelTest : public LvTest::WidgetCoreTest
{
protected:
    void SetUp() override
    {
        LvTest::WidgetCoreTest::SetUp();
        m_core->GetVRWorldTransform()->SetRotation(0.0f);
        m_core->GetVRWorldTransform()->SetPosition(glm::vec3(0.0f));
        // Poses as set, not smoothed towards.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
    }
    Tablet& Pad() { return *m_core->GetTablet(); }
    const SB::Label& LabelOf(const char* name) { return *dynamic_cast<SB::Label*>(Pad().GetPanel()->FindChild(name)); }
    static MenuViewIntersection Hit(glm::vec2 position, int pointer = 0, float distance = 0.5f)
    {
        MenuViewIntersection hit;
        hit.distance = distance;
        hit.normalizedPosition = position;
        hit.view = Tablet::TABLET_VIEW;
        hit.id = pointer;
        return hit;
    }
    // Poses the hand at a scene position with a scene orientation (the device takes tracking
    // space).
    void PoseHand(bool right, const glm::vec3& position, const glm::quat& orientation)
    {
        const glm::mat4 toTracking = glm::inverse(SB::VR::TrackingToScene());
        m_device->SetHandPose(right, glm::vec3(toTracking * glm::vec4(position, 1.0f)),
                              glm::quat_cast(toTracking * glm::mat4_cast(orientation)));
    }
    // RGBA of the whiteboard texel as last read back.
    glm::ivec4 Texel(glm::ivec2 texel)
    {
        const Raster& raster = Pad().GetWhiteboardRaster();
        const uint8_t* p = raster.GetData() + (size_t(texel.y) * size_t(raster.GetSize().x) + size_t(texel.x)) * 4;
        return glm::ivec4(p[0], p[1], p[2], p[3]);
    }
};

const glm::ivec4 WHITE(255, 255, 255, 255);

} // namespace

TEST_F(TabletPanelTest, LabelsFollowTheResults)
{
    ASSERT_NE(Pad().GetPanel(), nullptr);
    Pad().SetIntensityTexts(glm::vec4(12.3456789f, -1.0f, std::nanf(""), 0.0f), glm::mat4(1.0f));
    EXPECT_EQ(LabelOf("AverageIntenText_0").m_text, "<c#ff000000>\u25A0</c>12.345");
    EXPECT_TRUE(LabelOf("AverageIntenText_0").m_utf8);
    EXPECT_EQ(LabelOf("AverageIntenText_1").m_text, "");
    EXPECT_FALSE(LabelOf("AverageIntenText_1").m_utf8);
    Pad().SetPorosityText(0.5f);
    EXPECT_EQ(LabelOf("PorosityText").m_text, "<b><c#3C3C3C46>POROSITY </c></b> 50.00%");
    Pad().SetColocalizationResults(glm::vec2(0.25f, 1.0f));
    EXPECT_EQ(LabelOf("coloc_result_2").m_text, "<b><c#e89c38ff>100.00%</c></b> of the 2nd channel's volume");
    // The histogram tab is active after Init, its label in the accent markup.
    EXPECT_EQ(Pad().GetActiveTab(), Tablet::TAB_HISTOGRAM);
    EXPECT_EQ(LabelOf("HistogramTabLabel").m_text, "<b><c#e89c38ff>Histogram</c></b>");
    EXPECT_EQ(LabelOf("WhiteboardTabLabel").m_text, "Whiteboard");
    EXPECT_TRUE(Pad().GetPanel()->FindChild("HistogramContent")->m_visible);
    EXPECT_FALSE(Pad().GetPanel()->FindChild("WhiteboardContent")->m_visible);
}

TEST_F(TabletPanelTest, ControllerRayAgainstTheScreen)
{
    m_device->SetHandPose(true, glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    m_device->SetHandPose(false, glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    Toolchain toolchain;
    SB::VR::TrackedDeviceList devices;
    toolchain.OnDevicesChanged(devices, m_device->GetHand(false), m_device->GetHand(true));
    // The grab box at the origin, unturned: the screen spans x 0.0225..0.4375, y 0.01..0.31
    // in the plane z = 0, hit by rays going up (+z).
    const glm::quat up = glm::angleAxis(3.14159265f, glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::quat sideways = glm::angleAxis(1.5707963f, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::quat down(1.0f, 0.0f, 0.0f, 0.0f);
    const struct
    {
        glm::vec3 position;
        glm::quat orientation;
        bool right;
        float distance;
        glm::vec2 normalized;
    } cases[] = {
        {{0.2f, 0.15f, -0.5f}, up, true, 0.5f, {1.0f - 2.0f * 0.1775f / 0.415f, 2.0f * 0.14f / 0.3f - 1.0f}},
        {{0.2f, 0.15f, -0.5f}, up, false, 0.5f, {1.0f - 2.0f * 0.1775f / 0.415f, 2.0f * 0.14f / 0.3f - 1.0f}},
        {{0.0175f, 0.15f, -0.25f}, up, true, 0.25f, {1.0f + 2.0f * 0.005f / 0.415f, 2.0f * 0.14f / 0.3f - 1.0f}},
        {{0.0f, 0.15f, -0.5f}, up, true, 0.0f, {0, 0}},   // left of the half margin
        {{0.2f, 0.35f, -0.5f}, up, true, 0.0f, {0, 0}},   // past the top
        {{0.2f, 0.15f, 0.5f}, up, true, 0.0f, {0, 0}},    // behind the ray's start
        {{0.2f, 0.15f, -0.5f}, down, true, 0.0f, {0, 0}}, // pointing away
        {{0.2f, 0.15f, -0.5f}, sideways, true, 0.0f, {0, 0}}, // parallel to the screen
    };
    for (const auto& c : cases)
    {
        PoseHand(c.right, c.position, c.orientation);
        const MenuViewIntersection hit = Pad().Intersect(m_device->GetHand(c.right));
        EXPECT_NEAR(hit.distance, c.distance, 1e-5f) << c.position.x << " " << c.position.y << " " << c.position.z;
        EXPECT_NEAR(hit.normalizedPosition.x, c.normalized.x, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.y, c.normalized.y, 1e-4f);
        EXPECT_EQ(hit.view, c.distance > 0.0f ? Tablet::TABLET_VIEW : 0);
        EXPECT_EQ(hit.id, c.distance > 0.0f && !c.right ? 1 : 0);
    }
}

TEST_F(TabletPanelTest, JoinedStrokesByThePressingPointerMirroredOnTheRoomScreen)
{
    Pad().SelectTab("Whiteboard");
    Pad().Update(0.016);
    const glm::ivec2 centre = Pad().StrokeTexel(glm::vec2(0.0f));
    const glm::ivec2 lowerRight = Pad().StrokeTexel(glm::vec2(0.5f, -0.5f));
    // By hand: 736 x (0.5 + 0.4725 x), 444 x (1 - 520 / 445 x (y + 1) / 2), truncated.
    EXPECT_EQ(centre, glm::ivec2(368, 184));
    EXPECT_EQ(lowerRight, glm::ivec2(541, 314));
    EXPECT_EQ(Texel(centre), WHITE);

    // A move of distance 0 does nothing, not even the cursor.
    Pad().OnPointerMove(Hit(glm::vec2(0.0f), 0, 0.0f));
    EXPECT_EQ(Pad().GetPointerPosition(0), glm::vec2(-1.0f));
    // The pointer that did not press moves the cursor but paints nothing.
    Pad().OnPointerPress(Hit(glm::vec2(0.0f), 0));
    Pad().OnPointerMove(Hit(glm::vec2(0.5f, -0.5f), 1));
    EXPECT_EQ(Pad().GetPointerPosition(1), glm::vec2(1.5f * 0.5f, -0.5f));
    // The first segment after the press starts and ends on one texel; the next joins it.
    Pad().OnPointerMove(Hit(glm::vec2(0.0f), 0));
    EXPECT_EQ(Pad().GetLastStrokePoint(), centre);
    Pad().OnPointerMove(Hit(glm::vec2(0.5f, -0.5f), 0));
    EXPECT_EQ(Pad().GetLastStrokePoint(), lowerRight);
    Pad().OnPointerRelease(Hit(glm::vec2(0.5f, -0.5f), 0));
    EXPECT_EQ(Pad().GetLastStrokePoint(), glm::ivec2(2147483647));
    Pad().Update(0.016);

    const glm::ivec4 accent(76, 157, 189, 255); // "AccentSolid"
    const glm::ivec2 middle = (centre + lowerRight) / 2;
    for (const glm::ivec2 texel : {centre, lowerRight, middle})
        EXPECT_EQ(Texel(texel), accent) << texel.x << " " << texel.y;
    EXPECT_EQ(Texel(centre + glm::ivec2(0, -20)), WHITE) << "off the segment";
    EXPECT_EQ(Texel(glm::ivec2(100, 400)), WHITE) << "the other pointer's move painted nothing";

    // The room's screen shows the whiteboard upside down in memory (rows from the bottom).
    const auto shown = m_core->GetRoom()->GetDisplayRaster();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetSize(), Pad().GetWhiteboardRaster().GetSize());
    const int height = shown->GetSize().y;
    const uint8_t* row = shown->GetData() + (size_t(height - 1 - centre.y) * 736 + size_t(centre.x)) * 4;
    EXPECT_EQ(glm::ivec4(row[0], row[1], row[2], row[3]), accent);

    // Clearing paints it white again (no project is open: the GUI action is ignored).
    SB::BasicEvents::GUIAction clear;
    clear.action = "clearWhiteboard";
    m_core->GetEventManager()->Send(clear, 1);
    Pad().Update(0.016);
    EXPECT_EQ(Texel(centre), accent);
    Pad().ClearWhiteboard();
    Pad().Update(0.016);
    EXPECT_EQ(Texel(centre), WHITE);
}

TEST_F(TabletPanelTest, EachPointerMoveShowsItsCursorForOneFrame)
{
    Pad().SetIsVisible(true);
    const uint32_t target = Pad().GetFrameBuffer()->GetFramebuffer();
    // Where each pointer's sprite centre lands on the 780 x 520 panel (by hand: the sprite's
    // corner at (0.945 h / w x, y) in clip space, 0.1 h / w wide and 0.1 high, x = w / h hit.x),
    // and a pixel far from both.
    const struct
    {
        glm::vec2 hit;
        glm::ivec2 pixel;
    } pointers[] = {{glm::vec2(0.0f), glm::ivec2(403, 273)}, {glm::vec2(-0.5f), glm::ivec2(218, 143)}};
    const glm::ivec2 away(700, 60);
    const auto pixel = [target](glm::ivec2 at) {
        const auto p = ReadPixel(target, at.x, at.y);
        return glm::ivec4(p[0], p[1], p[2], p[3]);
    };
    Pad().PreDrawGUI();
    const glm::ivec4 plain[2] = {pixel(pointers[0].pixel), pixel(pointers[1].pixel)};
    const glm::ivec4 plainAway = pixel(away);

    for (int p = 0; p < 2; ++p)
        Pad().OnPointerMove(Hit(pointers[p].hit, p));
    Pad().PreDrawGUI();
    for (int p = 0; p < 2; ++p)
    {
        const glm::ivec4 shown = pixel(pointers[p].pixel);
        EXPECT_GT(std::abs(shown.r - plain[p].r) + std::abs(shown.g - plain[p].g) + std::abs(shown.b - plain[p].b), 30)
            << "pointer " << p << ": " << shown.r << " " << shown.g << " " << shown.b << " over " << plain[p].r << " "
            << plain[p].g << " " << plain[p].b;
        EXPECT_EQ(Pad().GetPointerPosition(p), glm::vec2(-1.0f)) << "forgotten once drawn";
    }
    EXPECT_EQ(pixel(away), plainAway);

    // The next frame without a move shows no cursor.
    Pad().PreDrawGUI();
    for (int p = 0; p < 2; ++p)
        EXPECT_EQ(pixel(pointers[p].pixel), plain[p]) << p;
}

// The GUI actions the panel's controls send.
class ActionLog : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action.action); }
    std::vector<std::string> actions;
};

TEST_F(TabletPanelTest, AControllerClickOnATabSendsItsAction)
{
    ActionLog log;
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&log, 255);
    Pad().SetIsVisible(true);
    Pad().Update(0.016);
    int width = 0, height = 0;
    Pad().GetFrameBuffer()->GetSize(width, height);
    // Each tab's centre in layout space, as a hit on the screen (layout x = w / h hit x).
    const struct
    {
        const char* tab;
        const char* action;
    } tabs[] = {{"WhiteboardTab", "whiteboardTab"}, {"ColocalizationTab", "colocalizationTab"}, {"HistogramTab", "histogramTab"}};
    for (const auto& t : tabs)
    {
        const SB::GUIRect rect = Pad().GetPanel()->FindChild(t.tab)->GetRect();
        const glm::vec2 centre(0.5f * (rect.left + rect.right), 0.5f * (rect.top + rect.bottom));
        const MenuViewIntersection hit = Hit(glm::vec2(centre.x * float(height) / float(width), centre.y), 1);
        log.actions.clear();
        Pad().OnPointerMove(hit);
        Pad().Update(0.016);
        Pad().OnPointerPress(hit);
        Pad().Update(0.016);
        Pad().OnPointerRelease(hit);
        Pad().Update(0.016);
        EXPECT_EQ(log.actions, std::vector<std::string>{t.action}) << t.tab;
    }
    m_core->GetEventManager()->RemoveReceiver<SB::BasicEvents::GUIAction>(&log);
}

TEST_F(TabletPanelTest, ConnectedStrokesComeFromTheSharedState)
{
    Pad().SelectTab("Whiteboard");
    const glm::ivec2 centre = Pad().StrokeTexel(glm::vec2(0.0f));
    const glm::ivec2 lowerRight = Pad().StrokeTexel(glm::vec2(0.5f, -0.5f));
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    StateSync::WorldState& state = *m_core->GetWorldState();
    client.SetUserId(2);
    client.SetState(MultiplayerClient::STATE_CONNECTED);

    // While connected a move publishes its segment instead of painting it.
    Pad().OnPointerPress(Hit(glm::vec2(0.0f), 0));
    Pad().OnPointerMove(Hit(glm::vec2(0.0f), 0));
    Pad().OnPointerRelease(Hit(glm::vec2(0.0f), 0));
    Pad().Update(0.016);
    EXPECT_EQ(Texel(centre), WHITE);

    // The room's strokes, from any user, arrive in the shared state and are painted.
    WhiteboardStroke stroke;
    stroke.start = centre;
    stroke.end = lowerRight;
    stroke.color = glm::ivec4(200, 10, 10, 255);
    stroke.radius = 1.0f;
    state.SetSection(StateSync::WorldState::SECTION_WHITEBOARD_STROKES, std::vector<WhiteboardStroke>{stroke});
    Pad().Update(0.016);
    EXPECT_EQ(Texel(centre), stroke.color);
    EXPECT_EQ(Texel(lowerRight), stroke.color);

    // The shared clear flag clears the whiteboard.
    state.SetSection(StateSync::WorldState::SECTION_WHITEBOARD_STROKES, std::vector<WhiteboardStroke>{});
    state.SetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::SHOULD_CLEAR_WHITEBOARD, 1);
    Pad().Update(0.016);
    EXPECT_EQ(Texel(centre), WHITE);
    client.SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}
