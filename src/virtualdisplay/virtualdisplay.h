#pragma once
// VirtualDisplay carries the engine's menu GUI. It owns eight render targets ("views"), one
// per GUI panel, and draws them every frame:
//   - in a headset (mode 0) as curved panels in the room: the main panel (view 0), the tool
//     bar (1) and the tool menu (2) on one cylinder around the user's head, a small curved
//     wrist menu (3) on the first controller, and a radial menu panel with section markers
//     at each controller (4 second controller, 5 first; 6 and 7 markers only);
//   - on the desktop (mode 1) as one panel over the whole window (view 0 only).
//
// A panel on the cylinder has radius r, half height h and half angle a: its local frame has
// the cylinder axis on y, a point at angle t and height y lies at (r sin t, y, -r cos t),
// and the grid's (u, v) in [0, 1]^2 maps to t = (2u - 1) a and y = (2v - 1) h. The same
// surface is hit-tested by the pointer rays (IntersectDisplaySurface).
//
// The menu stack renders a panel into a view between Bind and UnBind (laying it out with
// GetSurface), draws the cursors with DrawCursor, and calls Draw from its GUI pass; the
// application chooses the mode and calls Update every frame. Pointer input: GetIntersection
// casts a controller's ray at the views, CursorDown / CursorMove / CursorUp turn hits into
// the GUI pointer events of the panel that was hit (sent through the Core's event manager
// with the view's channel mask, GetMask), and a press is always matched by one release on
// the same channel. A controller that is neither of the two given to SetControllers, a
// pointer index other than 0 and 1 and a view outside 0 to 7 touch no per-pointer state.
//
// The Core builds two instances: the main one (Core::GetVirtualDisplay) and the mirror of
// the other users' menus, which the menu stack keeps. Each gets a grab handle from the Core.
// Neighbours: the Core's VR world transform (controller poses), event manager, instanced
// sphere renderer (section markers) and configuration ("menuBrightness"); an absent
// neighbour leaves its part out.
//
// Thread safety: none; the engine thread with the GL context current. The constructor does
// no GL work; Init builds every GL object.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "virtualdisplay/menuviewintersection.h"

class Core;
class InteractivePoint;

namespace SB
{
class Camera;
class FBO;
class IMaterialFactory;
class SceneNode;
class Shader;
class SpriteQuad;
class Texture;
namespace VR
{
class IController;
}
} // namespace SB

class VirtualDisplay
{
public:
    static constexpr int VIEW_COUNT = 8;
    static constexpr int POINTER_COUNT = 2;
    static constexpr int MODE_SCENE = 0;
    static constexpr int MODE_SCREEN = 1;
    enum TransitionState
    {
        TRANSITION_NORMAL = 0,
        TRANSITION_DEDICATED = 1,
        TRANSITION_TO_DEDICATED = 2,
        TRANSITION_TO_NORMAL = 3,
    };

    // Empty members; no GL work.
    VirtualDisplay();
    // Deletes the frame buffers, the handle model, the sprite quad and the grid buffers.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Builds the views, programs, cursor sprite, grid (columns x rows vertices) and handle
    // model. size = (radius, half height) of the main cylinder, halfAngle in radians. Mode 1.
    // core and materials may be null (no handle model, no neighbours).
    // REQUIRES: a current GL context; columns and rows at least 2.
    void Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, const glm::vec2& size,
              float halfAngle, const glm::ivec2& dpi);
    // Draws the visible views and (mode 0, main pass) the handle for one camera.
    void Draw(SB::Camera* camera, bool mainPass);
    // Advances the transition between the main panel and the dedicated tool menu.
    void Update(float seconds);
    // 0 in the room, 1 over the window; a change resizes the views (mode 0) and switches the
    // DPI (72 x 72 in the room, the initial DPI on the desktop).
    void SetMode(int mode);
    int GetMode() const { return m_mode; }

    // Render-target protocol of a view (0 to 7; others are ignored).
    void Bind(int view);
    void UnBind();
    glm::mat4 GetProjectionMatrix(int view) const;
    // The layout record of a view; in mode 1 view 0 first takes the size of the view it is
    // drawn into (SetScreenSize, which the menu stack passes on from the application's views).
    SB::GUILayoutContext GetSurface(int view);
    // The view's render target, built at the view's size on first use (null outside 0 to 7
    // and before Init).
    SB::FBO* GetFrameBuffer(int view) const;
    void SetScreenSize(const SB::ScreenBufferSizes& sizes) { m_screenSizes = sizes; }
    glm::ivec2 GetDPI() const { return m_dpi; }

    void SetViewVisible(int view, bool visible);
    // The visibility rule of the view: not hidden, plus its mode, transition and controller
    // conditions.
    bool IsViewVisible(int view) const;
    bool HasHandleMenu() const { return IsViewVisible(3) || IsViewVisible(4) || IsViewVisible(5); }
    // Asks the next main Draw to place the display before the camera; refused while locked.
    bool ResetPosition();
    void SetIsLocationLocked(bool locked) { m_locationLocked = locked; }
    bool GetIsLocationLocked() const { return m_locationLocked; }
    void SetEnabled(bool enabled);
    bool GetEnabled() const { return m_enabled; }
    // Keeps the grab handle (radius 0.1, disabled until the display is first placed).
    void SetHandleObject(std::shared_ptr<InteractivePoint> handle);
    const std::shared_ptr<InteractivePoint>& GetHandleObject() const { return m_handle; }
    // Places the handle (and so the display) directly; cancels a requested reset.
    void SetHandleObjectTransform(const glm::mat4& transform);
    glm::mat4 GetHandleObjectTransfrom() const;
    const glm::mat4& GetDisplayTransform() const { return m_displayTransform; }

    void StartTransitionToDedicatedMode() { m_transitionState = TRANSITION_TO_DEDICATED; }
    void StartTransitionToNormalMode() { m_transitionState = TRANSITION_TO_NORMAL; }
    int GetTransitionState() const { return m_transitionState; }
    float GetTransition() const { return m_transition; }
    // The panels fade in over 500 ms from now.
    void TrigerFadeOut();
    // The radial panel of that hand grows in over 200 ms from now (true: first controller).
    void StartScaleTimer(bool hand);
    void SetActiveRadialSections(bool hand, int mask) { m_activeSections[Side(hand)] = mask; }
    void SetSelectedRadial(int section, bool hand) { m_selectedSection[Side(hand)] = section; }
    void SetRadialTransform(const glm::mat4& transform, bool hand) { m_radialTransform[Side(hand)] = transform; }
    glm::mat4 GetRadialTransform(bool hand) const { return m_radialTransform[Side(hand)]; }
    // The wrist menu for a panel of that width (0.25 per entry).
    void ChangeWristMenuWidthHeight(float width);
    float GetWristHalfAngle() const { return m_wristHalfAngle; }
    float GetViewAspect(int view) const { return view >= 0 && view < 6 ? m_viewAspect[size_t(view)] : 1.0f; }

    // Pointer input. first is pointer 0, second pointer 1 (either may be empty).
    void SetControllers(std::shared_ptr<SB::VR::IController> first, std::shared_ptr<SB::VR::IController> second);
    // The controller's ray against every view (allViews) or the wrist menu only. An unknown
    // controller raises the assertion and misses with id -1.
    MenuViewIntersection GetIntersection(const std::shared_ptr<SB::VR::IController>& controller, bool allViews = true);
    // A ray (scene coordinates) against views 1, 2, 0 and 3 for the pointer; the nearest hit
    // in front wins, ties keep the earlier view. Records the cursors of the views tested.
    MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int pointer);
    void CursorDown(const MenuViewIntersection& hit);
    void CursorMove(const MenuViewIntersection& hit);
    void CursorUp(const MenuViewIntersection& hit);
    // Releases every button the pointer holds and forgets its view.
    void ReleaseCursor(int pointer);
    void HideCursor(int pointer);
    // The view of the pointer's last hit (-1 none); any non-zero argument reads pointer 1.
    int GetPrevIntersection(int pointer) const { return m_previousView[pointer != 0 ? 1 : 0]; }
    // Draws both pointers' cursors into the bound view (mode 0 only).
    void DrawCursor(int view);
    // The GUI channel mask of a view: 1, 2, 28, 32 for views 0 to 3, else 0.
    static uint8_t GetMask(int view);
    bool IsCursorHidden(int view, int pointer) const;
    glm::vec2 GetCursorPosition(int view, int pointer) const;
    bool IsHeld(int view, int pointer) const;

    // Geometry, usable without GL.
    // The frame-buffer sizes of views 0 to 5 for a main cylinder (radius, half height),
    // half angle, transition value and wrist aspect.
    static std::array<glm::ivec2, 6> ComputeViewSizes(const glm::vec2& displaySize, float halfAngle, float transition,
                                                      float wristAspect);
    // The ray (scene) against the cylinder section (half angle a, radius r, half height h)
    // placed by model. The far crossing of the cylinder in units of the direction, with the
    // normalized position written; NO_HIT for a miss (also for a ray along the axis).
    static float IntersectDisplaySurface(float a, float r, float h, const glm::mat4& model, const glm::vec3& origin,
                                         const glm::vec3& direction, glm::vec2& position);
    // The panels' grid: columns x rows (u, v) pairs and two triangles per cell.
    static void BuildGrid(int columns, int rows, std::vector<float>& vertices, std::vector<uint32_t>& indices);
    // The local transforms of views 0, 1, 2 for the transition value and half height.
    static void ComputeLocalTransforms(float transition, float halfHeight, glm::mat4& local0, glm::mat4& local1,
                                       glm::mat4& local2);
    // The local transform of view v (0 to 3; 4 for the radial panels).
    const glm::mat4& GetLocalTransform(int index) const { return m_local[size_t(index)]; }

private:
    static size_t Side(bool hand) { return hand ? 0 : 1; }
    static void MakeCurrent(SB::Shader& program);
    int GetControllerSide(const std::shared_ptr<SB::VR::IController>& controller) const;
    void ResizeViews();
    // Gives view v's target the size: at once when it is in use, else when it is first used.
    void SizeView(size_t v, const glm::ivec2& size);
    void ComputeTransform();
    void DrawPanel(int view, const glm::mat4& wvp, const glm::vec2& size, float angle);
    void DrawMarkers(int controller, int view, const glm::mat4& scaled);
    void SendButton(bool pressed, int view, int pointer);
    void ReleaseHeld(int pointer);

    uint32_t m_vertexBuffer = 0;
    uint32_t m_indexBuffer = 0;
    int32_t m_indexCount = 0;
    SB::Shader* m_curvedProgram = nullptr;
    SB::Shader* m_screenSpaceProgram = nullptr;
    std::array<std::unique_ptr<SB::FBO>, VIEW_COUNT> m_frameBuffers;
    // Most views of most displays are never shown (a desktop run shows none): their targets,
    // window-sized textures the driver clears, are built when first used, at the size last
    // given (zero: none given, or built).
    mutable std::array<glm::ivec2, VIEW_COUNT> m_pendingSizes{};
    mutable std::array<bool, VIEW_COUNT> m_built{};
    std::array<bool, VIEW_COUNT> m_hidden{false, false, false, true, true, true, true, true};
    std::array<float, 6> m_viewAspect{1.0f, 1.0f, 1.0f, 3.5f, 1.0f, 1.0f};
    int32_t m_savedFramebuffer = 0;
    bool m_resetRequested = false;
    glm::mat4 m_displayTransform{1.0f};
    glm::mat4 m_wristAnchor{1.0f};
    glm::mat4 m_lastHeadView{1.0f};
    std::shared_ptr<SB::Texture> m_laserTexture;
    std::array<glm::mat4, 5> m_local{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f),
                                     glm::mat4(1.0f)};
    glm::vec2 m_cursorPosition[VIEW_COUNT][POINTER_COUNT]{};
    SB::Shader* m_spriteProgram = nullptr;
    std::unique_ptr<SB::SpriteQuad> m_spriteQuad;
    glm::vec2 m_displaySize{1.175f, 0.4f};
    float m_halfAngle = 0.5f;
    glm::vec2 m_wristSize{0.08f, 0.02f};
    float m_wristHalfAngle = 0.667f;
    int32_t m_mode = MODE_SCREEN;
    glm::ivec2 m_initialDPI{72, 72};
    glm::ivec2 m_dpi{72, 72};
    SB::ScreenBufferSizes m_screenSizes;
    uint64_t m_scaleStart[POINTER_COUNT]{0, 0};
    uint64_t m_fadeStart = 0;
    glm::vec3 m_handleOffsetPosition{0.0f};
    glm::mat4 m_handleOffset{1.0f};
    glm::mat4 m_handleOffsetInverse{1.0f};
    bool m_enabled = false;
    std::unique_ptr<SB::SceneNode> m_handleModel;
    SB::SceneNode* m_glowNode = nullptr;
    SB::SceneRenderer m_sceneRenderer;
    std::shared_ptr<InteractivePoint> m_handle;
    bool m_cursorHidden[VIEW_COUNT][POINTER_COUNT];
    Core* m_core = nullptr;
    std::shared_ptr<SB::VR::IController> m_controllers[POINTER_COUNT];
    bool m_held[VIEW_COUNT][POINTER_COUNT]{};
    bool m_locationLocked = false;
    float m_transition = 0.0f;
    int32_t m_transitionState = TRANSITION_NORMAL;
    int32_t m_uSize = -1;
    int32_t m_uAngle = -1;
    std::shared_ptr<SB::Texture> m_radialTexture;
    int32_t m_previousView[POINTER_COUNT]{-1, -1};
    glm::mat4 m_radialTransform[POINTER_COUNT]{glm::mat4(1.0f), glm::mat4(1.0f)};
    int32_t m_selectedSection[POINTER_COUNT]{-1, -1};
    int32_t m_activeSections[POINTER_COUNT]{0, 0};
};
