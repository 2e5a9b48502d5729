/*
 * Turns the panel's two button actions into recorder calls and keeps its buttons, status line and
 * file list in step with the recorder. Events only change the recorder and mark lists as outdated;
 * the widgets are refreshed in Update, which polls the state. The recorder carries one list flag
 * per hand, and each panel clears only its own, so a stop on one hand reaches both panels. Rows
 * are clones of a template that this object loads once and deletes at the end.
 */
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"

#include "audio/audiorecorder.h"
#include "core/core.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sblog.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

const std::string VoiceRecorderToolMenuHandler::s_idleText = "<b><c#FFFFFF88>IDLE</c></b>";
const std::string VoiceRecorderToolMenuHandler::s_recordingText = "<b><c#FFFFFF88>RECORDING</c></b>";

VoiceRecorderToolMenuHandler::VoiceRecorderToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    m_rowTemplate = GUILoader::GetInstance().LoadDOC("NarratorToolButtonTemplate.xml");
    // The notes are plain files: their rows show no folder icons.
    ToolPanel::RemoveChild(m_rowTemplate, "ButtonIconOpen");
    ToolPanel::RemoveChild(m_rowTemplate, "ButtonIconClosed");
}

VoiceRecorderToolMenuHandler::~VoiceRecorderToolMenuHandler()
{
    // The rows in the list are clones, so they do not depend on the template. It is null if its
    // file could not be loaded, and deleting null does nothing.
    delete m_rowTemplate;
}

AudioRecorder* VoiceRecorderToolMenuHandler::Recorder() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetAudioRecorder() : nullptr;
}

bool VoiceRecorderToolMenuHandler::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

SB::GUIElement* VoiceRecorderToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("VoiceRecorderToolMenu.xml");
    // A newly loaded panel has not been filled from the recorder yet, so the next Update must
    // build its list even if no flag is set.
    m_listDirty = true;
    return m_menu;
}

void VoiceRecorderToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    AudioRecorder* recorder = Recorder();
    if (recorder == nullptr)
        return;
    const int32_t state = recorder->GetState();
    if (event.action == "recording_capture")
    {
        if (state == AudioRecorder::STATE_IDLE)
            recorder->StartRecording();
    }
    else if (event.action == "recording_stop")
    {
        // Only a stop while idle raises the assertion; a stop in a state that is neither idle nor
        // recording is ignored.
        if (state == AudioRecorder::STATE_IDLE)
            LVASSERT(false, "Cannot stop recording in current state.");
        else if (state == AudioRecorder::STATE_RECORDING)
        {
            recorder->StopRecording();
            // Marks this panel at once and both hands through the recorder. This hand's flag is
            // taken up by the next Update before it rebuilds, so the list is still built only
            // once.
            m_listDirty = true;
            recorder->SetAreListsDirty({true, true});
        }
    }
}

void VoiceRecorderToolMenuHandler::SetCaptureButtonEnabled(bool on)
{
    SB::GUIElement* button = ToolPanel::Find(m_menu, "recording_capture_button");
    ToolPanel::SetEnabled(button, on);
    ToolPanel::SetColour(button, on ? "RedSolid" : "InactiveLightGray");
    ToolPanel::SetColour(ToolPanel::Find(m_menu, "capture_background"), on ? "RedButton" : "TransparentGray");
}

void VoiceRecorderToolMenuHandler::Update(float)
{
    AudioRecorder* recorder = Recorder();
    if (m_menu == nullptr || recorder == nullptr)
        return;
    const int32_t state = recorder->GetState();
    if (state == AudioRecorder::STATE_IDLE || state == AudioRecorder::STATE_RECORDING)
    {
        const bool recording = state == AudioRecorder::STATE_RECORDING;
        // The two buttons are opposites: exactly one of capture and stop is enabled in either
        // known state. In an unknown state they keep their last look.
        NarratorToolMenuHandler::SetStopButtonEnabled(m_menu, recording);
        SetCaptureButtonEnabled(!recording);
        NarratorToolMenuHandler::SetStateDescription(m_menu, recording ? s_recordingText : s_idleText);
    }
    else
    {
        Print(LOG_ERROR, "Unhandled state in VoiceRecorderToolMenuHandler::Update()");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }

    std::pair<bool, bool> dirty = recorder->GetAreListsDirty();
    // The pair is a local copy, first for the right hand and second for the left, and this
    // reference points into it. Clearing it and writing the pair back resets this hand's flag and
    // leaves the other hand's as it was.
    bool& own = IsRightHand() ? dirty.first : dirty.second;
    if (own)
    {
        own = false;
        recorder->SetAreListsDirty(dirty);
        m_listDirty = true;
    }
    if (m_listDirty)
    {
        RebuildList();
        m_listDirty = false;
    }
}

// Replaces all rows with one per file name, in the order the recorder returns them. It does
// nothing without a recorder or a scroll window.
void VoiceRecorderToolMenuHandler::RebuildList()
{
    AudioRecorder* recorder = Recorder();
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "recordings_scrollwindow"));
    if (recorder == nullptr || scroll == nullptr)
        return;
    const std::vector<std::string> names = recorder->GetRecordingFileNames();
    // Events are detached before the rows are deleted, so that no deleted row stays registered as
    // a receiver. They are attached again at the end, when the new rows are in place.
    scroll->DetachEvents();
    scroll->DeleteChildren();
    float y = 0.0f;
    for (const std::string& name : names)
    {
        if (m_rowTemplate == nullptr)
            break;
        SB::GUIElement* row = m_rowTemplate->Clone();
        ToolPanel::SetAnchors(row, {{SB::AK_LEFT, SB::AU_ABS, 0.0f},
                                    {SB::AK_TOP, SB::AU_PT, y},
                                    {SB::AK_RIGHT, SB::AU_ABS, 0.0f},
                                    {SB::AK_HEIGHT, SB::AU_ABS, 0.15f}});
        ToolPanel::SetText(ToolPanel::Find(row, "ButtonLabel"), name);
        scroll->AddChild(row);
        // Rows start 85 points apart, so three rows sit at 0, 85 and 170, and y ends at 255. The
        // length set below is then 225.
        y += 85.0f;
    }
    scroll->SetInternalLength(y - 30.0f);
    scroll->SetPageSize(75.0f);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // Attached on the channel of this panel's hand. Without an event manager the rows are shown
    // but get no events.
    if (core != nullptr && core->GetEventManager() != nullptr)
        scroll->AttachEvents(core->GetEventManager(), ToolPanel::HandChannel(IsRightHand()));
}
