#pragma once
// MeasuringToolLogic turns a hand's controller input into distance and angle measurements of
// the current project's MeasuringToolManager. In distance mode each trigger click places a
// point of a polyline (rejected, with a pulse, on the cut-away side of any cut plane while
// "measureWithinCutplanes" is on); radial section 3 (or the second point while
// "measureLineSegments" is on) stores it with its length label. In angle mode three clicks
// store the angle at the second point. A trigger press on a stored point drags it (its
// measurement's lengths or angle follow); a press at the scale bar's corner drags the scale
// bar; a trigger release with the grip held deletes the measurement under the pointer. Every
// frame it draws the pointer mark, the pending measurement (locally only) and its angle label,
// and writes the lengths or the angle to the tool's MeasuringToolScene.
//
// The point being dragged is held by its measurement's and point's index in the manager's
// lists, never by address: the manager clears both hands' records whenever its lists are
// rebuilt (an undo, a clear, the other hand's edit ending, a peer's update), and each update
// checks the record; when it is gone the drag ends there, with what was moved stored.
//
// Points, lengths and angles are in the current project's coordinates; drawing and the hover
// search use scene coordinates.
//
// Neighbours (all looked up when used; a missing one is skipped): the Core's current and
// main projects and their managers, octree cut planes, geometry renderer, user-geometry sync,
// label textures and key-frame manager; the tool's RadialMenuComponent, MeasuringToolScene and
// MeasuringToolMenuHandler.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class MeasuringToolScene;
class VoxelProject;

class MeasuringToolLogic : public ToolComponent
{
public:
    // Haptic strength of every pulse of the tool.
    static constexpr float PULSE = 2.0f;

    explicit MeasuringToolLogic(ToolchainTool* tool);
    ~MeasuringToolLogic() override;

    // Trigger: starts a scale-bar drag or a point drag, or shows the measurements (consumed).
    // Nothing without a current project or for other buttons.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger: deletes (grip held), ends a drag, or places a point (consumed). Grip: the
    // hand's hover record is cleared (not consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the five icons and fills radial sections 0, 2, 3 and 4's label.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    // Radial section 0: shows or hides every measurement of the main project (a pending
    // distance of two or more points is stored first).
    void ToggleMeasurementsVisible();
    // Radial section 2: distance or angle mode.
    void ToggleAngleMode();
    // Radial section 3: stores the pending distance measurement (two or more points).
    void FinishMeasurement();

    bool IsEditing() const { return m_editing; }
    bool IsDraggingScaleBar() const { return m_draggingScaleBar; }
    bool IsPressUsed() const { return m_pressUsed; }
    int32_t GetPointCount() const { return m_pointCount; }
    int32_t GetAnglePointCount() const { return m_anglePointCount; }
    float GetCompletedLength() const { return m_completedLength; }
    const std::vector<glm::vec3>& GetPoints() const { return m_points; }
    const std::vector<float>& GetSegmentLengths() const { return m_segmentLengths; }
    // The record of the point being dragged (kind 0 when none).
    const MeasuringToolManager::PendingAnchor& GetEdited() const { return m_edited; }

private:
    VoxelProject* CurrentProject() const;
    MeasuringToolManager* Manager() const;
    MeasuringToolScene* Scene() const;
    bool Right() const;
    void Pulse(const SB::VR::IControllerPtr& controller) const;
    void DropPending();
    // Stores the pending distance (two or more points) in the manager with its label.
    void StorePending(MeasuringToolManager& manager);
    // Whether the dragged point's record still names a point of the manager's lists.
    bool EditedPointExists(const MeasuringToolManager& manager) const;
    // Moves the dragged point to p and recomputes its measurement.
    void MoveEditedPoint(MeasuringToolManager& manager, const glm::vec3& p);
    // Ends a drag: the lists are stored and shared, peers' lists accepted again, the read-out
    // reset to the manager's mode.
    void EndEdit(MeasuringToolManager& manager);
    void DrawPending(VoxelProject& project, MeasuringToolManager& manager, const glm::vec3& p);
    void SetSection0(bool visible);
    void SetSection2(bool angleMode);

    bool m_draggingScaleBar = false;
    bool m_triggerHeld = false;
    bool m_editing = false;
    bool m_pressUsed = false;
    int32_t m_pointCount = 0;
    int32_t m_anglePointCount = 0;
    float m_completedLength = 0.0f;
    MeasuringToolManager::PendingAnchor m_edited;
    std::vector<float> m_segmentLengths;
    std::vector<glm::vec3> m_points;
    glm::vec3 m_angleFirst{0.0f};
    glm::vec3 m_angleSecond{0.0f};
    std::function<void()> m_finish;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_rulerIcon;
    std::shared_ptr<SB::Texture> m_angleIcon;
    std::shared_ptr<SB::Texture> m_checkIcon;
};
