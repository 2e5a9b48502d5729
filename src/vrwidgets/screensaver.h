#pragma once
// ScreenSaver is the idle animation the room plays when nobody uses the engine (and the
// exhibit mode that keeps it running). So far it is the least its callers need: the two
// flags. While the screen saver runs the volumes draw without head clipping, since the viewer
// is the animation's camera, not a head inside the volume. Idle detection and the animation
// join with the widgets; until then the flag changes only through SetIsScreenSaverOn.
//
// Thread safety: none; engine thread.

class ScreenSaver
{
public:
    ScreenSaver() = default;
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    bool GetIsScreenSaverOn() const { return m_on; }
    void SetIsScreenSaverOn(bool on) { m_on = on; }
    bool GetIsExhibitMode() const { return m_exhibitMode; }
    void SetIsExhibitMode(bool on) { m_exhibitMode = on; }

private:
    bool m_on = false;
    bool m_exhibitMode = false;
};
