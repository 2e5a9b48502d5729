#pragma once
// DrawingToolLogic paints freehand strokes in the current project's space: while the trigger
// is held the pointer tip leaves a point each time it has moved more than one project unit
// from the last one; the stroke is shown as it grows and is handed to the Core's
// DrawingManager (which keeps the strokes, their undo history and draws them) when the trigger
// comes up. With the grip held the brush is an eraser (palette index 7) that removes every
// whole stroke of the local user that a point of lies within the brush radius of the tip. A
// thumb turned around the touchpad sets the brush radius (20 steps, 0.005 to 0.1). The radial
// menu offers Swap Brush, Clear, Undo and Redo (Previous and Next Color while the strokes are
// shared with a room or a narration records). Every point is also sent to the room.
//
// Per-hand state (palette index, count colour, brush type, the menu's flags) lives in the
// DrawingManager, addressed by the tool's hand flag.
//
// Neighbours: the Core's DrawingManager, multiplayer client, narration player, geometry
// renderer and world transform; the current project's transformation; the tool's radial
// menu. Without a current project nothing is drawn, erased or shown.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/drawingmanager/drawingmanager.h"
#include "toolchain/components/touchpadwheel.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class DrawingToolLogic : public ToolComponent
{
public:
    static constexpr int32_t ERASER = 7;
    static constexpr int32_t WHEEL_STEPS = 20;
    static constexpr float RADIUS_STEP = 0.005f;
    static constexpr float INITIAL_RADIUS = 0.05f;
    // The tip must move farther than this (project units, squared) to add a point.
    static constexpr float POINT_SPACING_SQUARED = 1.0f;

    explicit DrawingToolLogic(ToolchainTool* tool);
    ~DrawingToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    float GetBrushRadius() const { return m_brushRadius; }
    float GetCursorSize() const { return m_cursorSize; }
    const std::vector<DrawingManager::DrawingNode>& GetStrokePoints() const { return m_strokePoints; }
    uint16_t GetStrokeNumber() const { return m_strokeNumber; }
    TouchpadWheel& GetWheel() { return m_wheel; }
    // Whether the room or a narration shares the strokes (the radial sections step colours).
    bool StrokesShared() const;

private:
    DrawingManager* Manager() const;
    bool Hand() const;
    void Commit();
    void FillSideSections();
    void EraseAt(const glm::vec3& tip, const glm::vec3& orientation, float scale, const glm::mat4& userFrame);
    void AddPointAt(const glm::vec3& tip, const glm::vec3& orientation, float scale);
    void DrawPreview(const glm::mat4& model, float scale);
    void DrawCursor(const glm::vec3& tip, const glm::mat4& pose);

    glm::vec3 m_lastPosition{0.0f};
    DrawingManager::DrawingNode m_lastNode;
    std::vector<DrawingManager::DrawingNode> m_strokePoints;
    uint16_t m_strokeNumber = 0;
    TouchpadWheel m_wheel;
    int32_t m_lastWheelIndex = 0;
    float m_brushRadius = INITIAL_RADIUS;
    float m_cursorSize = INITIAL_RADIUS;
    int32_t m_shownBrushType = 0;
    bool m_drawing = false;
    bool m_sharedSections = false;
    bool m_sectionsFilled = false;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_clearIcon;
    std::shared_ptr<SB::Texture> m_planeIcon;
    std::shared_ptr<SB::Texture> m_cubeIcon;
    std::function<void()> m_undo, m_redo, m_clear, m_swapBrush, m_nextColor, m_previousColor;
};
