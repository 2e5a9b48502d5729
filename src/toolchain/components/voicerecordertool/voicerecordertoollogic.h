#pragma once
// VoiceRecorderToolLogic is the voice recorder tool's hand logic: the up section of the
// tool's radial menu records a voice note (the application's one AudioRecorder writes the
// microphone into an MP3 file) or stops it; next to the controller it draws the microphone's
// level meter every frame and, while a note is recorded, a blinking red light.
//
// Both hands' tools share the one recorder: a Record that reaches it while a note is already
// being recorded (started on the other hand in the same frame, say) starts nothing, so the
// running note is never cut short. A Stop sets both hands' list flags of the recorder, so
// both panels list the new file. A recorder state other than 0 or 1 leaves the up section
// as it is and logs "Unhandled state in VoiceRecorderToolLogic::Update()".
//
// Neighbours, through the tool's Core, all optional: the AudioRecorder, the AudioScene (the
// level), the GeometryRenderer; the sibling RadialMenuComponent (absent: no sections).
//
// Thread safety: none; engine thread only.

#include <memory>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class AudioRecorder;

class VoiceRecorderToolLogic : public ToolComponent
{
public:
    explicit VoiceRecorderToolLogic(ToolchainTool* tool);
    ~VoiceRecorderToolLogic() override;

    // Fetches the two icons and puts "Cancel" on the centre section; reads nothing.
    void Configure(const pugi::xml_node& element) override;
    // Level meter, recording light, the up section by the recorder's state.
    void Update(float dt) override;
    // The tool's controller changes nothing here: answers true (no scene of its own).
    bool IsInactive() override;

    // The two actions of the up section.
    void Record();
    void Stop();

    float GetBlinkClock() const { return m_blinkClock; }

private:
    AudioRecorder* Recorder() const;

    float m_blinkClock = 0.0f;
    std::shared_ptr<SB::Texture> m_recordIcon;
    std::shared_ptr<SB::Texture> m_stopIcon;
};
