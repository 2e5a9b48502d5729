#pragma once
// SB::GUIActor is the small behaviour object of a GUI element, run by every layout update
// with the element's freshly laid-out half size and centre, which it may change for this
// frame (the layout recomputes them every frame, so changes never accumulate). Registered
// actor classes are kept by the GUI loader as prototypes; Create makes a new active actor of
// the prototype's class.
//
// Built-in classes: the default actor (does nothing), SlidingButton (shifts the element
// right by 0.3 of its half width while highlighted) and HighlightGrowButton (3 % larger
// while highlighted).
//
// Thread safety: none; the engine thread only.

#include <glm/vec2.hpp>

namespace SB
{

class RenderProxy;

class GUIActor
{
public:
    virtual ~GUIActor() = default;
    virtual void Update(float deltaSeconds, RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& center,
                        bool highlighted, bool pressed) = 0;
    // A new actor of this class, active; owned by the caller.
    virtual GUIActor* Create() const = 0;
    virtual void SetActive(bool active) { m_active = active; }
    virtual bool IsActive() const { return m_active; }

    bool m_active = true;
};

class DefaultGUIActor : public GUIActor
{
public:
    void Update(float, RenderProxy&, glm::vec2&, glm::vec2&, bool, bool) override {}
    GUIActor* Create() const override { return new DefaultGUIActor(); }
};

class SlidingButton : public GUIActor
{
public:
    void Update(float deltaSeconds, RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& center, bool highlighted,
                bool pressed) override;
    GUIActor* Create() const override { return new SlidingButton(); }
};

class HighlightGrowButton : public GUIActor
{
public:
    void Update(float deltaSeconds, RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& center, bool highlighted,
                bool pressed) override;
    GUIActor* Create() const override { return new HighlightGrowButton(); }
};

} // namespace SB
