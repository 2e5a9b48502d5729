// Opening and switching projects: library entries and the picture card that the card
// manager's restore opens, and the camera placements that go with them.

#include <cmath>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/volumelibrary.h"
#include "lvapplication/lvapplication.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guievents.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/serverinfo.h"
#include "projectfileio/projectio.h"
#include "sbframework/camera.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/roommanager.h"

namespace
{

// The library entry of a project file. The library names projects by their file's stem: the
// stored entry of that stem is taken when it names this file, or a file that is not there
// (the entry stands for it). An entry of the stem naming another project file that exists is
// never taken for this one, which would open that other project in place of the file asked
// for: the file gets an entry of its own under the first free name "stem (2)", "stem (3)"...
// (or the entry already naming this file). The placeholders are always made afresh.
VolumeLibrary::LibraryEntry EntryFor(VolumeLibrary& library, const std::filesystem::path& file, const char* placeholder)
{
    namespace fs = std::filesystem;
    const std::string stem = file.stem().string();
    const std::string path = fs::absolute(file).lexically_normal().string();
    // An entry of the name that is not this file (another project, or one whose file is gone:
    // moved, or on a disk not mounted now) is kept as it is and never opened in its place.
    const auto isOtherProject = [&](const VolumeLibrary::LibraryEntry& entry)
    {
        std::error_code error;
        return !fs::equivalent(entry.path, path, error);
    };
    std::string name = stem;
    if (stem != placeholder && library.HasEntry(stem))
    {
        const VolumeLibrary::LibraryEntry stored = library.GetEntry(stem);
        if (!isOtherProject(stored))
            return stored;
        const VolumeLibrary::LibraryEntry own = library.GetEntryFromPath(path);
        if (!own.name.empty())
            return own;
        for (int n = 2; library.HasEntry(name); ++n)
            name = stem + " (" + std::to_string(n) + ")";
        Print(LOG_WARNING, "The project library's \"%s\" is %s; %s is listed as \"%s\"", stem.c_str(),
              stored.path.c_str(), path.c_str(), name.c_str());
    }
    VolumeLibrary::LibraryEntry entry;
    entry.path = path;
    entry.name = name;
    entry.local = true;
    entry.mandatory = false;
    library.PutEntry(entry, std::string(), true);
    return entry;
}

} // namespace

bool lvApplication::OpenProjectByPath(std::string path, std::string attachedPath, bool flag)
{
    const bool attached = !attachedPath.empty();
    // Paths come from the shared world state or a front end: say which one failed rather than
    // leave the room without its project unexplained.
    if (!ProjectIO::IsAProjectFile(path) || (attached && !ProjectIO::IsAProjectFile(attachedPath)))
    {
        Print(LOG_WARNING, "Not a project: \"%s\" (attached \"%s\")", path.c_str(), attachedPath.c_str());
        return false;
    }
    if (m_core == nullptr || m_core->GetVolumeLibrary() == nullptr || m_core->GetCardManager() == nullptr)
        return false;
    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    const VolumeLibrary::LibraryEntry main = EntryFor(library, path, "empty");
    VolumeLibrary::LibraryEntry second;
    if (attached)
        second = EntryFor(library, attachedPath, "empty2");

    CardManager& cards = *m_core->GetCardManager();
    CardManager::SharedCard restoring = cards.GetIsRestoringSharedCard();
    CardRecord card = restoring.second;
    card.m_projectName = main.name;
    card.m_projectName_2 = attached ? second.name : "\n";
    card.m_has_2 = attached;
    cards.RestoreState(card, restoring.first, flag);
    return true;
}

void lvApplication::OpenProjectList()
{
    if (m_core == nullptr)
        return;
    if (m_core->GetProject() != nullptr)
        m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->PopAll();
        menus->PushState<StartMenuState>();
        menus->PushState<MainMenuState>();
    }
}

void lvApplication::OpenHelpMenu()
{
    MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    if (menus == nullptr)
        return;
    // The help menu replaces whatever menu is open rather than stacking over it.
    menus->PopOpenMenus();
    menus->PushState<HelpMenuState>();
    menus->SyncMenuState();
}

std::vector<ServerInfo> lvApplication::DiscoverLocalServers()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return {};
    client->Init();
    client->DiscoverLocalServers();
    // The servers answer within a few milliseconds on a local network; the wait covers a
    // busy one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client->Update(0.1f);
    return client->GetLocalServerList();
}

void lvApplication::SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction)
{
    if (m_core == nullptr)
        return;
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(direction);
    if (SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform())
    {
        // A vertical direction has no heading: keep the world's.
        if (direction.x != 0.0f || direction.y != 0.0f)
            worldTransform->SetRotation(std::atan2(direction.y, direction.x));
        worldTransform->SetPosition(position);
    }
}

void lvApplication::SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation)
{
    SetCameraTransformation(position, rotation * glm::vec3(0.0f, 0.0f, -1.0f));
}

void lvApplication::ToggleVisibleRoom()
{
    if (m_core == nullptr || m_core->GetRoom() == nullptr)
        return;
    RoomManager* room = m_core->GetRoom();
    room->SetRoomVisibleState(!room->GetRoomVisibilityState());
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateIsRoomOn(room->GetRoomVisibilityState());
    RefreshOctreeTab();
}

void lvApplication::RefreshOctreeTab()
{
    MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    // The menu states dispatch by the element's name; the argument tells the tab it is a
    // refresh, not the user's click.
    SB::PublishGUIEvent(menus != nullptr ? menus->GetEventManager() : nullptr,
                        SB::MakeGUIAction("button_octreeTab", "refresh", false, 0.0f, 0.0f, false, 0), 1);
}
