/*
 * Runs the menu of an opened volume: playing and scrubbing frames, changing presets, switching
 * between the main and the attached project, saving and closing. Build loads the panel and fills a
 * table that leads from action names to handlers. Many handlers change the project and then only
 * raise m_refreshPending; the next Update rebuilds the controls from the project, so the panel
 * shows the project's state and not the click. While another menu covers this one, Pause leaves it
 * just the wrist channel, and Resume opens the others again and asks for a refresh.
 */
#include "menustates/volumeactionmenustate.h"

#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshset.h"
#include "foundation/multivariatedata/mvddataset.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "menustates/menustates.h"
#include "misc/base64.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/tablet.h"
#include "vrwidgets/vrselector.h"

using namespace MenuElements;

namespace
{

constexpr const char* DEFAULT_THUMBNAIL = "defaultProjectThumbnail.pvr";

// The colour stored by an element (linear) back in sRGB terms: the saved panel colours are
// given back through SetColor, which raises them again.
glm::vec4 StoredSrgb(SB::GUIElement* element)
{
    // A panel without this element yields transparent black.
    if (element == nullptr)
        return glm::vec4(0.0f);
    const glm::vec4 linear = element->GetProxy().GetColor();
    // The exponent undoes a 2.2 gamma: a linear 0.5 comes back as about 0.73. Alpha carries no
    // gamma and is passed through as it is.
    const float e = 1.0f / 2.2f;
    return glm::vec4(std::pow(linear.r, e), std::pow(linear.g, e), std::pow(linear.b, e), linear.a);
}

} // namespace

// Loads the templates once for the life of the state, so a rebuild of the controls does not read
// the XML again. The panel itself comes later, in Build.
DenseVoxelActionMenuState::DenseVoxelActionMenuState(MenuStateMachine* machine) : PanelMenuState(machine)
{
    GUILoader& loader = GUILoader::GetInstance();
    m_dividerTemplate.reset(loader.LoadDOC("DividerTemplate.xml"));
    std::unique_ptr<SB::GUIElement> paletteTree(loader.LoadDOC("PaletteItemTemplate.xml"));
    // The "Palette" element is taken out of its tree before it is kept, because the tree around it
    // is deleted when paletteTree goes out of scope.
    if (paletteTree != nullptr)
        m_paletteItemTemplate.reset(paletteTree->RemoveChild("Palette"));
    m_sliderTemplate.reset(loader.LoadDOC("SliderTemplate.xml"));
    m_doubleSliderTemplate.reset(loader.LoadDOC("DoubleSliderTemplate.xml"));
    m_channelControlsTemplate.reset(loader.LoadDOC("ChannelControls.xml"));
}

// The handlers capture this, so they are dropped while the object is still whole, before its
// members and base classes are destroyed.
DenseVoxelActionMenuState::~DenseVoxelActionMenuState()
{
    m_eventHandlers.clear();
    m_valueLabels.clear();
}

SB::GUIElement* DenseVoxelActionMenuState::Element(const std::string& name) const
{
    return MenuElements::Find(m_panel.get(), name);
}

// The order matters: the project is needed to load and fill the panel, the template box must be
// gone before the controls are built, and handlers are bound once both project and panel exist,
// since many of them use m_project without a test. Without a project nothing is loaded, and Update
// returns at once.
void DenseVoxelActionMenuState::Build()
{
    m_project = GetCurrentProject();
    if (m_project == nullptr)
        return;
    LoadPanel("VolumeActionMenu.xml");
    // Registered before the panel is tested, so the spoken close command still works when the
    // panel could not be loaded.
    if (Core* core = GetCore(); core != nullptr && core->GetEventManager() != nullptr)
        core->GetEventManager()->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 0xFF);
    if (m_panel == nullptr)
        return;
    if (auto* rate = FindAs<SB::Slider>(m_panel.get(), "FrameHzSlider"))
    {
        rate->SetValue(1.0f);
        // The slider gives a fraction that OnFrameRate truncates to an index. With 10 rates it
        // runs from 0 to 9.5, so its far end still gives index 9 and never 10. The real value is
        // set after the range.
        rate->SetRange(0.0f, float(m_project->GetFrameHzIndexEnd()) - 0.5f);
        rate->SetValue(float(m_project->GetFrameHzIndex()));
    }
    m_isScrubbing = false;
    m_frameSlider = FindAs<SB::Slider>(m_panel.get(), "FrameSlider");
    m_frameLabel = Element("Framelabel");
    // Frame ids start at 0: a series of 120 frames gives a slider from 0 to 119.
    if (m_frameSlider != nullptr)
        m_frameSlider->SetRange(0.0f, float(m_project->GetFrameCount() - 1));
    if (SB::GUIElement* box = Element("CheckBoxTemplate"))
    {
        // The sample box leaves the panel and is owned by this state from here on, so it is
        // neither shown nor able to react to input.
        m_checkBoxTemplate.reset(m_panel->RemoveChild(box));
        m_checkBoxTemplate->DetachEvents();
    }
    Core* core = GetCore();
    if (core->GetAttachedProject() != nullptr)
        SetColorVariable(Element("ThumbnailBackground"), "Accent");
    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    RefreshRenderControls();
    const VirtualDisplay* display = core->GetVirtualDisplay();
    // Shows the lock as the virtual display has it; without a display the button is grey. OnLock
    // uses the same two colours.
    SetColorVariable(Element("LockButton"),
                     display != nullptr && display->GetIsLocationLocked() ? "Accent" : "InactiveGray");
    m_backgroundColor = StoredSrgb(Element("Background"));
    m_sliderPanelColor = StoredSrgb(Element("SliderPanel"));
    m_sliderBoxColor = StoredSrgb(Element("SliderBox"));
    BindHandlers();
    // A reviewing mesh set shows its list over this menu (pushed last, so this menu is whole
    // and paused under it).
    if (const auto meshes = m_project->GetMeshSetPtr();
        meshes != nullptr && meshes->GetReviewMode() && !IsMirroredCopy())
        m_menuStateMachine->PushState<MeshReviewMenuState>();
}

bool DenseVoxelActionMenuState::IsMirroredCopy() const
{
    // Compares identity, not type: of two menus of this class, just the one the machine holds as
    // its mirrored state counts as the copy.
    return m_menuStateMachine->GetMirroredState() == this;
}

// Fills the table from scratch, so binding again leaves no old entry behind. The lambdas capture
// this and must not outlive the state.
void DenseVoxelActionMenuState::BindHandlers()
{
    m_eventHandlers.clear();
    auto& h = m_eventHandlers;
    // RefreshRenderControls deletes and recreates parts of the panel. Raising a flag keeps that
    // work out of the event call and merges several requests before the next Update into one
    // rebuild.
    const auto dirty = [this](const Action&) { m_refreshPending = true; };
    h["volaction_close"] = [this](const Action&) { OnClose(); };
    h["palette"] = [this](const Action& a) { OnPalette(a); };
    h["volaction_loop"] = [this](const Action&) {
        m_project->ToggleLoop();
        RefreshMovieControls();
    };
    h["mm_help"] = [this](const Action&) { m_menuStateMachine->PushState<HelpMenuState>(); };
    h["volaction_play_movie"] = [this](const Action&) {
        m_project->SetPlayState(!m_project->GetPlayState(), true);
        m_refreshPending = true;
    };
    h["volaction_previous_frame"] = [this](const Action&) {
        m_project->LoadPreviousFrame();
        m_refreshPending = true;
    };
    h["volaction_next_frame"] = [this](const Action&) {
        m_project->LoadNextFrame();
        m_refreshPending = true;
    };
    h["frameHzSlider"] = [this](const Action& a) { OnFrameRate(a); };
    h["volaction_colorSwitch"] = [this](const Action&) { m_menuStateMachine->PushState<ColorSwitchMenuState>(); };
    h["volaction_transferFunction"] = [this](const Action&) { OnTransferFunction(); };
    h["slider_action_frame"] = [this](const Action& a) { OnScrub(a); };
    h["volaction_regen_content"] = dirty;
    h["volaction_config"] = [this](const Action&) { m_menuStateMachine->PushState<ConfigMenuState>(); };
    h["volaction_save"] = [this](const Action&) { OnSave(); };
    h["volaction_show_tablet"] = [this](const Action& a) { OnTablet(a); };
    h["lock_menu_transform"] = [this](const Action& a) { OnLock(a); };
    h["channel_select"] = [this](const Action& a) { OnChannelSelect(a); };
    h["checkbox_channel_select"] = [this](const Action& a) { OnChannelToggle(a); };
    h["slider_action"] = [this](const Action& a) { OnSlider(a); };
    h["wrist_slider_action"] = [this](const Action& a) { OnWristIntensity(a); };
    h["double_slider_action"] = [this](const Action& a) { OnDoubleSlider(a); };
    // Sent after a selection in the wrist menu or by OnSelectProject here. The current project may
    // now be another one with another number of frames, so the pointer and the slider range are
    // renewed before the refresh. It also arrives while this menu is paused, because Pause keeps
    // the wrist channel.
    h["wrist_selection_action"] = [this](const Action&) {
        m_project = GetCurrentProject();
        if (m_frameSlider != nullptr && m_project != nullptr)
            m_frameSlider->SetRange(0.0f, float(m_project->GetFrameCount() - 1));
        m_refreshPending = true;
    };
    h["checkbox_action"] = [this](const Action& a) { OnRenderOption(a); };
    h["update_shader_settings"] = dirty;
    h["shader_preset"] = [this](const Action& a) { OnShaderPreset(a); };
    // The project is looked up at the time of the action and may be null, unlike in the handlers
    // that use m_project.
    h["auto_window"] = [this](const Action&) {
        if (VoxelProject* project = GetCurrentProject())
            project->AutoWindow();
    };
    h["auto_threshold"] = [this](const Action&) {
        if (VoxelProject* project = GetCurrentProject())
            project->AutoThreshold();
    };
    h["first_project_settings"] = [this](const Action& a) { OnSelectProject(false, a); };
    h["second_project_settings"] = [this](const Action& a) { OnSelectProject(true, a); };
}

void DenseVoxelActionMenuState::Pause()
{
    // The display-only copy of a presenter's menu hears nothing.
    if (IsMirroredCopy())
    {
        MenuState::Pause();
        return;
    }
    // The controls lie under another menu now and must not react to input meant for it.
    if (m_panel != nullptr)
        m_panel->DetachEvents();
    if (SB::EventManager* events = GetEventManager())
    {
        // The wide registration is removed before the narrow one is added. Otherwise actions of
        // the menu on top would still reach these handlers.
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, MenuStateMachine::CHANNEL_WRIST);
    }
}

// Reverses Pause. The menu above may have changed what this panel displays, so a full refresh
// follows in the next Update.
void DenseVoxelActionMenuState::Resume()
{
    MenuState::Resume();
    if (SB::EventManager* events = GetEventManager())
    {
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 0xFF);
    }
    m_refreshPending = true;
}

// Closes this menu by voice and then sends the same command on, so that whatever listens after the
// pop can close as well. A paused menu ignores it.
void DenseVoxelActionMenuState::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.ruleId != VOICE_CLOSE || m_paused)
        return;
    Core* core = GetCore();
    SB::EventManager* events = core != nullptr ? core->GetEventManager() : nullptr;
    // Unregistered before the command is sent again, or this state could receive its own repeat.
    // The event manager is held in a local variable because the state may be gone after PopState;
    // no member is used from there on.
    if (events != nullptr)
        events->RemoveReceiver<VoiceCmd::VoiceCommandEvent>(this);
    m_menuStateMachine->PopState();
    if (events != nullptr)
        events->Send(event, 0xFF);
}

void DenseVoxelActionMenuState::Update(float deltaSeconds)
{
    (void)deltaSeconds;
    if (m_project == nullptr || m_panel == nullptr)
        return;
    // The full refresh already includes the movie controls, so the smaller one runs only when no
    // full one is due.
    if (m_refreshPending)
    {
        m_refreshPending = false;
        RefreshRenderControls();
    }
    else if (m_project->AreMovieControlsDirty())
    {
        // The flag is cleared before the refresh, because RefreshMovieControls raises it again
        // while the rate slider is being dragged. Clearing it afterwards would lose that request
        // and leave the slider at an outdated value.
        m_project->SetAreMovieControlsDirty(false);
        RefreshMovieControls();
    }
    // During playback the label and the slider follow the current frame. While the user drags,
    // this would pull the slider back to the loaded frame.
    if (!m_isScrubbing)
        SetFrameLabel(m_project->GetCurrentFrameId(), true);
    RefreshOptionChecks();
}

// With moveSlider false only the text changes, which OnScrub needs because the slider is already
// where the user put it. The label is looked up once in Build, and without it the slider is left
// alone too.
void DenseVoxelActionMenuState::SetFrameLabel(int frame, bool moveSlider)
{
    if (m_frameLabel == nullptr)
        return;
    char text[64];
    std::snprintf(text, sizeof(text), "<b>Frame:</b> %d ", frame);
    SetLabel(m_frameLabel, text, 3);
    if (moveSlider && m_frameSlider != nullptr)
        m_frameSlider->SetValue(float(frame));
}

// Brings the whole panel in line with the project by deleting the generated controls and building
// them again. It can run at any time, since it returns early without a project or a panel and
// passes over missing elements.
void DenseVoxelActionMenuState::RefreshRenderControls()
{
    if (m_project == nullptr || m_panel == nullptr)
        return;
    RefreshMovieControls();
    RefreshShaderPresets();
    RenderSchemes::Render* render = CurrentRender();
    if (SB::GUIElement* old = Element("RootAutoGeneratedSliders"))
    {
        // Emptied before the old sliders are deleted, so that no entry made for them remains.
        // Without a current render the old sliders still go, and no new ones take their place.
        m_valueLabels.clear();
        DeleteElement(m_panel.get(), old);
    }
    if (SB::GUIElement* box = Element("SliderBox"); box != nullptr && render != nullptr)
        box->AddChild(BuildAutoGeneratedSliders(*render));
    if (SB::GUIElement* panel = Element("CheckBoxPanel"))
    {
        // The old boxes stop listening before they are deleted. Events are attached again further
        // down, after the new boxes exist, and not at all while the menu is paused.
        panel->DetachEvents();
        panel->DeleteChildren();
    }
    // A volume with a single frame has nothing to play, so the time controls are hidden.
    SetVisible(Element("TimeSeriesSettings"), m_project->GetFrameCount() > 1);
    RefreshProjectHeader();
    RefreshTabletTexts();
    BuildOptionCheckBoxes();
    RefreshPalettes();
    if (SB::GUIElement* panel = Element("CheckBoxPanel"); panel != nullptr && !m_paused)
        if (Core* core = GetCore(); core != nullptr && core->GetEventManager() != nullptr)
            panel->AttachEvents(core->GetEventManager(), MenuStateMachine::CHANNEL_MENU);
    RefreshOptionChecks();
}

void DenseVoxelActionMenuState::RefreshProjectHeader()
{
    Core* core = GetCore();
    const bool hasAttached = core->GetAttachedProject() != nullptr;
    SB::GUIElement* first = Element("FirstProjectThumbnail");
    SetFirstTexture(first, GetProjectThumbnail(false));
    // With one project there is nothing to switch to, so the thumbnail can be pressed only while a
    // second project is attached.
    if (first != nullptr)
        first->SetEnabled(hasAttached);
    const bool attachedCurrent = m_project->GetIsAttached();
    SetColorVariable(Element("SecondThumbnailBackground"), attachedCurrent ? "Accent" : "Line");
    SetColorVariable(Element("ThumbnailBackground"), attachedCurrent ? "Line" : "Accent");
    SB::GUIElement* name = Element("ProjectNameLabel");
    // The name starts at 150 and moves to 250 when the second thumbnail is shown, which needs the
    // room between them. Setting 150 first restores the place after a project was detached.
    if (name != nullptr)
        name->SetAnchor(SB::AK_LEFT, SB::AU_REL, 150.0f);
    SetActive(Element("SecondThumbnailBackground"), hasAttached);
    if (hasAttached)
    {
        if (name != nullptr)
            name->SetAnchor(SB::AK_LEFT, SB::AU_REL, 250.0f);
        SetFirstTexture(Element("SecondProjectThumbnail"), GetProjectThumbnail(true));
    }
    SetLabel(name, m_project->GetProjectName());
}

// The word that applies is bold and orange, the other grey. A missing tablet counts as hidden, so
// "OFF" is highlighted.
void DenseVoxelActionMenuState::RefreshTabletTexts()
{
    Core* core = GetCore();
    const Tablet* tablet = core->GetTablet();
    const bool visible = tablet != nullptr && tablet->GetIsVisible();
    const VRSelector* selector = core->GetVRSelector();
    const char* style = selector != nullptr && selector->ShouldUseVirtualDisplay() ? "Regular" : "Small";
    SetLabel(Element("TabletOffText"), visible ? "<c#555555FF>OFF</c>" : "<b><c#e89c38ff>OFF</c></b>", style);
    SetLabel(Element("TabletOnText"), visible ? "<b><c#e89c38ff>ON</c></b>" : "<c#555555FF>ON</c>", style);
    SetChecked(Element("TabletIconBorder"), visible);
}

void DenseVoxelActionMenuState::RefreshMovieControls()
{
    if (m_project == nullptr || m_panel == nullptr)
        return;
    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    SetChecked(Element("PlayPauseCheckBox"), m_project->GetPlayState());
    // Checked while the project does not loop.
    SetChecked(Element("LoopCheckBox"), !m_project->IsLooping());
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f <b>Hz</b>", double(m_project->GetFrameHzValue()));
    SetLabel(Element("FrameHzLabel"), text, 3);
    if (auto* rate = FindAs<SB::Slider>(m_panel.get(), "FrameHzSlider"))
    {
        // A slider in the user's hand is not moved. The flag is raised instead, so Update comes
        // back here each time until the drag ends and the slider can take the project's value.
        if (rate->IsDragging())
            m_project->SetAreMovieControlsDirty(true);
        else
            rate->SetValue(float(m_project->GetFrameHzIndex()));
    }
}

void DenseVoxelActionMenuState::RefreshShaderPresets()
{
    if (m_project == nullptr || m_panel == nullptr)
        return;
    // The project counts presets from 0, the panel from 1: preset 0 belongs to "Shader Preset 1".
    // The current one is black with a highlighted digit; the others show by their shade whether
    // the project has that preset.
    const int current = m_project->GetShaderPreset() + 1;
    for (int i = 1; i <= 3; ++i)
    {
        const std::string digit = std::to_string(i);
        SB::GUIElement* preset = Element("Shader Preset " + digit);
        if (i == current)
            SetColorVariable(preset, "Black");
        else
            SetColorVariable(preset, m_project->HasShaderPreset(i - 1) ? "DarkBackground" : "InactiveGray");
        SetLabel(Element("Preset " + digit + " Label"), i == current ? "<b><c#e89c38ff>" + digit + "</c></b>" : digit);
    }
}

SB::TexturePtr DenseVoxelActionMenuState::GetProjectThumbnail(bool attached)
{
    SB::TexturePtr fallback = SB::TextureManager::GetInstance().GetTexture(DEFAULT_THUMBNAIL, true);
    Core* core = GetCore();
    VolumeLibrary* library = core != nullptr ? core->GetVolumeLibrary() : nullptr;
    BaseProject* project = attached ? core->GetAttachedProject() : core->GetProject();
    if (library == nullptr || project == nullptr)
        return fallback;
    // The library keeps the picture as Base64 text under the project's name. Base64Decode reports
    // no error and merely stops at a bad character, so damage shows up only when the texture is
    // made.
    const std::string thumbnail = library->GetEntry(project->GetProjectName()).thumbnail;
    if (thumbnail.empty())
        return fallback;
    // A picture that does not decode shows the default one rather than nothing.
    SB::TexturePtr texture = ThumbnailTexture(Base64Decode(thumbnail));
    return texture != nullptr ? texture : fallback;
}

void DenseVoxelActionMenuState::OnFrameRate(const Action& action)
{
    const int end = m_project->GetFrameHzIndexEnd();
    // Without this test an empty list of rates would lead to a division by zero in the remainder
    // below.
    if (end <= 0)
        return;
    // A slider at 3.7 selects index 3. The remainder keeps larger values inside the list: with 10
    // rates, 10.0 would give 0.
    const int index = int(std::trunc(action.x)) % end;
    // A drag sends many values within one step; only a change of index is passed on.
    if (index == m_project->GetFrameHzIndex())
        return;
    m_project->SetFrameHzIndex(index, true);
    RefreshMovieControls();
}

// While the flag is set the user is still dragging, and just the label follows. The frame is
// loaded once, on release, so a long drag does not load each frame it passes. Clearing
// m_isScrubbing then lets Update move the slider again.
void DenseVoxelActionMenuState::OnScrub(const Action& action)
{
    const int frame = int(std::trunc(action.x));
    if (!action.flag)
    {
        m_project->LoadFrame(frame, true);
        // Setting the rate it has (unshared) moves the key-frame timeline to the playhead.
        m_project->SetFrameHzIndex(m_project->GetFrameHzIndex(), false);
        RefreshMovieControls();
    }
    SetFrameLabel(frame, false);
    m_isScrubbing = action.flag;
}

void DenseVoxelActionMenuState::OnShaderPreset(const Action& action)
{
    char* end = nullptr;
    const long preset = std::strtol(action.argument.c_str(), &end, 10);
    // Text without a leading number and numbers outside 1 to 3 are ignored. The range is tested on
    // the long, before the cast to int could cut a huge number down to a valid one.
    if (end == action.argument.c_str() || preset < 1 || preset > 3)
        return;
    m_project->SetShaderPreset(int(preset) - 1);
    // The histogram and the colocalisation are computed again after the preset is set, so that
    // they can take the new settings into account.
    m_project->CreateHistogram();
    m_project->CalculateColoc();
    m_refreshPending = true;
}

void DenseVoxelActionMenuState::OnSave()
{
    SetColorVariable(Element("Save icon"), "AccentDark");
    m_project->SaveShaderSettings();
    m_project->SaveCutPlanes();
    m_project->SaveCutPlanesColorList();
    if (int(m_project->GetCurrentMultivariateDataSource()) == 1)
        m_project->SaveAnnotationMVDAxisIndex();
}

void DenseVoxelActionMenuState::OnLock(const Action& action)
{
    SetColorVariable(Element("LockButton"), action.checked ? "Accent" : "InactiveGray");
    if (VirtualDisplay* display = GetCore()->GetVirtualDisplay())
        display->SetIsLocationLocked(action.checked);
}

void DenseVoxelActionMenuState::OnTablet(const Action& action)
{
    Core* core = GetCore();
    Tablet* tablet = core->GetTablet();
    if (tablet != nullptr)
        tablet->SetIsVisible(action.checked);
    if (action.checked)
    {
        if (VoxelProject* project = GetCurrentProject())
        {
            // Computed on showing only; hiding the tablet needs no new figures.
            project->CreateHistogram();
            project->CalculateColoc();
        }
        if (tablet != nullptr && core->GetCamera() != nullptr)
        {
            // The inverse view matrix places the tablet relative to the viewer: slightly left,
            // below eye level and 0.75 in front. Each call multiplies on the right, so the tablet
            // is turned about x, then y, then z, and moved last; changing the order changes the
            // pose.
            glm::mat4 m = glm::inverse(core->GetCamera()->GetViewMatrix());
            m = glm::translate(m, glm::vec3(-0.05f, -0.4f, -0.75f));
            m = glm::rotate(m, glm::radians(180.0f), glm::vec3(0.0f, 0.0f, 1.0f));
            m = glm::rotate(m, glm::radians(200.0f), glm::vec3(0.0f, 1.0f, 0.0f));
            m = glm::rotate(m, glm::radians(72.0f), glm::vec3(1.0f, 0.0f, 0.0f));
            tablet->SetTransform(m);
        }
    }
    m_refreshPending = true;
}

// Makes one of the two projects current and the other not. Either may be null, so each step tests
// its own pointer.
void DenseVoxelActionMenuState::OnSelectProject(bool attachedSelected, const Action& action)
{
    Core* core = GetCore();
    VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
    VoxelProject* attached = core->GetAttachedProject();
    VoxelProject* chosen = attachedSelected ? attached : main;
    VoxelProject* other = attachedSelected ? main : attached;
    if (!attachedSelected)
    {
        if (main != nullptr)
            main->DilateMasks(false);
        if (attached != nullptr)
            attached->DilateMasks(false);
    }
    if (other != nullptr)
    {
        // The old project gives up being current before the new one takes over, so the two are not
        // both current in between.
        other->SetIsCurrent(false);
        other->SetMoveMeshOnly(false);
        // Together with the same call for the chosen project below, this unbinds the attached
        // volume in both cases: here it is the other project, there the chosen one.
        if (!attachedSelected)
            other->SetIsBound(false);
    }
    if (chosen != nullptr)
    {
        chosen->SetIsCurrent(true);
        if (attachedSelected)
            chosen->SetIsBound(false);
        chosen->CreateHistogram();
        chosen->CalculateColoc();
        chosen->FadeBoundingBox();
    }
    if (other != nullptr)
        other->StopFadingBoundingBox();
    SetColorVariable(Element("ThumbnailBackground"), attachedSelected ? "Line" : "Accent");
    SetColorVariable(Element("SecondThumbnailBackground"), attachedSelected ? "Accent" : "Line");
    // Sent last, because the "wrist_selection_action" handler asks for the current project, which
    // must have changed by then.
    Action selection;
    selection.action = "wrist_selection_action";
    selection.argument = action.argument;
    selection.x = 0.0f;
    SendToWrist(selection);
}

void DenseVoxelActionMenuState::SendToWrist(const Action& action)
{
    if (SB::EventManager* events = GetEventManager())
        events->Send(action, MenuStateMachine::CHANNEL_WRIST);
}

// Stops a narration or presentation first. With an active client the shared state is then cleared,
// and unless that client is recording, the method ends there. Otherwise playback is stopped and
// the menus are closed here.
void DenseVoxelActionMenuState::OnClose()
{
    Core* core = GetCore();
    NarrationPlayer* narration = core->GetNarrationPlayer();
    if (narration != nullptr &&
        (narration->GetState() == NarrationPlayer::STATE_PLAYING || narration->GetState() == NarrationPlayer::STATE_PAUSED))
        narration->StopPlaying();
    if (PresentationManager* presentations = core->GetPresentationManager(); presentations != nullptr &&
                                                                          presentations->GetState() == 1)
        presentations->StopPlaying();
    if (MultiplayerClient* client = core->GetMultiplayerClient(); client != nullptr && client->IsActiveState())
    {
        // Each shared value has its own way of saying "none": a line break for the projects, empty
        // text for uniforms and new palettes, and -1 for variants, matrices and palette numbers.
        // Main and attached values are cleared in pairs.
        client->UpdateOpenedProject("\n");
        client->UpdateAttachedProject("\n");
        client->UpdateShaderUniforms("");
        client->UpdateAttachedShaderUniforms("");
        client->UpdateShaderVariant(-1);
        client->UpdateAttachedShaderVariant(-1);
        client->UpdateColorMatrix(glm::ivec4(-1));
        client->UpdateAttachedColorMatrix(glm::ivec4(-1));
        client->UpdateColorPalette(-1);
        client->UpdateNewColorPalette("");
        client->UpdateAttachedColorPalette(-1);
        client->UpdateNewAttachedColorPalette("");
        // Connected: the room closes the project for everybody; the menus stay open.
        if (client->GetState() != MultiplayerClient::STATE_RECORDING)
            return;
    }
    m_project->SetPlayState(false, true);
    m_menuStateMachine->PopState();
    m_menuStateMachine->PopState();
}
