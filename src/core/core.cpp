#include "core/core.h"

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "core/fontdescription.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/legacyimport.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/volumelibrary.h"
#include "ddehandler/ddehandler.h"
#include "ipc/nnglistener.h"
#include "geometryrenderer/geometryrenderer.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "inputmanager/inputmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbscene/materialfactory.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"
#include "vrwidgets/confettimanager.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/monitorlaser.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/tablet.h"
#include "vrwidgets/vrselector.h"
#include "vrwidgets/wristwatch.h"
#include "virtualdisplay/virtualdisplay.h"
#include "presentations/preview.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/teleprompter.h"
#include "datacove/datacoverelay.h"
#include "publishing/presentationsdatasupplier.h"
#include "publishing/viewdatasupplier.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/vivevr/vivevr.h"

namespace
{

// Deletes an owned object and nulls its member.
template <class T> void DeleteMember(T*& member)
{
    delete member;
    member = nullptr;
}

constexpr const char* FONT_FILE = "fonts/fonts.xml";

} // namespace

Core::Core()
{
    BuildLibraries();
}

Core::Core(glm::ivec2 dpi, bool graphics)
{
    if (graphics)
        LoadFontStyles();
    BuildLibraries();
    if (graphics)
        BuildGraphics(dpi);
}

// The content libraries (each reloaded as soon as it exists) and the card manager come
// first: a Core without graphics has nothing else. They join here, in the order project,
// supplemental, narration, presentation, Python script and teleprompter script library,
// then the card manager.
void Core::BuildLibraries()
{
    m_volumeLibrary = new VolumeLibrary();
    m_volumeLibrary->ReloadLibrary();
    m_supplementalLibrary = new SupplementalLibrary();
    m_supplementalLibrary->ReloadLibrary();
    m_narrationLibrary = new NarrationLibrary();
    m_narrationLibrary->ReloadLibrary();
    m_presentationLibrary = new PresentationLibrary();
    m_presentationLibrary->ReloadLibrary();
    m_pythonScriptLibrary = new PythonScriptLibrary();
    m_pythonScriptLibrary->ReloadLibrary();
    m_teleprompterScriptLibrary = new TeleprompterScriptLibrary();
    m_teleprompterScriptLibrary->ReloadLibrary();
    m_cardManager = new CardManager(this);
}

// Every object is stored in its member at once, so that the objects built after it can
// reach it through the Core while they are constructed. Objects of subsystems that do not
// exist yet keep their null member; the order below leaves their places in the sequence.
void Core::BuildGraphics(glm::ivec2 dpi)
{
    // The legacy local database becomes picture cards once, through the card manager that
    // holds the card store, before any other engine object exists.
    ImportLocalDatabase(*m_cardManager);
    m_eventManager = new SB::EventManager();

    m_geometryRenderer = new GeometryRenderer(0);
    m_geometryRenderer->Init();
    // The session objects it shares through are handed over once they exist (below).
    m_userGeometrySync = new UserGeometrySync(m_geometryRenderer, nullptr, nullptr, nullptr);

    m_inputManager = new InputManager();
    m_eventManager->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_inputManager, 0xFF);
    m_eventManager->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_inputManager, 0xFF);
    m_eventManager->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_inputManager, 0xFF);
    // The material factory reads "Materials.xml"; its materials build their
    // programs, so the context is current here.
    MaterialFactory* materialFactory = new MaterialFactory();
    m_materialFactory = materialFactory;
    materialFactory->LoadMaterialList();
    m_objectScene = new ObjectScene();
    // The two virtual displays, each with its grab handle in the scene: the main one, and
    // the mirror of the other users' menus, which stays in the room's mode.
    const auto makeDisplay = [this, dpi]() {
        auto* display = new VirtualDisplay();
        display->Init(this, m_materialFactory, 30, 2, glm::vec2(1.175f, 0.4f), 0.5f, dpi);
        auto handle = std::make_shared<InteractivePoint>();
        m_objectScene->AddObject(handle, "Default");
        display->SetHandleObject(handle);
        return display;
    };
    m_virtualDisplay = makeDisplay();
    m_wristMenuDisplay = makeDisplay();
    m_wristMenuDisplay->SetMode(VirtualDisplay::MODE_SCENE);
    m_tablet = new Tablet(this);
    m_tablet->Init(glm::ivec2(780, 520), glm::ivec2(72, 72));
    m_wristwatch = new Wristwatch(this);
    m_wristwatch->Init();
    m_audioRecorder = new AudioRecorder();
    m_menuStateMachine = new MenuStateMachine(m_virtualDisplay);
    m_menuStateMachine->InitRemoteMenuDisplay(m_wristMenuDisplay);
    m_menuStateMachine->Init(this);
    m_room = new RoomManager();
    m_room->Init(this);
    m_dataCoveRelay = new DataCoveRelay();
    m_dataCoveRelay->SetRoomManager(m_room);
    m_vrWorldTransform = new SB::VRWorldTransform();
    m_labelTextureFactory = new LabelTextureFactory();
    m_labelTextureFactory->Init();
    m_voiceCommandManager = new VoiceCmd::VoiceCommandManager();
    m_voiceCommandManager->CreateController();
    m_camera = new SB::Camera();
    m_keyFrameManager = new KeyFrameManager(this);
    m_vrSelector = new VRSelector(this);
    // The headsets: each runtime is loaded when its state is chosen; without one the start
    // screen stays on the desktop.
    m_vrSelector->SetDeviceMaker(VRSelector::STATE_OCULUS, [] { return std::make_shared<OculusVR>(); });
    m_vrSelector->SetDeviceMaker(VRSelector::STATE_OPENVR, [] { return std::make_shared<ViveVR>(); });
    m_monitorLaser = new MonitorLaser(this);
    m_screenSaver = new ScreenSaver(this);
    m_captureManager = new CaptureManager(this);
    m_imageRender = new ImageRender(this);
    m_avatarManager = new AvatarManager(this);
    m_droneCamera = new DroneCamera(this);
    m_teleprompter = new Teleprompter(this);
    m_teleprompter->Init();
    m_audioScene = new AudioScene(this);
    m_narrationPlayer = new NarrationPlayer(this);
    m_localServer = new MultiplayerServer();
    m_worldState = new StateSync::WorldState();
    m_worldState->Reset();
    m_multiplayerClient = new MultiplayerClient(m_worldState);
    m_userGeometrySync->SetServices(m_multiplayerClient, m_worldState, m_narrationPlayer);
    m_supplementalFileManager = new SupplementalFileManager(this);
    m_presentationManager = new PresentationManager(this);
    m_confettiManager = new ConfettiManager(this);
    m_serverSecretaryRelay = new ServerSecretaryRelay();
    m_hud = new HUD(this);
    m_hud->LoadTemplate(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    m_ddeHandler = new DDEHandler(this);
    m_viewDataSupplier = new ViewDataSupplier();
    m_presentationsDataSupplier = new PresentationsDataSupplier();
    m_nngListener = new NNGListener(this);
    m_imageArc = new ImageArc(this);
    m_preview = new SupplementalThumbnailSource();
    m_preview->SetCore(this);
    m_preview->Reload();
    m_podium = new Podium(this);
    m_drawingManager = new DrawingManager(this);
    m_maskStatsCalculator = new MaskStatsCalculator();
    m_instancedMeshRenderer = new PrimativeMeshRenderer(this);
    m_confirmationPrompt = new ConfirmationPrompt(this);
    m_flipMenu = new FlipMenu(this);
    m_flipMenu->Init();
    m_maskOctreeExtractor = new MaskOctreeRasterExtractor(this);
}

Core::~Core()
{
    // The IPC listener goes first: its thread must not start another command while the
    // objects the commands reach are going.
    DeleteMember(m_nngListener);
    // The project library, then the projects, go first: a project may still reach the other
    // engine objects while it is destroyed.
    DeleteMember(m_volumeLibrary);
    DeleteMember(m_project);
    DeleteMember(m_attachedProject);
    DeleteMember(m_labelTextureFactory);
    DeleteMember(m_room);
    DeleteMember(m_dataCoveRelay);
    DeleteMember(m_menuStateMachine);
    DeleteMember(m_virtualDisplay);
    DeleteMember(m_wristMenuDisplay);
    DeleteMember(m_tablet);
    DeleteMember(m_wristwatch);
    DeleteMember(m_audioRecorder);
    DeleteMember(m_objectScene);
    DeleteMember(m_materialFactory);
    DeleteMember(m_inputManager);
    DeleteMember(m_geometryRenderer);
    DeleteMember(m_userGeometrySync);
    DeleteMember(m_voiceCommandManager);
    DeleteMember(m_vrWorldTransform);
    DeleteMember(m_cardManager);
    DeleteMember(m_keyFrameManager);
    DeleteMember(m_vrSelector);
    DeleteMember(m_monitorLaser);
    DeleteMember(m_screenSaver);
    DeleteMember(m_captureManager);
    // The supplemental file manager waits for its sharing tasks, which publish through the
    // client; the client goes before the world state it was given.
    DeleteMember(m_supplementalFileManager);
    DeleteMember(m_multiplayerClient);
    DeleteMember(m_audioScene);
    DeleteMember(m_narrationPlayer);
    // The room server stops its thread before anything it may reach goes.
    DeleteMember(m_localServer);
    DeleteMember(m_worldState);
    DeleteMember(m_supplementalLibrary);
    DeleteMember(m_narrationLibrary);
    DeleteMember(m_presentationLibrary);
    DeleteMember(m_pythonScriptLibrary);
    DeleteMember(m_teleprompterScriptLibrary);
    DeleteMember(m_confettiManager);
    DeleteMember(m_presentationManager);
    DeleteMember(m_serverSecretaryRelay);
    DeleteMember(m_hud);
    DeleteMember(m_teleprompter);
    DeleteMember(m_ddeHandler);
    DeleteMember(m_podium);
    DeleteMember(m_preview);
    DeleteMember(m_viewDataSupplier);
    DeleteMember(m_presentationsDataSupplier);
    DeleteMember(m_imageRender);
    DeleteMember(m_imageArc);
    DeleteMember(m_avatarManager);
    DeleteMember(m_droneCamera);
    DeleteMember(m_flipMenu);
    DeleteMember(m_instancedMeshRenderer);
    DeleteMember(m_maskOctreeExtractor);
    DeleteMember(m_confirmationPrompt);
    // The camera, the drawing manager and the mask statistics are
    // deleted too, after everything that may still look at them.
    DeleteMember(m_camera);
    DeleteMember(m_drawingManager);
    DeleteMember(m_maskStatsCalculator);
    // Last: every receiver registered with the event manager is gone by now.
    DeleteMember(m_eventManager);
}

void Core::SetProject(BaseProject* project)
{
    // Replacing the project by itself must not delete it under its caller.
    if (project != nullptr && project == m_project)
        return;
    DeleteMember(m_project);
    if (m_attachedProject != project)
        DeleteMember(m_attachedProject);
    else
        m_attachedProject = nullptr;
    m_project = project;
}

void Core::SetAttachedProject(VoxelProject* project)
{
    if (project != nullptr && project == m_attachedProject)
        return;
    DeleteMember(m_attachedProject);
    m_attachedProject = project;
}

void Core::CloseProjects()
{
    DeleteMember(m_project);
    DeleteMember(m_attachedProject);
}

VoxelProject* Core::GetCurrentProject() const
{
    if (m_attachedProject != nullptr && m_attachedProject->GetIsCurrent())
        return m_attachedProject;
    return BaseProject::ToVoxelProject(m_project);
}

VoxelProject* Core::GetPreviousProject() const
{
    if (m_attachedProject != nullptr && !m_attachedProject->GetIsCurrent())
        return m_attachedProject;
    return BaseProject::ToVoxelProject(m_project);
}

bool Core::HasBoundProject() const
{
    const VoxelProject* current = GetCurrentProject();
    return current != nullptr && !current->GetIsAttached() && m_attachedProject != nullptr &&
           m_attachedProject->GetIsBound();
}

void Core::ResetProjectSelection() const
{
    if (m_attachedProject != nullptr)
    {
        m_attachedProject->SetIsBound(true);
        m_attachedProject->SetIsCurrent(false);
        m_attachedProject->SetMoveMeshOnly(false);
    }
    if (m_project != nullptr)
    {
        if (VoxelProject* volume = BaseProject::ToVoxelProject(m_project))
            volume->SetIsCurrent(true);
        m_project->SetMoveMeshOnly(false);
    }
}

void Core::LoadFontStyles()
{
    Print(LOG_INFO, "Reading Font File: %s", FONT_FILE);
    SB::FileHandle file = SB::FileSystem::OpenFile(FONT_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Missing file: %s", FONT_FILE);
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return;
    }
    FontDescription description;
    if (!ParseFontDescription(file.ReadWholeFile(), description))
    {
        Print(LOG_ERROR, "No root node in document!");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return;
    }
    // The typefaces in one call, even when empty; then one registration per style.
    TextEngine& engine = TextEngine::GetInstance();
    engine.Init(description.typefaces);
    for (const FontStyleRecord& style : description.styles)
        engine.AddFontStyle(style.name, style.height, style.stroke, style.shadow);
}
