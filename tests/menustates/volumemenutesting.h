#pragma once
// The menus used while a volume is open, driven in a real Core under EGL: projects converted
// from small synthetic volumes and opened as the Core's main project, the menu stack of an
// opened project (start, main menu, volume action menu), GUI actions sent on a channel as the
// widgets send them, the wrist channel recorded, and the menu display rendered to read
// pixels at element centres.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voxelprojecttesting.h"
#include "enginefixture.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/guielement.h"
#include "scopedenv.h"
#include "virtualdisplay/virtualdisplay.h"

namespace LvTest
{

// Local to each test file, as the volume project fixtures it builds on are: one class of
// the same name over a different base in every file would break the one-definition rule.
namespace
{

// Records the GUI actions sent on a channel.
class ActionRecorder : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    ActionRecorder(SB::EventManager& events, uint8_t channel) { events.AddReceiver<SB::BasicEvents::GUIAction>(this, channel); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action); }
    std::vector<SB::BasicEvents::GUIAction> actions;
};

class VolumeMenuTest : public VoxelProjectPictureTest
{
protected:
    void SetUp() override
    {
        // The packed fonts, for the menus' texts measured by the Core's styles.
        EngineGLTest::MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
        VoxelProjectPictureTest::SetUp();
        if (IsSkipped())
            return;
        GUILoader::GetInstance().LoadColorVariables("Menus/");
    }
    void TearDown() override
    {
        if (m_core)
        {
            Menus().PopAll();
            Menus().Update(0.0f);
            Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
        }
        VoxelProjectPictureTest::TearDown();
    }

    MenuStateMachine& Menus() { return *m_core->GetMenuStateMachine(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }

    // The menu stack of an opened project with the volume action menu on top.
    DenseVoxelActionMenuState* OpenVolumeMenu(const std::string& path)
    {
        m_project = OpenMain(path);
        Menus().PushState<StartMenuState>();
        Menus().PushState<MainMenuState>();
        auto* menu = Menus().PushState<DenseVoxelActionMenuState>();
        Frame();
        return menu;
    }
    // A GUI action as a widget sends it (flag: still in progress).
    void Send(const std::string& action, const std::string& argument, float x = 0.0f, float y = 0.0f,
              bool checked = false, bool inProgress = false, uint8_t channel = MenuStateMachine::CHANNEL_MENU)
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.x = x;
        event.y = y;
        event.checked = checked;
        event.flag = inProgress;
        m_core->GetEventManager()->Send(event, channel);
    }
    // One frame of the menus: the top's Update, the panels laid out, deferred deletions.
    void Frame(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            Menus().Update(0.016f);
    }
    SB::GUIElement* Panel() { return Menus().GetTopState()->GetPanel(); }
    SB::GUIElement* Element(const std::string& name)
    {
        return Panel() != nullptr ? Panel()->FindChild(name) : nullptr;
    }
    // Renders the menus into the display's views and returns the menu view's pixel (RGBA) at
    // a point in panel units (x right, y up, the panel centred on the origin).
    glm::ivec4 PixelAt(glm::vec2 point)
    {
        Menus().Update(0.016f);
        Menus().PreDrawGUI();
        VirtualDisplay* display = m_core->GetVirtualDisplay();
        SB::FBO* view = display->GetFrameBuffer(0);
        const SB::GUILayoutContext surface = display->GetSurface(0);
        const glm::vec2 h = Panel()->m_halfSize;
        const int x = int(float(surface.widthPx) * (point.x + h.x) / (2.0f * h.x));
        const int y = int(float(surface.heightPx) * (point.y + h.y) / (2.0f * h.y));
        view->Bind();
        unsigned char pixel[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        view->Unbind();
        return glm::ivec4(pixel[0], pixel[1], pixel[2], pixel[3]);
    }

    VoxelProject* m_project = nullptr;
};

} // namespace

} // namespace LvTest
