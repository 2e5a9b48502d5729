/*
 * Runs the settings menu and its five tabs. Each tab's controls sit in a list in a document of its
 * own; ShowTab moves the chosen list under the panel, sends the previous one back and fills
 * m_eventHandlers anew for that tab. Handlers store their values through ConfigManager, and those
 * for shared things such as the sky, the table or the brightness also tell the multiplayer client.
 * While connected, several controls show the shared world state instead of the local settings.
 * Update follows outside changes on the General tab and polls the sound devices on the Audio tab.
 */
#include "menustates/configmenustate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbgui/slider.h"
#include "statesync/worldstate.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"

using namespace MenuElements;

namespace
{

constexpr int CONFIG_VALUE_STYLE = 4;
// The TAB_ arrays run in parallel and are indexed by the Tab constants, so a new or moved tab
// needs the same change in each of them. The second tab is "octree" in its element names but is
// captioned "Rendering".
constexpr const char* TAB_DOCUMENTS[5] = {"ConfigMenu_General.xml", "ConfigMenu_Octree.xml",
                                          "ConfigMenu_VideoCapture.xml", "ConfigMenu_Audio.xml",
                                          "ConfigMenu_Controller.xml"};
constexpr const char* TAB_BUTTONS[5] = {"button_generalTab", "button_octreeTab", "button_captureTab",
                                        "button_audioTab", "button_controllerTab"};
constexpr const char* TAB_LABELS[5] = {"GeneralLabel", "OctreeLabel", "VideoLabel", "AudioLabel", "ControllerLabel"};
constexpr const char* TAB_CAPTIONS[5] = {"General", "Rendering", "Video", "Audio", "Controller"};
// The order in which the tab buttons are reset.
constexpr int RESET_ORDER[5] = {1, 2, 3, 0, 4};
// These texts are themselves the stored values of "videoCaptureMode", and ResolutionsOf compares
// against them. Rewording one would leave saved settings unrecognised, and they would then get the
// resolutions of the normal mode.
constexpr const char* CAPTURE_MODES[3] = {"Normal", "Stereo for PC", "Stereo for Phone"};
constexpr int FRAME_RATES[4] = {24, 30, 45, 60};
// Indexed through SkyboxName, not by the sky id directly: the last two entries belong to the
// negative ids -1 and -2.
constexpr const char* SKYBOX_NAMES[5] = {"Nebulae", "Sunny", "Sunset", "None", "Green Screen"};
constexpr float LEVEL_FACTORS[5] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};
constexpr const char* TABLE_NAMES[4] = {"OFF", "Conference", "Round Table", "Interview"};

// The format must hold exactly one floating-point conversion. Text beyond 63 characters would be
// cut off, not overrun the buffer.
std::string Printf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The formatters from here to WorkingSet share one signature because ShowSlider and BindSlider
// take them as plain function pointers.
std::string OneDecimalTimes(float v)
{
    return Printf("%.1fx", double(v));
}
std::string OneDecimal(float v)
{
    return Printf("%.1f", double(v));
}
std::string Percent(float v)
{
    return Printf("%.0f%%", double(v) * 100.0);
}
std::string Mbps(float v)
{
    return Printf("%.1f Mbps", double(v));
}
// Maps 1 to 4 onto 0 to 100 percent: a coefficient of 2.5 shows as 50%. The rounding of the format
// hides that the factor is slightly below 100 / 3.
std::string Foveation(float v)
{
    return Printf("%.0f%%", double((v - 1.0f) * 33.333332f));
}
std::string WorkingSet(float v)
{
    return Printf("%.3f ", double(v));
}
std::string MaxDepth(int level)
{
    return level == 0 ? std::string("None") : std::to_string(level);
}

} // namespace

ConfigMenuState::ConfigMenuState(MenuStateMachine* machine) : PanelMenuState(machine) {}

ConfigMenuState::~ConfigMenuState()
{
    // The shown list goes back to its tab document before the base deletes the panel.
    ReturnShownList();
    // Handlers hold raw pointers to this menu and to labels in the tab lists, so they go before
    // the elements do.
    m_eventHandlers.clear();
    m_inputDeviceName.clear();
    m_outputDeviceName.clear();
}

// Searches what hangs under the panel at the moment. The controls of a tab are therefore found
// while its list is shown, and not while the list is back in its own document.
SB::GUIElement* ConfigMenuState::Element(const std::string& name) const
{
    return Find(m_panel.get(), name);
}

// Ids from 0 up index the names directly; negative ones go through 2 - id, so -1 gives entry 3
// ("None") and -2 gives entry 4 ("Green Screen"). An id that leads outside the table, such as 5 or
// -3, gives an empty name.
std::string ConfigMenuState::SkyboxName(int id)
{
    const int index = id >= 0 ? id : 2 - id;
    return index >= 0 && index < 5 ? SKYBOX_NAMES[index] : std::string();
}

// Shows the bracketed part of a device name: "Headset (USB Audio)" becomes "USB Audio". For inputs
// the closing bracket is optional, so a name cut short as "Headset (USB Au" still gives "USB Au",
// while as an output it gives nothing. A name without an opening bracket gives an empty text. The
// match is greedy, so brackets nested inside are kept.
std::string ConfigMenuState::DeviceDisplayName(const std::string& name, bool input)
{
    std::smatch match;
    if (!std::regex_search(name, match, std::regex(input ? R"(\(.*\)?)" : R"(\(.*\))")))
        return std::string();
    std::string text = match.str().substr(1);
    if (!text.empty() && text.back() == ')')
        text.pop_back();
    return text;
}

// Height in percent for bars numbered 1 to 5; another number would read outside the factors. The
// middle bar reacts most: level 1000 gives 35 for bar 1 and 95 for bar 3. Silence still leaves
// about 5, and loud input stops at 100.
float ConfigMenuState::LevelBarHeight(int32_t level, int bar)
{
    const float l = float(std::max<int32_t>(level, 1));
    return std::min(1.0f, l * LEVEL_FACTORS[bar - 1] + 0.05f) * 100.0f;
}

// An unrecognised mode gets the normal list, so the result is not empty and its first entry can be
// used unchecked. Entries are looked up by height elsewhere, so heights within a list have to
// differ.
std::vector<std::pair<std::string, glm::ivec2>> ConfigMenuState::ResolutionsOf(const std::string& mode)
{
    if (mode == "Stereo for PC")
        return {{"4096 x 4096", {4096, 4096}}, {"5120 x 5120", {5120, 5120}}};
    if (mode == "Stereo for Phone")
        return {{"2048 x 2048", {2048, 2048}}};
    return {{"1280 x 720", {1280, 720}}, {"1920 x 1080", {1920, 1080}}, {"2560 x 1440", {2560, 1440}}};
}

// Loads the five tab documents and the two row templates once; switching tabs afterwards just
// moves lists about. The General button is highlighted by hand, whereas ShowTab goes by
// m_currentTab, so the two agree as long as that member starts out as the General tab.
void ConfigMenuState::Build()
{
    LoadPanel("ConfigMenu.xml");
    GUILoader& loader = GUILoader::GetInstance();
    for (int t = 0; t < 5; ++t)
        m_tabPanels[size_t(t)].reset(loader.LoadDOC(TAB_DOCUMENTS[t]));
    m_inputItemTemplate.reset(loader.LoadDOC("AudioInputListItem.xml"));
    m_outputItemTemplate.reset(loader.LoadDOC("AudioOutputListItem.xml"));
    ResetTabButtons();
    SB::GUIElement* general = Element(TAB_BUTTONS[TAB_GENERAL]);
    SetColorVariable(general, "Background");
    SetLabel(Find(general, TAB_LABELS[TAB_GENERAL]), "<b><c#e89c38ff>General</c></b>");
    SetVisible(Find(general, "ActiveLine"), false);
    ShowTab();
}

// Brings the buttons to their unselected look, with plain captions replacing the coloured markup.
// "ActiveLine" is visible on unselected tabs and hidden on the selected one, contrary to what its
// name suggests.
void ConfigMenuState::ResetTabButtons()
{
    for (const int t : RESET_ORDER)
    {
        SB::GUIElement* button = Element(TAB_BUTTONS[t]);
        SetColorVariable(button, "FaintBackground");
        SetVisible(Find(button, "ActiveLine"), true);
    }
    for (int t = 0; t < 5; ++t)
        SetLabel(Element(TAB_LABELS[t]), TAB_CAPTIONS[t]);
}

// Choosing the tab that is already shown is not skipped: it rebinds the controls and reads their
// values again, which is what the "refresh" argument of the Rendering button relies on.
void ConfigMenuState::SelectTab(Tab tab)
{
    ResetTabButtons();
    SB::GUIElement* button = Element(TAB_BUTTONS[tab]);
    SetColorVariable(button, "Background");
    SetLabel(Find(button, TAB_LABELS[tab]), std::string("<b><c#e89c38ff>") + TAB_CAPTIONS[tab] + "</c></b>");
    SetVisible(Find(button, "ActiveLine"), false);
    m_currentTab = tab;
    ShowTab();
}

// m_shownList is the index of the document whose list now hangs under "TabContent", or -1 for
// none. The list has to be back before another is shown: they share the name "ScrollingList", and
// a lookup by that name could not tell two of them apart.
void ConfigMenuState::ReturnShownList()
{
    SB::GUIElement* content = Element("TabContent");
    if (m_shownList < 0 || content == nullptr)
        return;
    SB::GUIElement* list = content->RemoveChild("ScrollingList");
    if (list != nullptr && m_tabPanels[size_t(m_shownList)] != nullptr)
        m_tabPanels[size_t(m_shownList)]->AddChild(list);
    else
        delete list; // its document is gone: it is this menu's alone
    m_shownList = -1;
}

void ConfigMenuState::ShowTab()
{
    m_eventHandlers.clear();
    SB::GUIElement* content = Element("TabContent");
    if (content == nullptr)
        return;
    // Done while the old list is still a child, so its elements are detached from events before
    // they leave the panel.
    content->DetachEvents();
    ReturnShownList();
    SB::GUIElement* document = m_tabPanels[size_t(m_currentTab)].get();
    // Taking the list out of its document passes it to the panel. If the document did not load or
    // holds no list, the tab stays empty and m_shownList remains -1.
    if (SB::GUIElement* list = document != nullptr ? document->RemoveChild("ScrollingList") : nullptr)
    {
        content->AddChild(list);
        m_shownList = m_currentTab;
    }
    // The device rows are not built here. The flags make Update rebuild both lists at its next
    // poll, even if no device has changed.
    if (m_currentTab == TAB_AUDIO)
        m_inputListDirty = m_outputListDirty = true;
    // A paused menu gets no events, so the new list is left unattached in that state.
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        content->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
    if (auto* list = FindAs<SB::ScrollWindow>(content, "ScrollingList"))
        list->SetPageSize(1.1754944e-38f);
    // Binding follows the move of the list, because the Bind methods look their controls up under
    // the panel.
    BindCommonHandlers();
    switch (m_currentTab)
    {
    case TAB_GENERAL:
        BindGeneralTab();
        break;
    case TAB_RENDERING:
        BindRenderingTab();
        break;
    case TAB_VIDEO:
        BindVideoTab();
        break;
    case TAB_AUDIO:
        BindAudioTab();
        break;
    case TAB_CONTROLLER:
        BindControllerTab();
        break;
    }
}

// ShowTab empties the handler map, so the actions that work on every tab are registered again with
// each change of tab.
void ConfigMenuState::BindCommonHandlers()
{
    auto& h = m_eventHandlers;
    h["volaction_close"] = [this](const Action&) { m_menuStateMachine->PopState(); };
    h["button_generalTab"] = [this](const Action&) { SelectTab(TAB_GENERAL); };
    h["button_octreeTab"] = [this](const Action& a) {
        // The application asks for a refresh when the room or the sky changed elsewhere: only
        // a shown Rendering tab is rebuilt.
        if (a.argument == "refresh" && m_currentTab != TAB_RENDERING)
            return;
        SelectTab(TAB_RENDERING);
    };
    h["button_captureTab"] = [this](const Action&) { SelectTab(TAB_VIDEO); };
    h["button_audioTab"] = [this](const Action&) { SelectTab(TAB_AUDIO); };
    h["button_controllerTab"] = [this](const Action&) { SelectTab(TAB_CONTROLLER); };
}

// The handler keeps the setting's name as a pointer and not as a copy, so callers must pass text
// that outlives it, such as a literal.
void ConfigMenuState::BindCheckBox(const char* box, const char* action, const char* setting)
{
    SetChecked(Element(box), ConfigManager::GetBoolVariable(setting));
    m_eventHandlers[action] = [setting](const Action& a) { ConfigManager::SetBoolVariable(setting, a.checked); };
}

void ConfigMenuState::ShowSlider(const char* slider, const char* label, float value, std::string (*format)(float))
{
    SetLabel(Element(label), format(value), CONFIG_VALUE_STYLE);
    if (auto* s = FindAs<SB::Slider>(m_panel.get(), slider))
        s->SetValue(value);
}

// An action with its flag set moves the slider and the label without storing anything; the setting
// is written by an action without the flag. Values 0.4 and 0.6 with the flag, then 0.7 without it,
// cause a single write of 0.7. The names are kept as pointers, as in BindCheckBox.
void ConfigMenuState::BindSlider(const char* action, const char* setting, const char* slider, const char* label,
                                 std::string (*format)(float))
{
    ShowSlider(slider, label, ConfigManager::GetFloatVariable(setting), format);
    m_eventHandlers[action] = [this, setting, slider, label, format](const Action& a) {
        if (!a.flag)
            ConfigManager::SetFloatVariable(setting, a.x);
        ShowSlider(slider, label, a.x, format);
    };
}

// Decides where a shown value comes from: the shared world state when connected, otherwise the
// local settings or the room.
bool ConfigMenuState::IsConnected() const
{
    const MultiplayerClient* client = GetCore()->GetMultiplayerClient();
    return client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
}

// Guards the sending of shared changes. A true result also means that the client exists, so
// callers use GetMultiplayerClient without testing it again.
bool ConfigMenuState::IsSessionActive() const
{
    const MultiplayerClient* client = GetCore()->GetMultiplayerClient();
    return client != nullptr && client->IsActiveState();
}

// While a recording runs, most handlers of the Video tab refuse changes on the strength of this,
// so that the capture settings stay as they are.
bool ConfigMenuState::IsCapturing() const
{
    const KeyFrameManager* keyFrames = GetCore()->GetKeyFrameManager();
    return keyFrames != nullptr && keyFrames->GetIsCapturing();
}

// Changes what the controls show and nothing else: values taken from the world state are not
// written to the local settings. Without a world state the local ones are shown even when
// fromWorld is set.
void ConfigMenuState::RefreshCutMesh(bool fromWorld)
{
    const StateSync::WorldState* world = GetCore()->GetWorldState();
    bool cut = ConfigManager::GetBoolVariable("cutMesh");
    float distance = ConfigManager::GetFloatVariable("surfaceCutOffset");
    if (fromWorld && world != nullptr)
    {
        cut = world->GetCutMeshes();
        distance = world->GetBlockValue<float>(StateSync::WorldState::StateBlock::MESH_CUT_DISTANCE);
    }
    SetChecked(Element("check_cutMesh"), cut);
    ShowSlider("CutSurfaceOffsetSlider", "surfaceCutOffset_label", distance, OneDecimal);
}

void ConfigMenuState::BindGeneralTab()
{
    // Check boxes that do nothing but store a setting. The three names are independent: the box
    // "check_renderInsideOfMeshes" sends "renderInsideOfMeshes" and stores "renderMeshBackFaces".
    // A box whose change must also reach a project or the other participants has a handler of its
    // own further down.
    static const struct
    {
        const char* box;
        const char* action;
        const char* setting;
    } boxes[] = {
        {"check_swc_loop", "loop_control", "loopControl"},
        {"check_component_color", "single_color_swc", "componentColoring"},
        {"scaleBar", "scaleBar", "scaleBar"},
        {"distanceFade", "distanceFade", "distanceFade"},
        {"RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
        {"demoMode", "demoMode", "demoMode"},
        {"cutSWC", "cutSWC", "cutSWC"},
        {"check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
        {"check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
        {"check_showCitation", "showCitation", "showCitation"},
        {"check_showLabels", "showLabels", "showLabels"},
        {"check_watertight", "watertightROI", "watertight"},
        {"check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
        {"check_hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault"},
        {"check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
        {"check_pdbChainColoring", "pdbChainColoring", "pdbChainColoring"},
        {"check_enablePDBInteraction", "enablePDBInteraction", "enablePDBInteraction"},
    };
    for (const auto& b : boxes)
        BindCheckBox(b.box, b.action, b.setting);
    Core* core = GetCore();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    m_eventHandlers["volaction_cutMesh"] = [core](const Action& a) {
        ConfigManager::SetBoolVariable("cutMesh", a.checked);
        if (MultiplayerClient* client = core->GetMultiplayerClient())
            client->UpdateCutMeshes(a.checked);
    };
    SetChecked(Element("check_interpolateVoxels"), ConfigManager::GetBoolVariable("interpolateVoxels"));
    // Storing the setting would not touch what the octrees have already cached, so the caches of
    // the main and the attached project are emptied as well.
    m_eventHandlers["interpolateVoxels"] = [core](const Action& a) {
        if (VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject()))
            main->GetOctree()->ClearCache();
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->GetOctree()->ClearCache();
        ConfigManager::SetBoolVariable("interpolateVoxels", a.checked);
    };
    SetChecked(Element("check_colorBlind"), ConfigManager::GetBoolVariable("useColorBlindMode"));
    VoxelProject* project = GetCurrentProject();
    m_eventHandlers["colorBlind"] = [project](const Action& a) {
        ConfigManager::SetBoolVariable("useColorBlindMode", a.checked);
        // With fewer than two channels just the setting changes. ColorSwitchMenuState behaves
        // differently there: it turns a single channel white.
        if (project == nullptr || project->GetChannelCount() < 2)
            return;
        static const VoxelProject::Colors friendly[4] = {VoxelProject::COLOR_VIOLET, VoxelProject::COLOR_YELLOW,
                                                         VoxelProject::COLOR_LIGHT_BLUE, VoxelProject::COLOR_BLUE};
        static const VoxelProject::Colors normal[4] = {VoxelProject::COLOR_RED, VoxelProject::COLOR_GREEN,
                                                       VoxelProject::COLOR_BLUE, VoxelProject::COLOR_VIOLET};
        for (int c = 0; c < 4; ++c)
            project->SetColorIdForChannel(c, a.checked ? friendly[c] : normal[c]);
    };
    BindSlider("radiusMultiplier", "radiusMultiplier", "RadiusSizeSlider", "radius_multiplier_value", OneDecimalTimes);
    // The same condition as in Update: in a session or during a narration the world state decides
    // what is shown, not the local settings.
    RefreshCutMesh(IsConnected() || (narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING));
    // Follows BindSlider's pattern but is written out, because the final value also has to go to
    // the multiplayer client.
    m_eventHandlers["surfaceCutOffset"] = [this, core](const Action& a) {
        if (!a.flag)
        {
            ConfigManager::SetFloatVariable("surfaceCutOffset", a.x);
            if (MultiplayerClient* client = core->GetMultiplayerClient())
                client->UpdateMeshCutDistance(a.x);
        }
        ShowSlider("CutSurfaceOffsetSlider", "surfaceCutOffset_label", a.x, OneDecimal);
    };
    BindSlider("menuBrightness", "menuBrightness", "menuBrightnessSlider", "menuBrightnessValue", Percent);
    BindSlider("headClippingRadius", "headClippingRadius", "headClippingRadiusSlider", "headClippingRadiusValue",
               OneDecimalTimes);
    // The difference render shows only for a render without colour channels.
    RenderSchemes::Render* render =
        project != nullptr && project->GetRenderSchemes() != nullptr ? project->GetRenderSchemes()->GetCurrentRender()
                                                                     : nullptr;
    // Without a project or a current render the box is removed too, just as for a render with
    // colour channels.
    if (render != nullptr && !render->IsOptionEnabled("COLORRGB"))
        SetChecked(Element("check_useDifferenceShader"), render->IsOptionEnabled("DIFF"));
    else
    {
        // Taken out for good (its document no longer holds it): deleted with the menu.
        if (SB::GUIElement* box = Element("check_useDifferenceShader"))
            DeleteElement(m_panel.get(), box);
        SetVisible(Element("useDifferenceShaderLabel"), false);
    }
    m_eventHandlers["useDifferenceShader"] = [this](const Action& a) {
        // Looked up when the box is clicked, so the option goes to the render that is current then
        // and not to the one found when the tab was bound.
        VoxelProject* current = GetCurrentProject();
        RenderSchemes* schemes = current != nullptr ? current->GetRenderSchemes() : nullptr;
        if (RenderSchemes::Render* r = schemes != nullptr ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr)
            r->EnableOption("DIFF", a.checked, true);
    };
    m_eventHandlers["button_startExhibitMode"] = [this, core](const Action&) {
        if (ScreenSaver* saver = core->GetScreenSaver())
            saver->SetIsExhibitMode(true);
        m_menuStateMachine->PopState();
        m_menuStateMachine->PopState();
    };
}

// SKYBOX_ID carries the id and the keep flag together, as PublishSkybox packs them. The remainder
// by 8 gives back the id, also for negative ones, since C++ rounds division toward zero: 10 gives
// 2, and -9 gives -1.
int ConfigMenuState::SkyboxInEffect() const
{
    const StateSync::WorldState* world = GetCore()->GetWorldState();
    if (IsConnected() && world != nullptr)
        return world->GetBlockValue<int32_t>(StateSync::WorldState::StateBlock::SKYBOX_ID) % 8;
    return ConfigManager::GetIntVariable("skyboxID");
}

bool ConfigMenuState::KeepFlagInEffect() const
{
    const StateSync::WorldState* world = GetCore()->GetWorldState();
    // The other half of the packed value. With the flag, ids 2 and -1 are sent as 10 and -9, whose
    // quotients 1 and -1 are both non-zero; without it, 2 / 8 and -1 / 8 are both 0.
    if (IsConnected() && world != nullptr)
        return world->GetBlockValue<int32_t>(StateSync::WorldState::StateBlock::SKYBOX_ID) / 8 != 0;
    const RoomManager* room = GetCore()->GetRoom();
    return room != nullptr && room->GetKeepTVandFloor();
}

// Flips bit 3 of the id to carry the flag. This also works for negative ids in two's complement: 8
// ^ -1 is -9 and 8 ^ -2 is -10. Ids must stay between -8 and 7 for SkyboxInEffect to recover them.
void ConfigMenuState::PublishSkybox(int id, bool keep)
{
    if (!IsSessionActive())
        return;
    GetCore()->GetMultiplayerClient()->UpdateSkyboxID((keep ? 8 : 0) ^ id);
}

void ConfigMenuState::SetTableLabels(int mode, int chairs)
{
    SetLabel(Element("label_table"), mode >= 0 && mode < 4 ? TABLE_NAMES[mode] : "");
    SetLabel(Element("chair_label"), std::to_string(chairs));
}

// Not just a display: showing the tab first brings the room's chairs into line with the table, two
// for "Interview" and none for "OFF", and then writes the labels from the result.
void ConfigMenuState::ShowTable()
{
    RoomManager* room = GetCore()->GetRoom();
    if (room == nullptr)
        return;
    const int mode = room->GetTableMode();
    if (mode == 3)
        room->SetChairCount(2);
    else if (mode == 0)
        room->SetChairCount(0);
    SetTableLabels(mode, room->GetChairCount());
}

// Adds or removes a chair within what the table allows. In mirror mode it shows a warning and
// changes nothing. While connected it starts from the shared count instead of the room's own, so
// participants step from the same number.
void ConfigMenuState::ChangeChairs(int delta)
{
    Core* core = GetCore();
    RoomManager* room = core->GetRoom();
    const StateSync::WorldState* world = core->GetWorldState();
    if (room == nullptr)
        return;
    if (world != nullptr && world->GetIsMirrorModeEnabled())
    {
        if (HUD* hud = core->GetHUD())
            hud->ShowWarning("Cannot Adjust Chairs in Mirror Mode", 2000);
        return;
    }
    int c = room->GetChairCount();
    if (IsConnected() && world != nullptr)
        c = world->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::CHAIR_COUNT);
    // The cast makes removal wrap: from 0 chairs, -1 becomes 255, which the limit below cuts to
    // the table's maximum, 10 for mode 1 or 12 for mode 2. Adding does not wrap at that limit: in
    // mode 2, 12 becomes 13 and is cut back to 12.
    int n = uint8_t(c + delta);
    if (delta > 0)
    {
        if (n >= 32)
            n = 0;
        room->SetChairCount(n);
    }
    switch (room->GetTableMode())
    {
    case 1:
    case 2:
        room->SetChairCount(std::min(n, room->GetTableMode() == 1 ? 10 : 12));
        break;
    case 3:
        room->SetChairCount(2);
        break;
    default:
        room->SetChairCount(0);
        break;
    }
    // The label and the message take the count from the room, after the limits above, and not the
    // requested n.
    SetLabel(Element("chair_label"), std::to_string(room->GetChairCount()));
    if (IsSessionActive())
        core->GetMultiplayerClient()->UpdateChairCount(uint8_t(room->GetChairCount()));
}

// First fills the controls, from the world state where a value is shared and a session is
// connected, and then registers the handlers. It runs again on each refresh of the tab, so changes
// made elsewhere show up then.
void ConfigMenuState::BindRenderingTab()
{
    Core* core = GetCore();
    RoomManager* room = core->GetRoom();
    const StateSync::WorldState* world = core->GetWorldState();
    SetLabel(Element("label_workingset_size"), WorkingSet(ConfigManager::GetFloatVariable("blockStop")));
    SetLabel(Element("label_maxdepth"), MaxDepth(ConfigManager::GetIntVariable("maxLevel")));
    SetChecked(Element("check_showSubBoundingBoxes"), ConfigManager::GetBoolVariable("showSubBoundBoxs"));
    SetChecked(Element("check_forceIsotropicity"), ConfigManager::GetBoolVariable("forceIsotropicity"));
    SetChecked(Element("check_enable_greenscreen"), SkyboxInEffect() == -2);
    SetChecked(Element("check_keepTVandFloor"), KeepFlagInEffect());
    SetLabel(Element("label_skybox_name"), SkyboxName(SkyboxInEffect()));
    const bool connected = IsConnected() && world != nullptr;
    SetChecked(Element("check_showRoom"),
               connected ? world->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::IS_ROOM_ON) != 0
                         : room != nullptr && room->GetRoomVisibilityState());
    SetChecked(Element("check_enable_fxaa"), ConfigManager::GetBoolVariable("FXAA"));
    SetChecked(Element("check_enable_msaa"), ConfigManager::GetBoolVariable("MSAA"));
    // The box is named for manual brightness but stands for the automatic one: checked means
    // automatic.
    SetChecked(Element("check_manual_brightness"),
               connected ? world->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::USE_AUTO_BRIGHTNESS) != 0
                         : ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    ShowSlider("skyboxBrightnessSlider", "skyboxBrightnessValue", ConfigManager::GetFloatVariable("skyboxBrightness"),
               Percent);
    ShowSlider("roomBrightnessSlider", "roomBrightnessValue",
               connected ? world->GetBlockValue<float>(StateSync::WorldState::StateBlock::ROOM_BRIGHTNESS)
                         : ConfigManager::GetFloatVariable("roomBrightness"),
               Percent);
    ShowSlider("FoveationSlider", "FoveationValue", ConfigManager::GetFloatVariable("voxelDistortionCoeff"), Foveation);
    ShowTable();

    auto& h = m_eventHandlers;
    // The handlers may hold on to this label: it belongs to the tab's list, which moves between
    // panel and document but is not deleted while they exist.
    SB::GUIElement* workingSet = Element("label_workingset_size");
    h["volaction_inc_workingset"] = [workingSet](const Action&) {
        float v = ConfigManager::GetFloatVariable("blockStop") + 0.1f;
        // Steps in a circle from 0.1 to 2.0: going up from 1.95 would give 2.05 and so starts
        // again at 0.1.
        if (v > 2.0f)
            v = 0.1f;
        ConfigManager::SetFloatVariable("blockStop", v);
        SetLabel(workingSet, WorkingSet(ConfigManager::GetFloatVariable("blockStop")));
    };
    h["volaction_dec_workingset"] = [workingSet](const Action&) {
        float v = ConfigManager::GetFloatVariable("blockStop") - 0.1f;
        // Going down from 0.2 stops at 0.1, and the next step wraps to 2.0. Written as a negation
        // so that a stored value that is not a number also ends up at 2.0.
        if (!(v >= 0.1f))
            v = 2.0f;
        ConfigManager::SetFloatVariable("blockStop", v);
        SetLabel(workingSet, WorkingSet(ConfigManager::GetFloatVariable("blockStop")));
    };
    SB::GUIElement* depth = Element("label_maxdepth");
    // Builds the handler for one direction. Unlike the working set, the depth stops at its ends:
    // at 10 a further increase stays at 10, and at 0 the label reads "None".
    const auto stepDepth = [depth](int delta) {
        return [depth, delta](const Action&) {
            const int level = std::clamp(ConfigManager::GetIntVariable("maxLevel") + delta, 0, 10);
            ConfigManager::SetIntVariable("maxLevel", level);
            SetLabel(depth, MaxDepth(level));
        };
    };
    h["volaction_inc_maxdepth"] = stepDepth(1);
    h["volaction_dec_maxdepth"] = stepDepth(-1);
    h["showSubBoundingBoxes"] = [](const Action& a) { ConfigManager::SetBoolVariable("showSubBoundBoxs", a.checked); };
    h["forceIsotropicity"] = [](const Action& a) { ConfigManager::SetBoolVariable("forceIsotropicity", a.checked); };
    SB::GUIElement* skyName = Element("label_skybox_name");
    // Walks the circle 0, 1, 2, -1 ("None") in either direction, starting from the shared sky when
    // connected.
    const auto stepSky = [this, room, skyName](bool next) {
        return [this, room, skyName, next](const Action&) {
            // The green screen (-2) is not part of the circle: both buttons do nothing until its
            // box is cleared.
            const int id = SkyboxInEffect();
            if (id == -2)
                return;
            // Forward, 2 gives 3, which the next line turns into -1, and -1 gives 0. Backward, -1
            // gives 2 and 0 gives -1.
            int n = next ? (id + 1) % 4 : (id == -1 ? 2 : id - 1);
            if (next && n == 3)
                n = -1;
            ConfigManager::SetIntVariable("skyboxID", n);
            SetLabel(skyName, SkyboxName(n));
            if (room != nullptr)
                room->HideWindows(n < 0);
            // The keep flag travels in the same number as the sky, so the present one is sent
            // along; leaving it out would switch it off for the others.
            PublishSkybox(n, KeepFlagInEffect());
        };
    };
    h["skybox_next"] = stepSky(true);
    h["skybox_prev"] = stepSky(false);
    // Walks the four table modes in a circle, from the shared mode when connected, and adjusts the
    // chairs to the new table. Mirror mode blocks it, as it does ChangeChairs.
    const auto stepTable = [this, core, room](bool next) {
        return [this, core, room, next](const Action&) {
            const StateSync::WorldState* w = core->GetWorldState();
            if (room == nullptr)
                return;
            if (w != nullptr && w->GetIsMirrorModeEnabled())
            {
                if (HUD* hud = core->GetHUD())
                    hud->ShowWarning("Cannot Adjust Table in Mirror Mode", 2000);
                return;
            }
            uint8_t m = room->GetTableMode();
            if (IsConnected() && w != nullptr)
                m = w->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::FURNITURE_SETTING_ID);
            // Forward from 3 gives 4, which becomes 0; backward from 0 gives 3.
            int n = next ? uint8_t(m + 1) : (m == 0 ? 3 : m - 1);
            if (next && n >= 4)
                n = 0;
            room->SetTableSeating(uint8_t(n));
            // Read after SetTableSeating, so it is the count the room holds with the new table in
            // place.
            const int c = room->GetChairCount();
            if (n == 0)
                room->SetChairCount(0);
            else if (n == 2)
                room->SetChairCount(std::min(c, 12));
            else if (n == 3)
                room->SetChairCount(2);
            SetTableLabels(n, room->GetChairCount());
            if (IsSessionActive())
            {
                core->GetMultiplayerClient()->UpdateConferenceTableID(uint8_t(n));
                // Sent together with the table, because the change of mode may have altered the
                // number of chairs.
                core->GetMultiplayerClient()->UpdateChairCount(uint8_t(room->GetChairCount()));
            }
        };
    };
    h["table_next"] = stepTable(true);
    h["table_prev"] = stepTable(false);
    h["add_chair"] = [this](const Action&) { ChangeChairs(1); };
    h["remove_chair"] = [this](const Action&) { ChangeChairs(-1); };
    BindSlider("skyboxBrightness", "skyboxBrightness", "skyboxBrightnessSlider", "skyboxBrightnessValue", Percent);
    // Setting a brightness by hand ends the automatic one, locally, in the session and in the box.
    // That happens with the final value; while the action's flag is set, just the slider and its
    // label move.
    h["roomBrightness"] = [this, core](const Action& a) {
        if (!a.flag)
        {
            ConfigManager::SetFloatVariable("roomBrightness", a.x);
            ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
            if (IsSessionActive())
            {
                core->GetMultiplayerClient()->UpdateAutoBrightness(false);
                core->GetMultiplayerClient()->UpdateRoomBrightnessValue(a.x);
            }
            SetChecked(Element("check_manual_brightness"), false);
        }
        ShowSlider("roomBrightnessSlider", "roomBrightnessValue", a.x, Percent);
    };
    h["autoBrightness"] = [this, core](const Action& a) {
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", a.checked);
        if (IsSessionActive())
            core->GetMultiplayerClient()->UpdateAutoBrightness(a.checked);
        SetChecked(Element("check_manual_brightness"), a.checked);
    };
    h["enableGreenScreen"] = [this, room, skyName](const Action& a) {
        // Clearing the box leads to "None" and not to the sky that was chosen before the green
        // screen.
        const int n = a.checked ? -2 : -1;
        ConfigManager::SetIntVariable("skyboxID", n);
        // Fetched before publishing, then both sent and applied to the room, so switching the
        // green screen leaves the floor and TV choice as it was.
        const bool keep = KeepFlagInEffect();
        PublishSkybox(n, keep);
        if (room != nullptr)
            room->KeepFloorAndTV(keep);
        SetLabel(skyName, a.checked ? "Green Screen" : "None");
    };
    h["enableFXAA"] = [](const Action& a) { ConfigManager::SetBoolVariable("FXAA", a.checked); };
    h["enableMSAA"] = [](const Action& a) { ConfigManager::SetBoolVariable("MSAA", a.checked); };
    h["showRoom"] = [core, room](const Action& a) {
        if (room != nullptr)
            room->SetRoomVisibleState(a.checked);
        if (MultiplayerClient* client = core->GetMultiplayerClient())
            client->UpdateIsRoomOn(a.checked);
    };
    h["keepTVandFloor"] = [this, room](const Action& a) {
        if (room != nullptr)
            room->KeepFloorAndTV(a.checked);
        // SkyboxInEffect has the old flag removed already, so the XOR sets the new one and cannot
        // toggle a leftover: with sky 2 this sends 10 when checked and 2 when not.
        if (IsSessionActive())
            GetCore()->GetMultiplayerClient()->UpdateSkyboxID(SkyboxInEffect() ^ (a.checked ? 8 : 0));
    };
    // Each project is given the foveation state it already has. That does not switch anything; it
    // calls the setter again after the coefficient has changed.
    h["Foveation"] = [this, core](const Action& a) {
        if (!a.flag)
            ConfigManager::SetFloatVariable("voxelDistortionCoeff", a.x);
        ShowSlider("FoveationSlider", "FoveationValue", a.x, Foveation);
        if (VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject()))
            main->SetFoveated(main->GetIsFoveatedEnabled());
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->SetFoveated(attached->GetIsFoveatedEnabled());
    };
}

// Also renews m_resolutions for the stored mode, which the step handlers depend on. A stored
// height missing from that list shows the first entry and leaves the setting alone: 4096 in the
// normal mode reads "1280 x 720".
void ConfigMenuState::RefreshVideoCaptureLabels()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    m_resolutions = ResolutionsOf(mode);
    SetLabel(Element("label_current_capture_mode"), mode);
    const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
    const auto found = std::find_if(m_resolutions.begin(), m_resolutions.end(),
                                    [height](const auto& entry) { return entry.second.y == height; });
    SetLabel(Element("label_current_resolution"), (found != m_resolutions.end() ? *found : m_resolutions[0]).first);
    // A stored rate outside the list shows itself rather than a neighbour's.
    SetLabel(Element("label_current_framerate"), std::to_string(ConfigManager::GetIntVariable("captureFrameRate")));
}

void ConfigMenuState::BindVideoTab()
{
    ShowSlider("BitRateSlider", "capture_bitRate_value", ConfigManager::GetFloatVariable("captureBitRateMbps"), Mbps);
    ShowSlider("CameraSmoothingSlider", "camera_smoothing_value", ConfigManager::GetFloatVariable("cameraSmoothing"),
               OneDecimal);
    SetChecked(Element("check_dataQuality"), ConfigManager::GetBoolVariable("useHighDataQuality"));
    SetChecked(Element("check_msaa"), ConfigManager::GetBoolVariable("useMSAA"));
    RefreshVideoCaptureLabels();
    auto& h = m_eventHandlers;
    // Makes a handler that stores the number in the action's argument under the given setting,
    // unless a recording is running.
    const auto storeResolution = [this](const char* setting) {
        return [this, setting](const Action& a) {
            if (IsCapturing())
                return;
            // An unparsable value leaves the setting as it was.
            char* end = nullptr;
            const long value = std::strtol(a.argument.c_str(), &end, 10);
            // The whole text has to be a number from 0 to 1000000. An empty one fails because
            // nothing was read, "1080p" because of the rest, and one too large for a long because
            // strtol then returns the largest long.
            if (end == a.argument.c_str() || *end != '\0' || value < 0 || value > 1000000)
                return;
            ConfigManager::SetIntVariable(setting, int(value));
            RefreshVideoCaptureLabels();
        };
    };
    h["stereoResolution"] = storeResolution("stereoResolution");
    h["captureResolution"] = storeResolution("captureResolution");
    h["captureBitRate"] = [this](const Action& a) {
        // The slider has already moved by now, so it is set back to the stored rate; the label
        // still shows that rate.
        if (IsCapturing())
        {
            if (auto* s = FindAs<SB::Slider>(m_panel.get(), "BitRateSlider"))
                s->SetValue(ConfigManager::GetFloatVariable("captureBitRateMbps"));
            return;
        }
        if (!a.flag)
            ConfigManager::SetFloatVariable("captureBitRateMbps", a.x);
        ShowSlider("BitRateSlider", "capture_bitRate_value", a.x, Mbps);
    };
    BindSlider("captureCameraSmoothing", "cameraSmoothing", "CameraSmoothingSlider", "camera_smoothing_value",
               OneDecimal);
    h["captureDataQuality"] = [this](const Action& a) {
        if (IsCapturing())
        {
            // The click has already changed the box, so the opposite of its new state restores
            // what it showed before.
            SetChecked(Element("check_dataQuality"), !a.checked);
            return;
        }
        ConfigManager::SetBoolVariable("useHighDataQuality", a.checked);
    };
    h["useMSAA"] = [](const Action& a) { ConfigManager::SetBoolVariable("useMSAA", a.checked); };
    const auto stepResolution = [this](int step) {
        return [this, step](const Action&) {
            if (IsCapturing() || m_resolutions.empty())
                return;
            const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
            const int n = int(m_resolutions.size());
            // A height that is not in the list counts as the first entry, matching what the label
            // shows in that case.
            int i = 0;
            for (int k = 0; k < n; ++k)
                if (m_resolutions[size_t(k)].second.y == height)
                {
                    i = k;
                    break;
                }
            // Adding n keeps the index from going negative: with three entries, one step back from
            // 0 is (0 - 1 + 3) % 3 = 2. The phone mode has one entry, so stepping there stays on
            // it.
            ConfigManager::SetIntVariable("videoCaptureResolution", m_resolutions[size_t((i + step + n) % n)].second.y);
            RefreshVideoCaptureLabels();
        };
    };
    h["vidcapture_increase_resolution"] = stepResolution(1);
    h["vidcapture_decrease_resolution"] = stepResolution(-1);
    const auto stepMode = [this](int step) {
        return [this, step](const Action&) {
            if (IsCapturing())
                return;
            const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
            // Stands for a mode that is not in the table. Modulo 3 it acts like 0, so stepping
            // from it is the same as stepping from "Normal": up gives "Stereo for PC", down
            // "Stereo for Phone".
            int j = 3;
            for (int k = 0; k < 3; ++k)
                if (mode == CAPTURE_MODES[k])
                    j = k;
            const int next = (j + (step > 0 ? 1 : 2)) % 3;
            ConfigManager::SetStringVariable("videoCaptureMode", CAPTURE_MODES[next]);
            // Has to run between the two writes, as it loads the new mode's list, whose first
            // height is stored next. The label fits already: the three lists share no height, so
            // the old mode's height is not found and the first entry is shown.
            RefreshVideoCaptureLabels();
            ConfigManager::SetIntVariable("videoCaptureResolution", m_resolutions[0].second.y);
        };
    };
    h["vidcapture_increase_state"] = stepMode(1);
    h["vidcapture_decrease_state"] = stepMode(-1);
    const auto stepRate = [this](int step) {
        return [this, step](const Action&) {
            if (IsCapturing())
                return;
            const int rate = ConfigManager::GetIntVariable("captureFrameRate");
            // A stored rate outside the table steps as if it were the first one: up gives (4 + 1)
            // % 4 = 1, thus 30, and down gives (4 + 3) % 4 = 3, thus 60. Going up from 60 starts
            // again at 24.
            int k = 4;
            for (int i = 0; i < 4; ++i)
                if (FRAME_RATES[i] == rate)
                    k = i;
            const int next = FRAME_RATES[(k + (step > 0 ? 1 : 3)) % 4];
            SetLabel(Element("label_current_framerate"), std::to_string(next));
            ConfigManager::SetIntVariable("captureFrameRate", next);
        };
    };
    h["vidcapture_increase_framerate"] = stepRate(1);
    h["vidcapture_decrease_framerate"] = stepRate(-1);
}

// Refills one of the two device lists from the selector. It also notes the number of devices and
// the current name, which Update compares at later polls to see whether a rebuild is due. Returns
// false when the Audio tab is not shown or when the selector, the container or the row template is
// missing.
bool ConfigMenuState::RebuildDeviceList(bool input)
{
    if (m_currentTab != TAB_AUDIO)
        return false;
    const AudioScene* scene = GetCore()->GetAudioScene();
    AudioDeviceSelector* selector = scene != nullptr ? scene->GetDeviceSelector() : nullptr;
    if (selector == nullptr)
        return false;
    const std::string current = input ? selector->GetCurrentInputDeviceName() : selector->GetCurrentOutputDeviceName();
    const std::vector<std::string> names =
        input ? selector->GetAvailableInputDeviceNames() : selector->GetAvailableOutputDeviceNames();
    (input ? m_inputDeviceCount : m_outputDeviceCount) = int(names.size());
    (input ? m_inputDeviceName : m_outputDeviceName) = current;
    SB::GUIElement* document = m_tabPanels[TAB_AUDIO].get();
    // The container lives in the shown list (under the panel) while the Audio tab is shown.
    auto* container = FindAs<SB::ScrollWindow>(m_panel.get(), input ? "audio_input_list_container"
                                                                     : "audio_output_list_container");
    if (container == nullptr)
        container = FindAs<SB::ScrollWindow>(document, input ? "audio_input_list_container"
                                                             : "audio_output_list_container");
    SB::GUIElement* rowTemplate = (input ? m_inputItemTemplate : m_outputItemTemplate).get();
    if (container == nullptr || rowTemplate == nullptr)
        return false;
    // Rows were attached to the event manager when they were made, so they are detached before
    // being deleted.
    for (SB::GUIElement* child : container->GetChildren())
        child->DetachEvents();
    container->DeleteChildren();
    for (size_t i = 0; i < names.size(); ++i)
    {
        SB::GUIElement* row = rowTemplate->Clone();
        // Rows are placed 80 points apart, so the third starts at 160.
        row->SetAnchor(SB::AK_TOP, SB::AU_PT, float(i) * 80.0f);
        SB::GUIElement* root = Find(row, "item_root");
        // The argument is the full device name, which the select handlers hand to the selector;
        // the visible label has just the shortened form and would not identify the device.
        ToolPanel::SetArgument(root, names[i]);
        SetLabel(Find(row, "item_name"), DeviceDisplayName(names[i], input));
        if (names[i] == current)
            SetColorVariable(root, "Accent");
        // Renamed once the lookup by "item_root" is done. The rows are clones of one template, so
        // without this their roots would share a name.
        if (root != nullptr)
            root->SetName("item_root_" + names[i]);
        if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
            row->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
        container->AddChild(row);
    }
    container->SetInternalLength(float(names.size()) * 90.0f);
    container->SetDragThreshold(0.2f);
    container->SetPageSize(90.0f);
    return true;
}

void ConfigMenuState::RebuildInputDeviceList()
{
    RebuildDeviceList(true);
}

void ConfigMenuState::RebuildOutputDeviceList()
{
    RebuildDeviceList(false);
}

// Without a sound scene the level counts as 0, and the bars drop to their lowest height instead of
// keeping the last one.
void ConfigMenuState::UpdateInputLevelMeter()
{
    const AudioScene* scene = GetCore()->GetAudioScene();
    const int32_t level = scene != nullptr ? scene->GetCaptureAmplitude() : 0;
    for (int k = 1; k <= 5; ++k)
        if (SB::GUIElement* bar = Element("input" + std::to_string(k)))
            bar->SetAnchor(SB::AK_HEIGHT, SB::AU_REL, LevelBarHeight(level, k));
}

void ConfigMenuState::BindAudioTab()
{
    Core* core = GetCore();
    auto& h = m_eventHandlers;
    // Makes the handler for a click on a device row. The choice is stored after the selector has
    // accepted it, so a device that cannot be set leaves the saved default alone. The highlight
    // moves when Update rebuilds the list that is marked here.
    const auto select = [this, core](bool input) {
        return [this, core, input](const Action& a) {
            const AudioScene* scene = core->GetAudioScene();
            AudioDeviceSelector* selector = scene != nullptr ? scene->GetDeviceSelector() : nullptr;
            if (selector == nullptr)
                return;
            if (!(input ? selector->SetInputDevice(a.argument) : selector->SetOutputDevice(a.argument)))
                return;
            (input ? m_inputListDirty : m_outputListDirty) = true;
            ConfigManager::SetStringVariable(input ? "defaultAudioInput" : "defaultAudioOutput", a.argument);
        };
    };
    h["select_audio_input"] = select(true);
    h["select_audio_output"] = select(false);
    h["button_audioOutputTest"] = [core](const Action&) {
        if (AudioScene* scene = core->GetAudioScene())
            scene->QueueTone(true);
    };
    // Stored for later and passed to the running sound scene as well, so the change does not wait
    // for the setting to be read again.
    h["useSpatialAudio"] = [core](const Action& a) {
        ConfigManager::SetBoolVariable("useSpatialAudio", a.checked);
        if (AudioScene* scene = core->GetAudioScene())
            scene->SetUseSpatialAudio(a.checked);
    };
    SetChecked(Element("check_useSpatialAudio"), ConfigManager::GetBoolVariable("useSpatialAudio"));
}

void ConfigMenuState::BindControllerTab()
{
    BindSlider("controllerSmoothingSlider", "controllerSmoothing", "controllerSmoothingSlider",
               "controllerSmoothingValue", OneDecimal);
    // The setting is a plain yes or no in which true stands for "Left"; the handler below uses the
    // same reading when it flips it.
    SetLabel(Element("option_label_hand"), ConfigManager::GetBoolVariable("isPrimaryWristHand") ? "Left" : "Right");
    m_eventHandlers["switch_hand"] = [this](const Action&) {
        const bool left = !ConfigManager::GetBoolVariable("isPrimaryWristHand");
        ConfigManager::SetBoolVariable("isPrimaryWristHand", left);
        SetLabel(Element("option_label_hand"), left ? "Left" : "Right");
    };
}

// On the General tab it follows the cut settings of a session or a narration, on the Audio tab it
// polls the devices and the level meter, and on the others it does nothing.
void ConfigMenuState::Update(float deltaSeconds)
{
    if (m_panel == nullptr)
        return;
    Core* core = GetCore();
    if (m_currentTab == TAB_GENERAL)
    {
        const NarrationPlayer* narration = core->GetNarrationPlayer();
        const StateSync::WorldState* world = core->GetWorldState();
        const bool follow =
            IsConnected() || (narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING);
        // Rereads the controls just when the world state reports a change, not on each frame.
        if (follow && world != nullptr && world->GetIsUpdated())
            RefreshCutMesh(true);
        return;
    }
    if (m_currentTab != TAB_AUDIO)
        return;
    m_devicePollTimer += deltaSeconds;
    // The time collects across calls, so the device lists and the meter are both refreshed once
    // per DEVICE_POLL_SECONDS. It advances on the Audio tab alone.
    if (m_devicePollTimer < DEVICE_POLL_SECONDS)
        return;
    m_devicePollTimer = 0.0f;
    const AudioScene* scene = core->GetAudioScene();
    const AudioDeviceSelector* selector = scene != nullptr ? scene->GetDeviceSelector() : nullptr;
    if (selector != nullptr)
    {
        // Three causes for a rebuild: a tab switch or a choice that set the flag, a changed number
        // of devices, or a current device other than the one noted at the last rebuild.
        if (m_inputListDirty || int(selector->GetAvailableInputDeviceNames().size()) != m_inputDeviceCount ||
            selector->GetCurrentInputDeviceName() != m_inputDeviceName)
        {
            RebuildInputDeviceList();
            m_inputListDirty = false;
        }
        if (m_outputListDirty || int(selector->GetAvailableOutputDeviceNames().size()) != m_outputDeviceCount ||
            selector->GetCurrentOutputDeviceName() != m_outputDeviceName)
        {
            RebuildOutputDeviceList();
            m_outputListDirty = false;
        }
    }
    UpdateInputLevelMeter();
}
