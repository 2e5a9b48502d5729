/*
 * Edits the transfer function of the current project: colour points as knobs on a slider, opacity
 * points on the histogram, and named presets kept in a JSON file. A GUI event reaches a handler
 * from BindHandlers, which changes m_transferFunction and, as a rule, calls RefreshView to rebuild
 * the colour table, upload it to the shaders and share the points with other users. Colour knobs
 * are named by their index, which has to stay equal to the index of the colour point. Elements
 * taken out during an event wait in m_detachedElements until the next Update. Exit drops the
 * transfer function, after which Update and RefreshView do no more work on it.
 */
#include "menustates/transferfunctionmenustate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include <json/json.h>

#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "misc/jsontext.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/draggable.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/multislider.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shader.h"
#include "virtualdisplay/virtualdisplay.h"

using namespace MenuElements;

namespace
{

// Inset from the picker's edges within which the cursor is kept, both when the colour menu opens
// and while dragging.
constexpr float PICKER_MARGIN = 0.02f;
// Measured in histogram coordinates, where width and height both run from 0 to 1. With a point at
// (0.5, 0.5), a press at (0.55, 0.5) is 0.05 away and grabs it; one at (0.7, 0.5) does not.
constexpr float GRAB_DISTANCE = 0.1f;

// A number of the presets file: a JSON number, or a text that reads whole as one.
bool ReadNumber(const Json::Value& value, float& out)
{
    if (value.isNumeric())
    {
        out = value.asFloat();
        return true;
    }
    if (!value.isString())
        return false;
    // strtof stops at the first character it cannot use, so "0.5x" fails the end test. An empty
    // text would pass that test and is refused by name, and "inf" or "nan" read whole but are not
    // finite. On failure out keeps its old value.
    const std::string text = value.asString();
    char* end = nullptr;
    const float number = std::strtof(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(number))
        return false;
    out = number;
    return true;
}

// Text that does not parse gives a null value, the same as an absent file in ReadJsonFile, so
// callers have one case to handle.
Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value root;
    std::string errors;
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors))
        return Json::Value();
    return root;
}

Json::Value ReadJsonFile(const std::filesystem::path& path, SB::Location::Type location)
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
    if (!file.Valid())
        return Json::Value();
    return ParseJson(file.ReadWholeFile());
}

// Uploads an array uniform to the element's program now and keeps its first element in the
// material instance (which uploads that element again whenever it binds).
template <class V> void UploadArray(SB::GUIElement* element, const char* name, const V* values, int count)
{
    SB::Shader* shader = ProgramOf(element);
    if (shader == nullptr || count <= 0)
        return;
    // glUniform calls write to the program in use, so this must come before them.
    shader->Use();
    const SB::Shader::UniformRecord record = shader->GetParameter(name);
    auto& instance = *element->GetProxy().GetMaterialInstance();
    const SB::Parameter* first = instance.m_material->GetParameter(name);
    if constexpr (std::is_same_v<V, glm::vec4>)
    {
        // A location of -1 means the program has no such active uniform; the material value is
        // still handled on its own.
        if (record.location != -1)
            glUniform4fv(record.location, count, &values[0].x);
        if (first != nullptr)
            first->SetVec4(instance.m_values, values[0]);
    }
    else
    {
        if (record.location != -1)
            glUniform2fv(record.location, count, &values[0].x);
        if (first != nullptr)
            first->SetVec2(instance.m_values, values[0]);
    }
}

// Sets the value in the program at once and in the material instance too; otherwise the next bind
// of the material would bring the old number back.
void UploadInt(SB::GUIElement* element, const char* name, int value)
{
    SB::Shader* shader = ProgramOf(element);
    if (shader == nullptr)
        return;
    shader->Use();
    const SB::Shader::UniformRecord record = shader->GetParameter(name);
    if (record.location != -1)
        glUniform1iv(record.location, 1, &value);
    auto& instance = *element->GetProxy().GetMaterialInstance();
    if (const SB::Parameter* parameter = instance.m_material->GetParameter(name))
        parameter->SetInt(instance.m_values, value);
}

// What an element's program last received from a transfer-function menu. Uniforms live in the
// program, which every menu on the same panel file shares, so the record is kept per program:
// a refresh that would upload the same values again leaves the driver alone.
struct ProgramHolds
{
    uint64_t table = 0; // the colour table's version; 0: none yet
    std::vector<glm::vec2> anchors; // valid while table is the uploading menu's version
};

// The record for the element's program, created empty on first use, or null when the element has
// no usable program. An unordered_map keeps its elements in place when it grows, so the pointer
// stays good when other programs are added.
ProgramHolds* Held(SB::GUIElement* element)
{
    static std::unordered_map<uint32_t, ProgramHolds> held;
    SB::Shader* shader = ProgramOf(element);
    if (shader == nullptr || shader->GetProgram() == SB::Shader::NO_PROGRAM)
        return nullptr;
    return &held[shader->GetProgram()];
}

// One counter serves all menus, so two menus never hold the same version. The first value is 1,
// which leaves 0 to mean that nothing has been uploaded yet.
uint64_t NextColorTableVersion()
{
    static uint64_t version = 0;
    return ++version;
}

// Reaches direct children only; deeper elements need a call of their own, as in
// SetAnchorButtonsEnabled.
void SetEnabledChildren(SB::GUIElement* element, bool enabled)
{
    if (element != nullptr)
        for (SB::GUIElement* child : element->GetChildren())
            child->SetEnabled(enabled);
}

} // namespace

TransferFunctionMenuState::TransferFunctionMenuState(MenuStateMachine* machine)
    : PanelMenuState(machine), m_presets(std::make_unique<Json::Value>())
{
    m_anchorTemplate.reset(GUILoader::GetInstance().LoadDOC("MultiSliderAnchorTemplate.xml"));
    m_presetButtonTemplate.reset(GUILoader::GetInstance().LoadDOC("PresetMenuButtonTemplate.xml"));
    // Without a project or render schemes the transfer function stays null, and Build then loads
    // nothing.
    if (VoxelProject* project = GetCurrentProject(); project != nullptr && project->GetRenderSchemes() != nullptr)
        m_transferFunction = project->GetRenderSchemes()->GetTransferFunction();
}

TransferFunctionMenuState::~TransferFunctionMenuState()
{
    // The transfer function may be gone with its project by now: Exit released it.
    m_eventHandlers.clear();
}

SB::GUIElement* TransferFunctionMenuState::Element(const std::string& name) const
{
    return MenuElements::Find(m_panel.get(), name);
}

void TransferFunctionMenuState::Build()
{
    if (m_transferFunction == nullptr)
        return;
    LoadPanel("TransferFunctionMenu.xml");
    // Kept as pointers because RefreshView needs both on each call, also for each step of a drag.
    m_histogram = Element("TransferFunctionHistogram");
    m_colorSlider = Element("ColorSlider");
    if (m_panel == nullptr)
        return;
    SetVisible(Element("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
    // The first run copies the shipped presets to the program data, where SavePreset writes. The
    // shipped file stays unchanged and remains the source for "applyDefaultPreset".
    if (!SB::FileSystem::IsFile(PRESETS_FILE, SB::Location::ProgramData))
        SB::FileSystem::Copy(DEFAULT_PRESETS_FILE, SB::Location::Resources, PRESETS_FILE, SB::Location::ProgramData);
    *m_presets = ReadJsonFile(SB::FileSystem::GetAbsolutePath(PRESETS_FILE, SB::Location::ProgramData),
                             SB::Location::ProgramData);
    // Valid JSON of another kind, such as an array, is replaced by null with a warning. Null
    // itself, from an absent or unreadable file, passes quietly and lists no presets.
    if (!m_presets->isNull() && !m_presets->isObject())
    {
        Print(LOG_WARNING, "The transfer-function presets file holds no object: no presets are listed");
        *m_presets = Json::Value();
    }
    // The visible state is set up from the data: knobs from the colour points, the first preset
    // page, both submenus closed, and the preset options shown only if a preset is chosen.
    RebuildColorAnchors();
    ShowPresetPage(0);
    ShowColorMenu(false, false);
    ShowPresetMenu(false);
    ShowPresetOptions(!m_currentPresetName.empty());
    VoxelProject* project = GetCurrentProject();
    std::vector<glm::vec4> bins = project != nullptr ? project->GetOctree()->GetHistogram() : std::vector<glm::vec4>();
    // With no histogram yet, a single zero bin stands in and the project is asked to create one;
    // Update then polls until bins arrive.
    if (bins.empty())
    {
        m_awaitingHistogram = true;
        bins.assign(1, glm::vec4(0.0f));
        if (project != nullptr)
            project->CreateHistogram();
    }
    UploadHistogram(bins);
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    UploadArray(Element("TransferFunctionHistogram"), "u_opacityColor", &accent, 1);
    BindHandlers();
    RefreshView(true);
}

// At most 256 bins are sent, so of 300 the last 44 are left out.
void TransferFunctionMenuState::UploadHistogram(const std::vector<glm::vec4>& bins)
{
    UploadArray(Element("TransferFunctionHistogram"), "u_histogram[0]", bins.data(),
                int(std::min<size_t>(bins.size(), 256)));
}

// Fills the table from GUI action names to code. It is emptied first, so calling this again leaves
// no old entry, and the lambdas capture this, so they must not run after the state is gone.
void TransferFunctionMenuState::BindHandlers()
{
    auto& h = m_eventHandlers;
    h.clear();
    // Serves as both back and exit: while a submenu is open the main menu is hidden, so this
    // returns to it, and only from the main menu does it close the state.
    h["transferFunction_exit"] = [this](const Action&) {
        SB::GUIElement* main = Element("TransferFunctionMenu");
        if (main == nullptr || main->m_visible)
            Close();
        else
        {
            ShowColorMenu(false, false);
            ShowPresetMenu(false);
        }
    };
    h["dragHistogram"] = [this](const Action& a) { OnDragHistogram(a); };
    h["dragColor"] = [this](const Action& a) { OnDragColor(a); };
    h["openColorMenu"] = [this](const Action&) { ShowColorMenu(true, false); };
    h["openEditColorMenu"] = [this](const Action& a) {
        // Stored before the menu opens, because ShowColorMenu reads the index to find the knob
        // whose colour it previews.
        m_editColorIndex = std::atoi(a.argument.c_str());
        ShowColorMenu(true, true);
    };
    // The mode cannot be switched on without an opacity point to remove.
    h["removeOpacityAnchor"] = [this](const Action&) {
        if (m_transferFunction->GetOpacityPoints().empty())
            return;
        m_removeOpacityMode = !m_removeOpacityMode;
        SetVisible(Element("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
    };
    h["closeMenu"] = [this](const Action&) {
        ShowColorMenu(false, false);
        ShowPresetMenu(false);
    };
    h["openPresetMenu"] = [this](const Action&) { ShowPresetMenu(true); };
    // The slider value is a hue in degrees, as HueColor expects. The colour is then picked again
    // at the cursor's unchanged position.
    h["slide_hue"] = [this](const Action& a) {
        if (SB::GUIElement* picker = Element("ColorPicker"); picker != nullptr && picker->GetProxy().GetMaterialInstance())
            picker->GetProxy().GetMaterialInstance()->SetVec3("u_color", HueColor(a.x));
        if (SB::GUIElement* cursor = Element("ColorPickerCursor"))
            PickColorAt(cursor->m_center);
    };
    h["addColor"] = [this](const Action&) {
        ShowColorMenu(false, false);
        // The picked colour is sRGB while the transfer function stores linear values, hence the
        // power of 2.2: a channel of 0.5 is stored as about 0.218. The knob gets the unconverted
        // colour, since it is drawn through SetColor.
        m_transferFunction->AddColorPoint(glm::pow(m_pickedColor, glm::vec3(2.2f)));
        AddColorAnchor(m_pickedColor, 1.0f);
        RefreshView(true);
    };
    // Only the colour changes, so the existing knob is repainted in place and its index and
    // position stay as they are.
    h["editColor"] = [this](const Action&) {
        ShowColorMenu(false, false);
        m_transferFunction->SetColor(m_editColorIndex, glm::pow(m_pickedColor, glm::vec3(2.2f)));
        SetColor(MenuElements::Find(Element(std::to_string(m_editColorIndex)), "SliderButtonBackground"),
                 glm::vec4(m_pickedColor, 1.0f));
        RefreshView(true);
    };
    h["removeColor"] = [this](const Action&) { OnRemoveColor(); };
    // The argument names the knob's index and x its new position. The panel turns see-through as
    // long as the event's flag is set.
    h["colorSliderChange"] = [this](const Action& a) {
        SetSeeThrough(a.flag);
        m_transferFunction->SetColorPosition(std::atoi(a.argument.c_str()), a.x);
        RefreshView(true);
    };
    h["savePreset"] = [this](const Action&) { SavePreset(m_currentPresetName); };
    // The points come first, because the knobs are rebuilt from them and the refresh reads them;
    // the preset menu closes last.
    h["applyPreset"] = [this](const Action& a) {
        ApplyPreset(a.argument, false);
        m_currentPresetName = a.argument;
        RebuildColorAnchors();
        RefreshView(true);
        ShowPresetMenu(false);
        ShowPresetOptions(true);
    };
    h["applyDefaultPreset"] = [this](const Action&) {
        ApplyPreset(m_currentPresetName, true);
        RebuildColorAnchors();
        RefreshView(true);
    };
    // With no points left the colours fall back to white in RefreshView, and the preset options go
    // because no preset is chosen any more.
    h["clearPreset"] = [this](const Action&) {
        m_currentPresetName.clear();
        m_transferFunction->SetPoints({}, {});
        RebuildColorAnchors();
        RefreshView(true);
        ShowPresetOptions(false);
    };
    h["previousPresetPage"] = [this](const Action&) {
        if (m_presetPage >= 1)
            ShowPresetPage(--m_presetPage);
    };
    h["nextPresetPage"] = [this](const Action&) {
        const int count = int(PresetNames(*m_presets).size());
        // Integer division gives the last page index. When the names fill exactly two pages it is
        // 1, not 2, so no empty page follows.
        if (m_presetPage < (count - 1) / PRESETS_PER_PAGE)
            ShowPresetPage(++m_presetPage);
    };
}

// Releases what an unfinished drag may have left behind, the lock and the see-through panel, and
// then lets go of the transfer function. The pointer is cleared last, as the unlocking needs it.
void TransferFunctionMenuState::Exit()
{
    if (m_transferFunction == nullptr)
        return;
    m_transferFunction->SetLocked(false);
    SetSeeThrough(false);
    m_transferFunction = nullptr;
}

void TransferFunctionMenuState::Update(float deltaSeconds)
{
    (void)deltaSeconds;
    // Outside the event delivery now: the elements taken out can go.
    m_detachedElements.clear();
    if (!m_awaitingHistogram || m_transferFunction == nullptr)
        return;
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr)
        return;
    const std::vector<glm::vec4> bins = project->GetOctree()->GetHistogram();
    if (bins.empty())
        return;
    // Cleared before the upload, so the bins are sent once and the polling ends.
    m_awaitingHistogram = false;
    UploadHistogram(bins);
    RefreshView(true);
}

// With the templates gone, AddColorAnchor and AddPresetButton return early. The pop comes last, so
// no member is used after it.
void TransferFunctionMenuState::Close()
{
    m_anchorTemplate.reset();
    m_presetButtonTemplate.reset();
    m_menuStateMachine->PopState();
}

// Takes an element out of the panel without destroying it. The element may be the one whose event
// is being handled, such as a preset button on a page being replaced, so m_detachedElements owns
// it until Update. If the panel does not give it up, nothing is stored.
void TransferFunctionMenuState::Detach(SB::GUIElement* element)
{
    if (element == nullptr || m_panel == nullptr)
        return;
    element->DetachEvents();
    SB::GUIElement* removed = m_panel->RemoveChild(element);
    m_detachedElements.emplace_back(removed != nullptr ? removed : nullptr);
    if (removed == nullptr)
        m_detachedElements.pop_back();
}

// Fully saturated colour for a hue of 0 to 360 degrees. One channel is 1, one is 0 and the third,
// f, ramps up and down in turn over each 60 degrees. For 90: s is 1, 90 / 60 = 1.5, f = 1 - |1.5 -
// 1| = 0.5, giving (0.5, 1, 0). At 360 f is 0, which is red again, as at 0.
glm::vec3 TransferFunctionMenuState::HueColor(float h)
{
    const int s = h > 300.0f ? 5 : h > 240.0f ? 4 : h > 180.0f ? 3 : h > 120.0f ? 2 : h > 60.0f ? 1 : 0;
    const float f = 1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f);
    switch (s)
    {
    case 0:
        return {1.0f, f, 0.0f};
    case 1:
        return {f, 1.0f, 0.0f};
    case 2:
        return {0.0f, 1.0f, f};
    case 3:
        return {0.0f, f, 1.0f};
    case 4:
        return {f, 0.0f, 1.0f};
    default:
        return {1.0f, 0.0f, f};
    }
}

std::vector<std::string> TransferFunctionMenuState::PresetNames(const Json::Value& presets)
{
    // getMemberNames accepts objects and null only, so other kinds are turned away first.
    if (!presets.isObject())
        return {};
    std::vector<std::string> names = presets.getMemberNames();
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one preset into the two lists. They are cleared first, so on false both are empty. A point
// that does not read is dropped alone and the rest kept, so true does not promise that there are
// any points.
bool TransferFunctionMenuState::ReadPreset(const Json::Value& presets, const std::string& name, ColorPoints& colors,
                                           OpacityPoints& opacity)
{
    colors.clear();
    opacity.clear();
    if (!presets.isObject() || !presets.isMember(name))
        return false;
    const Json::Value& preset = presets[name];
    if (!preset.isObject())
    {
        Print(LOG_WARNING, "Transfer-function preset \"%s\" is no object: skipped", name.c_str());
        return false;
    }
    // An absent list reads as null, which is no array, and so yields no points instead of an
    // error.
    const Json::Value& colorList = preset["colors"];
    if (colorList.isArray())
        for (const Json::Value& point : colorList)
        {
            float step = 0.0f;
            glm::vec3 rgb(0.0f);
            // The kind is tested before the member is asked for, because indexing a non-object by
            // name is an error in the JSON library.
            const Json::Value& color = point.isObject() ? point["color"] : Json::Value();
            // Numbers may be given as text: [1, "0.5", 0] reads as (1, 0.5, 0). A list of two is
            // refused, and entries after the third are ignored.
            const bool ok = point.isObject() && ReadNumber(point["step"], step) && color.isArray() &&
                            color.size() >= 3 && ReadNumber(color[0], rgb.r) && ReadNumber(color[1], rgb.g) &&
                            ReadNumber(color[2], rgb.b);
            if (!ok)
            {
                Print(LOG_WARNING, "Transfer-function preset \"%s\": a colour point that does not read is skipped",
                      name.c_str());
                continue;
            }
            colors.emplace_back(step, rgb);
        }
    const Json::Value& opacityList = preset["opacity"];
    if (opacityList.isArray())
        for (const Json::Value& point : opacityList)
        {
            float step = 0.0f;
            float value = 0.0f;
            if (!point.isObject() || !ReadNumber(point["step"], step) || !ReadNumber(point["value"], value))
            {
                Print(LOG_WARNING, "Transfer-function preset \"%s\": an opacity point that does not read is skipped",
                      name.c_str());
                continue;
            }
            opacity.emplace_back(step, value);
        }
    return true;
}

// The result of ReadPreset is not looked at: a name the source lacks leaves both lists empty, and
// the transfer function is then emptied too, as "clearPreset" does.
void TransferFunctionMenuState::ApplyPreset(const std::string& name, bool fromDefaults)
{
    // The defaults are read from their file at each request and do not replace the presets in
    // memory.
    const Json::Value source = fromDefaults ? ReadJsonFile(DEFAULT_PRESETS_FILE, SB::Location::Resources) : *m_presets;
    ColorPoints colors;
    OpacityPoints opacity;
    ReadPreset(source, name, colors, opacity);
    m_transferFunction->SetPoints(colors, opacity);
}

// Writes the present points in the form ReadPreset reads: "colors" with a step and three channels,
// "opacity" with a step and a value. Colours are written as stored, without conversion. An
// existing preset of that name is replaced.
void TransferFunctionMenuState::SavePreset(const std::string& name)
{
    Json::Value preset(Json::objectValue);
    Json::Value colors(Json::arrayValue);
    for (const auto& [step, color] : m_transferFunction->GetColorPoints())
    {
        Json::Value point(Json::objectValue);
        point["step"] = double(step);
        Json::Value rgb(Json::arrayValue);
        for (int c = 0; c < 3; ++c)
            rgb.append(double(color[c]));
        point["color"] = rgb;
        colors.append(point);
    }
    Json::Value opacity(Json::arrayValue);
    for (const auto& [step, value] : m_transferFunction->GetOpacityPoints())
    {
        Json::Value point(Json::objectValue);
        point["step"] = double(step);
        point["value"] = double(value);
        opacity.append(point);
    }
    preset["colors"] = colors;
    preset["opacity"] = opacity;
    // After an absent or unusable file the value is null; it becomes an object here so that the
    // first preset can be added.
    if (!m_presets->isObject())
        *m_presets = Json::Value(Json::objectValue);
    (*m_presets)[name] = preset;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    // Replaced whole: a save that fails part-way keeps every preset saved before.
    const std::string text = Json::writeString(builder, *m_presets);
    // A failed write is only logged; the preset stays in memory and can be applied until the menu
    // is gone.
    if (!SB::FileSystem::ReplaceWhole(PRESETS_FILE, SB::Location::ProgramData, text.data(), text.size()))
        Print(LOG_ERROR, "Cannot write the transfer-function presets %s",
              SB::FileSystem::GetAbsolutePath(PRESETS_FILE, SB::Location::ProgramData).c_str());
}

// Adds a knob for the next colour point. The count serves as its index, so knobs have to be added
// in the order of the points, and nothing is counted if the template or slider is missing.
void TransferFunctionMenuState::AddColorAnchor(const glm::vec3& color, float position)
{
    auto* slider = FindAs<SB::MultiSlider>(m_panel.get(), "ColorSlider");
    if (m_anchorTemplate == nullptr || slider == nullptr)
        return;
    // The template wraps the knob in a parent. The knob is taken out and passed to the slider,
    // while the wrapper is freed when the function returns.
    std::unique_ptr<SB::GUIElement> clone(m_anchorTemplate->Clone());
    SB::GUIElement* anchor = clone->RemoveChild("SliderAnchor");
    if (anchor == nullptr)
        return;
    const std::string index = std::to_string(m_colorAnchorCount);
    // The name is how editing, renaming and removal find the knob again; the button's action
    // carries the same index.
    anchor->SetName(index);
    SetAction(MenuElements::Find(anchor, "SliderButton"), "openEditColorMenu", index);
    SetColor(MenuElements::Find(anchor, "SliderButtonBackground"), glm::vec4(color, 1.0f));
    slider->AddKnob(anchor, position);
    // The panel's events may be attached already, so an element added later needs its own call,
    // unless the menu is paused.
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        anchor->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
    ++m_colorAnchorCount;
}

void TransferFunctionMenuState::RebuildColorAnchors()
{
    auto* slider = FindAs<SB::MultiSlider>(m_panel.get(), "ColorSlider");
    // Runs from the last knob to the first, so removing one does not shift the indices still to
    // come: with three knobs, 2, 1, 0. The count reaches 0 even without a slider, and the new
    // names start at "0".
    for (int n = m_colorAnchorCount - 1; n >= 0; --n)
    {
        if (slider != nullptr)
        {
            Detach(slider->FindChild(std::to_string(n)));
            slider->RemoveKnob(n);
        }
        --m_colorAnchorCount;
    }
    for (const auto& [position, color] : m_transferFunction->GetColorPoints())
        AddColorAnchor(color, position);
}

void TransferFunctionMenuState::OnRemoveColor()
{
    ShowColorMenu(false, false);
    auto* slider = FindAs<SB::MultiSlider>(m_panel.get(), "ColorSlider");
    // The colour menu has closed by now in either case; an index outside the knobs present removes
    // nothing.
    if (m_editColorIndex < 0 || m_editColorIndex >= m_colorAnchorCount || slider == nullptr)
        return;
    m_transferFunction->RemoveColorPoint(m_editColorIndex);
    Detach(slider->FindChild(std::to_string(m_editColorIndex)));
    slider->RemoveKnob(m_editColorIndex);
    // Closes the gap in the names. With four knobs and 1 removed, "2" becomes "1" and then "3"
    // becomes "2"; going upwards, each new name is free when it is given. The action is renewed as
    // well, or a click would edit the wrong colour.
    for (int i = m_editColorIndex; i + 1 < m_colorAnchorCount; ++i)
        if (SB::GUIElement* later = slider->FindChild(std::to_string(i + 1)))
        {
            later->SetName(std::to_string(i));
            SetAction(MenuElements::Find(later, "SliderButton"), "openEditColorMenu", std::to_string(i));
        }
    --m_colorAnchorCount;
    RefreshView(true);
}

void TransferFunctionMenuState::AddPresetButton(const std::string& name, float top)
{
    SB::GUIElement* window = Element("PresetWindow");
    if (m_presetButtonTemplate == nullptr || window == nullptr)
        return;
    // As with the knobs, the button is taken out of a cloned wrapper, which is freed at the end,
    // and the window receives the button.
    std::unique_ptr<SB::GUIElement> clone(m_presetButtonTemplate->Clone());
    SB::GUIElement* button = clone->RemoveChild("Button");
    if (button == nullptr)
        return;
    button->AddAnchor(SB::AK_TOP, SB::AU_ABS, top);
    button->SetName(name);
    SetAction(button, "applyPreset", name);
    SetLabel(MenuElements::Find(button, "ButtonLabel"), name);
    window->AddChild(button);
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        button->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
}

// Replaces the buttons by those of the given page. It does not store the page: the paging handlers
// change m_presetPage before they call. A page past the last name comes out empty.
void TransferFunctionMenuState::ShowPresetPage(int page)
{
    SB::GUIElement* window = Element("PresetWindow");
    if (window == nullptr)
        return;
    // A copy of the list, because Detach changes the window's children during the loop.
    const std::vector<SB::GUIElement*> old = window->GetChildren();
    for (SB::GUIElement* child : old)
        Detach(child);
    const std::vector<std::string> names = PresetNames(*m_presets);
    const int first = page * PRESETS_PER_PAGE;
    // The last page may be short, so the end stops at the number of names. Tops restart on each
    // page: 0, 0.17, 0.34 and so on.
    const int end = std::min(int(names.size()), first + PRESETS_PER_PAGE);
    for (int i = first; i < end; ++i)
        AddPresetButton(names[size_t(i)], 0.17f * float(i - first));
}

std::vector<std::string> TransferFunctionMenuState::GetPresetButtons() const
{
    std::vector<std::string> names;
    if (SB::GUIElement* window = Element("PresetWindow"))
        for (SB::GUIElement* child : window->GetChildren())
            names.push_back(child->GetName());
    return names;
}

// The buttons sit one level below the slider's children, out of reach of SetEnabledChildren.
void TransferFunctionMenuState::SetAnchorButtonsEnabled(bool enabled)
{
    if (SB::GUIElement* slider = Element("ColorSlider"))
        for (SB::GUIElement* anchor : slider->GetChildren())
            if (SB::GUIElement* button = anchor->FindChild("SliderButton"))
                button->SetEnabled(enabled);
}

// Switches between the colour menu and the main menu, of which one is shown and enabled at a time.
// When opening, the picker starts again at red, and editExisting decides between the edit buttons
// and the add button.
void TransferFunctionMenuState::ShowColorMenu(bool show, bool editExisting)
{
    SetVisible(Element("TransferFunctionColorMenu"), show);
    SetEnabledChildren(Element("ColorMenuBackground"), show);
    SetEnabledChildren(Element("EditSliderButtons"), show);
    SB::GUIElement* main = Element("TransferFunctionMenu");
    SetVisible(main, !show);
    SetEnabledChildren(main, !show);
    SetAnchorButtonsEnabled(!show);
    if (!show)
        return;
    m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
    SB::GUIElement* picker = Element("ColorPicker");
    if (picker != nullptr && picker->GetProxy().GetMaterialInstance() != nullptr)
        picker->GetProxy().GetMaterialInstance()->SetVec3("u_color", m_pickedColor);
    if (auto* cursor = FindAs<SB::Draggable>(m_panel.get(), "ColorPickerCursor"); cursor != nullptr && picker != nullptr)
    {
        // The corner at the high end of both axes, moved inwards by the margin, which is also the
        // furthest point a drag can reach.
        cursor->SetPosition(picker->m_center + picker->m_halfSize - glm::vec2(PICKER_MARGIN));
        cursor->SetEnabled(false);
    }
    // Hue 0 is red in HueColor, which matches the picked colour set above.
    if (auto* hue = FindAs<SB::Slider>(m_panel.get(), "HueSlider"))
        hue->SetValue(0.0f);
    SetColor(Element("ColorPreview"), glm::vec4(m_pickedColor, 1.0f));
    for (const char* name : {"EditColorPreview", "EditColorLabels", "EditSliderButtons"})
        SetVisible(Element(name), editExisting);
    // Overrides the enabling done at the top for both modes: when adding a colour, the edit
    // buttons must not react.
    SetEnabledChildren(Element("EditSliderButtons"), editExisting);
    SetActive(Element("AddButton"), !editExisting);
    if (editExisting)
    {
        SB::GUIElement* background =
            MenuElements::Find(Element(std::to_string(m_editColorIndex)), "SliderButtonBackground");
        if (background != nullptr)
        {
            // The stored colour is linear; SetColor takes sRGB and raises it once more.
            SetColor(Element("EditColorPreview"), background->GetProxy().GetColor());
        }
    }
}

void TransferFunctionMenuState::ShowPresetOptions(bool enable)
{
    SB::GUIElement* options = Element("PresetOptions");
    SetVisible(options, enable);
    SetEnabledChildren(options, enable);
}

void TransferFunctionMenuState::ShowPresetMenu(bool show)
{
    SetEnabledChildren(Element("PresetWindow"), show);
    SetVisible(Element("TransferFunctionPresetMenu"), show);
    SB::GUIElement* main = Element("TransferFunctionMenu");
    SetVisible(main, !show);
    SetEnabledChildren(main, !show);
    SetAnchorButtonsEnabled(!show);
    // Back in the main menu, the preset options show only when a preset is chosen.
    if (!show)
        if (SB::GUIElement* options = Element("PresetOptions"))
            for (SB::GUIElement* child : options->GetChildren())
                child->m_visible = !m_currentPresetName.empty();
}

// Clears the view to the scene during a drag: along the chain from the background to the
// histogram, all siblings are hidden and the panels made transparent. Switching it off makes those
// siblings visible without regard to their earlier state, so the elements with a rule of their own
// are set again afterwards.
void TransferFunctionMenuState::SetSeeThrough(bool on)
{
    const glm::vec4 clear(0.0f);
    const auto isolate = [on](SB::GUIElement* parent, const char* kept, const glm::vec4& colour) {
        if (parent == nullptr)
            return;
        for (SB::GUIElement* child : parent->GetChildren())
            if (child->GetName() != kept)
                child->m_visible = !on;
        SetColor(parent, colour);
    };
    isolate(Element("Background"), "body", on ? clear : glm::vec4(40.0f, 120.0f, 0.0f, 250.0f) / 255.0f);
    isolate(Element("body"), "TransferFunctionMenu", clear);
    // Both submenus are closed in either direction, since isolate may just have made them visible.
    SetVisible(Element("TransferFunctionColorMenu"), false);
    SetVisible(Element("TransferFunctionPresetMenu"), false);
    if (SB::GUIElement* options = Element("PresetOptions"))
        for (SB::GUIElement* child : options->GetChildren())
            child->m_visible = !m_currentPresetName.empty();
    isolate(Element("TransferFunctionMenu"), "TransferFunctionHistogram", clear);
    // The colour slider follows the histogram, so it stays in view while its own knobs are
    // dragged.
    if (SB::GUIElement* histogram = Element("TransferFunctionHistogram"))
        SetVisible(Element("ColorSlider"), histogram->m_visible);
    SetVisible(Element("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
    Core* core = GetCore();
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
    {
        display->SetViewVisible(1, !on);
        display->SetViewVisible(2, !on);
    }
}

// Keeps the cursor inside the picker, so a drag beyond the edge slides along it. The picker must
// be at least two margins wide and high, since clamping needs low not to exceed high.
void TransferFunctionMenuState::OnDragColor(const Action& action)
{
    SB::GUIElement* picker = Element("ColorPicker");
    if (picker == nullptr)
        return;
    const glm::vec2 low = picker->m_center - picker->m_halfSize + glm::vec2(PICKER_MARGIN);
    const glm::vec2 high = picker->m_center + picker->m_halfSize - glm::vec2(PICKER_MARGIN);
    const glm::vec2 point = glm::clamp(glm::vec2(action.x, action.y), low, high);
    Core* core = GetCore();
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
        display->HideCursor(action.pointer);
    if (auto* cursor = FindAs<SB::Draggable>(m_panel.get(), "ColorPickerCursor"))
        cursor->SetPosition(point);
    PickColorAt(point);
}

// Takes the colour from the pixel drawn at that point in the display's first frame buffer, instead
// of computing it. Without a display, panel or buffer the last picked colour stays.
void TransferFunctionMenuState::PickColorAt(const glm::vec2& point)
{
    Core* core = GetCore();
    VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    if (display == nullptr || m_panel == nullptr || display->GetFrameBuffer(0) == nullptr)
        return;
    const glm::vec2 h = m_panel->m_halfSize;
    if (h.x <= 0.0f || h.y <= 0.0f)
        return;
    // Panel coordinates have their origin in the centre, so they are moved to 0 to 1 first. With a
    // half width of 1, x = 0.5 gives u = 0.75, or pixel 750 of 1000; x = 1 would give 1000 and is
    // held at 999.
    const float u = (point.x + h.x) / (2.0f * h.x);
    const float v = (point.y + h.y) / (2.0f * h.y);
    const SB::GUILayoutContext surface = display->GetSurface(0);
    const int x = std::clamp(int(float(surface.widthPx) * u), 0, std::max(0, surface.widthPx - 1));
    const int y = std::clamp(int(float(surface.heightPx) * v), 0, std::max(0, surface.heightPx - 1));
    // glReadPixels reads the bound frame buffer, so the read has to lie between Bind and Unbind.
    display->GetFrameBuffer(0)->Bind();
    float pixel[3] = {0.0f, 0.0f, 0.0f};
    glReadPixels(x, y, 1, 1, GL_RGB, GL_FLOAT, pixel);
    display->GetFrameBuffer(0)->Unbind();
    m_pickedColor = glm::vec3(pixel[0], pixel[1], pixel[2]);
    SetColor(Element("ColorPreview"), glm::vec4(m_pickedColor, 1.0f));
}

void TransferFunctionMenuState::OnDragHistogram(const Action& action)
{
    SB::GUIElement* histogram = Element("TransferFunctionHistogram");
    if (histogram == nullptr || histogram->m_halfSize.x <= 0.0f || histogram->m_halfSize.y <= 0.0f)
        return;
    const glm::vec2 c = histogram->m_center;
    const glm::vec2 h = histogram->m_halfSize;
    // Converts to histogram coordinates from 0 to 1. With centre 0.2 and half width 0.5, an x of
    // 0.45 becomes (0.45 - 0.2 + 0.5) / 1 = 0.75. The zero-size check above protects this
    // division.
    const glm::vec2 point((action.x - c.x + h.x) / (2.0f * h.x), (action.y - c.y + h.y) / (2.0f * h.y));
    DragOpacity(point, action.flag);
    // Locked for as long as the pointer is pressed; if the release never arrives, Exit unlocks it.
    m_transferFunction->SetLocked(action.flag);
    if (SB::GUIElement* presets = Element("PresetWindow"))
        presets->SetEnabled(false);
}

// Decides what a press, drag or release at a point does, where x is the position and y the
// opacity. Near a point it moves it, or removes it in remove mode; away from all points it adds
// one or keeps dragging.
void TransferFunctionMenuState::DragOpacity(glm::vec2 point, bool pressed)
{
    point = glm::clamp(point, glm::vec2(0.0f), glm::vec2(1.0f));
    const std::vector<std::pair<float, float>> points = m_transferFunction->GetOpacityPoints();
    // No distance in the unit square exceeds about 1.41, so any point beats the start value, and
    // nearest stays -1 only when there are none.
    float best = 1000.0f;
    int nearest = -1;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float d = glm::length(glm::vec2(points[i].first, points[i].second) - point);
        if (d < best)
        {
            best = d;
            nearest = int(i);
        }
    }
    if (best >= GRAB_DISTANCE)
    {
        // The pointer can outrun the point between two events. If it was already pressed, the
        // nearest point is pulled along; only a fresh press adds one, and not in remove mode.
        if (pressed && m_histogramPressed)
        {
            SetSeeThrough(true);
            m_transferFunction->SetOpacityPosition(nearest, point.x);
            m_transferFunction->SetOpacityValue(nearest, point.y);
        }
        else if (pressed && !m_removeOpacityMode)
            m_transferFunction->AddOpacityPoint(point.y, point.x);
    }
    else
    {
        if (!m_removeOpacityMode)
        {
            SetSeeThrough(pressed);
            m_transferFunction->SetOpacityPosition(nearest, point.x);
            m_transferFunction->SetOpacityValue(nearest, point.y);
        }
        else if (!pressed)
        {
            // Removal waits for the release, and the mode ends after one point.
            m_transferFunction->RemoveOpacityPoint(nearest);
            m_removeOpacityMode = false;
            SetVisible(Element("RemoveOpacityAnchorLabel"), false);
        }
        // While dragging only the own view is refreshed; the release asks for sharing.
        RefreshView(!pressed);
    }
    // Stored last, because the test above needs the state of the previous event to tell a fresh
    // press from a drag.
    m_histogramPressed = pressed;
}

// Brings the shaders, and if asked the other users, up to date with the transfer function. The
// colour table is rebuilt only when its source changed, and programs are only sent what they do
// not already hold.
void TransferFunctionMenuState::RefreshView(bool share)
{
    if (m_transferFunction == nullptr)
        return;
    RefreshWorldStateKeyFrame();
    const Raster raster = m_transferFunction->GetRaster();
    const bool noColors = m_transferFunction->GetColorPoints().empty();
    const uint8_t* bytes = static_cast<const uint8_t*>(raster.GetData());
    const glm::ivec3 size = raster.GetSize();
    // Rows are padded to a multiple of 4 bytes, which four bytes per pixel already meet: a width
    // of 1 gives 7 & ~3 = 4.
    const size_t rowBytes = (size_t(size.x) * 4 + 3) & ~size_t(3);
    const size_t usedRows = bytes != nullptr ? size_t(std::clamp(size.y, 0, 255)) : 0;
    const size_t usedBytes = usedRows * rowBytes;
    // Version 0 forces the first build. Later the white flag, the byte count and the bytes are
    // compared with the last source; the size test keeps memcmp away from a null pointer when
    // there is no data.
    if (m_colorTableVersion == 0 || noColors != m_colorTableWhite || usedBytes != m_colorTableSource.size() ||
        (usedBytes != 0 && std::memcmp(bytes, m_colorTableSource.data(), usedBytes) != 0))
    {
        m_colorTableSource.assign(bytes, bytes + usedBytes);
        m_colorTableWhite = noColors;
        m_colorTableVersion = NextColorTableVersion();
        // The raster's row 254 holds position 0: entry k is row 254 - k.
        for (int k = 0; k < 255; ++k)
        {
            const int row = 254 - k;
            glm::vec4 entry(0.0f);
            // Rows the raster lacks stay zero. With 200 rows, entries 0 to 54 would ask for rows
            // 254 to 200 and remain transparent black.
            if (size_t(row) < usedRows)
            {
                const uint8_t* p = bytes + size_t(row) * rowBytes;
                entry = glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
            }
            // Without colour points the table is white, and only the alpha comes from the raster.
            if (noColors)
                entry.r = entry.g = entry.b = 1.0f;
            m_colorTable[size_t(k)] = entry;
        }
        // The raster supplies 255 entries and the shader takes 256, so the last is repeated.
        m_colorTable[255] = m_colorTable[254];
    }
    SB::GUIElement* histogram = m_histogram;
    SB::GUIElement* slider = m_colorSlider;
    const std::vector<std::pair<float, float>> opacity = m_transferFunction->GetOpacityPoints();
    std::vector<glm::vec2> anchors;
    anchors.reserve(opacity.size());
    for (const auto& [position, value] : opacity)
        anchors.emplace_back(position, value);
    if (ProgramHolds* held = Held(histogram))
    {
        const bool tableStale = held->table != m_colorTableVersion;
        if (tableStale)
        {
            UploadArray(histogram, "u_colors[0]", m_colorTable.data(), 256);
            held->table = m_colorTableVersion;
        }
        // Versions are new for every menu, so the anchors a program holds are only trusted
        // while it holds this menu's table.
        if (tableStale || held->anchors != anchors)
        {
            // With no anchors the count of 0 is sent alone, since there is no first element to
            // upload.
            UploadInt(histogram, "u_numOpacityAnchors", int(anchors.size()));
            if (!anchors.empty())
                UploadArray(histogram, "u_opacityAnchors[0]", anchors.data(), int(std::min<size_t>(anchors.size(), 64)));
            held->anchors = anchors;
        }
    }
    // If the slider shares the histogram's program, the upload above has already recorded this
    // version and the step is skipped.
    if (ProgramHolds* held = Held(slider); held != nullptr && held->table != m_colorTableVersion)
    {
        UploadArray(slider, "u_colors[0]", m_colorTable.data(), 256);
        held->table = m_colorTableVersion;
    }
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    const int narrationState = narration != nullptr ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    if (client == nullptr)
        return;
    // Sharing needs a connected client and a narration that is neither playing nor paused.
    const bool live = share && client->GetState() == MultiplayerClient::STATE_CONNECTED &&
                      narrationState != NarrationPlayer::STATE_PLAYING && narrationState != NarrationPlayer::STATE_PAUSED;
    // A recording narration gets each refresh through the client, even the steps of a drag that
    // are not shared.
    if (live || narrationState == NarrationPlayer::STATE_RECORDING)
    {
        client->UpdateTransferFunctionColors(m_transferFunction->GetColorPoints());
        client->UpdateTransferFunctionOpacity(m_transferFunction->GetOpacityPoints());
    }
}
