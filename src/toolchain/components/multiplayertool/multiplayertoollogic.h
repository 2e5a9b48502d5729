#pragma once
// MultiplayerToolLogic is the room tool's hand logic, available only while the user is
// connected to a room (multiplayer client state 2). The trigger throws confetti from the
// controller while held (published to the room with the session time and the hand, so the
// others see it stream), the grip and the trigger's release stop it (published as time 0).
// The radial menu: up Party Mode (confetti for everybody), down Mute/Unmute (the own
// microphone), left and right step the podium's preview images, centre Cancel. When the
// current supplemental item is a launchable ".lvc" scene, stepping the preview or pressing
// the touchpad offers it in the room's confirmation prompt (Launch Data / Don't Launch Data);
// a declined item is not offered again until another one is current.
//
// Siblings: the RadialMenuComponent (must exist before construction, as the factory builds
// the tool's components in the list's order; absent: no sections) and DefaultToolDevices.
// Neighbours through the Core, all optional: the multiplayer client, confetti manager,
// narration player, podium, preview, supplemental library and file manager, confirmation
// prompt.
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

class MultiplayerToolLogic : public ToolComponent
{
public:
    explicit MultiplayerToolLogic(ToolchainTool* tool);
    ~MultiplayerToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;
    bool IsInactive() override;
    // True unless the multiplayer client is connected (state 2).
    bool IsUnavailable() override;

    void RefreshRadialMenu();
    // The actions.
    void PartyMode();
    void Mute();
    void NextSlide();
    void PreviousSlide();
    void Launch();
    void DontLaunch();

    bool IsRoomLayoutShown() const { return m_roomLayoutShown; }
    bool IsRefreshWanted() const { return m_refreshWanted; }
    const std::string& GetDeclinedItem() const { return m_declinedItem; }
    // The path of the current supplemental item when it is launchable (".lvc"), else empty.
    std::string LaunchableItem() const;

private:
    Core* GetCore() const;
    bool IsRightHand() const;
    // Clears the confetti source and, while the client is active, publishes the stop.
    void StopConfetti();
    void StepSlide(bool next);
    void ShowMuteSection();

    bool m_roomLayoutShown = true;
    bool m_refreshWanted = true;
    std::string m_declinedItem;
    std::shared_ptr<SB::Texture> m_confettiIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_micOffIcon;
    std::shared_ptr<SB::Texture> m_micOnIcon;
};
