#pragma once
// NarratorToolLogic is the narrator tool's hand logic: the presenter's remote control for
// narrations. The tool's radial menu carries its actions, laid out every frame by the
// narration player's state (0 idle, 1 recording, 2 playing, 3 paused, 4 take pending):
//
//   state   up          down     left            right
//   0       Play (*)    Record   Previous Slide  Next Slide      (*) only with a selection
//   1       -           Stop     Previous Slide  Next Slide
//   2       Pause       Stop     -               Fast Forward (3x while the thumb rests on it)
//   3       Play        Stop     Previous Slide  Next Slide
//   4       Play        Record   as before       as before; the room's prompt offers Save/Delete
//
// Record arms the player's three-second countdown under the name ChooseNarrationName gives
// (teleprompter script, main project, local time; always one plain file name), and does
// nothing while the user is in a room (client state 2 or 4). Next to the controller it draws
// the microphone level meter (not while muted), a blinking light while recording and, with
// the hand's radial menu open on the virtual display during playback, the elapsed and total
// time. Nothing is drawn while key frames are captured to video.
//
// Siblings: the RadialMenuComponent (absent: no sections) and the NarratorToolMenuHandler
// (the selection Play plays and Delete clears). Neighbours through the Core, all optional:
// the narration player, presentation manager, key-frame manager, audio scene, multiplayer
// client, teleprompter, podium, preview, confirmation prompt, virtual display, VR selector,
// geometry renderer and label texture factory.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class Core;

class NarratorToolLogic : public ToolComponent
{
public:
    explicit NarratorToolLogic(ToolchainTool* tool);
    ~NarratorToolLogic() override;

    // Fetches the six icons and lays out the centre, left and right sections.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override;

    // The nine actions.
    void Play();
    void Pause();
    void Record();
    void Stop();
    void FastForward();
    void NextSlide();
    void PreviousSlide();
    void Save();
    void Delete();

    // The time label's text for elapsed and total seconds ("<c#aaaaaaff>m:ss</c> <b>/ m:ss</b>").
    static std::string TimeLabelText(int32_t elapsedSeconds, int32_t totalSeconds);
    // The elapsed and total seconds the label shows now.
    std::pair<int32_t, int32_t> PlaybackTimes() const;
    float GetBlinkClock() const { return m_blinkClock; }

private:
    Core* GetCore() const;
    void StepSlide(bool next);
    void DrawDisplays(float dt);
    void SetSection(int32_t section, const std::shared_ptr<SB::Texture>& icon, void (NarratorToolLogic::*action)(),
                    const char* label);
    void ClearSection(int32_t section);

    float m_blinkClock = 0.0f;
    int32_t m_rememberedState = 0;
    std::shared_ptr<SB::Texture> m_playIcon;
    std::shared_ptr<SB::Texture> m_pauseIcon;
    std::shared_ptr<SB::Texture> m_recordIcon;
    std::shared_ptr<SB::Texture> m_stopIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
