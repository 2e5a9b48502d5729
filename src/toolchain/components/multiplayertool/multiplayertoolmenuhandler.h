#pragma once
// MultiplayerToolMenuHandler is the room tool's panel ("MultiplayerToolMenu.xml"): one row per
// other user of the room ("MultiplayerUserItemTemplate.xml", 165 points apart: name, colour,
// a volume slider with its value and mute icon, a teleport button, the teacher's icon), the
// avatar emotion buttons, mute, set and reset teacher, mirror mode and leave the room.
//
// Shared with the room (through the multiplayer client): the emotion, the teacher (the own
// slot x 256 + the top menu's id; 0: none) and the mirror mode with the conference table and
// ten chairs. Local only: mute, user volumes (the audio scene's voice gains), teleporting
// beside a user and leaving. Only a user in a room without a teacher can set the teacher; only
// the teacher can reset it.
//
// Teleporting beside user N turns the world about z so that the own view looks in N's
// horizontal direction and moves it so that the own head stands at N's head. A slot that is
// empty or a head that looks straight up or down (no horizontal direction) moves nothing.
//
// The user list follows the room: a change of the occupied slots, the session state or the
// teacher rebuilds it at the next update, as does this hand's menus-dirty flag of the client.
//
// Neighbours through the Core, all optional: the multiplayer client, the world state, the
// audio scene, the VR world transform, the menu state machine, the event manager, the
// configuration.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "toolchain/toolmenuhandler.h"

namespace SB
{
class GUIElement;
class VRWorldTransform;
}
class Core;

// The avatar emotions in number order: "neutral", "happy", "sad", "angry", "party".
extern const std::vector<std::string> AvatarEmotionNames;

// The world transform's turn and move that put the own head (eye matrix in tracking space)
// at the other user's head (headMatrix in the scene), looking along the other's horizontal
// forward. False, changing nothing, when either horizontal direction is zero or not finite.
bool TeleportBeside(SB::VRWorldTransform& world, const glm::mat4& headMatrix);

class MultiplayerToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MultiplayerToolMenuHandler(ToolchainTool* tool);
    ~MultiplayerToolMenuHandler() override;

    void Update(float dt) override;
    // Always true: the wrist menu's actions reach the panel too.
    bool ReceivesWristActions() override;
    // Loads "MultiplayerToolMenu.xml" into m_menu and fills it.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    void RebuildUserList();
    void RefreshEmotionButtons();
    void RefreshMuteButton();
    // The rows built by the last RebuildUserList.
    int32_t GetRowCount() const { return m_rowCount; }

private:
    Core* GetCore() const;
    bool IsRightHand() const;
    void SetOtherHandDirty();
    void Register();

    SB::GUIElement* m_rowTemplate = nullptr; // owned
    uint8_t m_clientState = 255;
    uint32_t m_userSlots = 0;
    uint8_t m_teacher = 0;
    int32_t m_rowCount = 0;
};
