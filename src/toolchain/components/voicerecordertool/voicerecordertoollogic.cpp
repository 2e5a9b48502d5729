/*
 * Runs the recorder from the radial menu and draws its feedback at the controller. Update reads
 * the recorder's state every frame, draws the meter and the light from it, and points the up
 * section at Record or Stop to match. No recording state is kept here: the shared recorder holds
 * it, so a change made elsewhere shows at the next Update. Record and Stop check that state again
 * when they are called.
 */
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"

#include <cmath>

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

VoiceRecorderToolLogic::VoiceRecorderToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
}

VoiceRecorderToolLogic::~VoiceRecorderToolLogic() = default;

// Null without a tool, a core or a recorder. It is looked up on each use, so no pointer to the
// recorder is kept between frames.
AudioRecorder* VoiceRecorderToolLogic::Recorder() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetAudioRecorder() : nullptr;
}

void VoiceRecorderToolLogic::Configure(const pugi::xml_node&)
{
    m_recordIcon = SB::TextureManager::GetInstance().GetTexture("captureIcon.pvr", true);
    m_stopIcon = SB::TextureManager::GetInstance().GetTexture("stopIcon.pvr", true);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
        radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
}

bool VoiceRecorderToolLogic::IsInactive()
{
    return true;
}

void VoiceRecorderToolLogic::Record()
{
    AudioRecorder* recorder = Recorder();
    // The other hand may have started a note already: that one keeps running.
    if (recorder != nullptr && recorder->GetState() == AudioRecorder::STATE_IDLE)
        recorder->StartRecording();
}

void VoiceRecorderToolLogic::Stop()
{
    AudioRecorder* recorder = Recorder();
    // The section's callback may be older than the recorder's state, for example when the other
    // hand has just stopped the note, so only a running recording is stopped.
    if (recorder == nullptr || recorder->GetState() != AudioRecorder::STATE_RECORDING)
        return;
    recorder->StopRecording();
    // Set after the recording has stopped, so that the panels read the folder once the note has
    // ended.
    recorder->SetAreListsDirty({true, true});
}

void VoiceRecorderToolLogic::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    AudioRecorder* recorder = Recorder();
    // A missing recorder counts as idle: the section then offers "Record", and pressing it does
    // nothing.
    const int32_t state = recorder != nullptr ? recorder->GetState() : AudioRecorder::STATE_IDLE;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (renderer != nullptr && controller != nullptr)
    {
        const glm::mat4 pose = ControllerDisplay::ScenePose(core, controller);
        const glm::vec3 x(pose[0]);
        const glm::vec3 z(pose[2]);
        const glm::vec3 tip = GetPointerPosition(controller);
        const int32_t level = core->GetAudioScene() != nullptr ? core->GetAudioScene()->GetCaptureAmplitude() : 0;
        ControllerDisplay::DrawLevelMeter(*renderer, tip, x, z, level, {255, 128, 0, 255}, {100, 0, 200, 255});
        if (state == AudioRecorder::STATE_RECORDING)
        {
            // The sine plus one runs from 0 to 2, so the brightness runs from 0 to 254 and starts
            // at 127. At twice dt a full blink takes a dt total of π, about 3.14. The clock is not
            // reset between notes, and the branch below keeps it running while nothing can be
            // drawn.
            m_blinkClock += 2.0f * dt;
            ControllerDisplay::DrawRecordingLight(*renderer, tip, x, z, int((std::sin(m_blinkClock) + 1.0f) * 127.0f));
        }
    }
    else if (state == AudioRecorder::STATE_RECORDING)
        m_blinkClock += 2.0f * dt;

    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    // The section is set again on every Update because the recorder can also be started or stopped
    // from the other hand or from a panel.
    if (state == AudioRecorder::STATE_IDLE)
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_recordIcon);
        radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, [this] { Record(); });
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Record");
    }
    else if (state == AudioRecorder::STATE_RECORDING)
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_stopIcon);
        radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, [this] { Stop(); });
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Stop");
    }
    else
    {
        Print(LOG_ERROR, "Unhandled state in VoiceRecorderToolLogic::Update()");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
}
