// The volume project's construction, Init, opening and teardown.

#include "projects/voxelproject/voxelproject.h"

#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "core/crosshair.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/dvidgrabber.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"
#include "projects/cutplanemanager.h"
#include "projects/headslabmanager.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/vrselector.h"

namespace
{

using SB::BasicEvents::KEY_F5;
using SB::BasicEvents::KEY_M;
// Typed once as int32_t, so that the binding's key state and the callback object in Init are given
// the same value.
constexpr int32_t KEY_RELEASED = SB::BasicEvents::KEY_ACTION_RELEASE;

} // namespace

// Without a Core the project can be built and queried, but Init refuses it and OpenProjectFile
// then returns false.
VoxelProject::VoxelProject(bool attached) : VoxelProject(nullptr, attached) {}

// The voice rule is created here, still empty, so that Init can register it and
// UpdateVCmdGrammarRule can refill the same shared object whenever a channel colour changes.
VoxelProject::VoxelProject(Core* core, bool attached)
    : BaseProject(core, attached),
      m_volumeGrammarRule(std::make_shared<VoiceCmd::RuleGroup>(VoiceCmd::RuleGroup::KIND_SEQUENCE, false))
{
    // Each data source gets its plot now, with an empty data set. LoadMultivariateData and the
    // destructor dereference the map's entries without a null check, so an entry must not be left
    // empty.
    for (MVD::DataSource source :
         {MVD::DATA_SOURCE_NONE, MVD::DATA_SOURCE_ANNOTATION, MVD::DATA_SOURCE_MASK_STATISTICS})
        m_multivariateDataMap[source] = std::make_shared<MVD::Visualization>(core, MVD::DataSet());
}

// The body does the work that still needs live members: m_octree, m_project and the renderers are
// destroyed only after it returns. The region manager and the mesh manager are therefore released
// here by hand, while the driver they were wired to still exists, and the base project's members
// follow later still.
VoxelProject::~VoxelProject()
{
    // A running background build of skeletons and structures finishes before anything goes.
    LockGeometryForDestruction();
    // The region manager saves the mask blocks still due while the driver it writes through
    // is alive (the base project's members go after this project's).
    m_roiManager.reset();
    if (m_meshManager != nullptr)
        m_meshManager->SetMenuRefreshFlags(0x0101);
    m_meshManager.reset();
    // The bindings made in Init hold this object's raw pointer. Left in place, the next release of
    // M or F5 would call into a destroyed project.
    if (InputManager* input = m_core != nullptr ? m_core->GetInputManager() : nullptr)
        input->RemoveBindings(this);
    // Peers stop showing what this project shared, unless a narration restores the scene.
    NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    MultiplayerClient* client = Client();
    // A project that failed to open returned from OpenProjectFile before it shared anything, so it
    // has nothing to take back. During a narration's restore the resets would overwrite the state
    // that is just being put in place.
    if (m_opened && client != nullptr && (narration == nullptr || !narration->GetIsRestoringState()))
    {
        // Main and attached volumes have separate placement entries. Only this project's own entry
        // goes back to identity, so closing an attached volume leaves the main one where the peers
        // see it.
        if (GetIsAttached())
            client->UpdateAttachedProjectTransform(glm::mat4(1.0f));
        else
            client->UpdateProjectTransform(glm::mat4(1.0f));
        // The list has the full length of MaxCutPlanes, with a zero vector in each slot, so that
        // it replaces all the planes shared before and not just the first few.
        client->UpdateCutplanes(std::vector<glm::vec4>(OctreeDriver::MaxCutPlanes, glm::vec4(0.0f)));
        if (m_meshSet != nullptr)
        {
            for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshSet->GetNewMeshes())
                client->UpdateMeshTransforms(mesh->GetName(), glm::mat4(1.0f));
        }
        // Every annotation this project shared goes with it, so that a switched or closed
        // project leaves nothing of itself in a peer's view.
        client->UpdateCountingPoints({});
        client->UpdateCountingPointColorMap({});
        client->UpdateMultiTrackingSeries({});
        client->UpdateMultiTrackingHash(std::string());
        client->UpdateArrowDecorations({});
        client->UpdateBoxDecorations({});
        client->UpdateAngleMeasurements({});
        client->UpdateLengthMeasurements({});
        client->UpdateSurfaceTagOpacities({});
        client->UpdateRayCasterTransform(glm::mat4(1.0f));
        client->UpdateIsRayCasterSaved(false);
        client->UpdateMVDSource(MVD::DATA_SOURCE_NONE);
    }
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    // The scene and the plots refer to the same boxes, so a box has to be taken out of the scene
    // as well as dropped here. The call is made for each source, whether or not its box was ever
    // added.
    for (auto& [source, plot] : m_multivariateDataMap)
    {
        plot->RemovePlotObjects();
        if (scene != nullptr)
            scene->RemoveObject(plot->GetBox(), "Default");
    }
    if (m_core != nullptr)
    {
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetMenusDirty(true);
        if (SB::EventManager* events = m_core->GetEventManager())
        {
            SB::BasicEvents::GUIAction action;
            action.action = "histogramTab";
            events->Send(action, 64);
        }
    }
    // Finished background jobs are dropped unrun before the members they use go.
    if (m_taskPool != nullptr)
        m_taskPool->Stop();
}

// Fetched from m_project at each call and not kept, because OpenProjectFile assigns a new project
// to that member. An accessor taken before the assignment would not belong to the opened file.
ProjectIO::DBAccessor VoxelProject::Accessor() const
{
    return m_project.GetDBAccessor();
}

// Null without a Core, and possibly with one, so callers test the result before each use.
MultiplayerClient* VoxelProject::Client() const
{
    return m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
}

StateSync::WorldState* VoxelProject::GetWorldState() const
{
    return m_core != nullptr ? m_core->GetWorldState() : nullptr;
}

bool VoxelProject::IsNarrationPlaying() const
{
    const NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    return narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;
}

// Either condition is enough: a narration makes the project follow the world state even with no
// client connected, and a connected client does so with no narration playing. A client in any
// other state does not count.
bool VoxelProject::IsFollowing() const
{
    const MultiplayerClient* client = Client();
    return (client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED) || IsNarrationPlaying();
}

// Nothing here guards against a second call, which would replace the renderers and bind the keys
// again. OpenProjectFile therefore calls it only while m_initialised is false.
void VoxelProject::Init()
{
    // The annotation managers, renderers and services all come with the engine's Core.
    if (m_core == nullptr)
    {
        Print(LOG_ERROR, "A volume project needs the engine's Core; it was not initialised");
        return;
    }
    // Set only after the Core check. OpenProjectFile reads the flag again after calling Init to
    // learn whether the call was refused.
    m_initialised = true;
    m_denseVoxelRenderer = std::make_shared<DenseVoxelRenderer>();
    m_denseVoxelRenderer->Init(100, 100);
    m_dataSliceRenderer = std::make_shared<DataSliceRenderer>();
    m_dataSliceRenderer->Init();
    m_renderSchemes = std::make_unique<RenderSchemes>();
    m_crosshair = std::make_shared<Crosshair>(m_core);
    m_frameClock = 0.0f;
    m_frameLoadState = 0;
    // A placeholder box of edge length 2 around the origin. The volume's real size is known only
    // once a file is open, and OpenProjectFile then replaces the box.
    GetTransformation()->SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});

    CardManager* cards = m_core != nullptr ? m_core->GetCardManager() : nullptr;
    if (cards != nullptr && cards->GetIsRestoringSharedCard().first)
    {
        ResetPositionInRoom();
        SetTransformationChanged(true);
    }
    // M (released) toggles foveated drawing, F5 (released) which volume is current.
    if (InputManager* input = m_core != nullptr ? m_core->GetInputManager() : nullptr)
    {
        input->AddBinding(KEY_M, KEY_RELEASED,
                          new MemberKeyBinding<VoxelProject>(KEY_RELEASED, this, &VoxelProject::OnFoveatedToggle));
        input->AddBinding(KEY_F5, KEY_RELEASED,
                          new MemberKeyBinding<VoxelProject>(KEY_RELEASED, this, &VoxelProject::ToggleIsCurrent));
    }
    // The colour command: the grammar of the channel colours (the base project receives the
    // recognised commands and hands them on through EventReceiver_OnEvent).
    if (VoiceCmd::VoiceCommandManager* voice = m_core != nullptr ? m_core->GetVoiceCommandManager() : nullptr)
        voice->GetRuleRegistry().AddRule(VOICE_COLOR_RULE_ID, m_volumeGrammarRule);
    // No file is open yet, so this first grammar names the default channel colours.
    // OpenProjectFile rebuilds it once the stored colours are loaded.
    UpdateVCmdGrammarRule();
    // A missing selector counts as not using the virtual display, so distortion is switched off in
    // that case too.
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    if (selector == nullptr || !selector->ShouldUseVirtualDisplay())
        m_denseVoxelRenderer->SetVoxelDistortion(false);
}

// Init binds F5 for each volume project, and each one flips only its own flag. One key release
// thus swaps main and attached, provided that the two flags were opposite before it.
void VoxelProject::ToggleIsCurrent()
{
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    if (selector != nullptr && selector->ShouldUseVirtualDisplay())
        return;
    // A mask dilation still growing is stopped first, whichever way the switch goes, so that it
    // does not carry on in a volume that no longer receives the edits.
    DilateMasks(false);
    // With a single volume there is nothing to switch to. The flag is forced to true rather than
    // flipped, which also restores it if an attached volume was closed while it was the current
    // one.
    if (m_core == nullptr || !m_core->HasAttachedProject())
    {
        m_isCurrent = true;
        FadeBoundingBox();
        return;
    }
    const bool wasCurrent = m_isCurrent;
    m_isCurrent = !m_isCurrent;
    // Only the volume that becomes current asks for a new histogram and colocalisation, since the
    // analysis views should now describe it. The one that loses the role just stops its box from
    // fading.
    if (wasCurrent)
        StopFadingBoundingBox();
    else
    {
        CreateHistogram();
        CalculateColoc();
        FadeBoundingBox();
    }
    if (SB::EventManager* events = m_core->GetEventManager())
    {
        SB::BasicEvents::GUIAction action;
        action.action = "wrist_selection_action";
        action.argument = GetIsAttached() ? "1" : "0";
        action.flag = true;
        events->Send(action, 32);
    }
}

// The option is written in both directions: one channel gives false and turns it off, two or more
// turn it on. An index without a render is skipped. m_renderSchemes must exist, so Init has to
// come first.
void VoxelProject::ApplyColorRGBOption()
{
    // Renders 0, 1 and 3 mix the channels in colour when there is more than one.
    const bool rgb = GetChannelCount() > 1;
    for (int index : {0, 1, 3})
        if (RenderSchemes::Render* render = m_renderSchemes->GetRender(index))
            render->EnableOption("COLORRGB", rgb, false);
}

// Each plane goes to the driver's current slot and, under the same index, to the mesh set, so that
// volume and meshes are cut alike. This needs m_meshSet, which CreateMeshSet makes earlier in
// OpenProjectFile.
void VoxelProject::LoadStoredCutPlanes()
{
    const ProjectIO::DBAccessor accessor = Accessor();
    std::vector<glm::vec4> planes;
    accessor.GetValue(accessor.ScopedKey("cutPlaneList"), planes);
    // The driver has only MaxCutPlanes slots, and a stored list can be longer. The surplus at the
    // end is dropped before the loop steps through the slots.
    if (planes.size() > size_t(OctreeDriver::MaxCutPlanes))
    {
        Print(LOG_WARNING, "The stored cut-plane list holds %zu planes; the first %d are used", planes.size(),
              OctreeDriver::MaxCutPlanes);
        planes.resize(OctreeDriver::MaxCutPlanes);
    }
    for (const glm::vec4& plane : planes)
    {
        m_octree.SetCutPlaneObject(plane, m_openedWithShare);
        // The index has to be read before NextCutplane moves on; otherwise the mesh set would get
        // the plane one slot too far.
        m_meshSet->SetCutPlane(plane, m_octree.GetCutplaneIndex());
        m_octree.NextCutplane();
    }
    // The loop moves on after each plane, the last one included. One step back makes the last
    // stored plane the selected one: with three planes, the selection moves from the fourth slot
    // back to the third.
    m_octree.PreviousCutplane();
}

// The order matters. The file is opened and the channel defaults set, then the driver is wired to
// its helpers, then stored looks and annotations are read. The box comes before the meshes, the
// meshes before the cut planes, and sharing and playback last, when there is a complete state to
// publish. The path and both flags are stored even if the opening fails.
bool VoxelProject::OpenProjectFile(const std::string& path, bool asAttached, bool share)
{
    m_projectFilePath = path;
    m_openedAsAttached = asAttached;
    m_openedWithShare = share;
    if (!m_initialised)
        Init();
    // Still false after Init means that the Core is missing. Going on would use renderers and
    // render schemes that were never created.
    if (!m_initialised)
        return false;

    VolumeLibrary* library = m_core != nullptr ? m_core->GetVolumeLibrary() : nullptr;
    VolumeLibrary::LibraryEntry entry;
    if (library != nullptr)
    {
        // An entry with an empty name is treated as a path the library does not know. Such a
        // project opens normally, but no entry is written for it below.
        entry = library->GetEntryFromPath(path);
        if (!entry.name.empty() && !entry.local)
            library->TriggerRemoteProjectOpenedCallback(entry.name);
    }

    m_project = ProjectIO::OpenProject(std::filesystem::path(path));
    m_opened = m_project.GetStatus() == ProjectIO::PS_VALID;
    if (library != nullptr && !entry.name.empty() && m_opened)
    {
        // The creation date and the data type can only be read from the opened file, so the
        // library entry is completed and put back here.
        entry.creationDate = m_project.GetProjectCreationTime();
        entry.dataType = GetDataTypeAsString(m_project.GetDataType());
        library->PutEntry(entry);
    }
    if (!m_opened)
    {
        Print(LOG_WARNING, "The project '%s' did not open", path.c_str());
        // m_opened is false by now, so the channel count reads 0. The switches are cleared to
        // match, since their initial value has channel 0 on.
        m_channelSwitches = {false, false, false, false};
        return false;
    }

    // Channels: a single channel shows white, several show red, green, blue, violet.
    const int channels = GetChannelCount();
    // Two channels give true, true, false, false. A file with more than four still fills just
    // these four switches.
    for (int i = 0; i < 4; ++i)
        m_channelSwitches[size_t(i)] = i < channels;
    // All four slots get a colour, even for a file with fewer channels, so each column of the
    // colour matrix is defined. One channel gives white, green, blue, violet. These are only
    // defaults: the colour-blind setting and then the stored colours are applied later.
    m_channelColorIds = {channels < 2 ? COLOR_WHITE : COLOR_RED, COLOR_GREEN, COLOR_BLUE, COLOR_VIOLET};
    for (int i = 0; i < 4; ++i)
        SetColorForChannel(i, GetColorOfId(m_channelColorIds[size_t(i)]));

    m_projectUnit = m_project.GetVoxelUnit();
    SetProjectName(m_project.GetProjectName());
    SetColorBlindMode();

    // The driver gets raw pointers to the render schemes and the renderer. That holds because
    // m_octree is declared after both members in the class and is therefore destroyed before them.
    m_octree.Init(m_project, GetTransformation(), m_renderSchemes.get(), m_denseVoxelRenderer.get(), m_core,
                  GetIsAttached());
    m_octree.SetDataSliceRenderer(m_dataSliceRenderer.get());
    m_octree.SetROIManager(m_roiManager.get());
    m_octree.SetRayCaster(m_rayCaster.get());
    m_rayCaster->SetVolume({std::make_shared<ProjectIO::Project>(m_project), GetProjectName(), m_projectUnit});
    // Manager and driver point at each other from here on. The destructor releases the manager
    // first, while m_octree is still alive.
    m_roiManager->SetOctreeDriver(&m_octree, GetIsAttached());
    m_roiManager->SetVolumeRenderer(m_denseVoxelRenderer.get());
    m_roiManager->InjectDB(Accessor());
    // A video being captured gets the full data quality.
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality"))
    {
        m_octree.SetForceHighRes(true);
        // Saved before the distortion is switched off below; afterwards the changed value would be
        // recorded in place of the user's.
        keyFrames->SaveStrideAndFoveation(this);
        if (m_denseVoxelRenderer != nullptr)
            m_denseVoxelRenderer->SetVoxelDistortion(false);
    }
    if (m_project.GetBlockHash().empty())
        m_project.CreateBlockHash();

    m_renderSchemes->LoadShaderSettings(m_project, 0);
    // A project that never stored a look shows the first built-in palette (the same default a
    // peer falls back to when nothing was shared), not an empty one that draws nothing.
    if (m_renderSchemes->GetCurrentPaletteID().empty())
        m_renderSchemes->SetCurrentPalette(0);
    // Applied after the stored settings are loaded, so that the number of channels in this file
    // has the last word on the option.
    ApplyColorRGBOption();
    const glm::mat4 skeletonTransform = m_project.GetSWCTransform();
    m_swcManager->SetTransform(skeletonTransform);
    m_pdbManager->SetTransform(skeletonTransform);
    LoadMultivariateData();

    const ProjectIO::DBAccessor accessor = Accessor();
    if (NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr)
        narration->InjectDB(accessor);
    m_countingPointManager->InjectDB(accessor);
    m_countProofreader->LoadSession(accessor);
    m_pointTraceManager->InjectDB(accessor);
    m_measuringToolManager->InjectDB(accessor);
    m_swcManager->InjectDB(accessor);
    m_onionTrackingManager->InjectDB(accessor);
    m_decoratorToolManager->InjectDB(accessor);
    GetDVIDGrabber()->Init(accessor);
    m_meshReviewPointManager->InjectDB(accessor);
    m_cutPlaneManager->LoadColorList(accessor);
    m_pdbManager->InjectDB(accessor);
    // Key frames belong to the main project.
    if (keyFrames != nullptr && !asAttached)
        keyFrames->InjectDB(accessor);

    m_stackSize = GetStackSize();
    m_knownFrameCount = m_project.GetFrameCount();
    // The box is centred on the origin: a stack of 200 x 100 x 50 gives the corners (-100, -50,
    // -25) and (100, 50, 25). CreateMeshSet aligns the meshes with this box and the scale bar
    // reads its maximum, so it must be set before both.
    GetTransformation()->SetBoundingBox({-m_stackSize / 2.0f, m_stackSize / 2.0f});
    CreateMeshSet(asAttached);
    if (share)
    {
        ResetPositionInRoom();
        SetTransformationChanged(true);
    }

    LoadStoredCutPlanes();
    m_measuringToolManager->ResetScaleBar(GetTransformation()->GetBoundingBox().max);
    if (m_core != nullptr)
    {
        // The font styles are loaded before the labels and the citation panel, which looks up the
        // style "Large" by name.
        m_core->LoadFontStyles();
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetMenusDirty(true);
    }
    m_labelManager->LoadLabels(accessor, m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr);

    LoadFrameHzIndex(m_shaderPreset);
    LoadSavedColorMatrix(true);
    // The colour command names the colours the channels have now, not those before opening.
    UpdateVCmdGrammarRule();

    const std::string liveDirectory = accessor.GetValue<std::string>("liveDirectory", std::string());
    // With the error argument, is_directory returns false for a path that cannot be examined and
    // does not throw. A live directory that is no longer reachable then leaves an ordinary
    // project.
    std::error_code error;
    if (!liveDirectory.empty() && std::filesystem::is_directory(std::filesystem::path(liveDirectory), error))
        MakeLiveProject();

    if (share)
    {
        ShareProjectSettings();
        if (MultiplayerClient* client = Client())
        {
            if (GetIsAttached())
                client->UpdateAttachedProjectTransform(GetTransformation()->GetTransform());
            else
                client->UpdateProjectTransform(GetTransformation()->GetTransform());
        }
    }
    // A live project is left out, although it may already hold several frames. Since this test
    // reads m_liveProjectBuilder, it must stay after the call of MakeLiveProject.
    if (GetFrameCount() > 1 && m_liveProjectBuilder == nullptr)
        SetPlayState(true, true);

    MakeCitationPanel(m_project.GetCitation());
    // The driver must be initialised before this call. It may wait up to its default of 10000
    // milliseconds for the root block and so delay the opening. The result is ignored, because
    // false also covers the ordinary case of an estimate already stored.
    EstimateTotalGrayValue();
    m_citation = m_project.GetCitation();
    m_currentExperiment = accessor.GetCurrentExperiment();
    if (DrawingManager* drawings = m_core != nullptr ? m_core->GetDrawingManager() : nullptr)
        drawings->ClearStrokes();
    return true;
}

void VoxelProject::ReinjectDB()
{
    // Before a file is open the accessor would come from an empty project, and there is no volume
    // to align a mesh set with.
    if (!m_opened)
        return;
    m_swcManager->InjectDB(Accessor());
    m_pdbManager->InjectDB(Accessor());
    // The new set belongs to this project: an attached project's set placed by the main
    // project would stand in the wrong place.
    CreateMeshSet(GetIsAttached());
}

// Prepares two plots at the same place in the room: the annotation plot is filled and shown only
// when the file holds a data set, while the statistics plot gets its columns but no rows. It needs
// the opened project, since the columns depend on the channel count.
void VoxelProject::LoadMultivariateData()
{
    const ProjectIO::DBAccessor accessor = Accessor();
    MultiplayerClient* client = Client();
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
    const std::string name = accessor.GetValue<std::string>(accessor.ScopedKey("mvdName"), std::string());
    const MVD::DataSet stored = MVD::Loader::LoadFromDatabase(accessor, name);
    // A data set without columns stands for nothing stored. The annotation plot then stays empty
    // and outside the scene, and peers are told that no source is shown.
    if (stored.GetColumnCount() > 0)
    {
        MVD::Visualization& annotation = *m_multivariateDataMap[MVD::DATA_SOURCE_ANNOTATION];
        annotation.SetData(stored);
        annotation.GetBox()->SetTransformation(placement);
        annotation.LoadAxisIndex(accessor);
        annotation.Rebuild();
        if (client != nullptr)
        {
            client->UpdateMVDSource(MVD::DATA_SOURCE_ANNOTATION);
            client->UpdateMVDTransform(annotation.GetBox()->GetModelMatrix());
            client->UpdateMVDAxisIndex(annotation.GetAxisIndex());
        }
        if (scene != nullptr)
            scene->AddObject(annotation.GetBox(), "Default");
    }
    else if (client != nullptr)
        client->UpdateMVDSource(MVD::DATA_SOURCE_NONE);

    MVD::Visualization& statistics = *m_multivariateDataMap[MVD::DATA_SOURCE_MASK_STATISTICS];
    statistics.GetBox()->SetTransformation(placement);
    InstallMaskStatisticsCallbacks(statistics);
    std::vector<MVD::ColumnPtr> columns;
    // The order of the calls fixes the column order: mask ID, volume, then five columns per
    // channel. Two channels give 2 + 2 x 5 = 12 columns, with "Ch. 2 Min Intensity" at index 7
    // counting from 0. Code that fills the rows depends on this order.
    const auto add = [&columns](const std::string& columnName)
    {
        columns.push_back(std::make_shared<MVD::FloatColumn>());
        columns.back()->SetName(columnName);
    };
    add("Mask ID");
    add("Volume");
    for (int i = 1; i <= GetChannelCount(); ++i)
        for (const char* what : {"Min Intensity", "Max Intensity", "Sum Intensity", "Mean Intensity",
                                 "Standard Deviation"})
            add("Ch. " + std::to_string(i) + " " + what);
    statistics.SetData(MVD::DataSet("Mask Statistics", std::move(columns)));
}

// With an empty citation or no label factory the textures stay null and the panel size stays zero,
// which is how the drawing side knows there is no panel.
void VoxelProject::MakeCitationPanel(const std::string& citation)
{
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    if (citation.empty() || labels == nullptr)
        return;
    std::string text = "<b>Citation</b><n>";
    for (char c : citation)
    {
        // The text engine breaks lines at its own tag, so line feeds are translated and carriage
        // returns dropped. "A\r\nB" becomes "A<n>B", with one break and not two.
        if (c == '\n')
            text += "<n>";
        else if (c != '\r')
            text += c;
    }
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(72, 72);
    const int32_t style = engine.GetFontStyle("Large");
    // Measured with the same text and style that are drawn next, after the resolution is set. The
    // added 50 pixels per axis leave a margin: a text of 400 x 120 gives a panel of 450 x 170.
    m_citationPanelSize = engine.MeasureText(text, glm::ivec4(255), style) + glm::ivec2(50, 50);
    m_citationTexture = labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.01f), style, m_citationPanelSize, true);
    m_citationBackground = SB::TextureManager::GetInstance().GetTexture("citationBackground.pvr", false);
}

void VoxelProject::MakeLiveProject()
{
    // The builder's clearing runs later on the main thread; it must not reach a project that
    // has gone meanwhile.
    std::weak_ptr<int> alive = m_aliveToken;
    // Captured as a plain pointer and used only while the token lives. Testing the token without
    // locking it is enough because the callback and the project's destruction run on the same
    // thread, so the project cannot go between the test and the call.
    OctreeDriver* octree = &m_octree;
    m_liveProjectBuilder = std::make_shared<LiveProjectBuilder>(m_project,
                                                                [alive, octree]
                                                                {
                                                                    if (!alive.expired())
                                                                        octree->ClearCache();
                                                                });
}

// Zero before a file is open and after a failed opening. The count is asked of a temporary copy,
// so this const method leaves m_project untouched.
int VoxelProject::GetFrameCount() const
{
    return m_opened ? ProjectIO::Project(m_project).GetFrameCount() : 0;
}

// May be larger than four, while the colour and switch tables hold four entries, so code that
// indexes those tables has to limit the count itself.
int VoxelProject::GetChannelCount() const
{
    return m_opened ? static_cast<int>(ProjectIO::Project(m_project).GetChannelCount()) : 0;
}

// A zero size means that no volume is open. Code that divides by it has to check for that first.
glm::vec3 VoxelProject::GetStackSize() const
{
    return m_opened ? ProjectIO::Project(m_project).GetProjectDimensions() : glm::vec3(0.0f);
}
