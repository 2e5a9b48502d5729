// The application core as the front end reaches it: Core's objects and project slots, the
// About list, launch links, settings that are on disk as soon as they are set, the dialogs
// (whose texts are shown, never read as formats), the GL extension test, the bit count,
// packet files, zip records and the small value types' fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "csharpclient.h"
#include "ddehandler/ddehandler.h"
#include "network/packet.h"
#include "platform/dialogs.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "environmentskip.h"

using namespace CSharpClient;

namespace {

// Every export the front end uses to reach the core, its objects and the framework services.
const std::vector<std::string> kCoreExports = {
    // Core's objects.
    "CSharp_Core_GetAttachedProject", "CSharp_Core_GetCurrentProject", "CSharp_Core_GetPreviousProject",
    "CSharp_Core_GetProject", "CSharp_Core_GetAudioRecorder", "CSharp_Core_GetAudioScene",
    "CSharp_Core_GetAvatarManager", "CSharp_Core_GetCamera", "CSharp_Core_GetCaptureManager",
    "CSharp_Core_GetCardManager", "CSharp_Core_GetConfettiManager", "CSharp_Core_GetConfirmationPrompt",
    "CSharp_Core_GetDDEHandler", "CSharp_Core_GetDataCoveRelay", "CSharp_Core_GetDrawingManager",
    "CSharp_Core_GetDroneCamera", "CSharp_Core_GetEventManager", "CSharp_Core_GetFlipMenu",
    "CSharp_Core_GetGeometryRenderer", "CSharp_Core_GetHUD", "CSharp_Core_GetImageArc", "CSharp_Core_GetImageRender",
    "CSharp_Core_GetInputManager", "CSharp_Core_GetInstancedMeshRenderer", "CSharp_Core_GetKeyFrameManager",
    "CSharp_Core_GetLabelTextureFactory", "CSharp_Core_GetLocalServer", "CSharp_Core_GetMaskOctreeExtractor",
    "CSharp_Core_GetMaskStatsCalculator", "CSharp_Core_GetMaterialFactory", "CSharp_Core_GetMenuStateMachine",
    "CSharp_Core_GetMonitorLaser", "CSharp_Core_GetMultiplayerClient", "CSharp_Core_GetNNGListener",
    "CSharp_Core_GetNarrationLibrary", "CSharp_Core_GetNarrationPlayer", "CSharp_Core_GetObjectScene",
    "CSharp_Core_GetPodium", "CSharp_Core_GetPreview", "CSharp_Core_GetPresentationLibrary",
    "CSharp_Core_GetPresentationManager", "CSharp_Core_GetPresentationsDataSupplier",
    "CSharp_Core_GetPythonScriptLibrary", "CSharp_Core_GetRoom", "CSharp_Core_GetScreenSaver",
    "CSharp_Core_GetServerSecretaryRelay", "CSharp_Core_GetSupplementalFileManager",
    "CSharp_Core_GetSupplementalLibrary", "CSharp_Core_GetTablet", "CSharp_Core_GetTeleprompter",
    "CSharp_Core_GetTeleprompterScriptLibrary", "CSharp_Core_GetUserGeometrySync", "CSharp_Core_GetVRSelector",
    "CSharp_Core_GetVRWorldTransform", "CSharp_Core_GetViewDataSupplier", "CSharp_Core_GetVirtualDisplay",
    "CSharp_Core_GetVoiceCommandManager", "CSharp_Core_GetVolumeLibrary", "CSharp_Core_GetWorldState",
    "CSharp_Core_GetWristwatch",
    // Core's values and project slots.
    "CSharp_Core_GetBuildNumber", "CSharp_Core_SetBuildNumber", "CSharp_Core_GetVRamSizeGLint",
    "CSharp_Core_SetVRamSizeGLint", "CSharp_Core_SetProject", "CSharp_Core_SetAttachedProject",
    "CSharp_Core_SetPreview", "CSharp_Core_HasAttachedProject", "CSharp_Core_HasBoundProject",
    "CSharp_Core_CloseProjects", "CSharp_Core_ResetProjectSelection", "CSharp_Core_LoadFontStyles",
    // The application, the About list and its records.
    "CSharp_lvApplication_GetVersionChecker", "CSharp_AboutJSONParser_ParseAboutInfo",
    "CSharp_AboutJSONParser_GetLicenseList", "CSharp_AboutJSONParser_GetLicenseEntry",
    "CSharp_AboutJSONParser_AboutLicenseEntry_name_get", "CSharp_AboutJSONParser_AboutLicenseEntry_name_set",
    "CSharp_AboutJSONParser_AboutLicenseEntry_license_get", "CSharp_AboutJSONParser_AboutLicenseEntry_license_set",
    "CSharp_AboutJSONParser_AboutLicenseEntry_website_get", "CSharp_AboutJSONParser_AboutLicenseEntry_website_set",
    "CSharp_AboutJSONParser_LicenseJson_version_get", "CSharp_AboutJSONParser_LicenseJson_version_set",
    "CSharp_AboutJSONParser_LicenseJson_revisionDate_get", "CSharp_AboutJSONParser_LicenseJson_revisionDate_set",
    "CSharp_AboutJSONParser_LicenseJson_isValid_get", "CSharp_AboutJSONParser_LicenseJson_isValid_set",
    "CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_get", "CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_set",
    "CSharp_ScreenBufferSizes_m_windowWidth_get", "CSharp_ScreenBufferSizes_m_windowWidth_set",
    "CSharp_ScreenBufferSizes_m_windowHeight_get", "CSharp_ScreenBufferSizes_m_windowHeight_set",
    "CSharp_ScreenBufferSizes_m_framebufferWidth_set", "CSharp_ScreenBufferSizes_m_framebufferHeight_set",
    "CSharp_UsageReporter_Session_logTimes_get",
    // Launch links and the callback object.
    "CSharp_DDEHandler_Init", "CSharp_DDEHandler_Free", "CSharp_DDEHandler_CheckForDataCoveLaunch",
    "CSharp_DDEHandler_CheckForPrivateServerLaunch", "CSharp_DDEHandler_SetDataCoveCheckEnabled",
    "CSharp_DDEHandler_SetDataCoveLinkCallback", "CSharp_CSharpCallback_PerformVoidCallback",
    "CSharp_CSharpCallback_PerformVoidCallbackStringArg",
    "CSharp_CSharpCallback_PerformVoidCallbackStringArgSwigExplicitCSharpCallback",
    "CSharp_CSharpCallback_PerformVoidCallbackIntArg",
    "CSharp_CSharpCallback_PerformVoidCallbackIntArgSwigExplicitCSharpCallback",
    "CSharp_CSharpCallback_PerformVoidCallbackFloatArg",
    "CSharp_CSharpCallback_PerformVoidCallbackFloatArgSwigExplicitCSharpCallback",
    "CSharp_CSharpCallback_PerformVoidCallbackSwigExplicitCSharpCallback", "CSharp_CSharpCallback_director_connect",
    // Settings.
    "CSharp_ConfigManager_GetIntVariable", "CSharp_ConfigManager_GetFloatVariable",
    "CSharp_ConfigManager_GetStringVariable", "CSharp_ConfigManager_SetIntVariable",
    "CSharp_ConfigManager_SetFloatVariable", "CSharp_ConfigManager_SetStringVariable",
    "CSharp_ConfigManager_LoadConfig", "CSharp_ConfigManager_ResetConfig", "CSharp_ConfigManager_SaveConfig",
    "CSharp_ConfigManager_ResetVariable",
    // Dialogs, tests and packet files.
    "CSharp_Ask", "CSharp_AssertMessage", "CSharp_CheckExtension", "CSharp_CountSetBits", "CSharp_ConstructFileHandle",
    // Zip records.
    "CSharp_ZipReader_IsValid", "CSharp_ZipFileEntry_filename_get", "CSharp_ZipFileEntry_filename_set",
    "CSharp_ZIP64EndOfCD_Sig", "CSharp_ZIP64EndOfCD_DiskNumberCDStart", "CSharp_ZIPCDFileHeader_UncompressedSize",
    "CSharp_ZIPCDFileHeader_CompressedSize", "CSharp_ZIPCDFileHeader_LastModFileDate", "CSharp_ZIPEndOfCD_Sig",
    "CSharp_ZIPFileHeader_GeneralBitFlag", "CSharp_ZIPFileHeader_VersionToExtract",
    "CSharp_ZIPFileCDExtendedInformationExtraField_HeaderID",
    // Fields of the small value types.
    "CSharp_vec2_y_get", "CSharp_vec2_y_set", "CSharp_vec3_y_get", "CSharp_vec3_y_set", "CSharp_vec3_z_get",
    "CSharp_vec3_z_set", "CSharp_ivec2_x_set", "CSharp_ivec2_y_set", "CSharp_ivec3_x_set", "CSharp_ivec3_y_set",
    "CSharp_ivec3_z_get", "CSharp_ivec3_z_set", "CSharp_BoolPair_first_get", "CSharp_BoolPair_first_set",
    "CSharp_BoolPair_second_get", "CSharp_BoolPair_second_set",
};

// One getter of Core: its export and the engine's own answer.
struct Getter
{
    // The full name of the export. The tests pass it to Call and to SCOPED_TRACE, so a failure
    // names the getter it belongs to.
    const char* name;
    // A plain function pointer, which the captureless lambdas in the table convert to. Returning
    // const void* lets getters of unrelated types share one signature, and the tests then compare
    // addresses alone.
    const void* (*engine)(const Core&);
    // Built by a Core without graphics as well.
    bool withoutGraphics;
};

// Builds one row from one member name: the text for the export and the direct call on Core come
// from the same token, so the two cannot drift apart. LV_GETTER(GetCamera, false) gives
// "CSharp_Core_GetCamera" beside a lambda calling core.GetCamera(). The macro is undefined again
// right after the table.
#define LV_GETTER(Name, Plain) {"CSharp_Core_" #Name, [](const Core& core) -> const void* { return core.Name(); }, Plain}

// The second argument is the expected result for a Core without graphics: true means a non-null
// object, false means null. The rows marked true are the card manager and the libraries. A new
// getter needs a row here, its name in kCoreExports, and both counts in the first test raised.
const std::vector<Getter> kGetters = {
    LV_GETTER(GetAttachedProject, false), LV_GETTER(GetCurrentProject, false), LV_GETTER(GetPreviousProject, false),
    LV_GETTER(GetProject, false), LV_GETTER(GetAudioRecorder, false), LV_GETTER(GetAudioScene, false),
    LV_GETTER(GetAvatarManager, false), LV_GETTER(GetCamera, false), LV_GETTER(GetCaptureManager, false),
    LV_GETTER(GetCardManager, true), LV_GETTER(GetConfettiManager, false), LV_GETTER(GetConfirmationPrompt, false),
    LV_GETTER(GetDDEHandler, false), LV_GETTER(GetDataCoveRelay, false), LV_GETTER(GetDrawingManager, false),
    LV_GETTER(GetDroneCamera, false), LV_GETTER(GetEventManager, false), LV_GETTER(GetFlipMenu, false),
    LV_GETTER(GetGeometryRenderer, false), LV_GETTER(GetHUD, false), LV_GETTER(GetImageArc, false),
    LV_GETTER(GetImageRender, false), LV_GETTER(GetInputManager, false), LV_GETTER(GetInstancedMeshRenderer, false),
    LV_GETTER(GetKeyFrameManager, false), LV_GETTER(GetLabelTextureFactory, false), LV_GETTER(GetLocalServer, false),
    LV_GETTER(GetMaskOctreeExtractor, false), LV_GETTER(GetMaskStatsCalculator, false),
    LV_GETTER(GetMaterialFactory, false), LV_GETTER(GetMenuStateMachine, false), LV_GETTER(GetMonitorLaser, false),
    LV_GETTER(GetMultiplayerClient, false), LV_GETTER(GetNNGListener, false), LV_GETTER(GetNarrationLibrary, true),
    LV_GETTER(GetNarrationPlayer, false), LV_GETTER(GetObjectScene, false), LV_GETTER(GetPodium, false),
    LV_GETTER(GetPreview, false), LV_GETTER(GetPresentationLibrary, true), LV_GETTER(GetPresentationManager, false),
    LV_GETTER(GetPresentationsDataSupplier, false), LV_GETTER(GetPythonScriptLibrary, true), LV_GETTER(GetRoom, false),
    LV_GETTER(GetScreenSaver, false), LV_GETTER(GetServerSecretaryRelay, false),
    LV_GETTER(GetSupplementalFileManager, false), LV_GETTER(GetSupplementalLibrary, true), LV_GETTER(GetTablet, false),
    LV_GETTER(GetTeleprompter, false), LV_GETTER(GetTeleprompterScriptLibrary, true),
    LV_GETTER(GetUserGeometrySync, false), LV_GETTER(GetVRSelector, false), LV_GETTER(GetVRWorldTransform, false),
    LV_GETTER(GetViewDataSupplier, false), LV_GETTER(GetVirtualDisplay, false),
    LV_GETTER(GetVoiceCommandManager, false), LV_GETTER(GetVolumeLibrary, true), LV_GETTER(GetWorldState, false),
    LV_GETTER(GetWristwatch, false),
};

#undef LV_GETTER

// Adds the resource folders to the engine's search path once per process. Every test's SetUp comes
// through here, so without the guard the same two folders would be added again for each test.
void UseResources()
{
    // The initializer of a function-local static runs on the first call only, and the language
    // makes that thread safe. The value itself carries nothing, hence the cast to void below.
    static bool done = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
        return true;
    }();
    (void)done;
}

// Returns the whole file as it is on disk. A file that cannot be opened gives an empty string, so
// a test that looks for a saved setting fails on its find instead of throwing.
std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes unchanged, with no line-end translation on platforms that do
    // one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file in which the settings test looks for what the setters wrote. The path is resolved by
// the engine's own file system, so the test follows wherever RoamingAppData points on this
// machine.
std::filesystem::path ConfigPath()
{
    return SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::RoamingAppData);
}

// The delegates a front end connects to its callback object, recording what arrives.
struct Received
{
    // Static because the connected delegate is a bare function pointer with no object behind it.
    // The list therefore outlives a test, and a test that counts links has to clear it first.
    static inline std::vector<std::string> links;
    // Building a std::string from a null pointer is undefined, so a null text is recorded as a
    // visible marker that no expected link equals.
    static void Text(const char* text) { links.push_back(text ? text : "(null)"); }
};

// Makes a callback object with the text delegate alone connected. The caller owns the result and
// releases it with CSharp_delete_CSharpCallback, after the handler that was given it.
void* NewLinkReceiver()
{
    void* callback = Call<void*>("CSharp_new_CSharpCallback");
    // The delegates go by position: no argument, text, int, float. The casts give each null the
    // function type its position needs, since a bare nullptr has no such type.
    Call<void>("CSharp_CSharpCallback_director_connect", callback, (void (*)())nullptr, &Received::Text,
               (void (*)(int))nullptr, (void (*)(float))nullptr);
    return callback;
}

// What the desktop's link handler does on this platform: it calls the transport's entry
// points directly, as the exchange would deliver a request.
void HandLinkToTransport(const std::string& link)
{
    // The connection comes before the request, as in a real exchange. A failing ASSERT returns
    // from this helper alone; the calling test runs on and its own checks then see no link.
    ASSERT_TRUE(DDEHandler::OnConnect(DDEHandler::SERVICE_NAME, DDEHandler::TOPIC_NAME));
    // The length counts the terminating zero, so the receiver gets a complete C string: for
    // "lumivox::datacove" that is 17 characters and 18 bytes.
    ASSERT_EQ(DDEHandler::OnExecute(DDEHandler::TOPIC_NAME, reinterpret_cast<const uint8_t*>(link.c_str()),
                                    link.size() + 1),
              DDEHandler::ACKNOWLEDGED);
}

// A dialog provider that records each box and gives a chosen answer.
class CoreRecordingDialogs : public SB::Platform::IDialogProvider
{
public:
    // Runs in place of a real box, so no test waits for a user. What it returns is the raw
    // platform answer, which the exports then turn into the number the front end sees.
    int Show(const SB::Platform::DialogRequest& request) override
    {
        // Keeps a copy, so the title, text and labels can still be compared after the call that
        // made the request has returned.
        shown.push_back(request);
        return answer;
    }
    std::vector<SB::Platform::DialogRequest> shown;
    // Yes unless a test changes it, which is why the first Ask calls below expect 0, the first
    // option.
    int answer = SB::Platform::ANSWER_YES;
};

// Installs a recording provider for the length of a scope and puts the earlier one back at its
// end, also when a failing ASSERT leaves the test early. Without that, later tests would go on
// talking to this recorder.
class ScopedDialogs
{
public:
    ScopedDialogs() : dialogs(std::make_shared<CoreRecordingDialogs>())
    {
        // Setting a provider hands back the one it replaces; it is kept here for the destructor.
        m_previous = SB::Platform::SetDialogProvider(dialogs);
    }
    ~ScopedDialogs() { SB::Platform::SetDialogProvider(m_previous); }
    // Shared with the platform layer while installed, so a test can read the recorded boxes and
    // change the answer between calls.
    std::shared_ptr<CoreRecordingDialogs> dialogs;

private:
    std::shared_ptr<SB::Platform::IDialogProvider> m_previous;
};

// The base of the tests here. Each one starts with the hooks registered, an empty error record and
// the resource folders known.
class CSharpCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        // The record is shared by the tests of the process. An error left by an earlier test would
        // otherwise break the checks that nothing was raised.
        Recorded().Clear();
        UseResources();
    }
};

// Objects that draw need a context: a headless one of the test's own stands in for the
// application's.
class CSharpCoreGraphics : public CSharpCore
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, because overriding SetUp replaces it and it would not run
        // by itself.
        CSharpCore::SetUp();
        // Made before the test body, which builds a Core with graphics or asks about GL extensions
        // and needs a context for that.
        m_context = std::make_unique<GLContext>();
        // A machine that cannot give a context skips these tests instead of failing them.
        if (!m_context->Valid())
            LVTEST_SKIP_WITHOUT_ENVIRONMENT("no OpenGL context");
        UseEngineResources();
    }

private:
    // Belongs to the fixture object, which googletest destroys after the test body. A Core deleted
    // at the end of a body therefore still goes while the context exists.
    std::unique_ptr<GLContext> m_context;
};

TEST_F(CSharpCore, EveryExportOfTheCoreAndTheServicesIsThere)
{
    // EXPECT does not stop the loop, so one run lists all the missing names together.
    for (const auto& name : kCoreExports)
        EXPECT_TRUE(Exports(name.c_str())) << name;
    // The loops pass just as well over a shortened table, so the sizes are fixed here. Adding or
    // removing an entry means changing the number on purpose.
    EXPECT_EQ(kCoreExports.size(), 155u);
    EXPECT_EQ(kGetters.size(), 60u);
}

// Compares the exports with the engine on a Core built without graphics, then checks that its
// plain values start at zero and can be set. It also shows which calls are harmless while no
// project exists.
TEST_F(CSharpCore, ACoreWithoutGraphicsHandsOutItsLibrariesAndNullForTheRest)
{
    void* handle = Call<void*>("CSharp_new_Core__SWIG_0");
    // The handle given to the front end is the Core's own address, so the test can cast it back
    // and ask the engine directly.
    const Core& core = *static_cast<Core*>(handle);
    for (const auto& getter : kGetters) {
        SCOPED_TRACE(getter.name);
        void* object = Call<void*>(getter.name, handle);
        // The export must hand out the very object the engine returns. This comparison alone would
        // also hold if both were null by mistake; the next line settles which of them may be.
        EXPECT_EQ(object, getter.engine(core));
        EXPECT_EQ(object != nullptr, getter.withoutGraphics);
    }
    EXPECT_EQ(Call<int>("CSharp_Core_GetBuildNumber", handle), 0);
    EXPECT_EQ(Call<int>("CSharp_Core_GetVRamSizeGLint", handle), 0);
    EXPECT_EQ(Call<unsigned>("CSharp_Core_HasAttachedProject", handle), 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_Core_HasBoundProject", handle), 0u);
    // Without projects these have nothing to act on.
    Call<void>("CSharp_Core_ResetProjectSelection", handle);
    // Both calls run with empty slots, and the check on the record further down confirms that
    // neither raised an error.
    Call<void>("CSharp_Core_CloseProjects", handle);

    Call<void>("CSharp_Core_SetBuildNumber", handle, 4172);
    Call<void>("CSharp_Core_SetVRamSizeGLint", handle, 262144);
    // Read back after both values are set, so a setter that wrote into the other's field would
    // show.
    EXPECT_EQ(Call<int>("CSharp_Core_GetBuildNumber", handle), 4172);
    EXPECT_EQ(Call<int>("CSharp_Core_GetVRamSizeGLint", handle), 262144);
    // The preview source is only remembered: the Core does not delete it.
    int notAPreview = 0;
    // The address of a local int serves as the source. That works because the pointer is only
    // stored and compared, never followed.
    Call<void>("CSharp_Core_SetPreview", handle, (void*)&notAPreview);
    EXPECT_EQ(Call<void*>("CSharp_Core_GetPreview", handle), (void*)&notAPreview);
    // Taken back before the Core is deleted, so it does not end its life holding the address of a
    // local variable.
    Call<void>("CSharp_Core_SetPreview", handle, (void*)nullptr);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_Core", handle);
}

// Walks one Core through a series of assignments and checks the slots after each. The steps build
// on one another: "null removes it" means something only because the step before attached a
// project, so they cannot be reordered freely.
TEST_F(CSharpCore, TheProjectSlotsTakeOwnershipAndAnswerWhetherAProjectIsAttached)
{
    void* core = Call<void*>("CSharp_new_Core__SWIG_0");
    // Each step hands the Core a project (or null); the sanitizer build catches a project
    // deleted twice or never.
    struct Step
    {
        const char* what;
        // The export that does the step. The loop also derives from it which kind of project to
        // make and which slot to read back.
        const char* setter;
        // True passes a newly made project, false passes null.
        bool project;
        // What HasAttachedProject must answer after the step, 1 or 0.
        unsigned attached;
    };
    // The last three rows in numbers: a main project while one is attached gives 0, attaching
    // again gives 1, and a null main project gives 0, because setting the main slot clears the
    // attached one in either case.
    const std::vector<Step> steps = {
        {"no attached project", "CSharp_Core_SetAttachedProject", false, 0},
        {"an attached project", "CSharp_Core_SetAttachedProject", true, 1},
        {"a second one replaces it", "CSharp_Core_SetAttachedProject", true, 1},
        {"null removes it", "CSharp_Core_SetAttachedProject", false, 0},
        {"attached again", "CSharp_Core_SetAttachedProject", true, 1},
        {"a main project drops the attached one", "CSharp_Core_SetProject", true, 0},
        {"attached beside the main one", "CSharp_Core_SetAttachedProject", true, 1},
        {"no main project drops both", "CSharp_Core_SetProject", false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Compared as std::string because the field is a char pointer, and == on two of those
        // would compare addresses instead of text.
        const bool main = std::string(step.setter) == "CSharp_Core_SetProject";
        // The last argument is 0 for a main project and 1 for an attached one. The test never
        // deletes the project: the setter below hands it to the Core, and a delete here would be a
        // second one.
        void* project = step.project ? Call<void*>("CSharp_new_VoxelProject", core, unsigned(!main)) : nullptr;
        Call<void>(step.setter, core, project);
        EXPECT_EQ(Call<unsigned>("CSharp_Core_HasAttachedProject", core), step.attached);
        // Reads the slot just set. The same pointer must come back, or null for a step without a
        // project.
        EXPECT_EQ(Call<void*>(main ? "CSharp_Core_GetProject" : "CSharp_Core_GetAttachedProject", core), project);
        if (main)
        {
            // Checked for both main steps, with a project and with null, since an attached project
            // does not survive a change of the main one.
            EXPECT_EQ(Call<void*>("CSharp_Core_GetAttachedProject", core), nullptr);
        }
    }
    EXPECT_TRUE(Recorded().raised.empty());
    // The last step left both slots empty, so the earlier projects had to be released by the
    // replacements themselves and not by this delete.
    Call<void>("CSharp_delete_Core", core);
}

// Repeats the comparison with the engine for a Core that has graphics. Which objects exist is not
// fixed row by row here; the test names those it relies on and sets a lower bound for the rest.
TEST_F(CSharpCoreGraphics, ACoreWithGraphicsHandsOutTheObjectsItOwns)
{
    void* size = Call<void*>("CSharp_new_ivec2", 96, 96);
    // This overload takes the size as an ivec2 handle. The test keeps ownership of that handle and
    // deletes it at the end.
    void* handle = Call<void*>("CSharp_new_Core__SWIG_2", size);
    ASSERT_NE(handle, nullptr);
    const Core& core = *static_cast<Core*>(handle);
    size_t built = 0;
    for (const auto& getter : kGetters) {
        SCOPED_TRACE(getter.name);
        void* object = Call<void*>(getter.name, handle);
        EXPECT_EQ(object, getter.engine(core));
        // The comparison adds 1 for an object and 0 for null.
        built += object != nullptr;
    }
    // The objects the front end drives from the first frame on.
    for (const char* name : {"CSharp_Core_GetDDEHandler", "CSharp_Core_GetGeometryRenderer", "CSharp_Core_GetCamera",
                             "CSharp_Core_GetEventManager", "CSharp_Core_GetMultiplayerClient", "CSharp_Core_GetHUD",
                             "CSharp_Core_GetCardManager", "CSharp_Core_GetVolumeLibrary"})
        EXPECT_NE(Call<void*>(name, handle), nullptr) << name;
    // A floor, not an exact count: more than 40 of the 60 getters must give an object. Some slots
    // are rightly empty, such as the projects checked next.
    EXPECT_GT(built, 40u);
    // No project is open yet.
    EXPECT_EQ(Call<void*>("CSharp_Core_GetProject", handle), nullptr);
    // The current project is a separate getter from the main one, so it is checked for itself.
    EXPECT_EQ(Call<void*>("CSharp_Core_GetCurrentProject", handle), nullptr);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_Core", handle);
    Call<void>("CSharp_delete_ivec2", size);
}

TEST_F(CSharpCoreGraphics, CheckExtensionAnswersForTheCurrentContext)
{
    // The engine needs compute shaders, so a context that gets this far is expected to list the
    // extension.
    EXPECT_TRUE(Call<unsigned>("CSharp_CheckExtension", "GL_ARB_compute_shader"));
    EXPECT_FALSE(Call<unsigned>("CSharp_CheckExtension", "GL_LV_no_such_extension"));
    // The start of the real name asked for above. A plain substring search through the extension
    // list would wrongly find it; the match has to be on the whole name.
    EXPECT_FALSE(Call<unsigned>("CSharp_CheckExtension", "GL_ARB_compute"));
    EXPECT_TRUE(Recorded().raised.empty());
    // A null name answers false and also raises an error, which is why the empty record is checked
    // just before this call.
    EXPECT_FALSE(Call<unsigned>("CSharp_CheckExtension", (const char*)nullptr));
    EXPECT_EQ(Recorded().Only().message, "null string");
}

TEST_F(CSharpCore, TheApplicationHasNoVersionCheckerBeforeItsInit)
{
    void* application = Call<void*>("CSharp_new_lvApplication");
    // The application is only constructed here. The getter must answer null in that state, and the
    // front end has to expect it.
    EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetVersionChecker", application), nullptr);
    Call<void>("CSharp_delete_lvApplication", application);
}

TEST_F(CSharpCore, TheAboutListIsReadFromTheResourcesAndHandedOutAsCopies)
{
    void* parser = Call<void*>("CSharp_new_AboutJSONParser");
    // Reads the list into the parser; the getters below answer from what this call stored.
    Call<void>("CSharp_AboutJSONParser_ParseAboutInfo", parser);

    void* list = Call<void*>("CSharp_AboutJSONParser_GetLicenseList", parser);
    const unsigned count = Call<unsigned>("CSharp_AboutLicenseList_size", list);
    // An ASSERT, because the comparison after Clear proves nothing if the list was empty to begin
    // with.
    ASSERT_GT(count, 1u);
    // Changing the copy leaves the parser's list whole; each call gives a new copy.
    Call<void>("CSharp_AboutLicenseList_Clear", list);
    void* again = Call<void*>("CSharp_AboutJSONParser_GetLicenseList", parser);
    // Both lists are alive at this point, so different addresses really mean two objects and not
    // one reused block.
    EXPECT_NE(again, list);
    EXPECT_EQ(Call<unsigned>("CSharp_AboutLicenseList_size", again), count);

    // A row with an empty license stands for a name that is not in the list; the loop takes its
    // expectation for the name from that.
    struct Case
    {
        const char* name;
        const char* license;
        const char* website;
    };
    const std::vector<Case> cases = {
        {"zlib", "Zlib", "https://zlib.net/"},
        {"LZ4", "BSD-2-Clause", "https://lz4.org/"},
        {"lz4", "", ""}, // names match byte for byte
        {"no such library", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown name, and even an empty one, still gives a record, with empty fields. Each
        // record belongs to the caller and is deleted at the end of its round.
        void* entry = Call<void*>("CSharp_AboutJSONParser_GetLicenseEntry", parser, c.name);
        ASSERT_NE(entry, nullptr);
        // Decides which name to expect. For "LZ4" it is the name itself; for "lz4" the license is
        // empty, so the record's name must be empty too and not an echo of the question.
        const bool known = *c.license != '\0';
        EXPECT_EQ(Text(Call<const char*>("CSharp_AboutJSONParser_AboutLicenseEntry_name_get", entry)),
                  known ? c.name : "");
        EXPECT_EQ(Text(Call<const char*>("CSharp_AboutJSONParser_AboutLicenseEntry_license_get", entry)), c.license);
        EXPECT_EQ(Text(Call<const char*>("CSharp_AboutJSONParser_AboutLicenseEntry_website_get", entry)), c.website);
        Call<void>("CSharp_delete_AboutJSONParser_AboutLicenseEntry", entry);
    }
    EXPECT_TRUE(Recorded().raised.empty());

    // Null differs from an unknown name: there is no record at all, and an error is raised.
    EXPECT_EQ(Call<void*>("CSharp_AboutJSONParser_GetLicenseEntry", parser, (const char*)nullptr), nullptr);
    const Raised raised = Recorded().Only();
    // Argument errors are recorded as an offset plus the argument kind, so they can share one
    // number field with other kinds of error.
    EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
    EXPECT_EQ(raised.message, "null string");

    // Both lists are copies the caller owns, so each is deleted apart from the parser.
    Call<void>("CSharp_delete_AboutLicenseList", again);
    Call<void>("CSharp_delete_AboutLicenseList", list);
    Call<void>("CSharp_delete_AboutJSONParser", parser);
}

TEST_F(CSharpCore, TheAboutHeadRecordKeepsItsListInPlace)
{
    void* head = Call<void*>("CSharp_new_AboutJSONParser_LicenseJson");
    Call<void>("CSharp_AboutJSONParser_LicenseJson_version_set", head, "3");
    // Flags cross the boundary as unsigned numbers. The 2 is stored as true and read back as 1, as
    // checked two lines below.
    Call<void>("CSharp_AboutJSONParser_LicenseJson_isValid_set", head, 2u);
    EXPECT_EQ(Text(Call<const char*>("CSharp_AboutJSONParser_LicenseJson_version_get", head)), "3");
    EXPECT_EQ(Call<unsigned>("CSharp_AboutJSONParser_LicenseJson_isValid_get", head), 1u);

    void* entries = Call<void*>("CSharp_new_AboutLicenseList__SWIG_0");
    void* entry = Call<void*>("CSharp_new_AboutJSONParser_AboutLicenseEntry");
    Call<void>("CSharp_AboutJSONParser_AboutLicenseEntry_name_set", entry, "GLM");
    Call<void>("CSharp_AboutLicenseList_Add", entries, entry);
    Call<void>("CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_set", head, entries);
    // The getter gives the address of the list inside the record, while the setter copied the
    // entries into it. That is why the two handles differ although both lists hold one entry.
    void* member = Call<void*>("CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_get", head);
    EXPECT_NE(member, entries);
    EXPECT_EQ(Call<unsigned>("CSharp_AboutLicenseList_size", member), 1u);
    // The member itself, a null list and a null record change nothing.
    Call<void>("CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_set", head, member);
    Call<void>("CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_set", head, (void*)nullptr);
    Call<void>("CSharp_AboutJSONParser_LicenseJson_LumivoxLibs_set", (void*)nullptr, entries);
    EXPECT_EQ(Call<unsigned>("CSharp_AboutLicenseList_size", member), 1u);
    EXPECT_TRUE(Recorded().raised.empty());

    Call<void>("CSharp_delete_AboutJSONParser_AboutLicenseEntry", entry);
    Call<void>("CSharp_delete_AboutLicenseList", entries);
    // Releases the list behind "member" along with the record, so that handle is not deleted by
    // itself.
    Call<void>("CSharp_delete_AboutJSONParser_LicenseJson", head);
}

// After each setter the test looks in the file first and then asks the getter, so a value that
// lives in memory alone would not pass. The order matters in the later part, where a deliberately
// unsaved change shows whether a call wrote the file.
TEST_F(CSharpCore, EverySettingIsOnDiskWhenItsSetterReturns)
{
    // Loads the settings first, so the changes below are made to a filled store.
    Call<void>("CSharp_ConfigManager_LoadConfig");
    const auto config = ConfigPath();

    Call<void>("CSharp_ConfigManager_SetIntVariable", "skyboxID", 7);
    EXPECT_NE(ReadFile(config).find("name=\"skyboxID\" value=\"7\""), std::string::npos);
    EXPECT_EQ(Call<int>("CSharp_ConfigManager_GetIntVariable", "skyboxID"), 7);

    Call<void>("CSharp_ConfigManager_SetFloatVariable", "skyboxBrightness", 0.25f);
    // Floats are written with six decimals, so 0.25 appears as 0.250000. It is a power of two and
    // comes back exactly, which allows the plain equality below.
    EXPECT_NE(ReadFile(config).find("name=\"skyboxBrightness\" value=\"0.250000\""), std::string::npos);
    EXPECT_EQ(Call<float>("CSharp_ConfigManager_GetFloatVariable", "skyboxBrightness"), 0.25f);

    // The percent sign shows that the text is stored as it is; used as a format, it would not come
    // out the same.
    Call<void>("CSharp_ConfigManager_SetStringVariable", "avatarName", "Ada 100%");
    EXPECT_NE(ReadFile(config).find("name=\"avatarName\" value=\"Ada 100%\""), std::string::npos);
    EXPECT_EQ(Text(Call<const char*>("CSharp_ConfigManager_GetStringVariable", "avatarName")), "Ada 100%");
    EXPECT_TRUE(Recorded().raised.empty());

    // A null value neither stores nor saves: a change the store holds unsaved stays off the
    // disk, and the stored text stays.
    ConfigManager::m_variables.SetStringVariable("videoCaptureMode", "Unsaved");
    // If this call saved, it would write the whole store and carry "Unsaved" to the disk with it.
    // The next checks see both the error and the missing text.
    Call<void>("CSharp_ConfigManager_SetStringVariable", "avatarName", (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    EXPECT_EQ(ReadFile(config).find("Unsaved"), std::string::npos);
    // Asks the engine directly, so no further export is involved in showing that the old name
    // survived.
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "Ada 100%");

    // Saving, resetting one setting and resetting all go to the disk too.
    EXPECT_TRUE(Call<unsigned>("CSharp_ConfigManager_SaveConfig"));
    // The same text that was absent before is present after an explicit save, so its absence was
    // due to the refused call and not to the store losing it.
    EXPECT_NE(ReadFile(config).find("Unsaved"), std::string::npos);
    Call<void>("CSharp_ConfigManager_ResetVariable", "skyboxID");
    // The 7 set at the start gives way to the default, -1, and the file shows it without a
    // separate save.
    EXPECT_NE(ReadFile(config).find("name=\"skyboxID\" value=\"-1\""), std::string::npos);
    Call<void>("CSharp_ConfigManager_ResetConfig");
    // The full reset also covers the value put straight into the store: "Unsaved" becomes the
    // default "Normal".
    EXPECT_EQ(Text(Call<const char*>("CSharp_ConfigManager_GetStringVariable", "videoCaptureMode")), "Normal");
    EXPECT_NE(ReadFile(config).find("name=\"videoCaptureMode\" value=\"Normal\""), std::string::npos);
}

TEST_F(CSharpCore, CountSetBitsCountsEveryOneBit)
{
    // The edges of the 32-bit range: no bit, the lowest, a full byte (255 gives 8), the top bit
    // alone, which a signed shift could mishandle, every second bit (0xAAAAAAAA gives 16) and all
    // 32.
    const std::vector<std::pair<uint32_t, int>> cases = {
        {0u, 0}, {1u, 1}, {255u, 8}, {0x80000000u, 1}, {0xAAAAAAAAu, 16}, {4294967295u, 32}};
    for (const auto& [value, bits] : cases)
        EXPECT_EQ(Call<int>("CSharp_CountSetBits", value), bits) << value;
}

// Covers both dialog exports: the text that reaches the provider, the translation of its answers,
// and null arguments.
TEST_F(CSharpCore, TheDialogsShowTheFrontEndsTextsAsTheyAre)
{
    // Declared first, so the recorder is in place before any dialog is asked for and stays until
    // the test ends.
    ScopedDialogs scoped;
    auto& dialogs = *scoped.dialogs;
    void* options = Call<void*>("CSharp_new_StringList__SWIG_0");
    for (const char* option : {"Keep", "Discard", "Cancel"})
        Call<void>("CSharp_StringList_Add", options, option);

    // Conversions in a text are shown, never performed.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"Save the project?", "Save the project?\n"},
        {"%s%n%p 100%", "%s%n%p 100%\n"},
        {nullptr, "\n"},
    };
    for (const auto& [text, shown] : texts) {
        // Empties the record, so exactly one box per call can be asserted and index 0 is the one
        // just shown.
        dialogs.shown.clear();
        // The answer is the index of the chosen option, and the recorder's default Yes stands for
        // the first.
        EXPECT_EQ(Call<int>("CSharp_Ask", options, text), 0);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        // Ask adds one line end to the text. A null text counts as empty, so only the line end
        // remains.
        EXPECT_EQ(dialogs.shown[0].text, shown);
        EXPECT_EQ(dialogs.shown[0].labels, (std::vector<std::string>{"Keep", "Discard", "Cancel"}));
    }
    // The answers, as the framework gives them.
    const std::vector<std::pair<int, int>> answers = {
        {SB::Platform::ANSWER_YES, 0}, {SB::Platform::ANSWER_NO, 1}, {SB::Platform::ANSWER_CANCEL, 2},
        {SB::Platform::ANSWER_NONE, -1}};
    // Yes, No and Cancel become 0, 1 and 2, the places of "Keep", "Discard" and "Cancel". No
    // answer at all becomes -1, which cannot be taken for an option.
    for (const auto& [answer, result] : answers) {
        dialogs.answer = answer;
        EXPECT_EQ(Call<int>("CSharp_Ask", options, "Which?"), result);
    }
    EXPECT_TRUE(Recorded().raised.empty());

    dialogs.shown.clear();
    // The 0 returned here is also the answer for the first option, so the value alone does not
    // reveal the failure. The recorded error and the absence of a box do.
    EXPECT_EQ(Call<int>("CSharp_Ask", (void*)nullptr, "Which?"), 0);
    EXPECT_EQ(Recorded().Only().message, "std::vector< std::string > const & type is null");
    EXPECT_TRUE(dialogs.shown.empty());
    // Drops the expected error, so the final check of this test speaks for the assertion dialog
    // alone.
    Recorded().Clear();
    Call<void>("CSharp_delete_StringList", options);

    // The assertion dialog: the message as it is, the source place in the title.
    const std::vector<std::pair<int, int>> assertAnswers = {
        {SB::Platform::ANSWER_YES, 0}, {SB::Platform::ANSWER_NO, 1}, {SB::Platform::ANSWER_CANCEL, 2}};
    for (const auto& [answer, result] : assertAnswers) {
        dialogs.shown.clear();
        dialogs.answer = answer;
        // The arguments are file, line, condition and message. The percent signs in the message
        // would be read as conversions if it were used as a format.
        EXPECT_EQ(Call<int>("CSharp_AssertMessage", "Viewer.cs", 42, "count > 0", "%s%s%n at 50%"), result);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "LVASSERT failed at: Viewer.cs(42)");
        // The message comes first, then a line end, then the condition followed by " - is false".
        EXPECT_EQ(dialogs.shown[0].text, "%s%s%n at 50%\ncount > 0 - is false\n");
    }
    dialogs.shown.clear();
    dialogs.answer = SB::Platform::ANSWER_CANCEL;
    // Null texts count as empty and raise nothing here, unlike the null list for Ask. The text
    // shrinks to the fixed parts, and Cancel still gives 2.
    EXPECT_EQ(Call<int>("CSharp_AssertMessage", (const char*)nullptr, 0, (const char*)nullptr, (const char*)nullptr), 2);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "\n - is false\n");
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpCore, ALaunchLinkReachesTheFrontEndsCallbackAsText)
{
    // The pending link belongs to no single handler: the transport's entry points are called
    // without one. Anything left from an earlier test has to go first.
    DDEHandler::ClearPending();
    Received::links.clear();
    void* core = Call<void*>("CSharp_new_Core__SWIG_0");
    void* handler = Call<void*>("CSharp_new_DDEHandler", core);
    // Must outlive the handler's use of it, so it is deleted after the handler below.
    void* receiver = NewLinkReceiver();
    Call<void>("CSharp_DDEHandler_Init", handler);
    Call<void>("CSharp_DDEHandler_SetDataCoveLinkCallback", handler, receiver);

    // While the check is off the link waits; then it arrives once, unchanged.
    const std::string link = "lumivox::datacove::share/volume 42";
    // The link is handed over before the check is enabled, so the first check finds one waiting
    // and has to leave it there.
    HandLinkToTransport(link);
    Call<void>("CSharp_DDEHandler_CheckForDataCoveLaunch", handler);
    EXPECT_TRUE(Received::links.empty());
    Call<void>("CSharp_DDEHandler_SetDataCoveCheckEnabled", handler, 1u);
    Call<void>("CSharp_DDEHandler_CheckForDataCoveLaunch", handler);
    // The second check in a row must deliver nothing: the first one took the link, and the list
    // still holds exactly one entry.
    Call<void>("CSharp_DDEHandler_CheckForDataCoveLaunch", handler);
    EXPECT_EQ(Received::links, std::vector<std::string>{link});

    // A private room's link is not the front end's; with no access code pending the room
    // check does nothing, even on a handler without a Core.
    HandLinkToTransport("lumivox::datacove");
    Call<void>("CSharp_DDEHandler_CheckForDataCoveLaunch", handler);
    // The count stays at 1, since this link has no part after "lumivox::datacove" for the front
    // end to receive.
    EXPECT_EQ(Received::links.size(), 1u);
    // Clears what the last link may have left, so the room check below starts with nothing
    // pending.
    DDEHandler::ClearPending();
    // Made with a null Core, so the call below would fail if it touched the Core before finding
    // that there is no code to act on.
    void* orphan = Call<void*>("CSharp_new_DDEHandler", (void*)nullptr);
    Call<void>("CSharp_DDEHandler_CheckForPrivateServerLaunch", orphan);
    Call<void>("CSharp_delete_DDEHandler", orphan);

    // Without a callback the link is taken and dropped.
    Call<void>("CSharp_DDEHandler_SetDataCoveLinkCallback", handler, (void*)nullptr);
    HandLinkToTransport("lumivox::datacove::dropped");
    Call<void>("CSharp_DDEHandler_CheckForDataCoveLaunch", handler);
    // An empty pending link shows that it was taken. The unchanged count alone could also mean
    // that it was still waiting.
    EXPECT_EQ(DDEHandler::GetPendingLink(), "");
    EXPECT_EQ(Received::links.size(), 1u);

    // Init is paired with Free before the handler is deleted. The Core goes last because the
    // handler was built on it.
    Call<void>("CSharp_DDEHandler_Free", handler);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_DDEHandler", handler);
    Call<void>("CSharp_delete_CSharpCallback", receiver);
    Call<void>("CSharp_delete_Core", core);
}

TEST_F(CSharpCore, APacketFileReadsThePacketsOwnBytes)
{
    const std::string payload = "a received packet";
    // The cast narrows the size to the 16 bits the constructor is given. The 17 characters here
    // fit easily; a payload over 65535 bytes would not.
    Network::Packet packet(payload.data(), uint16_t(payload.size()));
    void* handle = Call<void*>("CSharp_ConstructFileHandle", (void*)&packet);
    ASSERT_NE(handle, nullptr);
    // The returned handle is an SB::FileHandle of the caller's own, so the test can use the
    // engine's methods on it directly.
    auto& file = *static_cast<SB::FileHandle*>(handle);
    EXPECT_TRUE(file.Valid());
    EXPECT_EQ(file.GetSize(), payload.size());
    // The file exists in memory alone, so it has no path to report.
    EXPECT_EQ(file.GetPath(), std::filesystem::path());
    EXPECT_EQ(file.ReadWholeFile(), payload);
    // A copy shares the file; the last one to go frees it.
    void* copy = Call<void*>("CSharp_new_FileHandle__SWIG_0");
    *static_cast<SB::FileHandle*>(copy) = file;
    // The original goes first, so the read through the copy proves that the copy keeps the file
    // alive. It also gets the whole payload again, although the file was already read once.
    Call<void>("CSharp_delete_FileHandle", handle);
    EXPECT_EQ(static_cast<SB::FileHandle*>(copy)->ReadWholeFile(), payload);
    Call<void>("CSharp_delete_FileHandle", copy);

    // A packet without data still gives a usable handle with size 0. Null is kept for the error
    // case at the end of this test.
    Network::Packet empty;
    void* none = Call<void*>("CSharp_ConstructFileHandle", (void*)&empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(static_cast<SB::FileHandle*>(none)->GetSize(), 0u);
    Call<void>("CSharp_delete_FileHandle", none);
    EXPECT_TRUE(Recorded().raised.empty());

    // The export takes the packet by reference, so a null one is refused with an error naming the
    // type, and no handle is made.
    EXPECT_EQ(Call<void*>("CSharp_ConstructFileHandle", (void*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, "Network::Packet & type is null");
}

TEST_F(CSharpCore, ZipRecordsAndReadersAnswerThroughTheirExports)
{
    // A record's element is reached in place.
    void* end = Call<void*>("CSharp_new_ZIPEndOfCD");
    auto* sig = Call<uint32_t*>("CSharp_ZIPEndOfCD_Sig", end);
    // The signature is the record's first field, so its address is that of the record. The pointer
    // leads into the record and is not freed by itself.
    EXPECT_EQ(static_cast<void*>(sig), end);
    *sig = 0x06054b50;
    // Fetches the pointer anew, so the value written through the first one is shown to be in the
    // record and not in a copy.
    EXPECT_EQ(*Call<uint32_t*>("CSharp_ZIPEndOfCD_Sig", end), 0x06054b50u);
    Call<void>("CSharp_delete_ZIPEndOfCD", end);

    void* entry = Call<void*>("CSharp_new_ZipFileEntry");
    Call<void>("CSharp_ZipFileEntry_filename_set", entry, "volume/0001.tif");
    EXPECT_EQ(Text(Call<const char*>("CSharp_ZipFileEntry_filename_get", entry)), "volume/0001.tif");
    // A refused null leaves the earlier name as it was, which is checked after the record of
    // errors is cleared.
    Call<void>("CSharp_ZipFileEntry_filename_set", entry, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();
    EXPECT_EQ(Text(Call<const char*>("CSharp_ZipFileEntry_filename_get", entry)), "volume/0001.tif");
    Call<void>("CSharp_delete_ZipFileEntry", entry);

    // A reader over an archive is valid; over nothing it is not.
    const auto folder = std::filesystem::path(std::getenv("LUMIVOX_ROOT") ? std::getenv("LUMIVOX_ROOT") : "/tmp") /
                        ("csharp-core-" + std::to_string(getpid()));
    // The process id in the folder name keeps test processes that run side by side out of each
    // other's files.
    std::filesystem::create_directories(folder);
    {
        // The braces around this part end the lives of the writer and of both handles, so the
        // archive is finished and closed before it is opened for reading.
        SB::FileHandle content =
            SB::FileSystem::OpenFile(folder / "a.txt", SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        content.Write("zipped", 6);
        // The same variable now holds the file opened for reading, which the writer needs as the
        // source of the entry.
        content = SB::FileSystem::OpenFile(folder / "a.txt", SB::IFile::FILE_READ, SB::Location::WorkingDir);
        SB::FileHandle out = SB::FileSystem::OpenFile(folder / "a.zip", SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        ZipWriter writer(out, "");
        ASSERT_TRUE(writer.AddFile("a.txt", content, 8));
    }
    SB::FileHandle archive = SB::FileSystem::OpenFile(folder / "a.zip", SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // The address of the test's own handle is passed as the front end's object handle. The test
    // still owns it and must not pass it to a delete export.
    void* reader = Call<void*>("CSharp_new_ZipReader__SWIG_1", (void*)&archive);
    EXPECT_TRUE(Call<unsigned>("CSharp_ZipReader_IsValid", reader));
    Call<void>("CSharp_delete_ZipReader", reader);
    // A default handle has no file behind it. The reader can still be constructed over it, and the
    // failure shows in IsValid, without an error being raised.
    SB::FileHandle nothing;
    reader = Call<void*>("CSharp_new_ZipReader__SWIG_1", (void*)&nothing);
    EXPECT_FALSE(Call<unsigned>("CSharp_ZipReader_IsValid", reader));
    Call<void>("CSharp_delete_ZipReader", reader);
    // Lets go of the archive before its folder is removed; some platforms refuse to delete a file
    // that is open.
    archive = SB::FileHandle();
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpCore, ValueFieldsReadAndWriteTheirComponent)
{
    void* pair = Call<void*>("CSharp_new_BoolPair__SWIG_0");
    // Any number but 0 counts as true, so the 7 is read back as 1. The second field is set before
    // the first, to show that writing the first leaves it alone.
    Call<void>("CSharp_BoolPair_second_set", pair, 7u);
    Call<void>("CSharp_BoolPair_first_set", pair, 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_BoolPair_second_get", pair), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_BoolPair_first_get", pair), 0u);
    Call<void>("CSharp_delete_BoolPair", pair);

    void* v3 = Call<void*>("CSharp_new_vec3", 1.f, 2.f, 3.f);
    Call<void>("CSharp_vec3_z_set", v3, -4.5f);
    EXPECT_EQ(Call<float>("CSharp_vec3_z_get", v3), -4.5f);
    // The neighbouring component keeps its value from the constructor, so the setter wrote to z
    // and nowhere else. The values used are exact in binary, which allows plain equality.
    EXPECT_EQ(Call<float>("CSharp_vec3_y_get", v3), 2.f);
    Call<void>("CSharp_delete_vec3", v3);

    void* i3 = Call<void*>("CSharp_new_ivec3", 1, 2, 3);
    Call<void>("CSharp_ivec3_z_set", i3, -9);
    EXPECT_EQ(Call<int>("CSharp_ivec3_z_get", i3), -9);
    // A null object handle does nothing.
    Call<void>("CSharp_ivec3_z_set", (void*)nullptr, 5);
    Call<void>("CSharp_delete_ivec3", i3);
    EXPECT_TRUE(Recorded().raised.empty());
}

} // namespace
