#pragma once
// OnionTrackerToolScene is the onion tracker's scene: the controller model with the frame dial
// on its touchpad, the read-out screen ("Frame" counted from 1 and the frame skip) and the
// mark at the pointer tip (a red cross for the eraser, else a point, or a sphere while a press
// recolours series, in the colour of new series). It keeps the hand's colour: 0 to 6 the onion
// colours, 7 the eraser (while the grip is held); SetColor remembers the colour it replaces,
// unless that was the eraser, in GetSavedColorId.
//
// Frame dial: a one-channel TouchpadWheel of 8 steps that wraps, without inertia. Turning the
// finger clockwise (a lower step) loads the frame frameSkip ahead, counter-clockwise the one
// frameSkip back (shared with the room); the project ignores frames beyond either end. A step
// cancels the touch's swipe. Touches of the touchpad are the dial's and are consumed.
//
// Neighbours: the Core's main project and its volume (without them the dial and the screen
// rest), the tool's OnionTrackerToolLogic (the recolour mode) and SwipeControlComponent.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/components/screentoolscene.h"
#include "toolchain/components/touchpadwheel.h"

class OnionTrackerToolScene : public ScreenToolScene
{
public:
    static constexpr int32_t ERASER = 7;
    static constexpr int32_t DIAL_STEPS = 8;

    explicit OnionTrackerToolScene(ToolchainTool* tool);
    ~OnionTrackerToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    // The pointer mark, the dial and the screen.
    void Update(float dt) override;
    // "Frame" counted from 1 and the frame skip, while there is a main volume.
    void RenderScreen() override;

    void SetColor(int32_t id);
    int32_t GetColorId() const { return m_colorId; }
    int32_t GetSavedColorId() const { return m_savedColorId; }
    int32_t GetFrameSkip() const { return m_frameSkip; }
    void SetFrameSkip(int32_t frames) { m_frameSkip = frames; }
    const TouchpadWheel& GetDial() const { return m_frameDial; }

protected:
    // The dial turns nothing on the model: its touchpad nodes stay as the model placed them.
    void PoseTouchpad() override {}

private:
    void TurnDial(float dt);
    void DrawPointerMark();

    TouchpadWheel m_frameDial;
    int32_t m_lastDialIndex = 0;
    int32_t m_frameSkip = 0;
    int32_t m_colorId = 0;
    int32_t m_savedColorId = 0;
};
