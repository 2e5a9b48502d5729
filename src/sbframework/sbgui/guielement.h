#pragma once
// SB::GUIElement is one node of a flat GUI panel (menus, tool panels, the head-up display):
// a rectangle laid out every frame against its parent's rectangle by a list of anchors,
// drawn as one quad through its render proxy, optionally animated by a GUI actor, with owned
// children drawn over it. The interactive subclasses (buttons, sliders, scroll windows...)
// also receive pointer events through the event manager and publish GUI actions.
//
// Coordinates are world units of the view the panel is drawn in, x right, y up: a root laid
// out with half height 1 spans y from -1 to +1 and x from -aspect to +aspect. Anchor lengths
// are "abs" (world units), "rel" (percent of the parent's width or height) or "pt" (points).
//
// Each frame the owner calls Update on the root (laying the whole tree out top-down) and then
// Draw. An element owns its children and its actor; destroying it destroys them. Copy makes a
// new element of the same class that shares the proxy's mesh and material instance, gets a
// fresh actor of its source's actor class and owns no children; Clone also clones the
// children.
//
// Thread safety: none; the engine thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{

class EventManager;
class GUIActor;

enum GUIAnchorKind : int32_t
{
    AK_NONE = 0,
    AK_LEFT = 1,
    AK_RIGHT = 2,
    AK_WIDTH = 3,
    AK_TOP = 4,
    AK_BOTTOM = 5,
    AK_HEIGHT = 6,
    AK_CONST_ASPECT = 7,
    AK_CLEFT = 8,
    AK_CRIGHT = 9,
    AK_CBOTTOM = 10,
    AK_CTOP = 11,
};

enum GUIAnchorUnit : int32_t
{
    AU_ABS = 0, // world units
    AU_REL = 1, // percent of the parent's width (horizontal kinds) or height (vertical kinds)
    AU_PT = 2,  // typographic points
};

struct GUIAnchor
{
    int32_t kind = AK_NONE;
    int32_t unit = AU_ABS;
    float value = 0.0f;
};

// Left, top, right, bottom in world units (top > bottom).
struct GUIRect
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// What the caller of Update lays a tree out against.
struct GUILayoutContext
{
    float halfHeight = 1.0f; // world units from the view's centre to its top edge
    float aspect = 1.0f;     // view width / view height
    int32_t widthPx = 1;
    int32_t heightPx = 1;
    glm::vec2 pointsPerPixel{1.0f, 1.0f}; // 72 / DPI per axis
};

class GUIElement
{
public:
    GUIElement();
    virtual ~GUIElement();
    GUIElement& operator=(const GUIElement&) = delete;

    // Draws the element (when it overlaps its clip rectangle) and, if recurse, its children.
    // renderState: the view-projection matrix of the view.
    virtual void Draw(const glm::mat4& renderState, bool recurse);
    // Base: passes the call to every child. Interactive classes also register receivers.
    virtual void AttachEvents(EventManager* manager, uint8_t channelMask);
    // Base: passes the call to every child.
    virtual void DetachEvents();
    // Lays the element out, runs its actor, advances its time and, if recurse, updates the
    // children against the new rectangle.
    virtual void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse);
    // Base: passes the flag to every child; interactive classes also store it.
    virtual void SetEnabled(bool enabled);
    // A new element of the same class (see the file comment); owned by the caller.
    virtual GUIElement* Copy() const;

    // Sets the name and takes the actor (null: the default actor, which does nothing).
    void Init(const std::string& name, GUIActor* actor);
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    // Copies the proxy and finds the uniforms the element sets in its material.
    void SetProxy(const RenderProxy& proxy);
    RenderProxy& GetProxy() { return m_proxy; }
    GUIActor* GetActor() const { return m_actor; }

    // Takes ownership; the child is no longer a root.
    void AddChild(GUIElement* child);
    // Depth-first search of the descendants (never this element); the element found is
    // detached, not destroyed, and returned to the caller; null when none.
    GUIElement* RemoveChild(GUIElement* element);
    GUIElement* RemoveChild(const std::string& name);
    void DeleteChildren();
    // This element when its name matches, else the first match depth-first, else null.
    GUIElement* FindChild(const std::string& name);
    // Calls the function with each direct child, over a copy of the list (it may edit it).
    void ForEachChild(const std::function<void(GUIElement*)>& function);
    // REQUIRES: 0 <= index < child count.
    void CallWithChild(size_t index, const std::function<void(GUIElement*)>& function);
    const std::vector<GUIElement*>& GetChildren() const { return m_children; }

    void AddAnchor(int32_t kind, int32_t unit, float value);
    // Changes every anchor of the kind; adds none.
    void SetAnchor(int32_t kind, int32_t unit, float value);
    void ClearAnchors() { m_anchors.clear(); }
    const std::vector<GUIAnchor>& GetAnchors() const { return m_anchors; }

    // The clip rectangle of this element and every descendant.
    void SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom);
    // Shows only the child named keptName (and every child when not collapsed) and sets the
    // proxy's colour to clear (collapsed) or to colour.
    void SetCollapsed(const std::string& keptName, bool collapsed, const glm::vec4& colour);

    // A deep copy: Copy, then the children's clones in order.
    GUIElement* Clone() const;

    // An anchor from a position attribute's name ("left.rel", "constAspect.abs"...) and value.
    static GUIAnchor ParseAnchor(const std::string& text, float value);

    // Strictly inside the laid-out rectangle, and strictly inside the clip rectangle.
    bool IsInside(float x, float y) const;
    bool IsInsideClip(float x, float y) const;
    bool IsHighlighted() const { return m_hovered[0] || m_hovered[1]; }
    // The laid-out rectangle from the centre and half size.
    GUIRect GetRect() const;

    RenderProxy m_proxy;
    glm::vec2 m_unitsPerPixel{0.01f, 0.01f};
    glm::vec2 m_pointsPerPixel{1.0f, 1.0f};
    std::string m_name;
    bool m_hovered[2] = {false, false};
    bool m_pressed = false;
    float m_elapsed = 0.0f;
    GUIRect m_parentRect;
    glm::vec2 m_halfSize{0.0f, 0.0f};
    glm::vec2 m_center{0.0f, 0.0f};
    glm::vec2 m_viewOffset{0.0f, 0.0f};
    std::vector<GUIAnchor> m_anchors;
    std::vector<GUIElement*> m_children;
    glm::mat3 m_transform{1.0f};
    glm::vec2 m_rotation{1.0f, 0.0f};
    GUIActor* m_actor = nullptr;
    int32_t m_transformIndex = -1;
    int32_t m_focusIndex = -1;
    int32_t m_textureIndex = -1;
    int32_t m_texture2Index = -1;
    GUIRect m_clipRect;
    bool m_isRoot = true;
    uint8_t m_channelMask = 0xFF;
    bool m_visible = true;

protected:
    // Copies every member but the children (none) and the actor (a fresh one of its class).
    GUIElement(const GUIElement& other);
    // The base drawing of steps 1-5 without subclass additions (scroll window, histogram).
    void DrawElement(const glm::mat4& renderState, bool recurse);
    // Helpers for the interactive classes' material parameters; a missing one is skipped.
    void SetMaterialFloat(const std::string& name, float value);
};

// True for the two pointers GUI elements track (0 and 1); other indices are ignored.
inline bool IsTrackedPointer(int32_t pointer)
{
    return pointer == 0 || pointer == 1;
}

} // namespace SB
