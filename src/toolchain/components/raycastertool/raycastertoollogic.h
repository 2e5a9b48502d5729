#pragma once
// RayCasterToolLogic is the logic of the ray caster tool: a measurement box hangs from the
// hand's controller (across x, along the controller's -y and -z axes) and shows the current
// project's RayCaster rays inside it every frame. Releasing the trigger places the box as the
// active site: the RayCaster then receives the box, the octree driver runs its
// intensity-versus-distance pass and the analysis follows (all of that is the RayCaster's).
// The radial menu lengthens ("Increase Max Distance", up) or shortens ("Decrease Max
// Distance", down) the box while its section is hovered, by 0.0025 per frame within
// [0.0025, 0.5]; resets the ray caster ("Reset Ray Caster", left) and saves the active site
// ("Save Active Site", right).
//
// Box. In the current project's coordinates: the controller's pose carried into the project
// times the box shape Scale(k bx, k by, k bz) x Translate(0, -1, -1), k = the project's scale
// over its unit scale. In the lock modes (1 "Axial", 2 "Sagittal", 3 "Coronal") the box keeps
// a fixed orientation to the project's axes and turns half a turn about its x axis when the
// controller points against the mode's reference axis. While the RayCaster shows the rays of a
// placed site (HasResults) the box stays where it was.
//
// Box width. While a main volume project is open, the half width is quantised to whole steps
// of its voxel size over its stack size (rounded to the nearest step, halves up, at least one
// step); a step that is not finite and positive (an empty stack, a zero voxel size) leaves
// the width as it is.
//
// Sharing. Placing, resetting and saving follow the multiplayer client's state: connected,
// the tool only publishes the shared items (the RayCaster applies what comes back); recording,
// it publishes and applies; otherwise it applies only.
//
// Neighbours, each skipped when absent: the Core's current and main projects, the project's
// RayCaster and transformation, the world transform, the multiplayer client, the user
// geometry sync, the sibling radial menu, the tool's controller. Without a current project the
// trigger is not consumed, Update does nothing and saving does nothing; a reset still pulses
// and restores the box size.
//
// Thread safety: none; engine thread only.
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class RayCaster;
class VoxelProject;

class RayCasterToolLogic : public ToolComponent
{
public:
    enum LockMode : int32_t
    {
        LOCK_UNLOCKED = 0,
        LOCK_AXIAL = 1,
        LOCK_SAGITTAL = 2,
        LOCK_CORONAL = 3,
        LOCK_MODE_COUNT = 4,
    };
    // Depth change per frame and its limits (half depth, box units).
    static constexpr float DEPTH_STEP = 0.0025f;
    static constexpr float DEPTH_MIN = 0.0025f;
    static constexpr float DEPTH_MAX = 0.5f;
    // The box size of a new tool: half width, half depth, half length.
    static constexpr glm::vec3 DEFAULT_BOX_SIZE{0.015f, 0.08f, 0.015f};
    // Pulse of a reset (milliseconds on axis 0).
    static constexpr float RESET_PULSE = 2.0f;

    explicit RayCasterToolLogic(ToolchainTool* tool);
    ~RayCasterToolLogic() override;

    // --- Component operations ----------------------------------------------------------
    // Trigger (4) release places a site (see the header comment); consumed only then.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the four icons and fills the radial menu (the XML element is not read).
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // --- For the menu handler ------------------------------------------------------------
    float GetBoxScale() const { return m_boxSize.x; }
    // Quantises the half width and stores it as the box's x and z; nothing without a main
    // project.
    void SetBoxScale(float halfWidth);
    int32_t GetLockMode() const { return m_lockMode; }
    // A mode outside 0..3 changes nothing (it has no orientation).
    void SetLockMode(int32_t mode);

    // --- Radial actions ---------------------------------------------------------------------
    void ResetRayCaster();
    void SaveActiveSite();

    // --- State --------------------------------------------------------------------------------
    const glm::mat4& GetBoxTransform() const { return m_boxTransform; }
    const glm::mat4& GetControllerPose() const { return m_controllerPose; }
    const glm::vec3& GetBoxSize() const { return m_boxSize; }
    const glm::vec3& GetSavedBoxSize() const { return m_savedBoxSize; }
    bool IsIncreasing() const { return m_increasing; }
    bool IsDecreasing() const { return m_decreasing; }
    bool IsFlipped() const { return m_flipped; }

    // The quantised half width: requested below one step gives one step, otherwise the
    // nearest whole number of steps (halves up). A step that is not finite and positive
    // returns the request unchanged.
    static float QuantiseHalfWidth(float requested, double step);
    // The quantisation step of a volume: its voxel size over its stack size along x; 0 when
    // there is no main volume project.
    double QuantisationStep() const;

private:
    // Publishes and applies by the multiplayer client's state; apply runs unless connected.
    template <class Publish, class Apply> void Share(Publish publish, Apply apply);
    VoxelProject* CurrentProject() const;
    RayCaster* CurrentRayCaster() const;
    void QuantiseBoxSize();
    void FollowController(VoxelProject& project, RayCaster& caster);

    glm::mat4 m_boxTransform{1.0f};
    glm::mat4 m_controllerPose{1.0f};
    glm::vec3 m_boxSize = DEFAULT_BOX_SIZE;
    glm::vec3 m_savedBoxSize = DEFAULT_BOX_SIZE;
    bool m_increasing = false;
    bool m_decreasing = false;
    bool m_flipped = false;
    int32_t m_lockMode = LOCK_UNLOCKED;
    std::shared_ptr<SB::Texture> m_increaseIcon;
    std::shared_ptr<SB::Texture> m_decreaseIcon;
    std::shared_ptr<SB::Texture> m_resetIcon;
    std::shared_ptr<SB::Texture> m_saveIcon;
};
