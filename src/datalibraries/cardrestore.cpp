// CardManager's restore: opening a card's projects through the project library, resetting
// the menus, placing the viewer and the projects, and the hand-shake with the shared room.

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <json/json.h>
#include <glm/vec4.hpp>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "generated/csharpcallback.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

// The name held by a world-state section; empty when unset.
std::string SharedName(Core* core, int section)
{
    std::string name;
    if (StateSync::WorldState* world = core->GetWorldState())
        world->GetSection(section, name);
    return name;
}

int SessionState(Core* core)
{
    MultiplayerClient* client = core->GetMultiplayerClient();
    return client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
}

std::string AttachedAnnouncement(const std::string& name)
{
    return name.empty() ? std::string("\n") : name;
}

// Resets the menus and installs a new main project; null when the library has no entry of
// that name or the menus did not reach the empty-project state.
VoxelProject* PrepareMainProject(Core* core, const std::string& name, VolumeLibrary::LibraryEntry& entry)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VolumeLibrary* library = core->GetVolumeLibrary();
    if (menus == nullptr || library == nullptr)
        return nullptr;
    menus->PopAll();
    menus->PushState<StartMenuState>();
    menus->PushState<MainMenuState>();
    if (!library->HasEntry(name))
        return nullptr;
    entry = library->GetEntry(name);
    menus->PushState<EmptyProjectMenuState>();
    if (!menus->IsDepthThree())
        return nullptr;
    return BaseProject::ToVoxelProject(core->GetProject());
}

// A narration that restored the scene from before its playback hands it back to the world
// state's playback.
void HandBackNarrationRestore(Core* core)
{
    NarrationPlayer* player = core->GetNarrationPlayer();
    if (player == nullptr || !player->GetIsRestoringState())
        return;
    if (StateSync::WorldState* world = core->GetWorldState())
        world->m_isPlayingBack = true;
    player->SetIsRestoringState(false);
}

// A card's render settings (styled JSON text) applied to a volume and shared with the room;
// an empty text leaves the project's own settings.
void ApplyRenderSettings(VoxelProject* volume, const std::string& settings)
{
    RenderSchemes* schemes = volume->GetRenderSchemes();
    if (settings.empty() || schemes == nullptr)
        return;
    schemes->Deserialize(Json::Value(settings));
    volume->ShareProjectSettings();
}

} // namespace

// A new attached project installed beside the main one and opened on path.
VoxelProject* OpenAttachedProject(Core* core, const std::string& path)
{
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    attached->SetIsCurrent(false);
    attached->SetIsBound(true);
    core->SetAttachedProject(attached);
    attached->ResetFrameHz();
    attached->OpenProjectFile(path, true, true);
    return attached;
}


void CardManager::RestoreState(CardRecord card, bool isSharedCard, bool followSharedState)
{
    if (m_core == nullptr)
        return;
    const int state = SessionState(m_core);
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    const bool narrationPlaying = player != nullptr && player->GetState() == NarrationPlayer::STATE_PLAYING;
    const std::string shared1 = SharedName(m_core, StateSync::WorldState::SECTION_OPENED_PROJECT);
    const std::string shared2 = SharedName(m_core, StateSync::WorldState::SECTION_ATTACHED_PROJECT);
    if (!followSharedState && state != MultiplayerClient::STATE_NOT_CONNECTED && !narrationPlaying &&
        !(card.m_projectName == shared1 && card.m_projectName_2 == shared2))
    {
        SetSharedCard(true, card);
        MultiplayerClient* client = m_core->GetMultiplayerClient();
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(AttachedAnnouncement(card.m_projectName_2));
        // The opening resumes when the shared state returns the new names.
        if (state == MultiplayerClient::STATE_CONNECTED && !isSharedCard)
            return;
    }
    std::weak_ptr<void> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadTask(
        [this, alive, card = std::move(card), isSharedCard, followSharedState]
        {
            if (!alive.expired())
                RestoreCardTask(card, isSharedCard, followSharedState);
        });
}

void CardManager::RestoreState(CardRecord card, const std::string& attachedProjectName)
{
    if (m_core == nullptr)
        return;
    std::weak_ptr<void> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadTask(
        [this, alive, card = std::move(card), attachedProjectName]
        {
            if (!alive.expired())
                RestoreNamedTask(card, attachedProjectName);
        });
}

void CardManager::RestoreCardTask(const CardRecord& card, bool isSharedCard, bool followSharedState)
{
    const std::string shared1 = SharedName(m_core, StateSync::WorldState::SECTION_OPENED_PROJECT);
    const std::string shared2 = SharedName(m_core, StateSync::WorldState::SECTION_ATTACHED_PROJECT);
    const int state = SessionState(m_core);
    VolumeLibrary::LibraryEntry entry;
    VoxelProject* main = PrepareMainProject(m_core, card.m_projectName, entry);
    if (main == nullptr)
    {
        FinishRestore();
        return;
    }
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    main->OpenProjectFile(entry.path, false, isSharedCard);
    // The placeholder stands for the project the room names: it takes that name, and its own
    // library entry goes.
    const bool renameToShared = followSharedState && entry.name != shared1;
    if (renameToShared)
    {
        main->SetProjectName(shared1);
        library->DeleteEntry(entry.name);
    }
    if (CSharpCallback* callback = m_refreshProjectInfoCallback.load())
        callback->PerformVoidCallbackStringArg(library->GetEntry(card.m_projectName).dataType);

    if (card.m_has_2 && library->HasEntry(card.m_projectName_2))
    {
        const VolumeLibrary::LibraryEntry entry2 = library->GetEntry(card.m_projectName_2);
        if (ProjectIO::IsAProjectFile(entry2.path))
        {
            VoxelProject* attached = OpenAttachedProject(m_core, entry2.path);
            if (followSharedState && card.m_projectName_2 != shared2)
            {
                library->DeleteEntry(entry2.name);
                attached->SetProjectName(shared2);
            }
            else
                attached->SetProjectName(card.m_projectName_2);
            ApplyRenderSettings(attached, card.m_shaderSettings_2);
            if (card.m_hasPose)
            {
                attached->SetProjectDefaultScale(card.m_scale_2);
                attached->SetProjectDefaultRotation(card.m_rotation_2);
                attached->SetProjectDefaultPosition(card.m_position_2);
            }
            if (state != MultiplayerClient::STATE_CONNECTED || isSharedCard)
                attached->ResetPositionInRoom();
            attached->LoadFirstFrame();
            attached->FadeBoundingBox();
        }
    }

    m_core->GetMenuStateMachine()->RefreshToolMenu(main->GetChannelCount());
    // The shared name also holds with a pose: the placeholder's library entry is gone.
    main->SetProjectName(renameToShared ? shared1 : card.m_projectName);
    RestoreMainView(main, card, state, state != MultiplayerClient::STATE_CONNECTED || isSharedCard);
    HandBackNarrationRestore(m_core);
    FinishRestore();
}

void CardManager::RestoreNamedTask(const CardRecord& card, const std::string& attachedProjectName)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client != nullptr && client->IsActiveState())
    {
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(AttachedAnnouncement(attachedProjectName));
    }
    const int state = SessionState(m_core);
    VolumeLibrary::LibraryEntry entry;
    VoxelProject* main = PrepareMainProject(m_core, card.m_projectName, entry);
    if (main == nullptr)
        return;
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    main->OpenProjectFile(entry.path, false, true);
    if (library->HasEntry(attachedProjectName))
    {
        VoxelProject* attached = OpenAttachedProject(m_core, library->GetEntry(attachedProjectName).path);
        attached->ResetPositionInRoom();
        attached->LoadFirstFrame();
        attached->FadeBoundingBox();
    }
    m_core->GetMenuStateMachine()->RefreshToolMenu(main->GetChannelCount());
    main->SetProjectName(card.m_projectName);
    RestoreMainView(main, card, state, true);
    HandBackNarrationRestore(m_core);
    FinishRestore();
}

void CardManager::RestoreMainView(VoxelProject* main, const CardRecord& card, int state, bool movePlacement)
{
    // Without a pose the project shows its first frame in its own render settings.
    if (!card.m_hasPose)
    {
        main->LoadFirstFrame();
        main->FadeBoundingBox();
        return;
    }
    main->LoadFrame(card.m_currentFrame, true);
    ApplyRenderSettings(main, card.m_shaderSettings);
    if (state != MultiplayerClient::STATE_CONNECTED)
        PlaceViewer(card);
    main->LoadFrame(card.m_currentFrame, true);
    main->FadeBoundingBox();
    main->SetProjectDefaultPosition(card.m_scene_position);
    main->SetProjectDefaultRotation(card.m_scene_rotation);
    main->SetProjectDefaultScale(card.m_scene_scale);
    main->SetFrustum(card.m_user_position, glm::mat4_cast(card.m_user_rotation));
    if (movePlacement)
        main->ResetPositionInRoom();
    // The card is where the user wants to be: no intro sequence takes the view elsewhere.
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(false);
}

void CardManager::PlaceViewer(const CardRecord& card)
{
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (world == nullptr)
        return;
    const glm::vec4 lookNow = world->GetWorldEyeMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
    const float angleNow = std::atan2(lookNow.y, lookNow.x);
    const glm::vec3 lookCard = -glm::vec3(glm::mat4_cast(card.m_user_rotation)[2]);
    const float angleCard = std::atan2(lookCard.y, lookCard.x);
    // Only the heading about z is matched; the move then puts the head on the card's spot.
    world->SetRotation(world->GetRotation() + angleCard - angleNow);
    const glm::vec3 target = card.m_user_position - world->GetWorldHeadPosition() + world->GetPosition();
    world->SetPosition(target);
    world->AnimatePositionTo(target);
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(lookCard);
}

void CardManager::FinishRestore()
{
    SetSharedCard(false, CardRecord());
}
