#pragma once
// VoiceRecorderToolMenuHandler is the voice recorder tool's panel ("VoiceRecorderToolMenu.xml"):
// record and stop buttons, a status line (IDLE or RECORDING) and the list of the notes
// recorded in this run (the names of the files in the AudioRecorder's folder), one row per
// file cloned from the narrator panel's row template without its folder icons. Rows repeat
// every 85 points; the content is 85 n - 30 points long.
//
// The list is rebuilt lazily: building the panel, a stop from this panel and this hand's list
// flag of the recorder (set by a stop on either hand) only mark it dirty, and the next
// Update rebuilds it once. "recording_stop" while idle raises the assertion "Cannot stop
// recording in current state." (silenced for good by "Ignore"); "recording_capture" while
// recording does nothing.
//
// Neighbours through the Core, all optional: the AudioRecorder, the event manager.
//
// Thread safety: none; engine thread only.

#include <string>

#include "toolchain/toolmenuhandler.h"

namespace SB
{
class GUIElement;
}
class AudioRecorder;

class VoiceRecorderToolMenuHandler : public ToolMenuHandler
{
public:
    static const std::string s_idleText;
    static const std::string s_recordingText;

    explicit VoiceRecorderToolMenuHandler(ToolchainTool* tool);
    ~VoiceRecorderToolMenuHandler() override;

    void Update(float dt) override;
    // Loads "VoiceRecorderToolMenu.xml" into m_menu and marks the list dirty.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    void SetCaptureButtonEnabled(bool on);
    void RebuildList();
    bool IsListDirty() const { return m_listDirty; }

private:
    AudioRecorder* Recorder() const;
    bool IsRightHand() const;

    // The row template (owned); null when its file is missing.
    SB::GUIElement* m_rowTemplate = nullptr;
    bool m_listDirty = false;
};
