#pragma once
// ConfigMenuState (menu id 2, "ConfigMenu.xml") is the settings menu with five tabs: General,
// Rendering, Video, Audio and Controller. Each tab is a document of its own
// ("ConfigMenu_General.xml", "ConfigMenu_Octree.xml", "ConfigMenu_VideoCapture.xml",
// "ConfigMenu_Audio.xml", "ConfigMenu_Controller.xml") whose "ScrollingList" holds its
// controls; only the shown tab's list hangs under "TabContent" and is connected, and only its
// handlers (plus the close and tab buttons) are in the handler map.
//
// Most controls show and write ConfigManager settings: a check box writes on every click, a
// slider when it is released (its label and knob follow the drag), and every write saves
// "config.xml" at once. The others drive the room (table, chairs, sky, brightness, visibility,
// shared with peers), the audio devices (rows per device, polled every 0.2 s, the input level
// meter), the projects (colour-blind colours, the difference render option, the caches) and
// the capture format (left alone while a key-frame video is being captured).
//
// Ownership: each tab document is owned by m_tabPanels; its "ScrollingList" moves under
// "TabContent" while the tab is shown and back into its document when another tab is shown
// or the menu is deleted, so every element has one owner.
//
// Thread safety: none; the engine thread only.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "menustates/menustate.h"

class ConfigMenuState : public PanelMenuState
{
public:
    static constexpr int MENU_ID = 2;
    enum Tab
    {
        TAB_GENERAL = 0,
        TAB_RENDERING = 1,
        TAB_VIDEO = 2,
        TAB_AUDIO = 3,
        TAB_CONTROLLER = 4,
    };
    static constexpr float DEVICE_POLL_SECONDS = 0.2f;

    explicit ConfigMenuState(MenuStateMachine* machine);
    ~ConfigMenuState() override;

    void Build() override;
    void Update(float deltaSeconds) override;
    void Close() override { CloseByPopping(); }
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "ConfigMenuState"; }

    // Shows m_currentTab and registers its handlers.
    void ShowTab();
    void ResetTabButtons();
    void SelectTab(Tab tab);
    void RefreshVideoCaptureLabels();
    void RebuildInputDeviceList();
    void RebuildOutputDeviceList();
    void UpdateInputLevelMeter();

    // The name of a skybox id (-2 green screen, -1 none, 0 to 2 the skies).
    static std::string SkyboxName(int id);
    // The shown part of a device name: the text in its parentheses ("" without them); an
    // input name may lack the closing parenthesis.
    static std::string DeviceDisplayName(const std::string& name, bool input);
    // The height (rel) of level-meter bar k (1 to 5) for a microphone level.
    static float LevelBarHeight(int32_t level, int bar);
    // The resolutions of a capture mode ("Normal", "Stereo for PC", "Stereo for Phone").
    static std::vector<std::pair<std::string, glm::ivec2>> ResolutionsOf(const std::string& mode);

    Tab GetCurrentTab() const { return m_currentTab; }
    const std::vector<std::pair<std::string, glm::ivec2>>& GetResolutions() const { return m_resolutions; }

protected:
    const char* GetSourceFile() const override { return "menustates/configmenustate"; }

private:
    using Action = SB::BasicEvents::GUIAction;
    SB::GUIElement* Element(const std::string& name) const;
    void BindCommonHandlers();
    void BindGeneralTab();
    void BindRenderingTab();
    void BindVideoTab();
    void BindAudioTab();
    void BindControllerTab();
    // A check box shown from and writing a bool setting.
    void BindCheckBox(const char* box, const char* action, const char* setting);
    // A slider writing a float setting on release; its label shows format(value).
    void BindSlider(const char* action, const char* setting, const char* slider, const char* label,
                    std::string (*format)(float));
    void ShowSlider(const char* slider, const char* label, float value, std::string (*format)(float));
    void RefreshCutMesh(bool fromWorld);
    void ShowTable();
    void SetTableLabels(int mode, int chairs);
    void ChangeChairs(int delta);
    bool IsSessionActive() const;
    bool IsConnected() const;
    bool IsCapturing() const;
    int SkyboxInEffect() const;
    bool KeepFlagInEffect() const;
    void PublishSkybox(int id, bool keep);
    bool RebuildDeviceList(bool input);
    void ReturnShownList();

    std::vector<std::pair<std::string, glm::ivec2>> m_resolutions;
    Tab m_currentTab = TAB_GENERAL;
    std::array<std::unique_ptr<SB::GUIElement>, 5> m_tabPanels;
    std::unique_ptr<SB::GUIElement> m_inputItemTemplate;
    std::unique_ptr<SB::GUIElement> m_outputItemTemplate;
    bool m_inputListDirty = false;
    bool m_outputListDirty = false;
    float m_devicePollTimer = 0.0f;
    int m_inputDeviceCount = 0;
    std::string m_inputDeviceName;
    int m_outputDeviceCount = 0;
    std::string m_outputDeviceName;
    // The tab whose list hangs under "TabContent" (-1: none).
    int m_shownList = -1;
};
