#pragma once
// PointTracerLogic places the points of the per-colour traces through the time frames of the
// main project: releasing the trigger sets the point of the scene's colour at the volume's
// current frame at the pointer tip (one point per frame: a second one replaces the first),
// with a pulse; with the eraser (colour 7) it erases the stored point nearest to the tip, of
// any colour and frame, when it lies closer than 0.01 / scale. Every frame it previews the
// point at the tip and, while the trigger is pulled, dashed lines to the trace's points just
// before and after the current frame; the eraser shows a red cross on the point it would take.
//
// Radial menu: the draw/erase switch (down; it names the mode it switches to), next and
// previous frame (right, left), "Cancel" (centre) and, filled at every touchpad press, show or
// hide the traces (up).
//
// Neighbours: the Core's main project with its PointTraceManager, CountingPointManager and
// volume (the trigger is not consumed and nothing is drawn without them), the key-frame
// manager (no preview while it captures a video), the tool's PointTracerToolScene (colour) and
// RadialMenuComponent.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class PointTracerToolScene;

class PointTracerLogic : public ToolComponent
{
public:
    // The eraser takes a point nearer than this (scene metres).
    static constexpr float ERASE_REACH = 0.01f;

    explicit PointTracerLogic(ToolchainTool* tool);
    ~PointTracerLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // True while the main volume has exactly one frame.
    bool IsUnavailable() override;

    // The radial draw/erase switch: to the eraser, or back to the colour before it.
    void ToggleEraser();

private:
    PointTracerToolScene* Scene() const;
    void DrawPreview();

    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
