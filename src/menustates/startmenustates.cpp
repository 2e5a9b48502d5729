// The two states at the bottom of the stack: the start state and the empty-project state.

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"

namespace
{

// Recognition states of the voice commands.
constexpr int VOICE_VOLUME_VIEWER = 2;

void ResetDisplayPosition(const MenuStateMachine* machine)
{
    if (VirtualDisplay* display = machine->GetDisplay())
        display->ResetPosition();
}

// A missing core or screen saver counts as not being in exhibit mode.
bool InExhibitMode(Core* core)
{
    const ScreenSaver* saver = core != nullptr ? core->GetScreenSaver() : nullptr;
    return saver != nullptr && saver->GetIsExhibitMode();
}

} // namespace

void StartMenuState::Close()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    ResetDisplayPosition(m_menuStateMachine);
    m_menuStateMachine->PushState<MainMenuState>();
}

// Build hands its project to the core and keeps no pointer to it, so the cleanup goes through the
// core as well.
EmptyProjectMenuState::~EmptyProjectMenuState()
{
    if (Core* core = GetCore())
        core->CloseProjects();
}

void EmptyProjectMenuState::Build()
{
    // At any other stack depth nothing is set up and m_built stays false, which later keeps Exit
    // from popping a voice state.
    Core* core = GetCore();
    if (core == nullptr || !m_menuStateMachine->IsDepthThree())
        return;
    m_built = true;
    // The pointer goes to the core; later code asks for the current project again instead of
    // storing this one.
    auto* project = new VoxelProject(core, false);
    project->Init();
    project->SetIsCurrent(true);
    core->SetProject(project);
    project->ResetFrameHz();

    // The camera is reset only while no screen saver is on and the narration neither records,
    // plays nor restores its state. A missing saver or narration player counts as idle.
    const ScreenSaver* saver = core->GetScreenSaver();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const bool narrationBusy = narration != nullptr && (narration->GetState() == NarrationPlayer::STATE_RECORDING ||
                                                        narration->GetState() == NarrationPlayer::STATE_PLAYING ||
                                                        narration->GetIsRestoringState());
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        keyFrames != nullptr && !(saver != nullptr && saver->GetIsScreenSaverOn()) && !narrationBusy)
        keyFrames->ResetCameraTransformation();

    if (InputManager* input = GetInputManager())
    {
        // The project is looked up when the key is released, not captured, so the binding also
        // works after the project has been replaced and does nothing when there is none.
        input->AddFunctionBinding(SB::BasicEvents::KEY_COMMA, KeyBinding::FLAG_RELEASE, this, [this]() {
            if (VoxelProject* current = GetCurrentProject())
                current->LoadPreviousFrame();
        });
        input->AddFunctionBinding(SB::BasicEvents::KEY_PERIOD, KeyBinding::FLAG_RELEASE, this, [this]() {
            if (VoxelProject* current = GetCurrentProject())
                current->LoadNextFrame();
        });
    }
    if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
        voice->PushState(VOICE_VOLUME_VIEWER);
    if (InputManager* input = GetInputManager())
    {
        // Each pair reports into one int of m_rotate, one per axis, which Update reads as two
        // direction bits. The input manager gets addresses inside this object, so the bindings
        // must not outlive it.
        input->AddHoldKeyPair(SB::BasicEvents::KEY_NUMPAD_4, SB::BasicEvents::KEY_NUMPAD_6, &m_rotate[0], this);
        input->AddHoldKeyPair(SB::BasicEvents::KEY_NUMPAD_2, SB::BasicEvents::KEY_NUMPAD_8, &m_rotate[1], this);
        input->AddHoldKeyPair(SB::BasicEvents::KEY_NUMPAD_1, SB::BasicEvents::KEY_NUMPAD_7, &m_rotate[2], this);
    }
}

void EmptyProjectMenuState::Exit()
{
    Core* core = GetCore();
    // Only a built state pushed a voice state; popping one it never pushed would drop the
    // state of the menu below.
    if (VoiceCmd::VoiceCommandManager* voice = core != nullptr ? core->GetVoiceCommandManager() : nullptr; voice && m_built)
        voice->PopState();
    m_menuStateMachine->BuildWristMenu(0, false);
}

// Turns the project while rotation keys are held, at one radian per second: a frame of 0.02 s
// turns it by 0.02 radians, about 1.15 degrees. With both bits of an axis set, the two turns
// cancel out.
void EmptyProjectMenuState::Update(float deltaSeconds)
{
    Core* core = GetCore();
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    // The three ints are joined so that a frame with no key held leaves the transformation
    // untouched.
    if (project == nullptr || (m_rotate[0] | m_rotate[1] | m_rotate[2]) == 0)
        return;
    ITransformation* transformation = project->GetTransformation();
    glm::mat4 M = transformation->GetTransform();
    const glm::vec3 axes[3] = {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)};
    for (int a = 0; a < 3; ++a)
    {
        // glm::rotate multiplies on the right, so each turn is about the project's own axis as
        // left by the turns before it, in the order x, y, z.
        if ((m_rotate[a] & 1) != 0)
            M = glm::rotate(M, -deltaSeconds, axes[a]);
        if ((m_rotate[a] & 2) != 0)
            M = glm::rotate(M, deltaSeconds, axes[a]);
    }
    transformation->SetTransform(M);
}

// In exhibit mode this state leaves the stack; otherwise it stays and the action menu opens above
// it. In "demoMode" neither happens.
void EmptyProjectMenuState::Close()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    ResetDisplayPosition(m_menuStateMachine);
    if (InExhibitMode(GetCore()))
    {
        m_menuStateMachine->PopState();
        return;
    }
    m_menuStateMachine->PushState<DenseVoxelActionMenuState>();
}
