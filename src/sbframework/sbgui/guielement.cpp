/*
 * Implements the tree of GUI elements: ownership of children, layout from anchors, drawing and
 * passing events and state down. Update resolves the anchors against the parent's rectangle, lets
 * the actor adjust the result and hands rectangle and clip to the children. Draw then works from
 * the half size and centre that Update left, so a layout has to come first. The y axis points up,
 * so top is the larger value. An element owns its children and its actor and deletes both.
 */
#include "sbframework/sbgui/guielement.h"

#include <cmath>
#include <cstring>

#include "sbframework/sbgui/guiactor.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmaterial.h"

namespace SB
{

namespace
{

// Returns null for a negative index, a missing instance or a missing material, so callers need a
// single test before writing a parameter.
const Parameter* FindParameter(const RenderProxy& proxy, int32_t index)
{
    const std::shared_ptr<MaterialInstance>& instance = proxy.GetMaterialInstance();
    if (index < 0 || instance == nullptr || instance->m_material == nullptr)
        return nullptr;
    return &instance->m_material->GetParameterByIndex(index);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare shortens the range to the text's length, so a text shorter than the prefix simply
    // compares unequal.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void SlidingButton::Update(float, RenderProxy&, glm::vec2& halfSize, glm::vec2& center, bool highlighted, bool)
{
    // A half width of 50 moves the centre 15 to the right.
    if (highlighted && m_active)
        center.x += 0.3f * halfSize.x;
}

void HighlightGrowButton::Update(float, RenderProxy&, glm::vec2& halfSize, glm::vec2&, bool highlighted, bool)
{
    // The centre stays, so the element grows equally to all sides: half size 100 by 40 becomes 103
    // by 41.2. Children laid out afterwards get the larger rectangle.
    if (highlighted && m_active)
        halfSize *= 1.03f;
}

GUIElement::GUIElement() = default;

// Children are left out; Clone adds copies of them. The actor is made anew because each element
// deletes its own, and a new actor starts active even if the source's was switched off.
GUIElement::GUIElement(const GUIElement& other)
    : m_proxy(other.m_proxy), m_unitsPerPixel(other.m_unitsPerPixel), m_pointsPerPixel(other.m_pointsPerPixel),
      m_name(other.m_name), m_pressed(other.m_pressed), m_elapsed(other.m_elapsed), m_parentRect(other.m_parentRect),
      m_halfSize(other.m_halfSize), m_center(other.m_center), m_viewOffset(other.m_viewOffset),
      m_anchors(other.m_anchors), m_transform(other.m_transform), m_rotation(other.m_rotation),
      m_actor(other.m_actor != nullptr ? other.m_actor->Create() : new DefaultGUIActor()),
      m_transformIndex(other.m_transformIndex), m_focusIndex(other.m_focusIndex),
      m_textureIndex(other.m_textureIndex), m_texture2Index(other.m_texture2Index), m_clipRect(other.m_clipRect),
      m_isRoot(other.m_isRoot), m_channelMask(other.m_channelMask), m_visible(other.m_visible)
{
    m_hovered[0] = other.m_hovered[0];
    m_hovered[1] = other.m_hovered[1];
}

GUIElement::~GUIElement()
{
    DeleteChildren();
    delete m_actor;
}

// Takes ownership of the actor; null selects the default one. Pass a new actor, as the one held is
// deleted first.
void GUIElement::Init(const std::string& name, GUIActor* actor)
{
    m_name = name;
    delete m_actor;
    m_actor = actor != nullptr ? actor : new DefaultGUIActor();
}

void GUIElement::SetProxy(const RenderProxy& proxy)
{
    m_proxy = proxy;
    // Reset before the early return, so a proxy without a material instance leaves no index of the
    // previous material behind.
    m_transformIndex = m_focusIndex = m_textureIndex = m_texture2Index = -1;
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterialInstance();
    if (instance == nullptr)
        return;
    m_transformIndex = instance->GetParameterIndex("u_local2dTransform");
    m_focusIndex = instance->GetParameterIndex("u_focus");
    m_textureIndex = instance->GetParameterIndex("u_texture");
    m_texture2Index = instance->GetParameterIndex("u_texture2");
}

// Takes ownership and ignores null. A child may be in one list only, because the destructor
// deletes each entry. Clearing m_isRoot makes Update use the parent's rectangle instead of the
// view.
void GUIElement::AddChild(GUIElement* child)
{
    if (child == nullptr)
        return;
    child->m_isRoot = false;
    m_children.push_back(child);
}

// Searches all descendants depth first, but not this element itself. Ownership of the result
// passes to the caller, and null means not found. The removed element stays a non-root and keeps
// its last parent rectangle.
GUIElement* GUIElement::RemoveChild(GUIElement* element)
{
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (m_children[i] == element)
        {
            m_children.erase(m_children.begin() + std::ptrdiff_t(i));
            return element;
        }
        if (GUIElement* found = m_children[i]->RemoveChild(element))
            return found;
    }
    return nullptr;
}

// With duplicate names the first match in depth-first order is taken out, together with its
// subtree; the others stay.
GUIElement* GUIElement::RemoveChild(const std::string& name)
{
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        GUIElement* child = m_children[i];
        if (child->m_name == name)
        {
            m_children.erase(m_children.begin() + std::ptrdiff_t(i));
            return child;
        }
        if (GUIElement* found = child->RemoveChild(name))
            return found;
    }
    return nullptr;
}

void GUIElement::DeleteChildren()
{
    std::vector<GUIElement*> children;
    // Emptying the list before the first delete means m_children holds no dangling pointers while
    // the destructors run.
    children.swap(m_children);
    for (GUIElement* child : children)
        delete child;
}

// Unlike RemoveChild, the search includes this element, and a parent is found before its children.
GUIElement* GUIElement::FindChild(const std::string& name)
{
    if (m_name == name)
        return this;
    for (GUIElement* child : m_children)
        if (GUIElement* found = child->FindChild(name))
            return found;
    return nullptr;
}

void GUIElement::ForEachChild(const std::function<void(GUIElement*)>& function)
{
    // Iterating over a copy lets the function add or remove children. It must not delete a child
    // that is still to be visited.
    const std::vector<GUIElement*> children = m_children;
    for (GUIElement* child : children)
        function(child);
}

void GUIElement::CallWithChild(size_t index, const std::function<void(GUIElement*)>& function)
{
    // An index past the end throws std::out_of_range.
    function(m_children.at(index));
}

void GUIElement::AddAnchor(int32_t kind, int32_t unit, float value)
{
    m_anchors.push_back(GUIAnchor{kind, unit, value});
}

// Changes each anchor of this kind and adds none, so without a match the call has no effect.
void GUIElement::SetAnchor(int32_t kind, int32_t unit, float value)
{
    for (GUIAnchor& anchor : m_anchors)
    {
        if (anchor.kind == kind)
        {
            anchor.unit = unit;
            anchor.value = value;
        }
    }
}

void GUIElement::SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom)
{
    m_clipRect = GUIRect{leftTop.x, leftTop.y, rightBottom.x, rightBottom.y};
    // Update also writes the children's clip rectangles, so values set here last until the next
    // recursive layout.
    for (GUIElement* child : m_children)
        child->SetClipRect(leftTop, rightBottom);
}

void GUIElement::SetCollapsed(const std::string& keptName, bool collapsed, const glm::vec4& colour)
{
    for (GUIElement* child : m_children)
        if (child->m_name != keptName)
            child->m_visible = !collapsed;
    // Only the colour is cleared; m_visible stays set because DrawElement skips the children of an
    // invisible element, the kept one included.
    m_proxy.SetColor(collapsed ? glm::vec4(0.0f) : colour);
}

GUIElement* GUIElement::Copy() const
{
    return new GUIElement(*this);
}

// Copy is virtual and keeps the class of each element, so a subclass has to override it to survive
// cloning. The caller owns the returned tree.
GUIElement* GUIElement::Clone() const
{
    GUIElement* clone = Copy();
    for (const GUIElement* child : m_children)
        clone->AddChild(child->Clone());
    return clone;
}

// Splits a text such as "left.rel" with value 25 into AK_LEFT, AU_REL and 25. Without a known
// prefix the kind keeps its default and the whole text is read as the unit; an unknown unit
// becomes absolute.
GUIAnchor GUIElement::ParseAnchor(const std::string& text, float value)
{
    // No prefix is the beginning of another, so the order of the table does not matter.
    static const struct
    {
        const char* prefix;
        int32_t kind;
    } prefixes[] = {{"left.", AK_LEFT},     {"cleft.", AK_CLEFT},   {"right.", AK_RIGHT},
                    {"cright.", AK_CRIGHT}, {"top.", AK_TOP},       {"ctop.", AK_CTOP},
                    {"bottom.", AK_BOTTOM}, {"cbottom.", AK_CBOTTOM}, {"height.", AK_HEIGHT},
                    {"width.", AK_WIDTH},   {"constAspect.", AK_CONST_ASPECT}};
    GUIAnchor anchor;
    anchor.value = value;
    std::string unit = text;
    for (const auto& entry : prefixes)
    {
        if (StartsWith(text, entry.prefix))
        {
            anchor.kind = entry.kind;
            unit = text.substr(std::strlen(entry.prefix));
            break;
        }
    }
    // A const-aspect ratio is a pure number: its unit is always absolute.
    if (anchor.kind == AK_CONST_ASPECT)
        unit.clear();
    if (unit == "rel")
        anchor.unit = AU_REL;
    else if (unit == "pt")
        anchor.unit = AU_PT;
    else
        anchor.unit = AU_ABS;
    return anchor;
}

bool GUIElement::IsInside(float x, float y) const
{
    // Strict comparison: a point on the edge is outside, and an element of zero size contains no
    // point.
    return std::fabs(x - m_center.x) < m_halfSize.x && std::fabs(y - m_center.y) < m_halfSize.y;
}

bool GUIElement::IsInsideClip(float x, float y) const
{
    const GUIRect& k = m_clipRect;
    return std::fabs(x - (k.left + k.right) * 0.5f) < (k.right - k.left) * 0.5f &&
           std::fabs(y - (k.top + k.bottom) * 0.5f) < (k.top - k.bottom) * 0.5f;
}

GUIRect GUIElement::GetRect() const
{
    return GUIRect{m_center.x - m_halfSize.x, m_center.y + m_halfSize.y, m_center.x + m_halfSize.x,
                   m_center.y - m_halfSize.y};
}

void GUIElement::Update(const GUILayoutContext& context, float deltaSeconds, bool recurse)
{
    if (m_isRoot)
    {
        // The root fills the view, centred on the origin: half height 1 and aspect 1.5 give x from
        // -1.5 to 1.5 and y from -1 to 1.
        const float halfWidth = context.halfHeight * context.aspect;
        m_parentRect = GUIRect{-halfWidth, context.halfHeight, halfWidth, -context.halfHeight};
        m_clipRect = m_parentRect;
    }
    const GUIRect& p = m_parentRect;
    const float parentWidth = p.right - p.left;
    const float parentHeight = p.top - p.bottom;
    // With half height 1 and 1000 pixels, one pixel is 0.002 units high. The pixel sizes must not
    // be zero.
    m_unitsPerPixel = glm::vec2(2.0f * context.halfHeight * context.aspect / float(context.widthPx),
                                2.0f * context.halfHeight / float(context.heightPx));
    m_pointsPerPixel = context.pointsPerPixel;

    // Converts an anchor value to layout units. 50 relative to a parent width of 3 gives 1.5; 20
    // points at 2 points per pixel are 10 pixels, or 0.02 units at 0.002 each. An unknown unit
    // returns false and leaves out untouched.
    const auto horizontal = [&](const GUIAnchor& a, float& out) {
        switch (a.unit)
        {
        case AU_ABS: out = a.value; return true;
        case AU_REL: out = parentWidth * a.value * 0.01f; return true;
        case AU_PT: out = a.value / m_pointsPerPixel.x * m_unitsPerPixel.x; return true;
        default: return false;
        }
    };
    const auto vertical = [&](const GUIAnchor& a, float& out) {
        switch (a.unit)
        {
        case AU_ABS: out = a.value; return true;
        case AU_REL: out = parentHeight * a.value * 0.01f; return true;
        case AU_PT: out = a.value / m_pointsPerPixel.y * m_unitsPerPixel.y; return true;
        default: return false;
        }
    };

    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    bool leftSet = false, rightSet = false, topSet = false, bottomSet = false;
    float v = 0.0f;

    // Edges.
    for (const GUIAnchor& a : m_anchors)
    {
        // Offsets run inwards from the parent's edge: a right anchor of 10 in a parent ending at
        // 100 gives 90. A separate pass over the edges lets the anchors be listed in any order.
        switch (a.kind)
        {
        case AK_LEFT:
            if (horizontal(a, v))
                left = p.left + v;
            leftSet = true;
            break;
        case AK_RIGHT:
            if (horizontal(a, v))
                right = p.right - v;
            rightSet = true;
            break;
        case AK_TOP:
            if (vertical(a, v))
                top = p.top - v;
            topSet = true;
            break;
        case AK_BOTTOM:
            if (vertical(a, v))
                bottom = p.bottom + v;
            bottomSet = true;
            break;
        default: break;
        }
    }
    // Extents.
    for (const GUIAnchor& a : m_anchors)
    {
        // A single known edge fixes the other: left 10 and width 30 give right 40. With both edges
        // set the width is ignored, and with neither it starts at the parent's left.
        if (a.kind == AK_WIDTH)
        {
            if (!horizontal(a, v))
                v = 0.0f;
            if (leftSet && !rightSet)
                right = left + v;
            else if (rightSet && !leftSet)
                left = right - v;
            else if (!leftSet && !rightSet)
            {
                left = p.left;
                right = left + v;
            }
            // Marks the width as settled, so a further width anchor has no effect and an aspect
            // anchor can build on it.
            leftSet = rightSet = true;
        }
        else if (a.kind == AK_HEIGHT)
        {
            if (!vertical(a, v))
                v = 0.0f;
            if (topSet && !bottomSet)
                bottom = top - v;
            else if (bottomSet && !topSet)
                top = bottom + v;
            else if (!topSet && !bottomSet)
            {
                // Without a vertical edge the element hangs from the parent's top.
                top = p.top;
                bottom = top - v;
            }
            topSet = bottomSet = true;
        }
    }
    // Fixed aspect ratios (width / height).
    for (const GUIAnchor& a : m_anchors)
    {
        if (a.kind != AK_CONST_ASPECT)
            continue;
        // Derives the missing side from the known one, trying the vertical edges first: left 0,
        // right 200, top 100 and ratio 2 give bottom 0. The ratio must not be zero.
        const float r = a.value;
        if (topSet && !bottomSet)
            bottom = top - (right - left) / r;
        else if (bottomSet && !topSet)
            top = bottom + (right - left) / r;
        else if (leftSet && !rightSet)
            right = left + (top - bottom) * r;
        else if (rightSet && !leftSet)
            left = right - (top - bottom) * r;
        else if (!leftSet && !rightSet)
        {
            // Only the width is decided here; a centre anchor in the next pass can move it into
            // place.
            left = 0.0f;
            right = (top - bottom) * r;
        }
    }
    // Centres, keeping the extent.
    for (const GUIAnchor& a : m_anchors)
    {
        // Runs last because centring needs the final extent. Taking it from the current edges
        // makes a later centre anchor on the same axis win.
        const float w = right - left;
        const float h = top - bottom;
        switch (a.kind)
        {
        case AK_CLEFT:
            if (horizontal(a, v))
            {
                // Parent left 0, value 50 and width 20 give 40 to 60.
                left = p.left + v - w / 2.0f;
                right = left + w;
            }
            break;
        case AK_CRIGHT:
            if (horizontal(a, v))
            {
                // The value counts inwards to the centre: parent right 100, value 30 and width 20
                // give 60 to 80.
                right = p.right - v + w / 2.0f;
                left = right - w;
            }
            break;
        case AK_CBOTTOM:
            if (vertical(a, v))
            {
                bottom = p.bottom + v - h / 2.0f;
                top = bottom + h;
            }
            break;
        case AK_CTOP:
            if (vertical(a, v))
            {
                top = p.top - v + h / 2.0f;
                bottom = top - h;
            }
            break;
        default: break;
        }
    }

    m_halfSize = glm::vec2((right - left) / 2.0f, (top - bottom) / 2.0f);
    m_center = glm::vec2((right + left) / 2.0f, (top + bottom) / 2.0f);
    // The actor runs after the layout and before the children get their rectangle, so they follow
    // its changes.
    if (m_actor != nullptr)
        m_actor->Update(deltaSeconds, m_proxy, m_halfSize, m_center, IsHighlighted(), m_pressed);
    m_elapsed += deltaSeconds;
    m_proxy.SetTime(m_elapsed);
    const float halfWidth = context.halfHeight * context.aspect;
    // Offset from the view's top left corner to the element's bottom left corner, with y growing
    // downwards. In a view of half height 1 and aspect 1.5, left -0.5 and bottom 0.2 give (1.0,
    // 0.8).
    m_viewOffset = glm::vec2(m_center.x - m_halfSize.x + halfWidth, context.halfHeight - (m_center.y - m_halfSize.y));

    if (recurse)
    {
        const GUIRect rect = GetRect();
        for (GUIElement* child : m_children)
        {
            // Both rectangles must be set before the child's Update, which reads them to resolve
            // its anchors and pass them on.
            child->m_parentRect = rect;
            child->m_clipRect = m_clipRect;
            child->Update(context, deltaSeconds, true);
        }
    }
}

void GUIElement::Draw(const glm::mat4& renderState, bool recurse)
{
    DrawElement(renderState, recurse);
}

void GUIElement::DrawElement(const glm::mat4& renderState, bool recurse)
{
    // Returning here hides the whole subtree, not just this element.
    if (!m_visible)
        return;
    const GUIRect& k = m_clipRect;
    const float dx = std::fabs((k.left + k.right) * 0.5f - m_center.x);
    const float dy = std::fabs((k.top + k.bottom) * 0.5f - m_center.y);
    // The rectangles are apart when the centre distance exceeds the sum of the half sizes: with
    // 100 and 10, a distance of 111 is skipped and 110 is drawn. The children are skipped too,
    // even if they reach beyond this element.
    if (dx > (k.right - k.left) * 0.5f + m_halfSize.x || dy > (k.top - k.bottom) * 0.5f + m_halfSize.y)
        return;

    // m_rotation holds cosine and sine, so (1, 0) means unrotated. The matrix maps the square from
    // -1 to 1 onto the element: centre (5, 5) and half size (2, 1) take (1, 1) to (7, 6).
    const float c = m_rotation.x, s = m_rotation.y;
    m_transform = glm::mat3(glm::vec3(m_halfSize.x * c, m_halfSize.x * s, 0.0f),
                            glm::vec3(-m_halfSize.y * s, m_halfSize.y * c, 0.0f), glm::vec3(m_center, 1.0f));
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterialInstance();
    // An element without mesh or material acts as a plain container, and its children are still
    // drawn.
    if (m_proxy.GetMesh() != nullptr && instance != nullptr)
    {
        if (const Parameter* transform = FindParameter(m_proxy, m_transformIndex))
            transform->SetMat3(instance->m_values, m_transform);
        if (const Parameter* focus = FindParameter(m_proxy, m_focusIndex))
            focus->SetFloat(instance->m_values, IsHighlighted() ? 1.0f : 0.0f);
        if (const Parameter* texture = FindParameter(m_proxy, m_textureIndex))
            texture->SetInt(instance->m_values, 0);
        if (const Parameter* texture2 = FindParameter(m_proxy, m_texture2Index))
            texture2->SetInt(instance->m_values, 1);
        m_proxy.Draw(renderState, glm::vec3(0.0f));
    }
    // Children come after their parent, in list order, so they lie on top where draw order
    // decides.
    if (recurse)
        for (GUIElement* child : m_children)
            child->Draw(renderState, true);
}

// The base element registers nothing for itself. Overrides call it so that their children are
// attached as well.
void GUIElement::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    for (GUIElement* child : m_children)
        child->AttachEvents(manager, channelMask);
}

void GUIElement::DetachEvents()
{
    for (GUIElement* child : m_children)
        child->DetachEvents();
}

void GUIElement::SetEnabled(bool enabled)
{
    for (GUIElement* child : m_children)
        child->SetEnabled(enabled);
}

// Without a material instance the value is dropped, not remembered, so callers have to send it
// again later, as CheckBox does when it is attached.
void GUIElement::SetMaterialFloat(const std::string& name, float value)
{
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterialInstance();
    if (instance == nullptr)
        return;
    if (const Parameter* parameter = FindParameter(m_proxy, instance->GetParameterIndex(name)))
        parameter->SetFloat(instance->m_values, value);
}

} // namespace SB
