#pragma once
// Podium is the presenter's station in the VR room. So far it is the least its neighbours
// need: whether it is shown (the flip menu's "Podium" item shows and hides it). The station
// itself, its buttons and handles join with the podium's own work.
//
// Thread safety: none; engine thread.

class Core;

class Podium
{
public:
    explicit Podium(Core* core) : m_core(core) {}

    bool GetIsVisible() const { return m_visible; }
    void SetIsVisible(bool visible) { m_visible = visible; }

private:
    Core* m_core;
    bool m_visible = false;
};
