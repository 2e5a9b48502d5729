#pragma once
// CountingToolScene is the scene of the counting tool: the controller model of the default
// scene with a read-out screen (ControllerScreen) that shows the hand's current counting
// colour and the count of that colour in the current project, or "ERASER MODE" while the
// grip holds the eraser. It keeps the hand's colour: 0 to 6 are the counting colours, 7 the
// eraser (entered only while the grip is held); SetColor remembers the colour it replaces so
// that RestoreColor can go back to it when the grip is released.
//
// Neighbours: the current project's CountingPointManager (the count map), read in Update
// (nothing without a current project: the screen keeps its last lines).
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/components/controllerscreen.h"
#include "toolchain/defaulttoolscene.h"

class CountingToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t ERASER = 7;

    explicit CountingToolScene(ToolchainTool* tool);
    ~CountingToolScene() override;

    // Base Configure, then the screen; colour and previous colour 0.
    void Configure(const pugi::xml_node& element) override;
    // Redraws the read-out while there is a current project.
    void Update(float dt) override;
    // Base Initialise, then the "trackpad", "arrow" and "display" nodes of the model.
    void Initialise(bool right) override;
    // The model with the screen pass.
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    // The touchpad overlay nodes at rest (identity), then the base pose.
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    // The colour modulo 8 (the remainder takes the colour's sign).
    int32_t GetColor() const { return m_color % 8; }
    // The colour as set, unreduced.
    int32_t GetRawColor() const { return m_color; }
    int32_t GetPreviousColor() const { return m_previousColor; }
    // Remembers the colour it replaces; returns it.
    int32_t SetColor(int32_t color);
    void RestoreColor() { m_color = m_previousColor; }
    // The read-out lines of the current colour and count (the screen's redraw).
    void RenderScreen();

    const ControllerScreen& GetScreen() const { return m_screen; }

private:
    ControllerScreen m_screen;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    int32_t m_color = 0;
    int32_t m_previousColor = 0;
};
