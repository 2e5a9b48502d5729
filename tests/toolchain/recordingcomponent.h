#pragma once
// Components for the tool framework's tests: each writes its id into a shared journal when an
// event or an update reaches it and answers as it is told. The template parameter only gives
// each class a role of its own; RecordingScene and RecordingHandler take the shared roles.

#include <string>
#include <vector>

#include "sbframework/sbgui/guiloader.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolcomponent.h"
#include "toolchain/toolmenuhandler.h"

namespace LvTest
{

struct Journal
{
    std::vector<std::string> entries;
};

class RecordingBase : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button) override
    {
        return Note("press" + std::to_string(button));
    }
    bool OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button) override
    {
        return Note("unpress" + std::to_string(button));
    }
    bool OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button) override
    {
        return Note("touch" + std::to_string(button));
    }
    bool OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button) override
    {
        return Note("untouch" + std::to_string(button));
    }
    void Update(float) override { Note("update"); }
    bool IsUnavailable() override { return unavailable; }

    std::string id;
    Journal* journal = nullptr;
    bool consume = false;
    bool unavailable = false;

private:
    bool Note(const std::string& what)
    {
        if (journal != nullptr)
            journal->entries.push_back(id + ":" + what);
        return consume;
    }
};

template <int N> class RecordingComponent : public RecordingBase
{
public:
    explicit RecordingComponent(ToolchainTool* tool) : RecordingBase(tool) { id = std::to_string(N); }
};

// Two scene classes and a menu handler that loads a real panel file.
class RecordingScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    void Initialise(bool right) override
    {
        ++initialisations;
        DefaultToolScene::Initialise(right);
    }
    int initialisations = 0;
};

class OtherScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};

class PanelHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    // Loads a panel file of the resources.
    SB::GUIElement* CreateMenu() override
    {
        m_menu = GUILoader::GetInstance().LoadDOC("WristMenu.xml");
        return m_menu;
    }
    bool ReceivesWristActions() override { return wrist; }
    bool ReceivesApplicationActions() override { return application; }
    bool wrist = false;
    bool application = false;
};

} // namespace LvTest
