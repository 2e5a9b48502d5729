#pragma once
// MeasuringToolScene is the measuring tool's controller model with the read-out screen
// (ControllerScreen): "Load Project" without a current project; else the mode in green and,
// in angle mode, the angle, in distance mode the length from the last placed point to the
// pointer ("Local") and the length of the whole pending or grabbed polyline ("Total"), two
// decimals each. The values are set by MeasuringToolLogic and MeasuringToolMenuHandler; the
// mode shown is the scene's own flag, which they keep in step with the manager's.
//
// Thread safety: none; engine thread only.

#include "toolchain/components/controllerscreen.h"
#include "toolchain/defaulttoolscene.h"

class MeasuringToolScene : public DefaultToolScene
{
public:
    explicit MeasuringToolScene(ToolchainTool* tool);
    ~MeasuringToolScene() override;

    // Base Configure, then the screen; distance mode.
    void Configure(const pugi::xml_node& element) override;
    // Base Initialise, then the screen's "display" node.
    void Initialise(bool right) override;
    // The model with the screen pass.
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    // Redraws the read-out, with or without a project.
    void Update(float dt) override;

    void SetLocalLength(float length) { m_localLength = length; }
    void SetTotalLength(float length) { m_totalLength = length; }
    void SetAngle(float degrees) { m_angle = degrees; }
    void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
    float GetLocalLength() const { return m_localLength; }
    float GetTotalLength() const { return m_totalLength; }
    float GetAngle() const { return m_angle; }
    bool GetAngleMode() const { return m_angleMode; }

    void RenderScreen();
    const ControllerScreen& GetScreen() const { return m_screen; }

private:
    ControllerScreen m_screen;
    float m_localLength = 0.0f;
    float m_totalLength = 0.0f;
    float m_angle = 0.0f;
    bool m_angleMode = false;
};
