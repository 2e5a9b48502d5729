#pragma once
// ToolComponent is the base of every part a VR tool is built from: the scene that draws the
// controller model, the logic of a tool, its menu handler, and the shared components that
// many tools list (controllers, pointer, radial menu, movement...). The tool factory creates
// components by class name through the component registry (toolchainclassregistry.h), lets
// each read its `component` element of "Toolchain.xml" (Configure) and puts it into one
// ToolchainTool, which owns it through a shared pointer in a table indexed by role.
//
// Roles. Every component class has a role id, a small non-negative number naming one entry
// of a tool's component table; a tool holds at most one component per role. All scene
// classes (DefaultToolScene and its subclasses) share the scene role, all menu handlers
// (ToolMenuHandler and its subclasses) share the handler role, and every other class has a
// role of its own. Ids are drawn from one process-wide counter the first time a role is
// needed (a creation or a lookup), are the same for every tool and are never stored or sent.
// GetRoleId<T> is a once-guard check after the first call.
//
// Siblings. Components are not wired to each other: a component finds a sibling with
// GetSibling<T>, a table lookup that answers null when the tool has no T. For a scene or
// handler subclass T the lookup also answers null when the object holding the shared role is
// not a T (another tool's scene class), so a caller never gets an object of the wrong class.
//
// Input. The four button operations carry one event of a hand controller: the controller
// that produced it, the device's other hand controller (null when there is none) and the
// button number (0 menu, 2 grip, 3 touchpad, 4 trigger, 5 other). They answer true when the
// component consumed the event; the tool's dispatch order (ToolchainTool::DispatchInput)
// keeps later queued components from seeing a consumed event.
//
// Thread safety: none. Components are created, configured, updated, asked and destroyed on
// the engine thread, which also delivers the controller events.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbvr/controller.h"

namespace pugi
{
class xml_node;
}

class ToolchainTool;
class DefaultToolScene;
class ToolMenuHandler;

class ToolComponent
{
public:
    // How the tool hands input events to the component: IM_ALWAYS components see every
    // event of their tool; IM_QUEUE components see it only while nobody consumed it, by
    // decreasing m_priority.
    enum InputMode : int32_t
    {
        IM_QUEUE = 0,
        IM_ALWAYS = 1,
    };

    // Stores the owning tool (not owned, never changed).
    explicit ToolComponent(ToolchainTool* tool) : m_tool(tool) {}
    ToolComponent(const ToolComponent&) = delete;
    ToolComponent& operator=(const ToolComponent&) = delete;

    // --- The ten operations, in this order --------------------------------------------
    // 1-4: one input event; true when consumed. The base consumes nothing.
    virtual bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button);
    virtual bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button);
    virtual bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button);
    virtual bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button);
    // 5: kept for the order of the table; nothing calls it. Controller changes reach a tool
    // through DefaultToolDevices::SetDevices.
    virtual void OnControllersChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                                      SB::VR::IControllerPtr right);
    // 6: releases only what the component itself holds.
    virtual ~ToolComponent();
    // 7: once, right after creation and before the factory sets the input mode and the
    // priority: reads the component's settings from its `component` element.
    virtual void Configure(const pugi::xml_node& element);
    // 8: once per frame while the tool is active on a hand; dt in seconds.
    virtual void Update(float dt);
    // 9: asked of a tool's scene: the tool initialises and draws its scene only while it
    // answers false. The base answers true.
    virtual bool IsInactive();
    // 10: true while the state of the program does not allow the tool; the tool then goes on
    // the unavailable list. The base answers false.
    virtual bool IsUnavailable();

    // --- Roles ------------------------------------------------------------------------
    // The role id of T: the scene role for scene classes, the handler role for menu
    // handlers, T's own otherwise. Draws the id on first use (thread-safe once-guard).
    template <class T> static int32_t GetRoleId();
    static int32_t GetSceneRoleId();
    static int32_t GetMenuHandlerRoleId();
    // The counter roles draw from (0 at start).
    static int32_t s_nextRoleId;

    // The sibling of class T in the owning tool, or null (see the header comment). Defined
    // in toolchaintool.h.
    template <class T> T* GetSibling() const;

    // The controller's pointer tip in scene coordinates: 0.07 along the controller's
    // negative z axis from its position (tracking space), carried into the scene by the
    // Core's world transform (as it is when the tool has no Core or world transform).
    // controller may be null: (0, 0, 0).
    glm::vec3 GetPointerPosition(SB::VR::IControllerPtr controller) const;
    // The same for any distance along the controller's negative z axis (the studio camera's
    // selfie stick).
    glm::vec3 GetPointAhead(const SB::VR::IControllerPtr& controller, float distance) const;
    // The same tip in the current project's coordinates; (0, 0, 0) without a project.
    glm::vec3 GetPointerPositionInProject(SB::VR::IControllerPtr controller) const;
    // The controller's pose in the scene: its position carried into the scene, turned by the
    // world's rotation times the controller's orientation. REQUIRES: controller not null.
    glm::mat4 GetControllerPose(const SB::VR::IControllerPtr& controller) const;

    ToolchainTool* GetTool() const { return m_tool; }

    // The GUI colour variable of that name, each of r, g, b times 255, truncated.
    static glm::ivec3 GetColorVariable255(const std::string& name);
    // count plus the frame's milliseconds (dt seconds x 1000, truncated); a frame time that is
    // not positive adds nothing, and the count stops at the largest int32 instead of wrapping.
    static int32_t AddFrameMilliseconds(int32_t count, float dt);

    InputMode m_inputMode = IM_ALWAYS;
    int32_t m_priority = 0;

protected:
    ToolchainTool* const m_tool;

private:
    template <class T> struct OwnRole
    {
        static int32_t Id()
        {
            static const int32_t id = DrawRoleId();
            return id;
        }
    };
    // Takes the counter's value and advances it.
    static int32_t DrawRoleId();
};

template <class T> int32_t ToolComponent::GetRoleId()
{
    if constexpr (std::is_base_of_v<DefaultToolScene, T>)
        return GetSceneRoleId();
    else if constexpr (std::is_base_of_v<ToolMenuHandler, T>)
        return GetMenuHandlerRoleId();
    else
        return OwnRole<T>::Id();
}
