#pragma once
// ScreenToolScene is the scene of the tools whose controller shows a read-out screen
// (ControllerScreen) on the model's "display" node: the default scene's controller model, the
// screen pass in the draw, and the touchpad overlay nodes "trackpad" and "arrow" (held at rest
// unless the tool poses them in PoseTouchpad). A tool's scene derives from it and fills the
// screen in RenderScreen.
//
// Thread safety: none; engine thread only.

#include "toolchain/components/controllerscreen.h"
#include "toolchain/defaulttoolscene.h"

class ScreenToolScene : public DefaultToolScene
{
public:
    explicit ScreenToolScene(ToolchainTool* tool) : DefaultToolScene(tool) {}
    ~ScreenToolScene() override;

    // Base Configure, then the screen.
    void Configure(const pugi::xml_node& element) override;
    // Redraws the read-out (RenderScreen) while there is a current project; the screen keeps
    // its last lines otherwise.
    void Update(float dt) override;
    // Base Initialise, then the "trackpad", "arrow" and "display" nodes of the model.
    void Initialise(bool right) override;
    // The model with the screen pass.
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    // The touchpad overlay nodes (PoseTouchpad), then the base pose.
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    const ControllerScreen& GetScreen() const { return m_screen; }
    // Fills the whole screen (BeginRedraw, DrawLine..., EndRedraw).
    virtual void RenderScreen() = 0;

protected:
    // Poses the "trackpad" and "arrow" nodes (either may be null) before the model's pose:
    // both at rest (identity) unless a tool turns or keeps them otherwise.
    virtual void PoseTouchpad();

    ControllerScreen m_screen;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
};
