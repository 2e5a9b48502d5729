// The volume project's colour channels, shader presets, shared settings and cut planes.

#include <climits>

#include <json/json.h>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustatemachine.h"
#include "misc/base64.h"
#include "misc/jsontext.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/cutplanemanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

// Pairs a colour's text name with its RGB value. The name doubles as the word that the voice
// grammar listens for.
struct ColorEntry
{
    const char* name;
    glm::vec3 rgb;
};

// Indexed directly by the colour id, so the row order must match the Colors enum: id 2 is yellow,
// id 5 is blue. These numbers are also stored in the project and sent to peers, so reordering rows
// would change the meaning of saved colour lists.
const ColorEntry s_channelColorTable[VoxelProject::COLOR_COUNT] = {
    {"red", {1.0f, 0.0f, 0.0f}},        {"orange", {1.0f, 0.4f, 0.0f}}, {"yellow", {1.0f, 0.933f, 0.0f}},
    {"green", {0.0f, 1.0f, 0.0f}},      {"light blue", {0.0f, 0.6f, 1.0f}}, {"blue", {0.0f, 0.0f, 1.0f}},
    {"violet", {0.67f, 0.286f, 0.67f}}, {"white", {1.0f, 1.0f, 1.0f}},  {"grey", {0.31f, 0.31f, 0.31f}},
    {"black", {0.0f, 0.0f, 0.0f}},
};

// Range test made before a raw number is used as a table index or cast to Colors; ids read from
// storage or from shared state pass through it in ApplyColorIds.
bool IsColorId(int id)
{
    return id >= 0 && id < VoxelProject::COLOR_COUNT;
}

// The base text with its first `preset` characters removed (the stored key forms of the
// presets); empty for a preset outside 0..9.
std::string PresetKey(const char* base, int preset)
{
    // Keys grow shorter as the preset rises: preset 2 turns "playbackHz" into "aybackHz" and
    // preset 9 leaves "z". The size test keeps a short base text from yielding an empty or
    // out-of-range substring.
    const std::string text(base);
    if (preset < 0 || preset >= VoxelProject::SHADER_PRESET_COUNT || size_t(preset) >= text.size())
        return std::string();
    return text.substr(size_t(preset));
}

// Writes JSON without line breaks or indentation. Sender and receiver both use this form, so
// ReceiveSharedProjectSettings can detect unchanged render values by comparing text.
std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A received palette raster goes to the GPU only when it is a small RGB8 or RGBA8 image.
bool IsAcceptablePaletteRaster(const Raster& raster)
{
    // Type and dimensions are looked at only after validity is established. A 256 by 1 RGB8 image
    // passes, while one 8192 wide or with a depth of 2 is refused.
    if (!raster.Valid())
        return false;
    const Raster::DataType type = raster.GetDataType();
    const glm::ivec3 size = raster.GetSize();
    return (type == Raster::RGB8 || type == Raster::RGBA8) && size.x > 0 && size.y > 0 && size.z == 1 &&
           size.x <= 4096 && size.y <= 256;
}

} // namespace

// --- Colour channels ------------------------------------------------------------------------------

std::string VoxelProject::GetColorNameStr(Colors id)
{
    return IsColorId(id) ? s_channelColorTable[id].name : "";
}

// Linear search with an exact, case-sensitive match. An unknown name gives black, so callers
// cannot tell it apart from a real "black".
VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& name)
{
    for (int i = 0; i < COLOR_COUNT; ++i)
        if (name == s_channelColorTable[i].name)
            return Colors(i);
    return COLOR_BLACK;
}

glm::vec3 VoxelProject::GetColorOfId(int id)
{
    return IsColorId(id) ? s_channelColorTable[id].rgb : glm::vec3(0.0f);
}

// Returns the chosen colour from the unmasked matrix, so a channel that is switched off still
// reports its colour rather than black.
glm::vec3 VoxelProject::GetColorForChannel(int channel) const
{
    if (channel < 0 || channel > 3)
        return glm::vec3(0.0f);
    return glm::vec3(m_colorMatrix[channel]);
}

VoxelProject::Colors VoxelProject::GetColorIdForChannel(int channel) const
{
    if (channel < 0 || channel > 3)
        return COLOR_BLACK;
    return m_channelColorIds[size_t(channel)];
}

bool VoxelProject::GetChannelSwitch(int channel) const
{
    return channel >= 0 && channel < 4 && m_channelSwitches[size_t(channel)];
}

// Stores the colour unmasked and hands the renderer a masked copy. The two must stay separate: if
// the switch were applied to m_colorMatrix itself, a channel's colour would be lost when it is
// turned off.
void VoxelProject::SetColorForChannel(int channel, const glm::vec3& rgb)
{
    if (channel < 0 || channel > 3)
        return;
    m_colorMatrix[channel] = glm::vec4(rgb, 1.0f);
    // All four columns are masked again on each call, not just the changed one. With channel 1
    // off, column 1 goes out as (0, 0, 0, 0) while m_colorMatrix keeps its colour. The switch
    // functions rely on this to republish everything through channel 0.
    glm::mat4 shown = m_colorMatrix;
    for (int i = 0; i < 4; ++i)
        shown[i] *= m_channelSwitches[size_t(i)] ? 1.0f : 0.0f;
    if (m_denseVoxelRenderer != nullptr)
        m_denseVoxelRenderer->SetColorMatrix(shown);
}

// Sends the ids of all four channels as one vector, to the attached or the plain setting depending
// on this volume's state. The switches are not part of it, so turning a channel off is not shared
// here.
void VoxelProject::ShareColorIds() const
{
    MultiplayerClient* client = Client();
    if (client == nullptr)
        return;
    const glm::ivec4 ids(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);
    if (GetIsAttached())
        client->UpdateAttachedColorMatrix(ids);
    else
        client->UpdateColorMatrix(ids);
}

// The path for a local colour choice: it records the id, updates the renderer, tells the peers,
// and refreshes the menu and voice grammar. Values that come from storage or peers go through
// ApplyColorIds instead, which does not send them out again.
void VoxelProject::SetColorIdForChannel(int channel, Colors id)
{
    // While a narration plays, a colour choice is dropped without a message.
    if (IsNarrationPlaying())
        return;
    if (channel < 0 || channel > 3 || !IsColorId(id))
    {
        Print(LOG_WARNING, "Refused colour %d for channel %d", int(id), channel);
        return;
    }
    // The id must be stored before ShareColorIds and UpdateVCmdGrammarRule run, because both read
    // m_channelColorIds.
    m_channelColorIds[size_t(channel)] = id;
    SetColorForChannel(channel, GetColorOfId(id));
    ShareColorIds();
    if (MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr)
        menus->GetWristCheckboxes()->Refresh();
    UpdateVCmdGrammarRule();
}

// Rebuilds the rule from the current colour names, so it has to run after each change of ids;
// otherwise the recogniser would keep listening for the old words. The rule is rebuilt even
// without a voice manager, in which case nothing is registered.
void VoxelProject::UpdateVCmdGrammarRule() const
{
    // All four channels' names, also of channels the volume lacks.
    m_volumeGrammarRule->Clear();
    auto colors = std::make_shared<VoiceCmd::RuleGroup>(VoiceCmd::RuleGroup::KIND_ALTERNATIVES, true);
    for (Colors id : m_channelColorIds)
        colors->AddWord(GetColorNameStr(id));
    m_volumeGrammarRule->AddRule(colors);
    VoiceCmd::VoiceCommandManager* voice = m_core != nullptr ? m_core->GetVoiceCommandManager() : nullptr;
    if (voice == nullptr)
        return;
    voice->ApplyGrammarRule(VOICE_COLOR_RULE_ID);
    voice->SetGrammarRule(VOICE_COLOR_RULE_ID, m_volumeGrammarRule->ToRegex());
}

void VoxelProject::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    BaseProject::EventReceiver_OnEvent(event);
    // The colour is taken from the second word of the phrase, so shorter events are ignored.
    if (event.ruleId == VOICE_COLOR_RULE_ID && event.words.size() >= 2)
        OnColorVoiceCommand(event.words[1]);
}

// Overrides the channel colours by channel count when the setting is on. With three channels they
// become violet, yellow and light blue; a single-channel volume keeps its colour. Each assignment
// goes through SetColorIdForChannel, so it is shared, and is skipped during narration.
void VoxelProject::SetColorBlindMode()
{
    if (!ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    const int c = GetChannelCount();
    if (c > 1)
    {
        SetColorIdForChannel(0, COLOR_VIOLET);
        SetColorIdForChannel(1, COLOR_YELLOW);
    }
    if (c > 2)
        SetColorIdForChannel(2, COLOR_LIGHT_BLUE);
    if (c > 3)
        SetColorIdForChannel(3, COLOR_BLUE);
}

void VoxelProject::ToggleColorChannelSwitch(unsigned channel)
{
    if (channel < 4)
        m_channelSwitches[channel] = !m_channelSwitches[channel];
    // Writing channel 0's own colour back changes no colour; it makes SetColorForChannel rebuild
    // the masked matrix, whichever channel was toggled.
    SetColorForChannel(0, GetColorForChannel(0));
}

// Toggles each channel that currently has the spoken colour, so two channels sharing one colour
// switch together. As with the manual toggle, the result reaches the renderer through a rewrite of
// channel 0.
void VoxelProject::OnColorVoiceCommand(const std::string& word)
{
    const Colors c = GetColorTypeFromStr(word);
    for (size_t i = 0; i < 4; ++i)
        if (m_channelColorIds[i] == c)
            m_channelSwitches[i] = !m_channelSwitches[i];
    SetColorForChannel(0, GetColorForChannel(0));
}

// Applies a list from storage or from peers without sharing it, so a received change is not echoed
// back. Missing and invalid entries leave their channels alone: {2, -1, 5} makes channel 0 yellow
// and channel 2 blue, and channels 1 and 3 keep their colours.
void VoxelProject::ApplyColorIds(const std::vector<int32_t>& ids, const char* source)
{
    if (ids.size() > 4)
        Print(LOG_WARNING, "The %s colour list holds %zu entries; the first four are used", source, ids.size());
    for (size_t k = 0; k < ids.size() && k < 4; ++k)
    {
        if (!IsColorId(ids[k]))
        {
            Print(LOG_WARNING, "The %s colour list names colour %d for channel %zu; skipped", source, ids[k], k);
            continue;
        }
        m_channelColorIds[k] = Colors(ids[k]);
        SetColorForChannel(int(k), GetColorOfId(ids[k]));
    }
    // The grammar is rebuilt once after the loop, when all ids are final, rather than for each
    // channel.
    UpdateVCmdGrammarRule();
}

// Restores the channel colours stored for the current preset, after optionally moving lists from
// the older keys to the present ones. The migration comes first so that the read below already
// finds the moved list.
void VoxelProject::LoadSavedColorMatrix(bool migrate)
{
    if (!m_opened)
        return;
    ProjectIO::DBAccessor accessor = Accessor();
    if (migrate)
    {
        const char* legacy = "colorMatrix";
        // The older keys lose leading characters just like the present ones, so "colorMatrix",
        // "olorMatrix" and "lorMatrix" map to the colour keys of presets 0, 1 and 2.
        for (int i = 0; i < 3; ++i)
        {
            const std::string key = accessor.ScopedKey(std::string(legacy + i));
            std::vector<int32_t> list;
            accessor.GetValue(key, list);
            accessor.Delete(std::string(legacy + i));
            // An absent or empty list is not carried over, so it cannot overwrite a list under the
            // present key. It also guarantees that list[0] exists below.
            if (list.empty())
                continue;
            // A single-channel volume is migrated to white, whatever colour its older list named.
            if (GetChannelCount() == 1)
                list[0] = COLOR_WHITE;
            accessor.SetValue(accessor.ScopedKey(ColorSwitchKey(i)), list);
        }
    }
    const std::string key = ColorSwitchKey(m_shaderPreset);
    if (key.empty())
        return;
    std::vector<int32_t> ids;
    accessor.GetValue(accessor.ScopedKey(key), ids);
    // Colour-blind mode takes precedence over stored colours; without this test, loading a preset
    // would replace its palette.
    if (!ids.empty() && !ConfigManager::GetBoolVariable("useColorBlindMode"))
        ApplyColorIds(ids, "stored");
}

// --- Shader presets and shared settings --------------------------------------------------------------

std::string VoxelProject::ColorSwitchKey(int preset)
{
    return PresetKey("colorSwitch::", preset);
}

std::string VoxelProject::PlaybackHzKey(int preset)
{
    return PresetKey("playbackHz", preset);
}

// A preset counts as present when its renderer entry exists and is not empty; the content is not
// parsed. These keys use a number suffix rather than shortening: "activeRenderer" for preset 0,
// "activeRenderer3" for preset 3.
bool VoxelProject::HasShaderPreset(int preset) const
{
    if (!m_opened || preset < 0 || preset >= SHADER_PRESET_COUNT)
        return false;
    const ProjectIO::DBAccessor accessor = Accessor();
    const std::string name = preset > 0 ? "activeRenderer" + std::to_string(preset) : "activeRenderer";
    std::string raw;
    return accessor.GetRaw(accessor.ScopedKey(name), raw) && !raw.empty();
}

// Selects a preset and, if it was saved before, loads the render settings, playback rate and
// colours, then shares the result.
void VoxelProject::SetShaderPreset(int preset)
{
    if (preset < 0 || preset >= SHADER_PRESET_COUNT)
    {
        Print(LOG_WARNING, "Refused shader preset %d (presets are 0 to %d)", preset, SHADER_PRESET_COUNT - 1);
        return;
    }
    // Set before the existence test, so choosing an unsaved preset keeps the present look and
    // makes it the target of the next SaveShaderSettings. LoadSavedColorMatrix also takes its key
    // from this field.
    m_shaderPreset = preset;
    if (!HasShaderPreset(preset))
        return;
    m_renderSchemes->LoadShaderSettings(m_project, preset);
    LoadFrameHzIndex(preset);
    LoadSavedColorMatrix(false);
    // Comes last because the loads above change local state, and LoadSavedColorMatrix does not
    // share the ids it applies.
    ShareShaderSettings();
}

void VoxelProject::LoadFrameHzIndex(int preset)
{
    const std::string key = PlaybackHzKey(preset);
    if (!m_opened || key.empty())
        return;
    const ProjectIO::DBAccessor accessor = Accessor();
    // Starting from the current index means that a missing stored value leaves the rate as it was.
    int32_t stored = m_frameHzIndex;
    // Wraps any stored number into 0 to FRAME_RATE_COUNT - 1. The second step is needed because %
    // keeps the sign in C++: if the count were 5, -1 would give -1, then 4, then 4, and 7 would
    // give 2.
    if (accessor.GetValue(accessor.ScopedKey(key), stored))
        m_frameHzIndex = ((stored % FRAME_RATE_COUNT) + FRAME_RATE_COUNT) % FRAME_RATE_COUNT;
}

// Writes the render settings, channel colours and playback index under the current preset, the
// counterpart of the loads in SetShaderPreset. The channel switches are not written here.
void VoxelProject::SaveShaderSettings()
{
    if (!m_opened || m_renderSchemes == nullptr)
        return;
    m_renderSchemes->SaveShaderSettings(m_project, m_shaderPreset);
    ProjectIO::DBAccessor accessor = Accessor();
    const std::vector<int32_t> ids(m_channelColorIds.begin(), m_channelColorIds.end());
    accessor.SetValue(accessor.ScopedKey(ColorSwitchKey(m_shaderPreset)), ids);
    accessor.SetValue(accessor.ScopedKey(PlaybackHzKey(m_shaderPreset)), int32_t(m_frameHzIndex));
    // A project without a thumbnail gets one from the next off-screen capture.
    const VolumeLibrary* library = m_core != nullptr ? m_core->GetVolumeLibrary() : nullptr;
    if (library != nullptr && library->GetEntry(ProjectIO::Project(m_project).GetProjectName()).thumbnail.empty())
        SetAutoThumbnail();
}

// Asks the capture manager for one picture and returns at once; the picture is later handed to
// StoreThumbnail.
void VoxelProject::SetAutoThumbnail()
{
    CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr;
    if (capture == nullptr)
        return;
    // The picture arrives in a later frame's drawing, on the engine thread; the project may
    // have gone by then.
    std::weak_ptr<int> alive = m_aliveToken;
    capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(
        glm::ivec2(THUMBNAIL_SIZE), false,
        [this, alive, capture](const Raster& picture)
        {
            // Thumbnail mode is ended before the lifetime test, so it does not stay on when the
            // project has gone. Members of this project may be touched only after that test.
            capture->SetIsThumbnailCapture(false);
            if (!alive.expired())
                StoreThumbnail(picture);
        }));
    capture->SetIsThumbnailCapture(true);
}

// Refreshes the local menu in every case, then shares just the current render's values. Narration,
// a missing client or a missing render stops the sharing but not the refresh.
void VoxelProject::ShareAutomaticRenderChange()
{
    RefreshVolumeActionMenu(false);
    MultiplayerClient* client = Client();
    RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (IsNarrationPlaying() || client == nullptr || render == nullptr)
        return;
    const std::string uniforms = CompactJson(render->Serialize());
    if (GetIsAttached())
        client->UpdateAttachedShaderUniforms(uniforms);
    else
        client->UpdateShaderUniforms(uniforms);
}

// With depthFour true, the refresh happens only if the menus report that depth; with false, the
// depth is not checked.
void VoxelProject::RefreshVolumeActionMenu(bool depthFour) const
{
    const MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    if (menus == nullptr || (depthFour && !menus->IsDepthFour()))
        return;
    // Only the volume action menu has render controls to refresh.
    if (DenseVoxelActionMenuState* menu = menus->GetTopVolumeActionMenu())
        menu->RefreshRenderControls();
}

// Resizing, PNG encoding and Base64 run in the task, and the library write is left to its
// completion. The task works from captured values and does not use the project itself.
void VoxelProject::StoreThumbnail(const Raster& picture)
{
    if (m_core == nullptr || m_core->GetVolumeLibrary() == nullptr || !picture.Valid())
        return;
    const std::string name = ProjectIO::Project(m_project).GetProjectName();
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    std::weak_ptr<int> alive = m_aliveToken;
    auto task = std::make_unique<TaskManager::Task>(
        [picture, name, library, alive](TaskManager::CompletionFunction& completion)
        {
            const std::vector<uint8_t> png = Raster2PNG(Resize(picture, glm::ivec2(THUMBNAIL_SIZE)));
            // When encoding fails, no completion is set and the library entry keeps its present
            // thumbnail.
            if (png.empty())
                return;
            std::string text = Base64Encode(png.data(), uint32_t(png.size()));
            // The library belongs to the engine thread: the entry is written there.
            completion = [library, alive, name, text = std::move(text)]
            {
                // Checked at the time of writing, because the project may have closed or its entry
                // been removed while the picture was being encoded. Without the second test a
                // removed entry could be put back.
                if (alive.expired() || !library->HasEntry(name))
                    return;
                // The entry is read afresh here so that changes made to its other fields during
                // encoding are kept.
                VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
                entry.thumbnail = text;
                library->PutEntry(entry);
            };
        });
    TaskManager::GetInstance().AddTask(std::move(task));
}

// Sends the complete look: render, variant, values, colour ids and palette. Attached volumes use
// their own set of client calls, so the two states do not overwrite each other.
void VoxelProject::ShareShaderSettings() const
{
    MultiplayerClient* client = Client();
    if (client == nullptr || m_renderSchemes == nullptr)
        return;
    const int renderId = m_renderSchemes->GetCurrentRenderID();
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    // Without a current render the variant goes out as -1 and the values as empty text, both of
    // which ReceiveSharedProjectSettings ignores.
    const int variant = render != nullptr ? render->GetActiveVariant() : -1;
    const std::string uniforms = render != nullptr ? CompactJson(render->Serialize()) : std::string();
    const std::string palette = m_renderSchemes->GetCurrentPaletteID();
    if (GetIsAttached())
    {
        client->UpdateAttachedShaderRenderID(renderId);
        client->UpdateAttachedShaderVariant(variant);
        client->UpdateAttachedShaderUniforms(uniforms);
        ShareColorIds();
        client->UpdateNewAttachedColorPalette(palette);
        return;
    }
    client->UpdateShaderRenderID(renderId);
    client->UpdateShaderVariant(variant);
    client->UpdateShaderUniforms(uniforms);
    ShareColorIds();
    client->UpdateNewColorPalette(palette);
    client->UpdateRasterPalette(m_renderSchemes->GetRaster());
}

// Sends the shader settings plus the cut planes, surface opacities, transfer function, onion
// tracking and mesh placement. Optional managers are skipped when absent.
// ReceiveSharedProjectSettings takes up the shader, cut plane and transfer function parts.
void VoxelProject::ShareProjectSettings()
{
    if (IsNarrationPlaying())
        return;
    ShareShaderSettings();
    MultiplayerClient* client = Client();
    if (client == nullptr || m_renderSchemes == nullptr)
        return;
    client->UpdateCutplanes(m_octree.GetCutPlaneList());
    if (m_roiManager != nullptr)
        m_roiManager->SetPerformRoi(true);
    if (m_meshManager != nullptr)
    {
        client->UpdateSurfaceTagOpacities(m_meshManager->GetTagOpacities());
        client->UpdateSurfaceGlobalOpacity(m_meshManager->GetGlobalOpacity());
    }
    const TransferFunction* transfer = m_renderSchemes->GetTransferFunction();
    client->UpdateTransferFunctionColors(transfer->GetColorPoints());
    client->UpdateTransferFunctionOpacity(transfer->GetOpacityPoints());
    if (m_onionTrackingManager != nullptr)
        m_onionTrackingManager->UpdateWorldState();
    if (m_meshSet == nullptr)
        return;
    if (GetIsAttached())
        client->UpdateAttachedMeshTransform(m_meshSet->GetTransformation());
    else
    {
        client->UpdateMeshTransform(m_meshSet->GetTransformation());
        m_meshSet->BroadcastMeshTransforms();
    }
}

// Brings this project in line with the shared world state, comparing most values first so that
// unchanged ones cause no work. The order matters: the render is activated before its variant and
// values are applied, since those belong to the current render.
void VoxelProject::ReceiveSharedProjectSettings()
{
    StateSync::WorldState* world = GetWorldState();
    if (world == nullptr || m_renderSchemes == nullptr)
        return;
    const bool attached = GetIsAttached();

    // Cut planes: rebuilt from the shared list, the selection kept.
    const int selected = m_octree.GetCutplaneIndex();
    // Cleared before the planes are set, because SetCutPlaneObject would otherwise take the first
    // one for the end of a slab and reset the planes again.
    m_isSlabActive = false;
    m_octree.ResetCutplane(false);
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlaneCount(0);
    for (const glm::vec4& plane : world->GetCutPlanes())
    {
        // An all-zero vector stands for an empty slot. Skipping it packs the remaining planes into
        // consecutive slots.
        if (plane == glm::vec4(0.0f))
            continue;
        SetCutPlaneObject(plane, false);
        NextCutplaneObject();
    }
    // Steps forward until the earlier selection is reached. The bound of MaxCutPlanes ends the
    // loop even if that index does not come up again.
    for (int i = 0; i < OctreeDriver::MaxCutPlanes && m_octree.GetCutplaneIndex() != selected; ++i)
        NextCutplaneObject();

    const int renderId = world->GetShaderRenderID(attached);
    // An id of -1 means that no render has been shared; other values outside the list are refused
    // with a warning and the current render stays.
    if (renderId != -1 && renderId != m_renderSchemes->GetCurrentRenderID())
    {
        if (renderId < 0 || renderId >= m_renderSchemes->GetRenderCount())
            Print(LOG_WARNING, "Refused the shared render index %d (%d renders)", renderId,
                  m_renderSchemes->GetRenderCount());
        else
        {
            m_renderSchemes->ActivateRender(renderId, false);
            RefreshVolumeActionMenu(true);
        }
    }

    // Fetched after a possible ActivateRender, so the variant and values below go to the newly
    // active render.
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    const int variant = attached ? world->GetAttachedShaderVariant() : world->GetShaderVariant();
    if (render != nullptr && variant != -1 && variant != render->GetActiveVariant())
    {
        render->SetActiveVariant(variant);
        MultiplayerClient* client = Client();
        // Reading the variant back shows whether the render accepted it. If it did not, render 0
        // is published as the shared render.
        if (render->GetActiveVariant() != variant && client != nullptr)
        {
            if (attached)
                client->UpdateAttachedShaderRenderID(0);
            else
                client->UpdateShaderRenderID(0);
        }
        RefreshVolumeActionMenu(true);
    }

    const std::string uniforms = attached ? world->GetAttachedShaderUniforms() : world->GetShaderUniforms();
    // Shared values are held off while the user is adjusting them here, so an incoming older state
    // does not pull the control back. The text comparison avoids a needless Deserialize.
    if (render != nullptr && !m_isAdjustingUniforms && !uniforms.empty() &&
        uniforms != CompactJson(render->Serialize()))
    {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (ParseJsonText(builder, uniforms.data(), uniforms.data() + uniforms.size(), value, &errors))
            render->Deserialize(value);
        else
            Print(LOG_WARNING, "The shared render values are not JSON: %s", errors.c_str());
    }

    const glm::ivec4 ids = world->GetColorMatrix(attached);
    const glm::ivec4 current(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);
    // A vector of four -1 means that no colours have been shared. If just some entries are
    // invalid, ApplyColorIds skips those and applies the rest.
    if (ids != glm::ivec4(-1) && ids != current)
        ApplyColorIds({ids.x, ids.y, ids.z, ids.w}, "shared");

    const int paletteIndex = world->GetColorPalette(attached);
    if (paletteIndex != -1 && paletteIndex != m_renderSchemes->GetCurrentPaletteIDint())
        m_renderSchemes->SetCurrentPalette(paletteIndex);

    std::string paletteId;
    world->GetSection(attached ? StateSync::WorldState::SECTION_ATTACHED_PALETTE_HASH
                               : StateSync::WorldState::SECTION_PALETTE_HASH,
                      paletteId);
    // Handled after the numeric index, so when both are shared the text id decides. A palette
    // already known here is selected by id; otherwise its raster is read from the shared state and
    // checked before it is added.
    if (!paletteId.empty() && paletteId != m_renderSchemes->GetCurrentPaletteID())
    {
        if (m_renderSchemes->HasPalette(paletteId))
            m_renderSchemes->SetCurrentPalette(paletteId);
        else
        {
            Raster raster;
            world->GetSection(attached ? StateSync::WorldState::SECTION_ATTACHED_PALETTE_RASTER
                                       : StateSync::WorldState::SECTION_PALETTE_RASTER,
                              raster);
            if (IsAcceptablePaletteRaster(raster))
                m_renderSchemes->AddPalette(paletteId, raster);
            else if (raster.Valid())
                Print(LOG_WARNING, "Refused the shared palette '%s': not a small RGB8 or RGBA8 image",
                      paletteId.c_str());
        }
    }
    else if (paletteId.empty() && paletteIndex == -1 && m_renderSchemes->GetCurrentPaletteIDint() != 1)
        m_renderSchemes->SetCurrentPalette(0);

    std::vector<StateSync::TransferFunctionColor> colors;
    std::vector<StateSync::TransferFunctionOpacity> opacity;
    world->GetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_COLORS, colors);
    world->GetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_OPACITY, opacity);
    m_renderSchemes->GetTransferFunction()->SetPoints(colors, opacity);
}

// --- Cut planes ---------------------------------------------------------------------------------------

void VoxelProject::SetCutPlaneObject(const glm::vec4& plane, bool share)
{
    if (m_isSlabActive)
    {
        m_octree.ResetCutplane(true);
        m_isSlabActive = false;
    }
    m_octree.SetCutPlaneObject(plane, share);
    // The mesh set gets the octree's slot index, so that volume and meshes are cut by the same
    // plane in the same slot.
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlane(plane, m_octree.GetCutplaneIndex());
}

// Builds a slab from two planes in neighbouring slots. Earlier planes are cleared first, and the
// selection ends on the near plane again.
void VoxelProject::SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share)
{
    ResetCutPlaneObject();
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlaneCount(2);
    m_octree.SetCutPlaneObject(nearPlane, share);
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlane(nearPlane, m_octree.GetCutplaneIndex());
    NextCutplaneObject();
    m_octree.SetCutPlaneObject(farPlane, share);
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlane(farPlane, m_octree.GetCutplaneIndex());
    PreviousCutplaneObject();
    if (MultiplayerClient* client = Client())
        client->UpdateCutplanes(m_octree.GetCutPlaneList());
    // Must come last: ResetCutPlaneObject at the top clears this flag, and SetCutPlaneObject needs
    // it to know that the next single plane replaces the slab.
    m_isSlabActive = true;
}

// Clears the planes of volume and meshes together and ends slab mode; leaving one out would cut
// the two differently.
void VoxelProject::ResetCutPlaneObject()
{
    m_octree.ResetCutplane(true);
    m_isSlabActive = false;
    if (m_meshSet != nullptr)
        m_meshSet->SetCutPlaneCount(0);
}

void VoxelProject::NextCutplaneObject()
{
    m_octree.NextCutplane();
}

void VoxelProject::PreviousCutplaneObject()
{
    m_octree.PreviousCutplane();
}

int VoxelProject::GetPlaneCount() const
{
    return m_octree.GetCutPlaneCount();
}

std::vector<glm::vec4> VoxelProject::GetPlaneList() const
{
    return m_octree.GetCutPlaneList();
}

// Stores the planes in use, leaving out all-zero slots. A list of A, zero, B is saved as A, B, so
// slot positions are not kept. With no planes in use an empty list is written.
void VoxelProject::SaveCutPlanes()
{
    if (!m_opened)
        return;
    std::vector<glm::vec4> planes;
    for (const glm::vec4& plane : m_octree.GetCutPlaneList())
        if (plane != glm::vec4(0.0f))
            planes.push_back(plane);
    ProjectIO::DBAccessor accessor = Accessor();
    accessor.SetValue(accessor.ScopedKey("cutPlaneList"), planes);
}

void VoxelProject::SaveCutPlanesColorList()
{
    if (!m_opened)
        return;
    std::vector<glm::vec4> colors;
    // The position in the stored list is the colour's index, so the order must follow the
    // manager's numbering.
    for (int i = 0; i < CutPlaneManager::COLOR_COUNT; ++i)
        colors.push_back(m_cutPlaneManager->GetColor(i));
    ProjectIO::DBAccessor accessor = Accessor();
    accessor.SetValue(accessor.ScopedKey(CutPlaneManager::COLOR_LIST_KEY), colors);
}

