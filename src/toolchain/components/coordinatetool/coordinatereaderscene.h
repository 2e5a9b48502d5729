#pragma once
// CoordinateReaderScene is the coordinate read-out tool: the controller model with the
// read-out screen (ControllerScreen) showing the pointer tip's coordinates, two decimals
// each, either in the scene ("World", metres) or in the current project's own frame
// ("Object", with the project's length unit, decoded as UTF-8 so "μm" shows as such). A
// touchpad click switches the frame (consumed); a trigger click moves the main volume
// project's crosshair to the tip, given in the current project's coordinates (not consumed).
// A red point marks the tip, shared with the other users, except while a key-frame video is
// captured.
//
// Without a current project the update does nothing (the screen keeps its last image, no
// point is drawn); the trigger does nothing while the main project is not a volume project.
//
// Neighbours: the Core's current and main projects, geometry renderer, user-geometry sync
// and key-frame manager.
//
// Thread safety: none; engine thread only.

#include <string>

#include <glm/vec3.hpp>

#include "toolchain/components/controllerscreen.h"
#include "toolchain/defaulttoolscene.h"

class CoordinateReaderScene : public DefaultToolScene
{
public:
    explicit CoordinateReaderScene(ToolchainTool* tool);
    ~CoordinateReaderScene() override;

    // Touchpad: the frame switches (consumed). Trigger: the crosshair moves (not consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, then the screen; "World" in metres.
    void Configure(const pugi::xml_node& element) override;
    void Initialise(bool right) override;
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    void Update(float dt) override;

    const std::string& GetFrameName() const { return m_frameName; }
    const std::string& GetUnitLabel() const { return m_unitLabel; }
    const glm::vec3& GetReadOut() const { return m_readOut; }
    const ControllerScreen& GetScreen() const { return m_screen; }

private:
    ControllerScreen m_screen;
    glm::vec3 m_readOut{0.0f};
    std::string m_frameName = "World";
    std::string m_unitLabel = "m";
    std::string m_projectUnit;
};
