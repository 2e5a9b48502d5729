#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "aboutjsonparser/aboutjsonparser.h"
#include "avatarmanager/avatarmanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "ddehandler/ddehandler.h"
#include "sbframework/basicevents.h"
#include "desktopprojectcontroller/desktopprojectcontroller.h"
#include "inputmanager/inputmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/dicomreader.h"
#include "lvapplication/buildinfo.h"
#include "menustates/menustatemachine.h"
#include "online/urlconnectionpool.h"
#include "platform/knownfolders.h"
#include "platform/username.h"
#include "sbframework/camera.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"
#include "tutorial/tutorial.h"
#include "usagereporter/usagereporter.h"
#include "versionchecker/versionchecker.h"

namespace
{

// The key the resource archive's scrambled entries were written with.
constexpr const char* ARCHIVE_KEY = "TmvbxLoaUHdcyrnZkpaseW";
constexpr const char* ARCHIVE_NAME = "data.sb";

// The engine's key code of N and the binding trigger "on release".
constexpr int KEY_TRIGGER_RELEASE = 2;

// The process mounts the resource archive once: every file-system lookup searches the
// mounted archives for the rest of the run, so a second initialisation must not add a
// second reader of the same archive.
std::atomic<bool> archiveMounted{false};

// The GL memory queries that size the GPU cache: the NVX current-available query where the
// driver has it, else the ATI free-memory query.
constexpr int GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX = 0x9049;
constexpr int TEXTURE_FREE_MEMORY_ATI = 0x87FC;

} // namespace

lvApplication::lvApplication() = default;

lvApplication::~lvApplication()
{
    // A driver that ran its engine has freed it on the engine's thread already; only an
    // engine still standing is freed here.
    if (IsInitialised())
        Free();
}

void lvApplication::SetupFileSystem()
{
    SB::FileSystem::DumpSystemPaths();

    if (!archiveMounted.exchange(true))
    {
        std::error_code error;
        const std::filesystem::path workingDir = std::filesystem::current_path(error);
        SB::FileHandle archive;
        // The archive built with the binaries, beside them, wherever the process was started
        // from; then the working directory's parent and the working directory.
        std::vector<std::filesystem::path> candidates;
        for (const std::filesystem::path& folder : SB::Platform::GetBinaryFolders())
            candidates.push_back(folder / ARCHIVE_NAME);
        candidates.push_back(workingDir.parent_path() / ARCHIVE_NAME);
        candidates.push_back(ARCHIVE_NAME);
        for (const std::filesystem::path& candidate : candidates)
        {
            archive = SB::FileSystem::OpenFile(candidate, SB::IFile::FILE_READ, SB::Location::WorkingDir);
            if (archive.Valid())
                break;
        }
        if (!archive.Valid())
            archive = SB::FileSystem::OpenFile(ARCHIVE_NAME, SB::IFile::FILE_READ, SB::Location::ProgramFiles);
        LVASSERT(archive.Valid(), "Missing data.sb. Did you run 'buildDataWithArchive.py'?");
        // Over an unopened file the reader is simply invalid and finds nothing; the resource
        // folders still answer.
        SB::FileSystem::AddArchive(std::make_shared<SB::ZipReader>(archive, ARCHIVE_KEY));
    }

    SB::FileHandle buildInfoFile =
        SB::FileSystem::OpenFile("buildInfo.txt", SB::IFile::FILE_READ, SB::Location::Resources);
    BuildInfo info{m_buildNumber, m_gitDescribe};
    std::vector<std::string> lines;
    ParseBuildInfo(buildInfoFile.ReadWholeFile(), info, &lines);
    for (const std::string& line : lines)
        Print(LOG_INFO, "%s", line.c_str());
    m_buildNumber = info.buildNumber;
    m_gitDescribe = info.gitDescribe;

    ConfigManager::LoadConfig();

    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    GUILoader::GetInstance().LoadColorVariables("Menus/");
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
}

int lvApplication::Init()
{
    // A second Core would lose the first with everything it owns.
    LVASSERT(m_core == nullptr, "lvApplication::Init was called on an initialised application");
    if (m_core != nullptr)
        return 0;
    BoostInit();
    DICOMReader::RegisterDecoderCodecs();
    if (m_hasGlfw)
    {
        // Without a window there is no context to build the text program in.
        TextEngine::GetInstance().SetProgram(SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
    }

    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    // The pool serves the whole process; a second initialisation keeps it.
    if (pool->GetConnectionCount() == 0)
    {
        URLConnectionSettings settings;
        settings.timeoutSeconds = 20;
        settings.followRedirects = true;
        settings.connectTimeoutSeconds = 5;
        settings.userAgent = "Lumivox";
        settings.acceptEncoding = true;
        pool->Init(2, settings);
    }

    m_core = new Core(m_dpi, m_hasGlfw);
    if (m_hasGlfw)
        m_core->SetVRamSizeGLint(CheckExtension("GL_NVX_gpu_memory_info") ? GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
                                                                          : TEXTURE_FREE_MEMORY_ATI);
    m_aboutList = new AboutJSONParser();
    m_aboutList->ParseAboutInfo();
    // The build text is "local" for a build without a number of its own.
    const std::string buildText = m_buildNumber.empty() ? std::string("local") : m_buildNumber;
    m_versionChecker = new VersionChecker(buildText);
    m_usageReporter = new UsageReporter(buildText);
    m_core->SetBuildNumber(NumericBuildNumber(m_buildNumber));
    if (!m_hasGlfw)
        return 0;

    SB::Camera* camera = m_core->GetCamera();
    camera->SetNearFar(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));

    // The configured sky box, never below -1 (no sky box: the room).
    int skyboxId = ConfigManager::GetIntVariable("skyboxID");
    skyboxId = std::max(skyboxId, -1);
    ConfigManager::SetIntVariable("skyboxID", skyboxId);
    // The intro fly-through follows the room model's camera nodes, when it has them.
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager(); keyFrames != nullptr && m_core->GetRoom() != nullptr)
        keyFrames->GetCameraTrack()->AddIntroKeyFrames(*m_core->GetRoom());
    // The tutorial reads its steps; a caller starts it.
    Tutorial::GetInstance().Init(m_core);

    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    worldTransform->SetPosition(glm::vec3(0.0f, -1.5f, 1.5f));

    m_cameraController = new SB::CameraFreeFlightController(worldTransform);
    m_cameraController->SetCamera(camera);
    m_cameraController->SetSpeed(1.0f);
    SB::EventManager* events = m_core->GetEventManager();
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_cameraController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController, 0xFF);
    m_desktopProjectController = new DesktopProjectController(camera);
    m_desktopProjectController->SetCore(m_core);
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_desktopProjectController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_desktopProjectController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_desktopProjectController, 0xFF);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_desktopProjectController, 0xFF);

    // The lighting every material that declares these globals reads.
    SB::MaterialLibrary& materials = SB::MaterialLibrary::GetInstance();
    const struct
    {
        const char* name;
        glm::vec3 value;
    } globals[] = {{"u_sunDirection", glm::vec3(1.0f)},
                   {"u_sunLuminance", glm::vec3(1.0f)},
                   {"u_skyLuminance", glm::vec3(0.5f)}};
    for (const auto& global : globals)
        if (SB::Parameter* parameter = materials.FindGlobalParameter(global.name))
            parameter->SetVec3(materials.GetGlobalValues(), global.value);

    m_toolchain = std::make_shared<Toolchain>(m_core);
    m_toolchain->Init();
    m_toolchain->SetUsageReporter(m_usageReporter);
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->PushState<StartMenuState>();
        menus->SetToolchain(m_toolchain);
    }
    if (ScreenSaver* screenSaver = m_core->GetScreenSaver())
        screenSaver->SetToolchain(m_toolchain);
    m_vrSelector = m_core->GetVRSelector();
    if (m_vrSelector != nullptr)
    {
        m_vrSelector->Init(events, m_core->GetMenuStateMachine(), m_toolchain);
        events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_vrSelector, 0xFF);
        events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_vrSelector, 0xFF);
        events->AddReceiver<SB::BasicEvents::GUIAction>(m_vrSelector, 0xFF);
    }

    m_skyRenderer = new SB::SceneRenderer();
    m_skyRenderer->InitSkybox(true, skyboxId);
    // U held is push-to-talk for the voice commands.
    m_voiceCommandManager = m_core->GetVoiceCommandManager();
    VoiceCmd::BindPushToTalkKey(m_voiceCommandManager, m_core->GetInputManager());
    // N, on release, shows or hides the room.
    if (InputManager* input = m_core->GetInputManager())
        input->AddBinding(SB::BasicEvents::KEY_N, KEY_TRIGGER_RELEASE,
                          new MemberKeyBinding<lvApplication>(KEY_TRIGGER_RELEASE, this, &lvApplication::ToggleVisibleRoom));

    ConfigManager::SetBoolVariable("dvrStressTest", false);

    // Capture frames are 16:9 at the configured height.
    const int captureHeight = ConfigManager::GetIntVariable("videoCaptureResolution");
    const int captureWidth = captureHeight * 16 / 9;
    // The targets of this size are made on first use (GetOffscreenFBO, GetPostProcessingFBO).
    m_captureSize = captureHeight > 0 ? glm::ivec2(captureWidth, captureHeight) : glm::ivec2(0, 0);
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");

    if (ConfigManager::GetStringVariable("avatarName").empty())
        ConfigManager::SetStringVariable("avatarName", SB::Platform::GetUserName());
    // The local user's own figure loads in the background; without its file it stays absent.
    if (AvatarManager* avatars = m_core->GetAvatarManager())
        avatars->AddModel(-1, "");
    // Launch links from other programs of the desktop.
    DDEHandler::Init();
    m_postProcessing.Init();
    return 0;
}

SB::FBO* lvApplication::GetOffscreenFBO()
{
    if (m_offscreenFBO == nullptr && m_captureSize.y > 0)
    {
        m_offscreenFBO = std::make_unique<SB::FBO>();
        m_offscreenFBO->Init(m_captureSize.x, m_captureSize.y, true, false, true, true);
    }
    return m_offscreenFBO.get();
}

SB::FBO* lvApplication::GetPostProcessingFBO()
{
    if (m_postProcessingFBO == nullptr && m_captureSize.y > 0)
    {
        m_postProcessingFBO = std::make_unique<SB::FBO>();
        m_postProcessingFBO->Init(m_captureSize.x, m_captureSize.y, true, true, true, true);
    }
    return m_postProcessingFBO.get();
}

void lvApplication::Free()
{
    if (m_core == nullptr)
    {
        Print(LOG_WARNING, "lvApplication::Free() was called, but lvApplication has already been freed!");
        return;
    }
    DDEHandler::Free();
    // The scheme list and the palettes hold programs and textures of this context.
    RenderSchemes::Free();
    delete m_skyRenderer;
    m_skyRenderer = nullptr;
    delete m_cameraController;
    m_cameraController = nullptr;
    delete m_desktopProjectController;
    m_desktopProjectController = nullptr;
    delete m_aboutList;
    m_aboutList = nullptr;
    delete m_usageReporter;
    m_usageReporter = nullptr;
    delete m_versionChecker;
    m_versionChecker = nullptr;
    m_toolchain.reset();
    m_vrSelector = nullptr;
    // The frame buffers hold GL objects of this context: release them here, on the engine
    // thread, not whenever the application object itself goes.
    m_multisampledOffscreenFBO.reset();
    m_offscreenFBO.reset();
    m_postProcessingFBO.reset();
    m_captureSize = glm::ivec2(0, 0);
    m_postProcessing = PostProcessing();

    delete m_core;
    m_core = nullptr;
    // The faces and the atlas texture go while the context still lives; the program goes
    // with the shader cache below.
    TextEngine::GetInstance().Shutdown();
    TextEngine::GetInstance().SetProgram(nullptr);

    // The cached programs belong to the context that ends with this run; a later Init in a
    // new context must build its own.
    if (m_hasGlfw)
        SB::ShaderManager::GetInstance().Clear();
    // The cached model files go with the run.
    SB::Scene::Free();
    m_hwnd = nullptr;
    m_iconified = false;
    DICOMReader::CleanupDecoderCodecs();
}

MultiplayerServer* lvApplication::GetLocalServer() const
{
    return m_core != nullptr ? m_core->GetLocalServer() : nullptr;
}

void lvApplication::InjectHWND(void* hwnd)
{
    m_hwnd = hwnd;
    if (m_core != nullptr)
        m_core->InjectHWND(hwnd);
}

void BoostInit() {}

std::string argbInt2rgbaHexStr(int argb)
{
    const uint32_t value = uint32_t(argb);
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", unsigned((value >> 16) & 0xFF), unsigned((value >> 8) & 0xFF),
                  unsigned(value & 0xFF), unsigned(value >> 24));
    return text;
}

extern "C" int GetBuildNumber()
{
    return -1;
}
