// The default tool scene in a real engine with the scripted headset: the controller model of
// each headset kind and hand, its moving parts posed by the controller's axes and buttons, the
// touchpad pip, and the body highlight drawn orange over the scene. The laser starts at the
// pointer's origin.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <pugixml.hpp>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"

namespace
{

// The description gives each part one case to prove: a rotation, a type that differs by its
// capital letter, a movement on two axes, an axis index out of range and an unknown button name.
// The scales and axes go straight into the matrices the tests expect, so a change here needs the
// same change there. The only controller model named is "viveModel", which ties the probe to a
// headset kind that uses that path.
constexpr const char* PROBE_MODEL = R"(<component class="DefaultToolScene">
  <handlePrimary>
    <parameter name="viveModel" type="string" value="models/Controllers/vive_controller.bdae"/>
    <parameter name="indicator" type="string" value="models/Controllers/indicator.bdae"/>
    <MovingParts>
      <part>
        <parameter name="node" type="string" value="trigger"/>
        <parameter name="scale" type="float" value="0.5"/>
        <parameter name="transformType" type="string" value="rotate"/>
        <parameter name="axis" type="vec3" value="1 0 0"/>
        <parameter name="input" type="string" value="axis1"/>
      </part>
      <part>
        <parameter name="node" type="string" value="grip"/>
        <parameter name="scale" type="float" value="0.01"/>
        <parameter name="transformType" type="string" value="Rotate"/>
        <parameter name="axis" type="vec3" value="0 0 1"/>
        <parameter name="axis_x" type="vec3" value="1 0 0"/>
        <parameter name="input" type="string" value="buttonGrip"/>
      </part>
      <part>
        <parameter name="node" type="string" value="trackpad"/>
        <parameter name="scale" type="float" value="0.02"/>
        <parameter name="transformType" type="string" value="translate"/>
        <parameter name="axis_x" type="vec3" value="1 0 0"/>
        <parameter name="axis_y" type="vec3" value="0 1 0"/>
        <parameter name="input" type="string" value="axis0"/>
      </part>
      <part>
        <parameter name="node" type="string" value="menu_button"/>
        <parameter name="scale" type="float" value="0.01"/>
        <parameter name="axis" type="vec3" value="0 1 0"/>
        <parameter name="input" type="string" value="axis7"/>
      </part>
      <part>
        <parameter name="node" type="string" value="arrow"/>
        <parameter name="scale" type="float" value="0.01"/>
        <parameter name="axis" type="vec3" value="0 1 0"/>
        <parameter name="input" type="string" value="buttonThumb"/>
      </part>
    </MovingParts>
    <node_to_hide name="display"/>
    <node_to_hide name="no_such_node"/>
  </handlePrimary>
</component>)";

// The fixture builds a tool of its own beside those of the engine, so that its scene can be
// configured from PROBE_MODEL. Tests script the device, call Pose, or Draw with a camera, and then
// read the node matrices, the visibility or the pixels. m_scene is a plain pointer to the
// component added to m_probe and must not be used once the probe is gone.
class DefaultToolSceneTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        // The base comes first, since the core and the device used below are set up by it.
        LvTest::ToolchainEngineTest::SetUp();
        // Poses arrive unsmoothed, as set.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        // The hands arrive after the smoothing is set, so their first poses are already taken over
        // unsmoothed.
        ArriveHands();
        m_probe = std::make_unique<ToolchainTool>(m_core.get(), "probe");
        m_scene = m_probe->AddComponent<DefaultToolScene>();
        ASSERT_TRUE(m_document.load_string(PROBE_MODEL));
        // Configure has to precede Initialise, because the description supplies the model path
        // that Initialise loads. The document is a member, so the node passed here stays valid
        // throughout the test.
        m_scene->Configure(m_document.child("component"));
        m_scene->SetMaterialFactory(m_core->GetMaterialFactory());
        // An HTC headset: the description's "viveModel".
        m_device->SetHeadsetType(0);
        // The headset kind is set before this call, as it decides which model is loaded. The
        // argument means the right hand and has to agree with the controller assigned next.
        m_scene->Initialise(true);
        // Drawing poses the model from the tool's controller; with none set, the parts would stay
        // where they are.
        m_probe->m_controller = m_device->GetHand(true);
    }
    void TearDown() override
    {
        // The probe holds a pointer to the core, so it has to go before the base takes the engine
        // down.
        m_probe.reset();
        LvTest::ToolchainEngineTest::TearDown();
    }
    // Poses the probe's model for the controller as it is now (nothing is drawn).
    void Pose()
    {
        // Draw is used for its posing alone. No camera is passed, and what the renderer collected
        // is dropped.
        SB::SceneRenderer renderer;
        m_scene->Draw(renderer, nullptr);
        renderer.ClearProxies();
    }
    // The matrix is relative to the parent node, so moving the whole controller does not change
    // it. The name must exist in the model, because the result of the search is used unchecked.
    glm::mat4 Local(const char* node) { return m_scene->GetControllerModel()->FindChild(node)->GetLocalMatrices().front(); }
    // glm stores matrices by column, hence the column index first. The tolerance absorbs float
    // rounding in the composed transforms.
    static void ExpectMatrix(const glm::mat4& expected, const glm::mat4& actual, const std::string& what)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(expected[c][r], actual[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
    }

    std::unique_ptr<ToolchainTool> m_probe;
    DefaultToolScene* m_scene = nullptr;
    pugi::xml_document m_document;
};

} // namespace

// This test goes through the engine's own tools, not the probe, because the probe's description
// names no other controller model than the "viveModel".
TEST_F(DefaultToolSceneTest, TheModelFollowsTheHeadsetKindAndTheControllerModel)
{
    // The model name belongs to the right controller only, so the left path has to stay the same
    // in the two rows of kind 2.
    struct Case
    {
        int kind;
        std::string rightModel;
        std::string left;
        std::string right;
    };
    const std::vector<Case> cases = {
        {0, "", "models/Controllers/vive_controller.bdae", "models/Controllers/vive_controller.bdae"},
        {1, "", "models/Controllers/touch_left.bdae", "models/Controllers/touch_right.bdae"},
        {2, "WindowsMR: 0x045E/0x066A/0/2", "models/Controllers/wmr_left.bdae", "models/Controllers/reverb_right.bdae"},
        {2, "WindowsMR: 0x045E/0x066A/0/3", "models/Controllers/wmr_left.bdae", "models/Controllers/wmr_right.bdae"},
        {3, "", "models/Controllers/vive_controller.bdae", "models/Controllers/vive_controller.bdae"},
    };
    for (const Case& c : cases)
    {
        // Kind and model name are both set before Initialise, which chooses the path again on each
        // call. The empty names in the other rows also clear what an earlier row has set.
        m_device->SetHeadsetType(c.kind);
        m_device->SetControllerModel(true, c.rightModel);
        for (const bool right : {false, true})
        {
            const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(m_device->GetHand(right));
            ASSERT_NE(tool, nullptr);
            DefaultToolScene* scene = tool->GetComponent<DefaultToolScene>();
            ASSERT_NE(scene, nullptr);
            scene->SetMaterialFactory(m_core->GetMaterialFactory());
            scene->Initialise(right);
            EXPECT_EQ(scene->GetLoadedModelPath(), right ? c.right : c.left) << "kind " << c.kind;
            // Every model carries the nodes the tools look up, the pip and highlight hidden.
            const std::shared_ptr<SB::SceneNode> root = scene->GetControllerModel();
            ASSERT_NE(root, nullptr);
            for (const char* node : {"body_highlight", "track_pip_group1", "trackpad", "arrow", "display", "indicator"})
                EXPECT_NE(root->FindChild(node), nullptr) << node << ", kind " << c.kind;
            // Both nodes start hidden and appear only on request: the highlight through
            // SetBodyHighlight, the pip through a touch.
            EXPECT_FALSE(root->FindChild("body_highlight")->IsVisible());
            EXPECT_FALSE(root->FindChild("track_pip_group1")->IsVisible());
        }
    }
    // Without a Core (so without a device) the scene shows the "viveModel".
    EXPECT_STREQ(DefaultToolScene::ModelPathName(DefaultToolScene::HeadsetKindOf(nullptr), true, ""), "viveModel");
}

TEST_F(DefaultToolSceneTest, PartsMoveWithTheirAxisOrButtonAndRestOtherwise)
{
    // The rest matrices are read before the first Pose, while the nodes are still as loaded. Each
    // expected matrix is the rest matrix with one motion applied, so a part that added its motion
    // to that of the case before would fail.
    const glm::mat4 triggerRest = Local("trigger");
    const glm::mat4 gripRest = Local("grip");
    const glm::mat4 padRest = Local("trackpad");
    const glm::mat4 menuRest = Local("menu_button");
    const glm::mat4 arrowRest = Local("arrow");
    struct Case
    {
        const char* what;
        glm::vec2 axis0, axis1;
        int gripState; // 0 nothing, 1 touched, 3 pressed
        glm::mat4 trigger, grip, pad;
    };
    // The numbers come from scale times input. The trigger turns by 0.5 x 0.8 = 0.4 radians, the
    // pressed grip moves 0.01 x 1 along z, and the pad moves 0.02 x 0.5 = 0.01 along x and 0.02 x
    // -1 = -0.02 along y.
    const std::vector<Case> cases = {
        {"at rest", {0, 0}, {0, 0}, 0, triggerRest, gripRest, padRest},
        // "rotate" turns about "axis" by scale x the x of axis 1.
        {"trigger pulled", {0, 0}, {0.8f, 0}, 0, glm::rotate(triggerRest, 0.4f, glm::vec3(1, 0, 0)), gripRest, padRest},
        // "Rotate" is no rotation: the grip moves along "axis" (which wins over "axis_x").
        {"grip pressed", {0, 0}, {0, 0}, 3, triggerRest, glm::translate(gripRest, glm::vec3(0, 0, 0.01f)), padRest},
        {"grip touched", {0, 0}, {0, 0}, 1, triggerRest, gripRest, padRest},
        {"thumb on the pad", {0.5f, -1.0f}, {0, 0}, 0, triggerRest, gripRest,
         glm::translate(padRest, glm::vec3(0.01f, -0.02f, 0.0f))},
    };
    for (const Case& c : cases)
    {
        m_device->SetAxis(true, 0, c.axis0);
        m_device->SetAxis(true, 1, c.axis1);
        // Button states last from one case to the next, so the grip is released and untouched
        // first. The axes need no such reset, as they are overwritten.
        m_device->SetButton(true, 2, SB::VR::VRScriptCommand::RELEASE);
        m_device->SetButton(true, 2, SB::VR::VRScriptCommand::UNTOUCH);
        // The state is read as bits: 1 sends the touch and 2 the press. State 3 therefore sends
        // both, the touch first, as on a real button.
        if (c.gripState & 1)
            m_device->SetButton(true, 2, SB::VR::VRScriptCommand::TOUCH);
        if (c.gripState & 2)
            m_device->SetButton(true, 2, SB::VR::VRScriptCommand::PRESS);
        Pose();
        ExpectMatrix(c.trigger, Local("trigger"), std::string(c.what) + ": trigger");
        // A touch alone must leave the grip at rest; only the press moves it.
        ExpectMatrix(c.grip, Local("grip"), std::string(c.what) + ": grip");
        ExpectMatrix(c.pad, Local("trackpad"), std::string(c.what) + ": pad");
        // An axis index beyond 0..4 and an unknown button name leave their parts at rest.
        ExpectMatrix(menuRest, Local("menu_button"), c.what);
        ExpectMatrix(arrowRest, Local("arrow"), c.what);
    }
    // The root follows the controller into the scene; hidden names hide, unknown ones are skipped.
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    // The root gets the controller's pose taken through the world transform, while the moving
    // parts keep matrices relative to their parents.
    ExpectMatrix(m_core->GetVRWorldTransform()->TransformPose(hand->GetPose(), hand->GetPosition()),
                 m_scene->GetControllerModel()->GetLocalMatrices().front(), "root");
    EXPECT_FALSE(m_scene->GetControllerModel()->FindChild("display")->IsVisible());
}

TEST_F(DefaultToolSceneTest, TheTouchpadPipShowsWhileTouchedAndTheTouchIsNotConsumed)
{
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    SB::SceneNode* pip = m_scene->GetControllerModel()->FindChild("track_pip_group1");
    // Button 3 is the touchpad. Button 4 stands for another one, whose touch must not show the
    // pip.
    for (const int button : {3, 4})
    {
        // The result false means the event was not used up, so a touch can still reach others that
        // handle it.
        EXPECT_FALSE(m_scene->OnButtonTouch(hand, nullptr, button));
        // The pip is checked after posing, so the result is the visibility a drawn frame would
        // have.
        Pose();
        EXPECT_EQ(pip->IsVisible(), button == 3) << button;
        EXPECT_FALSE(m_scene->OnButtonUntouch(hand, nullptr, button));
        Pose();
        EXPECT_FALSE(pip->IsVisible());
    }
    // Without a controller nothing is posed or queued.
    m_probe->m_controller = nullptr;
    SB::SceneRenderer renderer;
    // The posing step is called directly with a fresh renderer, so anything in the queue would
    // have come from this call. The cast is needed because GetModel hands out a const reference.
    m_scene->PoseControllerModel(const_cast<DefaultToolScene::ControllerModel&>(m_scene->GetModel()), renderer, nullptr);
    EXPECT_TRUE(renderer.GetQueue().empty());
}

// The proof compares two pictures from the same camera, with the highlight off and on, and then a
// third with the body hidden. Only the highlight, and later the body's visibility, differ between
// them.
TEST_F(DefaultToolSceneTest, TheBodyHighlightIsDrawnOrangeOverTheScene)
{
    constexpr int size = 64;
    SB::FBO view;
    // Init reports success as 0.
    ASSERT_EQ(view.Init(size, size, true, false, true, false), 0);
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::mat4 pose = world.TransformPose(hand->GetPose(), hand->GetPosition());
    // A point given in the controller's own space and taken into the scene by the same pose as the
    // model. The camera looks at it, which puts the body on the middle pixel.
    const glm::vec3 body(pose * glm::vec4(0.0f, -0.015f, 0.03f, 1.0f));
    SB::Camera camera;
    camera.SetFieldOfView(30.0f, 1.0f);
    camera.SetNearFar(0.05f, 10.0f);
    // The camera looks along y, so the up direction has to be another axis; parallel to the view
    // it would leave the camera's orientation undefined.
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(body + glm::vec3(0.0f, -0.4f, 0.0f));
    camera.LookAt(body);
    camera.UpdateProjection();
    // The picture of the probe's model, highlight on or off.
    auto picture = [&](bool highlight) {
        // The lambda sets the target, viewport, depth state and clear colour each time, so the
        // pictures do not depend on what was drawn earlier. On the black background, orange can
        // only come from the model.
        view.Bind();
        glViewport(0, 0, size, size);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_scene->SetBodyHighlight(highlight);
        SB::SceneRenderer renderer;
        m_scene->Draw(renderer, &camera);
        return ReadPixels(view.GetFramebuffer(), size, size);
    };
    // The index points at a pixel's red byte. Ranges are used instead of one exact colour; white
    // or light grey passes on red but fails on blue, which has to stay below 80.
    const auto orange = [](const std::vector<uint8_t>& rgba, size_t at) {
        return rgba[at] > 200 && rgba[at + 1] > 90 && rgba[at + 1] < 210 && rgba[at + 2] < 80;
    };
    const auto anyOrange = [&](const std::vector<uint8_t>& rgba) {
        for (size_t at = 0; at < rgba.size(); at += 4)
            if (orange(rgba, at))
                return true;
        return false;
    };
    // The byte index of the pixel in row 32, column 32: (32 x 64 + 32) x 4 = 8320.
    const size_t middle = (size_t(size / 2) * size + size / 2) * 4;
    const std::vector<uint8_t> plain = picture(false);
    const std::vector<uint8_t> lit = picture(true);
    // The highlight rims the body in orange, over what was drawn before; the body is drawn
    // over its inside.
    EXPECT_FALSE(anyOrange(plain));
    EXPECT_TRUE(anyOrange(lit));
    EXPECT_FALSE(orange(lit, middle));
    // The middle pixel must be the same in both pictures. Only red, green and blue are compared,
    // so alpha may differ.
    EXPECT_EQ(std::vector<uint8_t>(lit.begin() + long(middle), lit.begin() + long(middle) + 3),
              std::vector<uint8_t>(plain.begin() + long(middle), plain.begin() + long(middle) + 3));
    // With the body hidden the highlight alone shows.
    m_scene->GetControllerModel()->FindChild("body")->SetVisible(false);
    // The same pixel that showed the body now has to be orange, which proves that the highlight
    // fills the inside as well and the body merely covers it.
    EXPECT_TRUE(orange(picture(true), middle));
    m_scene->GetControllerModel()->FindChild("body")->SetVisible(true);
    // The pass leaves the depth test as it found it.
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depth);
    // The value is known without a reading beforehand, because the last picture set GL_LEQUAL
    // before drawing.
    EXPECT_EQ(depth, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

// The controller is passed straight to DrawLaser, so this tool needs none of its own. The result
// is read from the vertices handed to the geometry renderer, not from pixels.
TEST_F(DefaultToolSceneTest, TheLaserLeavesThePointerOriginAlongThePointer)
{
    ToolchainTool tool(m_core.get(), "laser");
    LinePointerComponent* laser = tool.AddComponent<LinePointerComponent>();
    EXPECT_FALSE(laser->IsInactive());
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::vec3 origin = world.TransformPoint(hand->GetPointerTip());
    // The third column is the pointer's z axis in the scene. The pointer looks along negative z,
    // hence the minus.
    const glm::vec3 forward = -glm::vec3(world.TransformMatrix(hand->GetPointerTransform())[2]);
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
    // A positive length is used as given, while zero and negative ones mean no limit and reach
    // 1000. The three rounds expect 0.5, 1000 and 1000.
    for (const float length : {0.5f, 0.0f, -2.0f})
    {
        laser->DrawLaser(hand, length, 0.002f, glm::ivec3(10, 20, 30), false);
        const std::vector<GeometryRenderer::Vertex>& vertices = geometry.GetVertices();
        ASSERT_GE(vertices.size(), 2u) << length;
        // The line's two ends are the last two vertices, start before end. Counting from the back
        // keeps the check independent of what the list held before.
        const GeometryRenderer::Vertex& start = vertices[vertices.size() - 2];
        const GeometryRenderer::Vertex& end = vertices.back();
        const float reach = length > 0.0f ? length : 1000.0f;
        // The visible line begins 0.05 in front of the origin, whatever the length.
        EXPECT_LT(glm::distance(start.position, origin + 0.05f * forward), 1e-4f) << length;
        // The reach counts from the origin, not from the visible start, so a length of 0.5 draws
        // only 0.45. The tolerance is wider than for the start because float rounding grows with a
        // distance of 1000.
        EXPECT_LT(glm::distance(end.position, origin + reach * forward), 1e-2f) << length;
        EXPECT_EQ(end.color[0], 10);
        // The colour is passed without alpha, and the vertex gets it fully opaque.
        EXPECT_EQ(end.color[3], 255);
    }
}
