// The four commands of the IPC channel. Engine objects (the library, the card manager, the
// menus, the open project's render schemes) are only touched in main-thread tasks; the
// conversion runs on a task-pool worker and reports through the command's lines.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include <unistd.h>

#include <glm/vec3.hpp>
#include <json/json.h>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/readerdecorators.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "ipc/ipccommand.h"
#include "menustates/menustatemachine.h"
#include "misc/jsontext.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "taskmanager/taskmanager.h"

namespace fs = std::filesystem;

namespace
{

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Runs work on the engine thread with the engine; a command whose engine has gone is
// finished with a line instead.
void OnEngine(const IPCCommandPtr& command, const IPCEnginePtr& engine, std::function<void(Core&)> work)
{
    TaskManager::GetInstance().AddMainThreadTask(
        [command, engine, work = std::move(work)]
        {
            if (engine == nullptr || engine->core == nullptr)
            {
                command->PushOutput("ERROR: the engine closed before the command could finish.");
                command->SetDone();
                return;
            }
            work(*engine->core);
        });
}

VoxelProject* MainVolume(Core& core)
{
    return BaseProject::ToVoxelProject(core.GetProject());
}

// --- Open -------------------------------------------------------------------------------

struct OpenRequest
{
    std::string first;
    std::string second;
    bool two = false;
    std::chrono::steady_clock::time_point deadline;
};

bool RequestShown(Core& core, const OpenRequest& request)
{
    const BaseProject* main = core.GetProject();
    if (main == nullptr || main->GetProjectName() != request.first)
        return false;
    return !request.two || core.GetAttachedProject() != nullptr;
}

// Looks once per frame whether the engine shows the requested projects.
void WaitForOpen(const IPCCommandPtr& command, const IPCEnginePtr& engine, const OpenRequest& request)
{
    OnEngine(command, engine,
             [command, engine, request](Core& core)
             {
                 if (RequestShown(core, request))
                 {
                     command->PushOutput(request.two ? "Opened project " + request.first + " and project " +
                                                           request.second + "."
                                                     : "Opened project " + request.first + ".");
                     command->SetDone();
                 }
                 else if (std::chrono::steady_clock::now() >= request.deadline)
                 {
                     command->PushOutput("Project " + request.first + " did not open within " +
                                         std::to_string(int(OpenProjectCommand::OPEN_TIMEOUT_SECONDS)) + " seconds.");
                     command->SetDone();
                 }
                 else
                     WaitForOpen(command, engine, request);
             });
}

// --- Create -----------------------------------------------------------------------------

struct CreateRequest : CreateProjectCommand::Request
{
    std::vector<std::string> files;
};

// The voxel size of a new project, on the engine thread; any problem is a line, and the
// project stays as created.
void ApplyVoxelSize(IPCCommand& command, const CreateRequest& request, const std::string& lvgPath)
{
    if (!request.hasVoxelField)
    {
        command.PushOutput("Voxel size was not applied; the request has no voxel-size field.");
        return;
    }
    if (request.voxelSize.empty())
        return;
    glm::vec3 size(0.0f);
    const std::string problem = CreateProjectCommand::ReadVoxelSize(request.voxelSize, size);
    if (!problem.empty())
    {
        command.PushOutput("Voxel size was not applied; " + problem);
        return;
    }
    const std::vector<std::string> parts = IPCCommand::SplitFields(request.voxelSize, ',');
    ProjectIO::Project project = ProjectIO::OpenProject(lvgPath);
    if (project.GetPathToLvgFile().empty())
    {
        command.PushOutput("Voxel size was not applied; the project could not be opened.");
        return;
    }
    project.SetVoxelSize(size);
    command.PushOutput("Voxel size set to (" + parts[0] + ", " + parts[1] + ", " + parts[2] + ").");
    project.Close();
}

// Takes the place of the new project through the store, which keeps an old project there
// until the new one is whole and refuses while another holds it or the folder holds a user's
// files. When this engine holds it open, the engine's projects are closed first and the place
// is asked for again; any other refusal is the command's line, and nothing was changed.
bool TakePlace(IPCCommand& command, const IPCCommandPtr& self, const IPCEnginePtr& engine,
               ProjectIO::ProjectReplacement& replacement, const CreateRequest& request)
{
    std::string refusal;
    int holder = 0;
    if (replacement.Begin(request.folder, request.name, &refusal, &holder))
        return true;
    if (holder == static_cast<int>(getpid()))
    {
        auto closed = std::make_shared<std::atomic<bool>>(false);
        OnEngine(self, engine,
                 [closed](Core& core)
                 {
                     core.CloseProjects();
                     if (MenuStateMachine* menus = core.GetMenuStateMachine())
                     {
                         menus->PopAll();
                         menus->PushState<StartMenuState>();
                     }
                     *closed = true;
                 });
        while (!*closed && !engine->stopping && !command.IsDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(CreateProjectCommand::CLOSE_POLL_MS));
        if (command.IsDone() || engine->stopping)
            return false;
        if (replacement.Begin(request.folder, request.name, &refusal, &holder))
            return true;
    }
    command.PushOutput("Could not replace the folder " + Quoted((fs::path(request.folder) / request.name).string()) +
                       ": " + refusal);
    command.SetDone();
    return false;
}

// The conversion into a new project. Returns "" with the completion set when the project is
// written, else the command's last line. May throw (a reader that fails inside).
std::string ConvertProject(const IPCCommandPtr& command, const IPCEnginePtr& engine, const CreateRequest& request,
                           DataProvider source, ProjectIO::ProjectReplacement& replacement,
                           TaskManager::CompletionFunction& completion)
{
    ProjectIO::Project project = replacement.Create();
    const std::string lvgPath = project.GetPathToLvgFile().string();
    if (lvgPath.empty())
        return "The project " + Quoted(request.name) + " could not be created in " + Quoted(request.folder) + ".";
    const std::string dataType = GetDataTypeAsString(source.GetDataType());
    if (request.eightBit)
    {
        source = ConvertTo8Bit(source);
        command->PushOutput("Marked for downsampling to 8-bit.");
    }
    std::string error;
    {
        ConversionDriver driver(false);
        driver.SetInput(source);
        driver.SetOutput(project);
        driver.StartAsynchronous();
        float reported = 0.0f;
        for (;;)
        {
            const float percentage = driver.GetPercentage();
            if (percentage != reported)
            {
                reported = percentage;
                command->PushOutput("Creating project: " + std::to_string(int(percentage)) + "% complete...");
            }
            if (percentage >= 100.0f)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(CreateProjectCommand::PROGRESS_POLL_MS));
        }
        error = driver.GetError();
    }
    source = DataProvider();
    project.Close();
    // An unfinished project is not filed in the library.
    if (!error.empty())
        return "Creating the project failed: " + error;
    if (!replacement.Commit(&error))
        return "Creating the project failed: the new project could not be put in place: " + error;
    command->PushOutput("Finished creating project.");

    VolumeLibrary::LibraryEntry entry;
    entry.type = VolumeLibrary::DENSE;
    entry.path = (fs::path(request.folder) / request.name / (request.name + ".lvg")).string();
    entry.name = request.name;
    entry.dataType = dataType;
    entry.mandatory = false;
    entry.local = true;
    completion = [command, engine, request, entry]
    {
        if (engine->core == nullptr)
        {
            command->PushOutput("ERROR: the engine closed before the project could be filed.");
            command->SetDone();
            return;
        }
        Core& core = *engine->core;
        if (VolumeLibrary* library = core.GetVolumeLibrary())
        {
            library->PutEntry(entry, std::string(), true);
            command->PushOutput("Added project " + Quoted(request.name) + " to library.");
        }
        ApplyVoxelSize(*command, request, entry.path);
        if (CardManager* cards = core.GetCardManager())
            cards->RefreshProjectTreeView();
        command->SetDone();
    };
    return std::string();
}

// The conversion, on a task-pool worker; the library entry and the voxel size follow on the
// engine thread. Whatever way it fails (a reader that throws included), the command ends with
// its line, and only what it made is removed: an old project of that name stays as it was.
void Convert(const IPCCommandPtr& command, const IPCEnginePtr& engine, const CreateRequest& request,
             const DataProvider& source, ProjectIO::ProjectReplacement& replacement,
             TaskManager::CompletionFunction& completion)
{
    std::string failure;
    try
    {
        failure = ConvertProject(command, engine, request, source, replacement, completion);
    }
    catch (const std::exception& error)
    {
        failure = std::string("Creating the project failed: ") + error.what();
    }
    catch (...)
    {
        failure = "Creating the project failed: an unknown error.";
    }
    if (failure.empty())
        return;
    completion = nullptr;
    replacement.Abandon();
    command->PushOutput(failure);
    command->SetDone();
}

// Opens the series before anything is replaced; an empty provider and the refusal line when
// it cannot be read (a reader may throw on a file that only has the right name).
DataProvider OpenSeries(const std::vector<std::string>& files, std::string& refusal)
{
    try
    {
        DataProvider source = OpenTIFFs(files, false);
        if (!source.Valid())
            refusal = "The TIFF series could not be read.";
        return source;
    }
    catch (const std::exception& error)
    {
        refusal = std::string("Creating the project failed: ") + error.what();
    }
    catch (...)
    {
        refusal = "Creating the project failed: an unknown error.";
    }
    return DataProvider();
}

// --- Shader settings --------------------------------------------------------------------

// The counted JSON text of a settings file; an empty string and a line on any fault.
bool ReadSettingsFile(IPCCommand& command, const std::string& path, Json::Value& value)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    const uint64_t size = file.Valid() ? file.GetSize() : 0;
    uint8_t prefix[4] = {};
    if (!file.Valid() || size < 4 || !file.Read(prefix, 4))
    {
        command.PushOutput("The shader settings file " + Quoted(path) + " is too short to hold settings.");
        return false;
    }
    const int32_t count = int32_t(uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                                  uint32_t(prefix[3]) << 24);
    if (count < 0 || uint64_t(count) > size - 4 || size_t(count) > ImportShaderSettingsCommand::MAX_SETTINGS_BYTES)
    {
        command.PushOutput("The shader settings file " + Quoted(path) + " announces " + std::to_string(count) +
                           " bytes but holds " + std::to_string(size - 4) + ".");
        return false;
    }
    std::string text(size_t(count), '\0');
    if (count > 0 && !file.Read(text.data(), uint64_t(count)))
    {
        command.PushOutput("The shader settings file " + Quoted(path) + " could not be read.");
        return false;
    }
    std::string errors;
    if (!ParseJsonText(text.data(), text.data() + text.size(), value, &errors) || !value.isObject())
    {
        command.PushOutput("The shader settings file " + Quoted(path) + " holds no settings: " +
                           (errors.empty() ? std::string("not a JSON object") : errors));
        return false;
    }
    return true;
}

// The path of a settings request: its first field, as the channel's texts are split at tabs
// (a tab and what follows it are no part of the path).
std::string PathField(const std::string& text)
{
    return IPCCommand::SplitFields(text).front();
}

// Runs work on the engine thread with the open project's render schemes, which the engine
// draws with; without an open volume the refusal is the command's line. The command is done
// afterwards either way.
void WithOpenSchemes(const IPCCommandPtr& command, const IPCEnginePtr& engine, const std::string& refusal,
                     std::function<void(IPCCommand&, RenderSchemes&)> work)
{
    OnEngine(command, engine,
             [command, refusal, work = std::move(work)](Core& core)
             {
                 VoxelProject* volume = MainVolume(core);
                 if (volume == nullptr || volume->GetRenderSchemes() == nullptr)
                     command->PushOutput(refusal);
                 else
                     work(*command, *volume->GetRenderSchemes());
                 command->SetDone();
             });
}

} // namespace

void OpenProjectCommand::Run(const uint8_t* data, size_t length)
{
    const std::vector<std::string> names = SplitFields(PayloadText(data, length));
    OpenRequest request;
    request.first = names[0];
    request.two = names.size() > 1;
    request.second = request.two ? names[1] : std::string();
    const IPCCommandPtr self = shared_from_this();
    const IPCEnginePtr engine = m_engine;
    OnEngine(self, engine,
             [self, engine, request](Core& core) mutable
             {
                 VolumeLibrary* library = core.GetVolumeLibrary();
                 CardManager* cards = core.GetCardManager();
                 for (const std::string* name : {&request.first, request.two ? &request.second : nullptr})
                 {
                     if (name != nullptr && (library == nullptr || !library->HasEntry(*name)))
                     {
                         self->PushOutput("No project named " + *name + " was found.");
                         self->SetDone();
                         return;
                     }
                 }
                 if (cards == nullptr)
                 {
                     self->PushOutput("ERROR: this engine cannot open projects.");
                     self->SetDone();
                     return;
                 }
                 CardRecord card;
                 card.m_projectName = request.first;
                 card.m_projectName_2 = request.two ? request.second : std::string("\n");
                 card.m_has_2 = request.two;
                 cards->RestoreState(card, request.second);
                 request.deadline = std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(int64_t(OPEN_TIMEOUT_SECONDS * 1000.0));
                 WaitForOpen(self, engine, request);
             });
}

std::string CreateProjectCommand::ReadRequest(const std::string& text, Request& request)
{
    const std::vector<std::string> fields = SplitFields(text);
    const auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    request.reference = field(0);
    request.folder = field(1);
    request.name = field(2);
    request.eightBit = field(3) == "8";
    request.hasVoxelField = fields.size() >= 5;
    request.voxelSize = field(4);
    // The name becomes a folder that is replaced: only one plain folder name may do so.
    if (!SB::IsPlainFileName(request.name))
        return "The project name " + Quoted(request.name) +
               " must be one folder name (not empty, \".\" or \"..\", without a slash).";
    return std::string();
}

std::string CreateProjectCommand::ReadVoxelSize(const std::string& field, glm::vec3& size)
{
    const std::vector<std::string> parts = SplitFields(field, ',');
    if (parts.size() < 3)
        return "not enough comma-separated dimensions were found.";
    for (int i = 0; i < 3; ++i)
    {
        const char* text = parts[size_t(i)].c_str();
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || !std::isfinite(value) || value <= 0.0 || value > double(std::numeric_limits<float>::max()))
            return Quoted(parts[size_t(i)]) + " is not a positive number.";
        // A size the voxel's float rounds to 0 (or to a denormal) would divide by nothing.
        if (value < double(std::numeric_limits<float>::min()))
            return Quoted(parts[size_t(i)]) + " is too small for a voxel size.";
        size[i] = float(value);
    }
    return std::string();
}

void CreateProjectCommand::Run(const uint8_t* data, size_t length)
{
    CreateRequest request;
    const std::string badName = ReadRequest(PayloadText(data, length), request);
    const std::string reference = request.reference;
    if (!badName.empty())
    {
        PushOutput(badName);
        SetDone();
        return;
    }
    if (!SB::FileSystem::IsFile(reference, SB::Location::WorkingDir))
    {
        PushOutput("The file at " + Quoted(reference) + " could not be found.");
        SetDone();
        return;
    }
    DirectoryDescription description;
    description.InspectByReferenceFile(reference);
    if (description.GetFileType() != DirectoryDescription::TIFF)
    {
        PushOutput("The format of the specified files is not yet supported for project creation.");
        SetDone();
        return;
    }
    // Each file at its number: a number missing from the series is an empty plane (an empty path).
    request.files = description.GetPlaneList();
    // A file named like a TIFF that no reader takes must not cost an existing project.
    std::string refusal;
    DataProvider source = OpenSeries(request.files, refusal);
    if (!refusal.empty())
    {
        PushOutput(refusal);
        SetDone();
        return;
    }
    const fs::path target = fs::path(request.folder) / request.name;
    for (const std::string& file : request.files)
    {
        if (!file.empty() && ProjectIO::ProjectFolderMeetsSource(target, file) != ProjectIO::SourceMeeting::Apart)
        {
            PushOutput("The project folder " + Quoted(target.string()) + " holds the source file " + Quoted(file) +
                       "; choose another folder or name.");
            SetDone();
            return;
        }
    }
    const IPCCommandPtr self = shared_from_this();
    auto replacement = std::make_shared<ProjectIO::ProjectReplacement>();
    if (!TakePlace(*this, self, m_engine, *replacement, request))
        return;
    const auto found = std::count_if(request.files.begin(), request.files.end(),
                                     [](const std::string& file) { return !file.empty(); });
    PushOutput("Found " + std::to_string(found) + " file(s) from which to create the project.");
    const IPCEnginePtr engine = m_engine;
    TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
        [self, engine, request, source, replacement](TaskManager::CompletionFunction& completion)
        { Convert(self, engine, request, source, *replacement, completion); }));
}

void ImportShaderSettingsCommand::Run(const uint8_t* data, size_t length)
{
    const std::string path = PathField(PayloadText(data, length));
    WithOpenSchemes(shared_from_this(), m_engine, "Cannot import shader settings because no project is open.",
                    [path](IPCCommand& command, RenderSchemes& schemes)
                    {
                        Json::Value settings;
                        if (!SB::FileSystem::IsFile(path, SB::Location::WorkingDir))
                            command.PushOutput("Could not open shader settings JSON file at " + Quoted(path) + ".");
                        // A bad file changes nothing.
                        else if (ReadSettingsFile(command, path, settings))
                        {
                            schemes.Deserialize(settings);
                            command.PushOutput("Loaded shader settings from " + Quoted(path) + ".");
                        }
                    });
}

void ExportShaderSettingsCommand::Run(const uint8_t* data, size_t length)
{
    const std::string path = PathField(PayloadText(data, length));
    WithOpenSchemes(shared_from_this(), m_engine, "Cannot export shader settings because no project is open.",
                    [path](IPCCommand& command, RenderSchemes& schemes)
                    {
                        Json::StreamWriterBuilder builder;
                        builder["indentation"] = "";
                        const std::string text = Json::writeString(builder, schemes.Serialize()) + "\n";
                        const uint32_t count = uint32_t(text.size());
                        const std::string bytes =
                            std::string{char(count), char(count >> 8), char(count >> 16), char(count >> 24)} + text;
                        // The reason is logged.
                        if (!SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bytes.data(), bytes.size()))
                            command.PushOutput("Could not open file " + Quoted(path) + " for writing.");
                        else
                            command.PushOutput("Exported shader settings to " + Quoted(path) + ".");
                    });
}
