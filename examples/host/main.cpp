// lumivox-host: drives the engine the way a front end does, through the library's exports.
// It installs its own log callback and runs the engine for a number of frames with its window
// in the foreground: in manual mode through the LabVIEW facade's plain functions (the host's
// thread is the engine thread), in the asynchronous modes through the exported execution
// driver (the engine lives on the driver's worker). --snapshot writes what the window shows;
// --runs ends the engine and starts it again in the same process. --gl-info makes an OpenGL
// context without a window, loads the engine's entry points into it and prints what the
// driver offers. --skybox and --fxaa change the user settings of the sky and the FXAA pass
// once the engine has started (they are kept, as a user's choice is). --mesh raises the opened
// volume's render threshold to its bright voxels once it has streamed in and meshes them.
// --plot imports a CSV table into the project before the window opens it, so that its
// scatter plot shows beside the volume, and turns the view to take both in. The view job
// (viewjob.h) sizes the window, gives a project without a stored look an automatic window and
// places the view before the snapshot; the head-up display's demonstration shows with --hud.

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <thread>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "executiondriver/executiondriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "hud/hud.h"
#include "labviewfacade/labviewfacade.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/vrworldtransform.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"
#include "combinejob.h"
#include "console.h"
#include "conversionjob.h"
#include "dvidslicejob.h"
#include "annotationjob.h"
#include "countjob.h"
#include "autocountjob.h"
#include "regionjob.h"
#include "keyframejob.h"
#include "meshimportjob.h"
#include "meshjob.h"
#include "libraryjob.h"
#include "avatarjob.h"
#include "structurejob.h"
#include "sessionjob.h"
#include "roomjob.h"
#include "skeletonjob.h"
#include "timetooljob.h"
#include "tracingjob.h"
#include "studiojob.h"
#include "tooljob.h"
#include "transformjob.h"
#include "cutplanejob.h"
#include "annotationtooljob.h"
#include "meshtooljob.h"
#include "measurejob.h"
#include "collabtooljob.h"
#include "vrscriptjob.h"
#include "headsetjob.h"
#include "widgetjob.h"
#include "menujob.h"
#include "movementjob.h"
#include "raycastjob.h"
#include "viewjob.h"
#include "voicejob.h"
#include "ipcjob.h"
#include "narrationjob.h"
#include "webjob.h"
#include "videojob.h"
#include "windowcapture.h"

extern "C" const char* Lumivox_Version();

namespace
{

// The longest frame the engine's clock is given: longer frames would count as stalls, during
// which playback does not advance.
constexpr float LONGEST_FRAME_SECONDS = 0.5f;

// The shortest period of the frames that only wait for a room (its guests to come and go, or
// the own seat in it). The room's server keeps its own clock on a thread of its own, and these
// frames only follow its clients: drawn as fast as the processor allows, a served room waiting
// for its guest took most of the processor time the guest needed to start and join.
constexpr std::chrono::milliseconds WAITING_FRAME_PERIOD(100);

enum class Mode
{
    Manual,
    Async,
    AsyncAuto,
};

struct Options
{
    bool glInfo = false;
    bool run = true;
    int frames = 20;
    int runs = 1;
    // Seconds every frame reports in place of the clock's; 0: the clock (real time).
    float frameTime = 0.0f;
    bool verbose = false;
    Mode mode = Mode::Manual;
    std::string snapshot;
    // An off-screen render of the window's size after the frames (manual mode).
    std::string render;
    // The sky to show (-2 green screen, -1 none, 0 to 2 the skies); unset keeps the setting.
    bool setSkybox = false;
    int skybox = -1;
    bool fxaa = false;
    // Post the head-up display's message and progress bar (as a front end reporting a job):
    // with --hud only, so that the default snapshot shows the volume unobstructed.
    bool hud = false;
    // Let the room's fly-through greet the opened project, as a front end's window does when it
    // shows: with --intro only, so that a run looks at the project from where it opens.
    bool intro = false;
    // The project the window opens (the converted one, or --open's); empty: none.
    std::string project;
    // Meshes of the opened volume once it has streamed in (manual mode).
    MeshJobOptions meshes;
    // Mesh files imported into the project before the window opens it.
    MeshImportOptions meshImports;
    // A CSV table to import into the project and plot beside the volume; empty: none.
    std::string plot;
    // Regions, masks, statistics and slices of the opened volume (manual mode).
    RegionJobOptions regions;
    // Arrows, boxes, labels, a stroke and measurements of the opened volume (manual mode).
    AnnotationJobOptions annotations;
    // A molecular structure to cache and show in the opened project (manual mode).
    StructureOptions molecule;
    // The own figure's address (manual mode); empty: none.
    std::string avatarUrl;
    // Skeleton files imported before the window, loaded and exported in it.
    SkeletonJobOptions skeleton;
    // Tracing, Sholl, onion series and point traces: files imported before the window, the
    // rest in it.
    TracingJobOptions tracing;
    // --pause for the time-frame tools' scripts.
    TimeToolOptions timeTools;
    // A script for the scripted VR device (manual mode).
    VRScriptOptions vr;
    // Room discovery, or a room joined for the frames.
    SessionJobOptions session;
    // The room server run and joined by this host, and the room directory asked.
    RoomJobOptions room;
    // Key-frame sequences stored, shown and played in the opened volume (manual mode).
    KeyFrameJobOptions keyFrames;
    // An attached project, the combined volume and the region extraction, converted with the
    // conversion options.
    CombineJobOptions combine;
    ConversionJobOptions conversion;
    // Registration of image series and the ray-cast measurement (manual mode).
    RayCastJobOptions rayCast;
    // A DVID source linked to the opened project (manual mode).
    DvidSliceOptions dvidLink;
    // Counting point files, proofreading and mask injection on the opened volume (manual mode).
    CountJobOptions counts;
    // The scale bar for the run; the measurements are reported after it.
    MeasureJobOptions measure;
    // The window's size, the automatic window and the view around the volume (manual mode).
    ViewOptions view;
    AutoCountJobOptions autoCount;
    // Sound devices, the microphone file, an MP3 take and spoken commands (manual mode).
    VoiceJobOptions voice;
    // The room widgets: the tablet, confetti and exhibit mode (manual mode).
    WidgetJobOptions widgets;
    // Narrations recorded and played, presentations packed and played (manual mode).
    NarrationJobOptions narration;
    // An MP4 video of the view, a narration or a presentation.
    VideoJobOptions video;
    // The virtual display's panel, the podium, the teleprompter and the studio camera.
    StudioJobOptions studio;
    // The IPC channel served after the frames, and launch links handed to the engine.
    IpcJobOptions ipc;
    // Settings for this run, the update check's outcome and an upload (manual mode).
    WebJobOptions web;
    // The headset asked of the start screen and its runtimes' settings (manual mode).
    HeadsetOptions headset;
    // The VR menus: the project list and GUI actions sent to them (manual mode).
    MenuJobOptions menus;
    // GUI actions sent to the right hand's tool panel during a --vr-script run.
    ToolActionOptions toolActions;
    // Steps with the room, narrator and voice recorder tools beside a VR script.
    CollabToolOptions collabTools;
    // The tutorial, and the report of how the view moved.
    MovementOptions movement;
};

// The engine's own options: how it runs, what it writes after the frames, its look and its log.
void PrintEngineUsage()
{
    std::printf("  --mode      how the engine runs: on this thread (manual, the default), on the\n"
                "              driver's worker one frame per request (async) or continuously (asyncauto)\n"
                "  --frames    frames to run with the window in the foreground (default 20)\n"
                "  --runs      start and end the engine this many times in one process (default 1)\n"
                "  --frame-time SECONDS\n"
                "              every frame advances the engine's clock by SECONDS (up to 0.5) instead of\n"
                "              the time it took: countdowns, narrations and presentations last as many\n"
                "              frames however slowly they are drawn (default: real time)\n"
                "  --snapshot  write what the window shows after the last run's frames as PNG\n"
                "  --render    write an off-screen render of the window's size after the last run's\n"
                "              frames as PNG (manual mode)\n"
                "  --no-engine do not start the engine (with --gl-info: only the context report)\n"
                "  --gl-info   make an OpenGL context without a window and print what the driver offers\n"
                "  --verbose   show every log line (by default: warnings, errors and the host's lines)\n"
                "  --skybox N  show sky N (0 nebulae, 1 sunny, 2 sunset, -1 none, -2 green screen)\n"
                "  --fxaa      smooth edges with the FXAA pass\n"
                "  --no-hud    post no head-up display message and progress bar (the default; --hud\n"
                "              shows them)\n"
                "  --intro     let the room's fly-through greet the opened project as the window shows\n"
                "              it (by default the view stays where the project opens)\n");
}

void PrintPlotUsage()
{
    std::printf("  --plot CSV  import the comma-separated table (first line: column names) into the\n"
                "              project (the synthetic one unless --open), print its rows and columns\n"
                "              and show its 3-D scatter plot beside the volume (manual mode)\n");
}

// The help's topics, one per capability, in the order --help prints them. Each job's usage
// function stays the one place its options are described; a topic only gathers them.
struct HelpTopic
{
    const char* name;
    const char* title;
    // The jobs' usage functions, unused places null.
    void (*usages[5])();
};

const HelpTopic HELP_TOPICS[] = {
    {"engine", "how the engine runs: mode, frames, snapshots, sky, log", {PrintEngineUsage}},
    {"convert", "convert image stacks, series, DICOM, Imaris, LIF and CZI files; open projects",
     {PrintConversionUsage}},
    {"view", "the window: its size, the automatic window, the view, the head-up display", {PrintViewUsage}},
    {"regions", "regions of interest, masks and their statistics; attach, combine and extract projects",
     {PrintRegionUsage, PrintCombineUsage}},
    {"meshes", "mesh the volume or its masks; import, tag and export meshes", {PrintMeshUsage, PrintMeshImportUsage}},
    {"counting", "counting points, proofreading and automatic counting", {PrintCountUsage, PrintAutoCountUsage}},
    {"neurons", "neuron skeletons, tracing, Sholl analysis, onion series and point traces",
     {PrintSkeletonUsage, PrintTracingUsage}},
    {"annotate", "arrows, boxes, labels, measurements, the scale bar, the ray caster, registration",
     {PrintAnnotationUsage, PrintMeasureUsage, PrintRayCastUsage}},
    {"data", "tables as scatter plots, molecular structures, DVID sources",
     {PrintPlotUsage, PrintStructureUsage, PrintDvidUsage}},
    {"video", "key frames and MP4 videos", {PrintKeyFrameUsage, PrintVideoUsage}},
    {"narrations", "narrations, presentations and slide shows", {PrintNarrationUsage, PrintLibraryUsage}},
    {"sound", "sound devices, the microphone, MP3 takes and voice commands", {PrintVoiceUsage}},
    {"vr", "VR without a headset: scripts, hand tools and their steps, the tutorial",
     {PrintVRScriptUsage, PrintToolActionUsage, PrintCollabToolUsage, PrintTimeToolUsage, PrintMovementUsage}},
    {"headsets", "start a headset through its runtime", {PrintHeadsetUsage}},
    {"menus", "the VR menus, the podium, teleprompter, studio camera, tablet and exhibit mode",
     {PrintMenuUsage, PrintStudioUsage, PrintWidgetUsage}},
    {"rooms", "find, join and serve rooms; the room directory; the own figure",
     {PrintSessionUsage, PrintRoomUsage, PrintAvatarUsage}},
    {"ipc", "drive a running engine from another process; launch links", {PrintIpcUsage}},
    {"web", "settings for one run, uploads, downloads, publishing entries and the update check", {PrintWebUsage}},
};

void PrintTopics()
{
    std::printf("topics (--help TOPIC prints one):\n");
    for (const HelpTopic& topic : HELP_TOPICS)
        std::printf("  %-11s %s\n", topic.name, topic.title);
}

void PrintTopic(const HelpTopic& topic)
{
    std::printf("%s: %s\n", topic.name, topic.title);
    for (void (*usage)() : topic.usages)
        if (usage != nullptr)
            usage();
}

// Every option, grouped by topic, after the list of topics.
void Usage()
{
    std::printf("usage: lumivox-host [OPTION...]   (without options: the main job, a synthetic volume\n"
                "                                   converted, opened and shown in the window)\n"
                "       lumivox-host --help [TOPIC]\n\n");
    PrintTopics();
    for (const HelpTopic& topic : HELP_TOPICS)
    {
        std::printf("\n");
        PrintTopic(topic);
    }
}

// --help TOPIC: that topic's options; an unknown topic lists the topics (exit status 2).
int TopicHelp(const char* name)
{
    for (const HelpTopic& topic : HELP_TOPICS)
    {
        if (std::strcmp(topic.name, name) == 0)
        {
            PrintTopic(topic);
            return 0;
        }
    }
    std::fprintf(stderr, "lumivox-host: no help topic '%s'\n", name);
    PrintTopics();
    return 2;
}

const char* GLString(GLenum name)
{
    const GLubyte* text = glGetString != nullptr ? glGetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(none)";
}

// Makes a context, loads the entry points through the engine's loader and prints the result
// code, the version and the renderer. Returns the process's exit code.
int PrintGLInfo()
{
    SB::HeadlessGLContext context;
    if (!context.Create(3, 3))
    {
        std::fprintf(stderr, "lumivox-host: no OpenGL context: %s\n", context.GetError().c_str());
        return 1;
    }
    const int result = LoadGLFunctions();
    if (result != SB::GL::LOAD_OK)
        Print(LOG_ERROR, "failed to initialize OpenGL");
    int major = 0;
    int minor = 0;
    SB::GL::GetVersion(major, minor);
    std::printf("LoadGLFunctions: %d\n", result);
    std::printf("Context version: %d.%d\n", major, minor);
    std::printf("OpenGL %s GLSL: %s\n", GLString(GL_VERSION), GLString(GL_SHADING_LANGUAGE_VERSION));
    std::printf("Renderer: %s\n", GLString(GL_RENDERER));
    std::printf("Entry points resolved: %d of %d\n", SB::GL::GetResolvedEntryPointCount(), SB::GL::ENTRY_POINT_COUNT);
    return result == SB::GL::LOAD_OK ? 0 : 1;
}

bool Snapshot(void* window, const std::string& path)
{
    WindowPicture picture;
    std::string error;
    if (!CaptureWindow(reinterpret_cast<uintptr_t>(window), picture, error) || !WritePNG(path, picture, error))
    {
        std::fprintf(stderr, "lumivox-host: no snapshot: %s\n", error.c_str());
        return false;
    }
    std::printf("lumivox-host: wrote %s (%d x %d)\n", path.c_str(), picture.width, picture.height);
    return true;
}

// Renders the scene off screen at the window's size and writes it as a PNG.
bool Render(lvApplication& app, const std::string& path)
{
    const SB::ScreenBufferSizes& sizes = app.GetScreenViewportSize();
    const Raster picture =
        app.OffScreenRender(glm::ivec2(sizes.m_framebufferWidth, sizes.m_framebufferHeight), false, 60.0f);
    if (!picture.Valid() || !WritePngFile(picture, path, SB::Location::WorkingDir, false))
    {
        std::fprintf(stderr, "lumivox-host: no off-screen render written to %s\n", path.c_str());
        return false;
    }
    std::printf("lumivox-host: wrote %s (%d x %d, off screen)\n", path.c_str(), picture.GetSize().x, picture.GetSize().y);
    return true;
}

// The settings asked for on the command line, stored once the engine has loaded its own.
void ApplySettings(const Options& options)
{
    if (options.setSkybox)
        ConfigManager::SetIntVariable("skyboxID", options.skybox);
    if (options.fxaa)
        ConfigManager::SetBoolVariable("FXAA", true);
    ApplyMeasureSettings(options.measure);
    if (options.setSkybox || options.fxaa)
        std::printf("lumivox-host: sky %d, FXAA %s\n", ConfigManager::GetIntVariable("skyboxID"),
                    ConfigManager::GetBoolVariable("FXAA") ? "on" : "off");
}

// As a front end reports a long job: a timed message and the progress bar at one half, shown
// by the head-up display in front of the view. The display belongs to the engine thread, so
// the request goes through the task pool's engine-thread queue and runs in the next frame.
void PostHeadUpDisplay(lvApplication* app)
{
    TaskManager::GetInstance().AddMainThreadTask([app] {
        HUD* hud = app->GetCorePointer() != nullptr ? app->GetCorePointer()->GetHUD() : nullptr;
        if (hud == nullptr)
            return;
        hud->ShowMessage("lumivox-host: half of the job is done", 600000);
        hud->ShowProgressBar();
        hud->SetProgress(0.5f);
    });
}

// The main project's volume, or null.
VoxelProject* OpenedVolume()
{
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    return core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

// The attached project once the window opened it (said on the console); false when it did not.
bool ReportAttached(const std::string& path)
{
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    VoxelProject* attached = core != nullptr ? core->GetAttachedProject() : nullptr;
    if (attached == nullptr || attached->GetFrameCount() == 0)
    {
        std::fprintf(stderr, "lumivox-host: %s did not open attached in the window\n", path.c_str());
        return false;
    }
    HostLine("attached %s beside it: %d channel(s), %d frame(s)", path.c_str(), attached->GetChannelCount(),
             attached->GetFrameCount());
    return true;
}

// Opens the project (and the attached one, when given) in the engine's window as the front end
// does; false when it did not open (said on the console).
bool OpenInWindow(const std::string& path, const std::string& attached, bool intro)
{
    if (attached.empty())
        LabViewFacade_OpenProject(path.c_str());
    else if (!GetLabViewExecutionDriver().GetApp()->OpenProjectByPath(path, attached, false))
    {
        std::fprintf(stderr, "lumivox-host: %s or %s is no project\n", path.c_str(), attached.c_str());
        return false;
    }
    // The card manager opens it on the next frame, when the window showing it also starts the
    // room's fly-through.
    LabViewFacade_Update();
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    if (!intro && core != nullptr)
        if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(false);
    VoxelProject* volume = OpenedVolume();
    if (volume == nullptr || volume->GetFrameCount() == 0)
    {
        std::fprintf(stderr, "lumivox-host: %s did not open in the window\n", path.c_str());
        return false;
    }
    if (!attached.empty() && !ReportAttached(attached))
        return false;
    HostLine("opened %s in the window: %d channel(s), %d frame(s)", path.c_str(), volume->GetChannelCount(),
             volume->GetFrameCount());
    return true;
}

// Whether the attached volume (if any) still streams the frame it shows.
bool AttachedBusy()
{
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    return core != nullptr && core->GetAttachedProject() != nullptr && core->GetAttachedProject()->IsBusy();
}

// Whether an opened volume, or the one attached to it, still streams the frame it shows.
bool ShownFrameLoading()
{
    return OpenedVolume() != nullptr && (OpenedVolume()->IsBusy() || AttachedBusy());
}

// Whether an opened volume's picture is still unfinished (a block missing, the room fading).
bool ViewUnsettled(Core& core)
{
    return OpenedVolume() != nullptr && !IsViewComplete(core);
}

// Imports the table into the project's current experiment as the front end does (the project
// is closed again, so that the window opens it with the table) and prints its size. False
// when the table was refused (the engine says why).
bool ImportPlot(const std::string& projectPath, const std::string& csv)
{
    ProjectIO::Project project;
    if (!OpenProjectFor("--plot", projectPath, project))
        return false;
    const std::string experiment = project.GetCurrentExperiment();
    const bool imported = project.ImportMultivariateDataCSV(experiment, csv);
    if (imported)
    {
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        const std::string name = db.GetValue<std::string>(db.ScopedKey("mvdName"), std::string());
        const MVD::DataSet set = MVD::Loader::LoadFromDatabase(db, name);
        HostLine("%s: %d rows, %zu columns", name.c_str(), project.GetNumberOfMVDPoints(experiment),
                 set.GetColumnCount());
    }
    else
        std::fprintf(stderr, "lumivox-host: --plot: %s was not imported\n", csv.c_str());
    project.Close();
    return imported;
}

// Turns the view so that the opened volume and the plot of the room's current source (which
// stands to the volume's left) are both in sight; false when no plot is shown.
bool TurnToPlot()
{
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    VoxelProject* volume = OpenedVolume();
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (volume == nullptr || world == nullptr || volume->GetCurrentMultivariateDataSource() == MVD::DATA_SOURCE_NONE)
    {
        std::fprintf(stderr, "lumivox-host: --plot: no plot is shown\n");
        return false;
    }
    const auto plot = volume->GetMultivariateDataMap().find(volume->GetCurrentMultivariateDataSource());
    const glm::vec3 cube = plot->second->ToWorld(glm::vec3(0.5f));
    const glm::vec3 centre = volume->GetTransformation()->GetPosition();
    // Step back and aside until the viewer stands in front of the middle between the two.
    const glm::vec3 middle = 0.5f * (cube + centre);
    world->SetPosition(world->GetPosition() + glm::vec3(middle.x - centre.x, -0.4f * glm::length(cube - centre), 0.0f));
    return true;
}

// One run on this thread through the facade. Returns the frames run, or -1.
int RunManual(const Options& options, bool snapshot, const LibraryJobOptions& library)
{
    ExecutionDriver& driver = GetLabViewExecutionDriver();
    // The run's own settings go back to the stored ones however the run ends.
    struct WebSettingsRestore
    {
        const WebJobOptions& web;
        ~WebSettingsRestore() { FinishWebJob(web); }
    } webSettingsRestore{options.web};
    // The run's settings are in force before the engine builds anything that reads them (the
    // usage reporter sends its report as it is built).
    bool settingsKnown = true;
    driver.SetSettingsLoadedHook([&options, &settingsKnown] { settingsKnown = ApplyWebSettings(options.web); });
    LabViewFacade_Init();
    driver.SetSettingsLoadedHook(nullptr);
    if (!settingsKnown)
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (driver.GetWindow() == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: the engine has no window\n");
        LabViewFacade_Terminate();
        return -1;
    }
    driver.SetFixedFrameTime(options.frameTime);
    ApplySettings(options);
    if (options.web.Requested() && !StartWebJob(options.web, *driver.GetApp()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    ApplyVideoSettings(options.video);
    ApplyWindowSize(driver.GetWindow(), options.view);
    InstallRoomProgress(driver.GetApp()->GetCorePointer());
    if (options.hud)
        PostHeadUpDisplay(driver.GetApp());
    LabViewFacade_ToForeground();
    // The frame that brings the window to the front closes any open menu, so the jobs set up
    // their menus after it; with a project, that frame is the one that opens it.
    if (options.project.empty())
        LabViewFacade_Update();
    if (!options.project.empty() && !OpenInWindow(options.project, options.combine.attach, options.intro))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (library.requested && !RunLibraryJob(library, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (!options.molecule.structure.empty() && !ShowStructure(options.molecule, OpenedVolume()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (!ApplySkeletonOptions(options.skeleton, OpenedVolume()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.dvidLink.requested && (OpenedVolume() == nullptr || !LinkDvidSource(options.dvidLink, *OpenedVolume())))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (!options.avatarUrl.empty() && !RunAvatarJob(options.avatarUrl, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.room.Requested() && !StartRoomJob(options.room, options.session, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if ((options.session.discover && !RunDiscovery(*driver.GetApp()->GetCorePointer())) ||
        (!options.session.join.empty() && !JoinRoom(options.session, *driver.GetApp()->GetCorePointer())) ||
        (options.keyFrames.Requested() && !StartKeyFrameJob(options.keyFrames, *driver.GetApp()->GetCorePointer())) ||
        (options.narration.EngineRequested() && !StartNarrationJob(options.narration, *driver.GetApp()->GetCorePointer())))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.ipc.EngineRequested() && !StartIpcJob(options.ipc, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.voice.Requested() && !StartVoiceJob(options.voice, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    ShareOpenedProject(options.room, *driver.GetApp()->GetCorePointer());
    VideoJob video;
    if (options.video.Requested() &&
        !video.Start(options.video, *driver.GetApp()->GetCorePointer(), !options.narration.play.empty(),
                     !options.narration.presentation.empty(), options.frames))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    int frames = 0;
    const bool headsetStarted = options.headset.Any() && StartHeadsetJob(options.headset, *driver.GetApp());
    StartTimeTools(options.timeTools, *driver.GetApp()->GetCorePointer());
    VRScriptJob vrScript;
    vrScript.Start(options.vr, *driver.GetApp(), options.verbose);
    if (vrScript.GetDevice() != nullptr)
        driver.SetFixedFrameTime(VRScriptJob::FRAME_SECONDS);
    MovementJob movement;
    movement.Start(options.movement, *driver.GetApp());
    TransformJob transform;
    transform.Start(options.toolActions, driver.GetApp()->GetCorePointer());
    WidgetJob widgets;
    widgets.Start(options.widgets, driver.GetApp()->GetCorePointer());
    MenuJob menus;
    if (!menus.Start(options.menus, driver.GetApp()->GetCorePointer()))
    {
        vrScript.Finish();
        LabViewFacade_Terminate();
        return -1;
    }
    StudioJob studio;
    if (options.studio.Requested() && !studio.Start(options.studio, *driver.GetApp()->GetCorePointer()))
    {
        vrScript.Finish();
        LabViewFacade_Terminate();
        return -1;
    }
    CollabToolJob collabTools;
    collabTools.Start(options.collabTools, *driver.GetApp());
    const auto snapshotFile = [&driver](const std::string& path) { return Snapshot(driver.GetHWND(), path); };
    // A join goes on past the frames asked for until the room has seated the host (bounded).
    const auto joinDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // A served room goes on past the frames until its guests have come and gone (--guests,
    // bounded); the clients are followed every frame, so that a short visit is seen too.
    RoomGuestWatch guests;
    bool guestsWaiting = guests.Waiting(options.room, *driver.GetApp()->GetCorePointer());
    const auto guestDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(GUEST_MINUTES);
    while ((frames < options.frames || frames < vrScript.FramesNeeded() || frames < collabTools.FramesNeeded() ||
            (JoinPending(options.session, *driver.GetApp()->GetCorePointer()) &&
             std::chrono::steady_clock::now() < joinDeadline) ||
            (guestsWaiting && std::chrono::steady_clock::now() < guestDeadline)) &&
           !LabViewFacade_IsGoingToClose())
    {
        const auto frameStart = std::chrono::steady_clock::now();
        studio.BeforeFrame(frames);
        collabTools.BeforeFrame(frames);
        LabViewFacade_Update();
        if (options.keyFrames.Requested())
            StepKeyFrameJob(options.keyFrames, *driver.GetApp()->GetCorePointer());
        if (options.voice.Requested())
            StepVoiceJob(options.voice, *driver.GetApp()->GetCorePointer());
        if (options.narration.EngineRequested())
            StepNarrationJob(options.narration, *driver.GetApp()->GetCorePointer(), frames);
        ++frames;
        if (headsetStarted && frames == 1)
            RecentreHeadsetView(*driver.GetApp());
        guestsWaiting = guests.Waiting(options.room, *driver.GetApp()->GetCorePointer());
        widgets.AfterFrame();
        if (options.video.Requested())
            video.AfterFrame();
        menus.AfterFrame();
        transform.AfterFrame();
        if (!vrScript.AfterFrame(snapshotFile))
        {
            studio.Finish();
            vrScript.Finish();
            LabViewFacade_Terminate();
            return -1;
        }
        const bool framesDone =
            frames >= options.frames && frames >= vrScript.FramesNeeded() && frames >= collabTools.FramesNeeded();
        if (framesDone && (guestsWaiting || JoinPending(options.session, *driver.GetApp()->GetCorePointer())))
            std::this_thread::sleep_until(frameStart + WAITING_FRAME_PERIOD);
    }
    studio.Finish();
    collabTools.Finish();
    // A video of the view holds the frames asked for: it ends here, before the frames that
    // finish streaming the volume and settle its picture for the snapshot.
    bool videoFailed = false;
    if (options.video.Requested() && !video.RecordsPlayback())
        videoFailed = !video.Finish();
    if (vrScript.GetDevice() != nullptr)
    {
        ReportTools(*driver.GetApp(), vrScript.GetDevice()->GetHapticLog());
        transform.Report();
        ReportCutPlanes(*driver.GetApp());
        ReportAnnotationTools(*driver.GetApp());
        ReportTimeTools(*driver.GetApp());
        ReportRayCaster(*driver.GetApp());
        ReportDvidSlice(*driver.GetApp());
        ReportMeshTools(*driver.GetApp());
    }
    ReportMeasurements(*driver.GetApp());
    if (vrScript.GetDevice() != nullptr || options.movement.tutorial)
        movement.Report(*driver.GetApp());
    vrScript.Finish();
    driver.SetFixedFrameTime(options.frameTime);
    // An opened volume keeps streaming until the frame it shows is complete (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (ShownFrameLoading() &&
           !LabViewFacade_IsGoingToClose() && std::chrono::steady_clock::now() < deadline)
    {
        LabViewFacade_Update();
        ++frames;
    }
    if (ShownFrameLoading())
        HostLine("the shown frame did not finish loading within three minutes");
    if (OpenedVolume() != nullptr &&
        !RunAutoWindow(options.view, *OpenedVolume(), [&frames] {
                                LabViewFacade_Update();
                                ++frames;
                            }))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    RunIpcJob(options.ipc);
    if (options.voice.Requested() && !FinishVoiceJob(options.voice, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (!options.plot.empty() && !TurnToPlot())
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.regions.Requested() && (OpenedVolume() == nullptr || !RunRegionJob(options.regions, *OpenedVolume())))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if ((options.combine.Requested() || options.combine.place) &&
        !RunCombineJob(options.combine, options.conversion, *driver.GetApp()->GetCorePointer()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if ((options.rayCast.RegistrationRequested() && !RunRegistrationJob(options.rayCast)) ||
        (options.rayCast.rayCast && (OpenedVolume() == nullptr || !RunRayCastJob(options.rayCast, *OpenedVolume(), frames))))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.annotations.Requested() &&
        (OpenedVolume() == nullptr || !RunAnnotationJob(options.annotations, *OpenedVolume())))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if ((options.meshes.Requested() || options.meshes.Exports()) &&
        (OpenedVolume() == nullptr || !RunMeshJob(options.meshes, *OpenedVolume(), frames)))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.counts.Requested() &&
        (OpenedVolume() == nullptr || !RunCountJob(options.counts, *OpenedVolume(), frames)))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (OpenedVolume() != nullptr)
        PlaceView(options.view, *driver.GetApp()->GetCorePointer(), *OpenedVolume());
    if (options.tracing.NeedsWindow() &&
        (OpenedVolume() == nullptr || !RunTracingJob(options.tracing, *OpenedVolume(), frames)))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.autoCount.Requested() &&
        (OpenedVolume() == nullptr || !RunAutoCountJob(options.autoCount, *OpenedVolume(), frames)))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    // Two more frames draw the complete volume; then the snapshot waits for a finished picture
    // (every block in, the room's brightness settled), however fast the frames ran. Once the
    // blocks are in, only the room's fade is left, a matter of the engine's clock: a run on the
    // real clock steps it in the longest frames the host allows, so that the picture is the
    // fade's end after a few frames instead of seconds of drawing the same view. A run that
    // takes no picture (no snapshot, no rendering, no video) draws none of them: nobody would
    // see them, and a large plot or structure costs a second or more in each. A narration
    // recorded or played keeps them: they are part of its time (a recording without them is a
    // fraction of a second, which a slow first frame of its playback would skip whole).
    const bool picture = snapshot || options.video.Requested() || options.narration.EngineRequested();
    const auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    Core& core = *driver.GetApp()->GetCorePointer();
    for (int i = 0; picture && OpenedVolume() != nullptr && !LabViewFacade_IsGoingToClose() &&
                    (i < 2 || (ViewUnsettled(core) && std::chrono::steady_clock::now() < settled));
         ++i, ++frames)
    {
        if (options.frameTime == 0.0f && AreViewBlocksIn(core))
            driver.SetFixedFrameTime(LONGEST_FRAME_SECONDS);
        LabViewFacade_Update();
    }
    if (picture && ViewUnsettled(core))
        HostLine("the view did not settle within a minute: the picture may be unfinished");
    driver.SetFixedFrameTime(options.frameTime);
    if (!ExportSkeletonFiles(options.skeleton, OpenedVolume()) || !ExportTracingFiles(options.tracing, OpenedVolume()))
    {
        LabViewFacade_Terminate();
        return -1;
    }
    if (options.keyFrames.Requested())
        FinishKeyFrameJob(options.keyFrames, *driver.GetApp()->GetCorePointer());
    if (options.narration.EngineRequested() && !FinishNarrationJob(options.narration, *driver.GetApp()->GetCorePointer()))
        frames = -1;
    if (options.video.Requested() && (videoFailed || !video.Finish()))
        frames = -1;
    if (snapshot && !options.snapshot.empty() && !Snapshot(driver.GetHWND(), options.snapshot))
        frames = -1;
    if (snapshot && !options.render.empty() && !Render(*driver.GetApp(), options.render))
        frames = -1;
    // The count's candidates were shown in the frames and the pictures; now they are kept.
    if (options.autoCount.Requested() && OpenedVolume() != nullptr && !FinishAutoCountJob(*OpenedVolume()))
        frames = -1;
    if (library.requested && !FinishLibraryJob(library, *driver.GetApp()->GetCorePointer()))
        frames = -1;
    if (guestsWaiting)
    {
        std::fprintf(stderr, "lumivox-host: the room's %d guest(s) did not come and leave within %d minutes\n",
                     options.room.guests, GUEST_MINUTES);
        frames = -1;
    }
    if (!FinishRoomJob(options.room, options.session, *driver.GetApp()->GetCorePointer()))
        frames = -1;
    if (!options.session.join.empty() && !LeaveRoom(options.session, *driver.GetApp()->GetCorePointer()))
        frames = -1;
    LabViewFacade_Terminate();
    return frames;
}

// One run on the driver's worker. Returns the frames run, or -1.
int RunAsync(const Options& options, bool snapshot)
{
    ExecutionDriver driver;
    driver.SetFixedFrameTime(options.frameTime);
    const bool autoUpdate = options.mode == Mode::AsyncAuto;
    // RunAsync tells that the worker ran the initialisation; whether the engine came up is
    // the initialisation's own result.
    if (driver.RunAsync(false, autoUpdate) != 1 || driver.GetInitializeResult() != 0)
    {
        std::fprintf(stderr, "lumivox-host: the engine did not start\n");
        driver.Terminate();
        return -1;
    }
    ApplySettings(options);
    if (options.hud)
        PostHeadUpDisplay(driver.GetApp());
    driver.BringForeground();
    if (autoUpdate)
    {
        // One request starts the frames; each frame then requests the next.
        driver.RequestUpdate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (driver.GetFrameCount() < uint64_t(options.frames) && !driver.IsGoingToExit() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    else
    {
        for (int i = 0; i < options.frames && !driver.IsGoingToExit(); ++i)
        {
            driver.RequestUpdate();
            driver.Wait();
        }
    }
    bool ok = true;
    if (snapshot && !options.snapshot.empty())
        ok = Snapshot(driver.GetHWND(), options.snapshot);
    if (snapshot && !options.render.empty())
        std::fprintf(stderr, "lumivox-host: --render runs on the engine's thread: use --mode manual\n");
    const int frames = int(driver.GetFrameCount());
    driver.Terminate();
    return ok ? frames : -1;
}

bool ParseCount(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 1000000)
        return false;
    value = int(parsed);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    ConversionJobOptions conversion;
    DvidSliceOptions dvidSlice;
    LibraryJobOptions library;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0)
        {
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                return TopicHelp(argv[i + 1]);
            Usage();
            return 0;
        }
        const int libraryArguments = ParseLibraryArgument(argc, argv, i, library);
        if (libraryArguments < 0)
        {
            Usage();
            return 2;
        }
        if (libraryArguments > 0)
        {
            i += libraryArguments - 1;
            continue;
        }
        const char* argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const int dvidArguments = ParseDvidSliceArgument(argc, argv, i, dvidSlice);
        if (dvidArguments < 0)
        {
            Usage();
            return 2;
        }
        if (dvidArguments > 0)
        {
            i += dvidArguments - 1;
            continue;
        }
        const int voiceArguments = ParseVoiceArgument(argc, argv, i, options.voice);
        if (voiceArguments < 0)
        {
            Usage();
            return 2;
        }
        if (voiceArguments > 0)
        {
            i += voiceArguments - 1;
            continue;
        }
        if (const int used = ParseIpcArgument(argc, argv, i, options.ipc); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (const int used = ParseVideoArgument(argc, argv, i, options.video); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (const int used = ParseNarrationArgument(argc, argv, i, options.narration); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (const int used = ParseStudioArgument(argc, argv, i, options.studio); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        const int keyFrameArguments = ParseKeyFrameArgument(argc, argv, i, options.keyFrames);
        if (keyFrameArguments < 0)
        {
            Usage();
            return 2;
        }
        if (keyFrameArguments > 0)
        {
            i += keyFrameArguments - 1;
            continue;
        }
        if (const int used = ParseDvidLinkArgument(argc, argv, i, options.dvidLink); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (const int used = ParseRayCastArgument(argc, argv, i, options.rayCast); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        const int regionArguments = ParseRegionArgument(argc, argv, i, options.regions);
        if (regionArguments < 0)
        {
            Usage();
            return 2;
        }
        if (regionArguments > 0)
        {
            i += regionArguments - 1;
            continue;
        }
        const int annotationArguments = ParseAnnotationArgument(argc, argv, i, options.annotations);
        if (annotationArguments < 0)
        {
            Usage();
            return 2;
        }
        if (annotationArguments > 0)
        {
            i += annotationArguments - 1;
            continue;
        }
        const int structureArguments = ParseStructureArgument(argc, argv, i, options.molecule);
        if (structureArguments < 0)
        {
            Usage();
            return 2;
        }
        if (structureArguments > 0)
        {
            i += structureArguments - 1;
            continue;
        }
        const int avatarArguments = ParseAvatarArgument(argc, argv, i, options.avatarUrl);
        if (avatarArguments < 0)
        {
            Usage();
            return 2;
        }
        if (avatarArguments > 0)
        {
            i += avatarArguments - 1;
            continue;
        }
        const int roomArguments = ParseRoomArgument(argc, argv, i, options.room);
        if (roomArguments < 0)
        {
            Usage();
            return 2;
        }
        if (roomArguments > 0)
        {
            i += roomArguments - 1;
            continue;
        }
        const int sessionArguments = ParseSessionArgument(argc, argv, i, options.session);
        if (sessionArguments < 0)
        {
            Usage();
            return 2;
        }
        if (sessionArguments > 0)
        {
            i += sessionArguments - 1;
            continue;
        }
        const int autoCountArguments = ParseAutoCountArgument(argc, argv, i, options.autoCount);
        if (autoCountArguments < 0)
        {
            Usage();
            return 2;
        }
        if (autoCountArguments > 0)
        {
            i += autoCountArguments - 1;
            continue;
        }
        if (const int measureArguments = ParseMeasureArgument(argc, argv, i, options.measure); measureArguments > 0)
            continue;
        const int countArguments = ParseCountArgument(argc, argv, i, options.counts);
        if (countArguments < 0)
        {
            Usage();
            return 2;
        }
        if (countArguments > 0)
        {
            i += countArguments - 1;
            continue;
        }
        if (const int timeArguments = ParseTimeToolArgument(argc, argv, i, options.timeTools); timeArguments > 0)
        {
            i += timeArguments - 1;
            continue;
        }
        const int tracingArguments = ParseTracingArgument(argc, argv, i, options.tracing);
        if (tracingArguments < 0)
            return 2;
        if (tracingArguments > 0)
        {
            i += tracingArguments - 1;
            continue;
        }
        if (const int meshImportArguments = ParseMeshImportArgument(argc, argv, i, options.meshImports);
            meshImportArguments != 0)
        {
            if (meshImportArguments < 0)
            {
                Usage();
                return 2;
            }
            i += meshImportArguments - 1;
            continue;
        }
        const int skeletonArguments = ParseSkeletonArgument(argc, argv, i, options.skeleton);
        if (skeletonArguments < 0)
        {
            // The line above says what is wrong; the options are one topic away.
            std::fprintf(stderr, "lumivox-host: see lumivox-host --help neurons\n");
            return 2;
        }
        if (skeletonArguments > 0)
        {
            i += skeletonArguments - 1;
            continue;
        }
        if (const int used = ParseWebArgument(argc, argv, i, options.web); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (const int toolArguments = ParseToolActionArgument(argc, argv, i, options.toolActions); toolArguments != 0)
        {
            if (toolArguments < 0)
                return 2;
            i += toolArguments - 1;
            continue;
        }
        if (const int menuArguments = ParseMenuArgument(argc, argv, i, options.menus); menuArguments != 0)
        {
            if (menuArguments < 0)
                return 2;
            i += menuArguments - 1;
            continue;
        }
        if (const int widgetArguments = ParseWidgetArgument(argc, argv, i, options.widgets); widgetArguments > 0)
        {
            i += widgetArguments - 1;
            continue;
        }
        const int headsetArguments = ParseHeadsetArgument(argc, argv, i, options.headset);
        if (headsetArguments < 0)
            return 2;
        if (headsetArguments > 0)
        {
            i += headsetArguments - 1;
            continue;
        }
        if (const int toolStepArguments = ParseCollabToolArgument(argc, argv, i, options.collabTools);
            toolStepArguments != 0)
        {
            if (toolStepArguments < 0)
                return 2;
            i += toolStepArguments - 1;
            continue;
        }
        if (ParseMovementArgument(argument, options.movement))
            continue;
        const int vrArguments = ParseVRScriptArgument(argc, argv, i, options.vr);
        if (vrArguments < 0)
            return 2;
        if (vrArguments > 0)
        {
            i += vrArguments - 1;
            continue;
        }
        const int combineArguments = ParseCombineArgument(argc, argv, i, options.combine);
        if (combineArguments < 0)
        {
            Usage();
            return 2;
        }
        if (combineArguments > 0)
        {
            i += combineArguments - 1;
            continue;
        }
        if (const int used = ParseViewArgument(argc, argv, i, options.view); used != 0)
        {
            if (used < 0)
            {
                Usage();
                return 2;
            }
            i += used - 1;
            continue;
        }
        if (std::strcmp(argument, "--hud") == 0)
        {
            options.hud = true;
            continue;
        }
        if (std::strcmp(argument, "--intro") == 0)
        {
            options.intro = true;
            continue;
        }
        const int conversionArguments = ParseConversionArgument(argc, argv, i, conversion);
        if (conversionArguments < 0)
        {
            Usage();
            return 2;
        }
        if (conversionArguments > 0)
        {
            i += conversionArguments - 1;
            continue;
        }
        if (std::strcmp(argument, "--gl-info") == 0)
        {
            options.glInfo = true;
            continue;
        }
        if (std::strcmp(argument, "--no-engine") == 0)
        {
            options.run = false;
            continue;
        }
        if (std::strcmp(argument, "--verbose") == 0)
        {
            options.verbose = true;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--frames") == 0 && ParseCount(value, options.frames))
        {
            ++i;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--runs") == 0 && ParseCount(value, options.runs))
        {
            ++i;
            continue;
        }
        if (std::strcmp(argument, "--frame-time") == 0)
        {
            char* end = nullptr;
            const float seconds = value != nullptr ? std::strtof(value, &end) : 0.0f;
            if (value == nullptr || end == value || *end != '\0' || !(seconds > 0.0f && seconds <= LONGEST_FRAME_SECONDS))
            {
                std::fprintf(stderr, "lumivox-host: --frame-time needs seconds above 0 and up to 0.5\n");
                return 2;
            }
            options.frameTime = seconds;
            ++i;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--snapshot") == 0 && *value != '\0')
        {
            options.snapshot = value;
            ++i;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--render") == 0 && *value != '\0')
        {
            options.render = value;
            ++i;
            continue;
        }
        if (std::strcmp(argument, "--fxaa") == 0)
        {
            options.fxaa = true;
            continue;
        }
        if (std::strcmp(argument, "--no-hud") == 0)
        {
            options.hud = false;
            continue;
        }
        if (const int used = ParseMeshArgument(argument, value, options.meshes); used != 0)
        {
            if (used < 0)
                return 2;
            i += used - 1;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--plot") == 0 && *value != '\0')
        {
            options.plot = value;
            ++i;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--skybox") == 0)
        {
            char* end = nullptr;
            const long sky = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || sky < -2 || sky > 2)
            {
                std::fprintf(stderr, "lumivox-host: unknown sky '%s'\n", value);
                Usage();
                return 2;
            }
            options.setSkybox = true;
            options.skybox = int(sky);
            ++i;
            continue;
        }
        if (value != nullptr && std::strcmp(argument, "--mode") == 0)
        {
            ++i;
            if (std::strcmp(value, "manual") == 0)
                options.mode = Mode::Manual;
            else if (std::strcmp(value, "async") == 0)
                options.mode = Mode::Async;
            else if (std::strcmp(value, "asyncauto") == 0)
                options.mode = Mode::AsyncAuto;
            else
            {
                std::fprintf(stderr, "lumivox-host: unknown mode '%s'\n", value);
                Usage();
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "lumivox-host: bad argument '%s'\n", argument);
        Usage();
        return 2;
    }

    if (options.ipc.EngineRequested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --ipc and --launch-link run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.voice.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the sound and voice options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.video.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --record-video runs on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.narration.EngineRequested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the narration options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.narration.PackRequested())
    {
        if (const int code = RunPackJob(options.narration); code != 0 || !options.narration.EngineRequested())
            return code;
    }
    if (options.web.Requested() && (options.mode != Mode::Manual || !options.run))
    {
        std::fprintf(stderr, "lumivox-host: the settings and web-service options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.studio.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the presenter options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.keyFrames.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the key-frame options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    options.conversion = conversion;
    if ((options.combine.Requested() || !options.combine.attach.empty()) &&
        (options.mode != Mode::Manual || !options.run))
    {
        std::fprintf(stderr, "lumivox-host: --attach, --combine and --extract run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (!options.combine.extract.empty() && !options.regions.roi)
    {
        std::fprintf(stderr, "lumivox-host: --extract needs a region box (--roi)\n");
        return 2;
    }
    if ((options.rayCast.RegistrationRequested() || options.rayCast.rayCast) && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --register and --ray-cast run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.annotations.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the annotation options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (options.regions.Requested() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: the region options run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (library.requested && (options.mode != Mode::Manual || !options.run))
    {
        std::fprintf(stderr, "lumivox-host: the library options run in the engine's thread: use --mode manual\n");
        return 2;
    }
    if (!options.avatarUrl.empty() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --avatar-url runs on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (!options.molecule.structure.empty() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --structure runs on the engine's thread: use --mode manual\n");
        return 2;
    }
    // A script's companion steps file ("count.txt" with "count.steps") plays beside it.
    if (options.vr.Requested() && !options.collabTools.Requested())
        if (const std::string steps = CompanionToolSteps(options.vr.path); !steps.empty())
            if (!ReadCollabToolSteps(steps, options.collabTools))
                return 2;
    if ((options.vr.Requested() || options.vr.tableMode >= 0 || options.movement.tutorial) &&
        (options.mode != Mode::Manual || !options.run))
    {
        std::fprintf(stderr, "lumivox-host: --vr-script, --room-table and --tutorial run in the engine's window on its thread: use --mode manual\n");
        return 2;
    }
    if (options.headset.Any() && (options.mode != Mode::Manual || !options.run))
    {
        std::fprintf(stderr, "lumivox-host: --headset runs in the engine's window on its thread: use --mode manual\n");
        return 2;
    }
    if (options.meshes.Any() && !options.meshes.Requested())
    {
        std::fprintf(stderr, "lumivox-host: --mesh-simplify, --mesh-components, --mesh-smooth, --mesh-depth and "
                             "--keep-meshes go with --mesh or --mesh-mask\n");
        return 2;
    }
    if ((options.meshes.Any() || options.meshes.Exports()) && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --mesh runs on the engine's thread: use --mode manual\n");
        return 2;
    }
    if ((options.view.view || options.view.window.x > 0) && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --window and --view run on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (!options.plot.empty() && options.mode != Mode::Manual)
    {
        std::fprintf(stderr, "lumivox-host: --plot turns the view on the engine's thread: use --mode manual\n");
        return 2;
    }
    if (conversion.ramLimit != 0)
    {
        // The budget counts the blocks the conversion holds; glibc would keep what each worker
        // thread frees in that thread's own arena, resident but counted by nobody. One arena
        // hands freed blocks on to the next task instead (and the conversion job trims it).
        mallopt(M_ARENA_MAX, 1);
    }
    InstallConsoleLog(options.verbose);
    HostLine("Lumivox engine %s loaded", Lumivox_Version());
    // Without options the conversion job runs before the window; --convert alone runs only it.
    const bool windowAsked = HasNonConversionArguments(argc, argv);
    if (dvidSlice.requested)
        return RunDvidSliceJob(dvidSlice);
    if (!options.ipc.send.empty())
        return RunIpcSend(options.ipc);
    if (options.room.guests > 0 && options.room.serve.empty())
    {
        std::fprintf(stderr, "lumivox-host: --guests goes with --serve-room\n");
        return 2;
    }
    if (options.room.Requested() && (!options.run || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: --serve-room, --rooms and --find-room run in the window in --mode manual\n");
        return 2;
    }
    if (options.session.Requested() && (!options.run || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: --discover and --join run in the window in --mode manual\n");
        return 2;
    }
    // The conversion and the imports below run before the engine starts and read settings:
    // they read the user's, loaded as the engine loads them at start-up (its resources, then
    // "config.xml"), and a setting they lack is added to that file rather than replacing it.
    GetLabViewExecutionDriver().GetApp()->SetupFileSystem();
    // A plot, a structure, spoken commands, skeletons and meshes need a project: the synthetic
    // one unless --open names another.
    if (conversion.requested || !windowAsked || !options.plot.empty() || !options.molecule.structure.empty() ||
        (options.project.empty() &&
         (!options.voice.voice.empty() || options.tracing.Requested() || options.meshImports.Requested() ||
          options.skeleton.Requested() || options.meshes.Any() || options.meshes.Exports())))
    {
        const int code = RunConversionJob(conversion, &options.project);
        if (code != 0)
            return code;
        if (conversion.requested && !windowAsked)
            options.run = false;
    }
    if (options.glInfo)
    {
        const int code = PrintGLInfo();
        if (code != 0)
            return code;
    }
    if (options.keyFrames.Requested() && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: the key-frame options need a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if (!options.narration.record.empty() && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: --record-narration needs a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if (options.rayCast.rayCast && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: --ray-cast needs a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if (options.annotations.Requested() && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: the annotation options need a project in the window (--open PROJECT)\n");
        return 2;
    }
    if (options.regions.Requested() && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: the region options need a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if (options.skeleton.Requested() && (!options.run || options.project.empty() || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: the skeleton options need a project in the window (--open PROJECT or the "
                             "conversion job) in --mode manual\n");
        return 2;
    }
    if (const int code = ImportSkeletonFiles(options.skeleton, options.project); code != 0)
        return code;
    if (options.tracing.Requested() && (!options.run || options.project.empty() || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: the tracing, Sholl, onion and trace options need a project in the window "
                             "(--open PROJECT or the conversion job) in --mode manual\n");
        return 2;
    }
    if (const int code = ImportTracingFiles(options.tracing, options.project); code != 0)
        return code;
    if (options.meshImports.Requested() && options.project.empty())
    {
        std::fprintf(stderr, "lumivox-host: --import-mesh needs a project (--open PROJECT or the conversion job)\n");
        return 2;
    }
    // A file that stored nothing fails the run, after the window has shown what was stored.
    const int meshImportStatus = ImportMeshFiles(options.meshImports, options.project);
    if ((options.combine.Requested() || !options.combine.attach.empty()) && options.project.empty())
    {
        std::fprintf(stderr, "lumivox-host: --attach, --combine and --extract need a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if (options.autoCount.Requested() && (!options.run || options.project.empty() || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: --count needs a project in the window (--open PROJECT or the "
                             "conversion job) in --mode manual\n");
        return 2;
    }
    if (options.counts.Requested() && (!options.run || options.project.empty() || options.mode != Mode::Manual))
    {
        std::fprintf(stderr, "lumivox-host: the counting options need a project in the window (--open PROJECT or the "
                             "conversion job) in --mode manual\n");
        return 2;
    }
    if ((options.meshes.Any() || options.meshes.Exports()) && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: --mesh needs a project in the window (--open PROJECT or the conversion job)\n");
        return 2;
    }
    if ((!options.plot.empty() || options.meshes.Tags()) && (!options.run || options.project.empty()))
    {
        std::fprintf(stderr, "lumivox-host: --plot and --tag-meshes need a project in the window (--open PROJECT or "
                             "the conversion job)\n");
        return 2;
    }
    if (!options.plot.empty() && !ImportPlot(options.project, options.plot))
        return 1;
    if (options.meshes.Tags() && !TagStoredMeshes(options.project, options.meshes.tag))
        return 1;
    if (options.run)
    {
        static const char* const modeNames[] = {"manual", "async", "asyncauto"};
        for (int run = 1; run <= options.runs; ++run)
        {
            const bool snapshot = run == options.runs && (!options.snapshot.empty() || !options.render.empty());
            const auto start = std::chrono::steady_clock::now();
            const int frames =
                options.mode == Mode::Manual ? RunManual(options, snapshot, library) : RunAsync(options, snapshot);
            if (frames < 0)
                return 1;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("lumivox-host: run %d of %d (%s) ran %d frames in %.2f s (%.2f frames per second)\n", run,
                        options.runs, modeNames[int(options.mode)], frames, seconds,
                        seconds > 0.0 ? double(frames) / seconds : 0.0);
        }
    }
    HostLine("host done");
    return meshImportStatus;
}
