/*
 * Carries out the web options of the command line: temporary settings, the update check,
 * downloads, changes to publishing entries and an upload. Parsing only fills the options;
 * ApplyWebSettings must run before StartWebJob, which reads the service settings from
 * ConfigManager. StartWebJob works through its tasks in a fixed order and stops at the first
 * failed download, entry action or upload. The elements replaced by settings are kept in a map
 * shared by SetSettingForTheRun and FinishWebJob, so FinishWebJob has to be called at the end to
 * put them back.
 */
#include "webjob.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "configsettings/configmanager.h"
#include "console.h"
#include "core/core.h"
#include "datacove/datacoverelay.h"
#include "lvapplication/lvapplication.h"
#include "platform/dialogs.h"
#include "publishing/presentationsdatasupplier.h"
#include "publishing/viewdatasupplier.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "versionchecker/versionchecker.h"

namespace
{

// The setting's element as the defaults file (or, for the stored value, config.xml) holds
// it; empty when the file has none.
std::string ElementOf(const std::string& fileText, const std::string& name)
{
    // Text that does not parse, such as that of an empty file, gives the same empty result as a
    // setting that is not there.
    pugi::xml_document document;
    if (!document.load_buffer(fileText.data(), fileText.size()))
        return "";
    // The first element whose name attribute matches is taken; the element's own tag does not
    // matter.
    for (pugi::xml_node element : document.child("config").children())
        if (name == element.attribute("name").value())
        {
            // Copied into a document of its own, so that the text holds this one element as its
            // root and SetFromElement can read it back with first_child.
            pugi::xml_document copy;
            copy.append_copy(element);
            std::ostringstream text;
            copy.save(text, "", pugi::format_raw | pugi::format_no_declaration);
            return text.str();
        }
    return "";
}

// Stores the element's variable with the value (without saving). False when it is no element.
bool SetFromElement(const std::string& elementText, const std::string* value)
{
    // Works in two ways: with a value, the element serves as a template whose value is replaced;
    // with null, the element is stored exactly as it was kept, which is how FinishWebJob restores
    // it.
    pugi::xml_document document;
    if (elementText.empty() || !document.load_buffer(elementText.data(), elementText.size()))
        return false;
    pugi::xml_node element = document.first_child();
    if (value != nullptr)
        element.attribute("value").set_value(value->c_str());
    ConfigManager::m_variables.SetVariableFromElement(element);
    return true;
}

// The stored elements of the settings this run changed, to put back at its end.
std::map<std::string, std::string> previous;

// Reads the whole file from the given location; the defaults come from the resources and the
// stored settings from the roaming application data.
std::string FileText(const char* name, SB::Location::Type location)
{
    return SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, location).ReadWholeFile();
}

const char* StatusText(int status)
{
    switch (status)
    {
    case VersionChecker::STATUS_NO_VERSION: return "the service named no version";
    case VersionChecker::STATUS_UP_TO_DATE: return "this build is up to date";
    case VersionChecker::STATUS_UPDATE_AVAILABLE: return "a newer build is available";
    // Also covers the undecided status, which is what remains when the wait in StartWebJob runs
    // out.
    default: return "no answer";
    }
}

// "project" or "presentation" and a list of entry numbers ("7" or "7,8"); false (said) when
// either is malformed.
bool ParseEntryAction(const char* option, const std::string& kind, const std::string& ids, bool many,
                      WebJobOptions::EntryAction& action)
{
    if (kind != "project" && kind != "presentation")
    {
        std::fprintf(stderr, "lumivox-host: %s takes project or presentation, not '%s'\n", option, kind.c_str());
        return false;
    }
    // Filled while parsing, so after a false return the action may hold part of the list;
    // ParseWebArgument then drops it.
    action.option = option;
    action.presentation = kind == "presentation";
    size_t start = 0;
    // The comparison includes the end of the text so that an empty last item is seen and refused.
    // For "7," the second round starts at 2, the length, finds an empty text and reports it; an
    // empty list fails in the first round.
    while (start <= ids.size())
    {
        const size_t comma = ids.find(',', start);
        const std::string text = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        // The digit test refuses what strtol would accept, such as "+7" or leading spaces. Both
        // overflow tests are needed: where long has 64 bits the comparison with INT32_MAX catches
        // a large number, and where it has 32 bits only errno does.
        if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > INT32_MAX ||
            text.find_first_not_of("0123456789") != std::string::npos)
        {
            std::fprintf(stderr, "lumivox-host: %s: '%s' is no entry number\n", option, text.c_str());
            return false;
        }
        action.ids.push_back(static_cast<int32_t>(value));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The list is parsed in full first, so "7,8" for --publish-entry is read as two valid numbers
    // and refused here for their count.
    if (!many && action.ids.size() != 1)
    {
        std::fprintf(stderr, "lumivox-host: %s takes one entry number\n", option);
        return false;
    }
    return true;
}

// Two overloads with the same parameters let the RunEntryAction template print an entry of either
// client; the client's type picks the one that fits.
void PrintEntry(ViewDataSupplier& client, int32_t id)
{
    const ViewProject entry = client.GetViewProject(id);
    // An entry whose id is 0 stands for one that was not obtained. It is printed as none and is
    // not treated as an error.
    if (entry.id == 0)
    {
        HostLine("entry project %d: none", id);
        return;
    }
    HostLine("entry project %d: \"%s\" (%s, %.2f MB), data %s, thumbnail %s, citation \"%s\"", entry.id,
             entry.projectName.c_str(), entry.published ? "published" : "not published", double(entry.dataSizeMB),
             entry.dataURL.c_str(), entry.thumbnailURL.c_str(), entry.citation.c_str());
}

void PrintEntry(PresentationsDataSupplier& client, int32_t id)
{
    const PresentationEntry entry = client.GetPresentation(id);
    if (entry.id == 0)
    {
        HostLine("entry presentation %d: none", id);
        return;
    }
    HostLine("entry presentation %d: \"%s\" by %s, %s (%s, %.2f MB), data %s, thumbnail %s, description \"%s\"",
             entry.id, entry.title.c_str(), entry.author.c_str(), entry.creationDateString.c_str(),
             entry.published ? "published" : "not published", double(entry.dataSizeMB), entry.dataURL.c_str(),
             entry.thumbnailURL.c_str(), entry.description.c_str());
}

// Reads or changes the entries of one client; false (said) when a change failed.
template <typename Client>
bool RunEntryAction(Client& client, const WebJobOptions::EntryAction& action)
{
    // Used for the messages only; the caller has already chosen the client by the same flag.
    const char* kind = action.presentation ? "presentation" : "project";
    for (const int32_t id : action.ids)
    {
        // Reading has no failure result, so a list such as 7,8 goes on to 8 when 7 is not there.
        if (action.option == "--entries")
        {
            PrintEntry(client, id);
            continue;
        }
        // An option that is neither of these two is taken as --unpublish-entry, which calls
        // SetPublished with false. A new option that reaches this point needs its own case, or it
        // would unpublish.
        const bool remove = action.option == "--delete-entry";
        const bool publish = action.option == "--publish-entry";
        const char* done = remove ? "deleted" : publish ? "published" : "unpublished";
        if (!(remove ? client.DeleteEntry(id) : client.SetPublished(id, publish)))
        {
            std::fprintf(stderr, "lumivox-host: %s: %s entry %d was not %s\n", action.option.c_str(), kind, id, done);
            // Stops at the first failure. Changes already made to earlier entries are not taken
            // back.
            return false;
        }
        HostLine("%s %s entry %d", done, kind, id);
    }
    return true;
}

// Says how a download went; false when it failed.
bool Downloaded(const char* option, const std::string& link, const std::string& file, bool succeeded)
{
    if (!succeeded)
    {
        std::fprintf(stderr, "lumivox-host: %s: %s was not downloaded\n", option, link.c_str());
        return false;
    }
    // The overload with an error code is used so that a failing size query does not throw after
    // the download has succeeded.
    std::error_code error;
    HostLine("downloaded %s to %s (%llu bytes)", link.c_str(), file.c_str(),
             static_cast<unsigned long long>(std::filesystem::file_size(file, error)));
    return true;
}

// A question box answered on the console: its caption, text and numbered buttons are shown
// and the answer is read from standard input; an empty or unknown answer, or none at all,
// is the box's last button (Cancel).
class ConsoleQuestion : public SB::Platform::IDialogProvider
{
public:
    // Blocks the calling thread until a line arrives or the input ends.
    int Show(const SB::Platform::DialogRequest& request) override
    {
        HostLine("%s: %s", request.title.c_str(), request.text.c_str());
        std::string choices;
        // Buttons are numbered from 1 in the order of the request; labels Yes, No and Cancel are
        // shown as "1 Yes, 2 No, 3 Cancel".
        for (size_t i = 0; i < request.labels.size(); ++i)
            choices += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " " + request.labels[i];
        HostLine("answer %s:", choices.c_str());
        // The read below blocks, so text still buffered for standard output has to be written out
        // first.
        std::fflush(stdout);
        std::string line;
        // At the end of the input the line is emptied, which leads to Cancel; a run without a
        // console therefore does not hang here or agree to anything.
        if (!std::getline(std::cin, line))
            line.clear();
        // The whole line must match, so "1 " or "yes" also counts as Cancel.
        if (line == "1")
            return SB::Platform::ANSWER_YES;
        if (line == "2")
            return SB::Platform::ANSWER_NO;
        return SB::Platform::ANSWER_CANCEL;
    }
};

} // namespace

// Returns the number of arguments used, counting the option itself: 1 for a flag, 2 with one value
// and 3 with two. 0 means that the option is not one of these, and -1 that it was refused with a
// message.
int ParseWebArgument(int argc, char** argv, int i, WebJobOptions& options)
{
    const char* argument = argv[i];
    const bool presentation = std::strcmp(argument, "--download-presentation") == 0;
    // Both downloads take a link and a file, so they share the checks, and the flag selects which
    // pair of fields is filled.
    if (presentation || std::strcmp(argument, "--download-project") == 0)
    {
        if (i + 2 >= argc || argv[i + 1][0] == '\0' || argv[i + 2][0] == '\0')
        {
            std::fprintf(stderr, "lumivox-host: %s needs a link and a file\n", argument);
            return -1;
        }
        (presentation ? options.presentationLink : options.downloadLink) = argv[i + 1];
        (presentation ? options.presentationFile : options.downloadFile) = argv[i + 2];
        return 3;
    }
    if (std::strcmp(argument, "--update-prompt") == 0)
    {
        options.updatePrompt = true;
        return 1;
    }
    // Only --entries accepts a list of numbers; the options that change something take exactly
    // one.
    const bool many = std::strcmp(argument, "--entries") == 0;
    if (many || std::strcmp(argument, "--publish-entry") == 0 || std::strcmp(argument, "--unpublish-entry") == 0 ||
        std::strcmp(argument, "--delete-entry") == 0)
    {
        if (i + 2 >= argc)
        {
            std::fprintf(stderr, "lumivox-host: %s needs a kind (project or presentation) and %s\n", argument,
                         many ? "entry numbers" : "an entry number");
            return -1;
        }
        WebJobOptions::EntryAction action;
        if (!ParseEntryAction(argument, argv[i + 1], argv[i + 2], many, action))
            return -1;
        // Appended, so the options can be repeated and RunEntryAction handles them in command-line
        // order.
        options.entries.push_back(std::move(action));
        return 3;
    }
    // The remaining options share the test for a single value below. An option added to the chain
    // after it must be named here too, or it is never reached.
    if (std::strcmp(argument, "--setting") != 0 && std::strcmp(argument, "--upload") != 0 &&
        std::strcmp(argument, "--notes") != 0)
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    const std::string value = argv[i + 1];
    if (std::strcmp(argument, "--setting") == 0)
    {
        // Split at the first equals sign, so "a=b=c" sets a to "b=c" and "a=" sets it to an empty
        // value. "=b" has no name and is refused.
        const size_t equals = value.find('=');
        if (equals == 0 || equals == std::string::npos)
        {
            std::fprintf(stderr, "lumivox-host: --setting takes NAME=VALUE, not '%s'\n", value.c_str());
            return -1;
        }
        // Only collected here, in order; ApplyWebSettings stores them later, so for a repeated
        // name the last value holds.
        options.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    else if (std::strcmp(argument, "--upload") == 0)
    {
        if (value.empty())
        {
            std::fprintf(stderr, "lumivox-host: --upload needs a project\n");
            return -1;
        }
        options.upload = value;
    }
    else
        options.notes = value;
    return 2;
}

void PrintWebUsage()
{
    std::printf("settings and web services:\n"
                "  --setting NAME=VALUE set any user setting for this run (repeatable); with\n"
                "                       usageReportAddress set the update check's outcome is printed\n"
                "  --upload PROJECT     pack the project (folder or .lvg) and upload it to the\n"
                "                       data-sharing service (dataCoveApiAddress,\n"
                "                       dataCoveFrontEndAddress); print the link\n"
                "  --notes TEXT         the notes sent with --upload\n"
                "  --download-project LINK FILE\n"
                "                       download a shared project's data through the publishing\n"
                "                       client (projectPublishingAddress) into FILE\n"
                "  --download-presentation LINK FILE\n"
                "                       the same for a shared presentation\n"
                "                       (presentationPublishingAddress)\n"
                "  --entries KIND ID[,ID...]\n"
                "                       print entries of the publishing service; KIND is project\n"
                "                       or presentation (the address and token settings of either)\n"
                "  --publish-entry KIND ID, --unpublish-entry KIND ID, --delete-entry KIND ID\n"
                "                       publish, unpublish or delete one entry\n"
                "  --update-prompt      when the update check finds a newer build, ask on the\n"
                "                       console whether to install it (1 yes, 2 never ask again,\n"
                "                       3 or nothing: no)\n");
}

bool SetSettingForTheRun(const std::string& name, const std::string& value)
{
    // The defaults file decides which settings exist. Its element also supplies everything but the
    // value, so the variable keeps the attributes it is declared with.
    const std::string element = ElementOf(FileText("DefaultVarConfig.xml", SB::Location::Resources), name);
    if (element.empty())
    {
        std::fprintf(stderr, "lumivox-host: --setting: there is no setting '%s'\n", name.c_str());
        return false;
    }
    // Kept once per name: if a setting is given twice, the second pass would otherwise have no
    // need to look again, and the first kept element stays the one that is restored.
    if (previous.count(name) == 0)
    {
        const std::string kept = ElementOf(FileText("config.xml", SB::Location::RoamingAppData), name);
        // A setting absent from the stored configuration is restored to its default element.
        previous[name] = kept.empty() ? element : kept;
    }
    // Changes the variable in memory; nothing here writes the configuration file.
    SetFromElement(element, &value);
    HostLine("setting %s = %s for this run", name.c_str(), value.c_str());
    return true;
}

bool ApplyWebSettings(const WebJobOptions& options)
{
    // Stops at the first unknown name. Settings applied before it stay in force until FinishWebJob
    // restores them.
    for (const auto& [name, value] : options.settings)
        if (!SetSettingForTheRun(name, value))
            return false;
    return true;
}

bool StartWebJob(const WebJobOptions& options, lvApplication& app)
{
    VersionChecker* checker = app.GetVersionChecker();
    // Without an address there is nothing to ask, so the check and its wait are skipped
    // altogether.
    const bool checking =
        checker != nullptr && !ConfigManager::GetStringVariable(VersionChecker::ADDRESS_SETTING).empty();
    if (options.updatePrompt && !checking)
        HostLine("update prompt: not shown (%s is not set)", VersionChecker::ADDRESS_SETTING);
    if (checking)
    {
        // A status other than undecided means that an answer is already in, and no second check is
        // started.
        if (checker->IsUpdateAvailable() == VersionChecker::STATUS_UNDECIDED)
            checker->CheckForUpdate();
        // Polls every 10 ms for at most 10 s, holding up the calling thread meanwhile. The steady
        // clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (checker->IsUpdateAvailable() == VersionChecker::STATUS_UNDECIDED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read once after the wait, so the printed line and the prompt decision below agree even
        // if an answer arrives later.
        const int status = checker->IsUpdateAvailable();
        HostLine("version check: build %d, status %d (%s)%s%s", checker->GetBuildNumber(), status, StatusText(status),
                 status == VersionChecker::STATUS_UPDATE_AVAILABLE ? ", installer " : "",
                 checker->GetUpdateInstallerName().c_str());
        if (options.updatePrompt && status != VersionChecker::STATUS_UPDATE_AVAILABLE)
            HostLine("update prompt: not shown (%s)", StatusText(status));
        else if (options.updatePrompt)
        {
            // The console provider is installed for this one question, and the provider returned
            // here is put back right after it, so other dialogs go where they went before.
            auto previousProvider = SB::Platform::SetDialogProvider(std::make_shared<ConsoleQuestion>());
            const int answer = checker->AskShouldUpdate();
            SB::Platform::SetDialogProvider(previousProvider);
            // The answer is reported and no more: this function does not start the installer. When
            // the reply is neither yes nor silenced, the prompt setting tells whether the question
            // was declined for good.
            if (answer == VersionChecker::ANSWER_YES)
                HostLine("update prompt: install %s", checker->GetUpdateInstallerName().c_str());
            else if (answer == VersionChecker::ANSWER_SILENCED)
                HostLine("update prompt: not shown (silenced by an earlier answer)");
            else
                HostLine("update prompt: not now%s",
                         ConfigManager::GetIntVariable(checker->GetPromptSettingName().c_str()) != 0
                             ? ", and not asked again"
                             : "");
        }
    }

    Core* core = app.GetCorePointer();
    // Without a core both clients are null. That matters only if an option needs one, so the
    // update check also works alone.
    ViewDataSupplier* projects = core != nullptr ? core->GetViewDataSupplier() : nullptr;
    PresentationsDataSupplier* presentations = core != nullptr ? core->GetPresentationsDataSupplier() : nullptr;
    // The null test comes before the download call, so a missing client is reported as a failed
    // download rather than dereferenced.
    if (!options.downloadLink.empty() &&
        !Downloaded("--download-project", options.downloadLink, options.downloadFile,
                    projects != nullptr && projects->DownloadProject(options.downloadLink, options.downloadFile)))
        return false;
    if (!options.presentationLink.empty() &&
        !Downloaded("--download-presentation", options.presentationLink, options.presentationFile,
                    presentations != nullptr &&
                        presentations->DownloadPresentation(options.presentationLink, options.presentationFile)))
        return false;
    for (const WebJobOptions::EntryAction& action : options.entries)
    {
        // Only the client that this action needs has to exist.
        if (action.presentation ? presentations == nullptr : projects == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: %s: the publishing client is not there\n", action.option.c_str());
            return false;
        }
        if (!(action.presentation ? RunEntryAction(*presentations, action) : RunEntryAction(*projects, action)))
            return false;
    }
    // The upload is the last task, so without one the job has succeeded here.
    if (options.upload.empty())
        return true;
    DataCoveRelay* relay = core != nullptr ? core->GetDataCoveRelay() : nullptr;
    // A folder stands for the .lvg file of the same name inside it: "data/brain" becomes
    // "data/brain/brain.lvg", while a path to a file is used as given.
    std::filesystem::path blocks = options.upload;
    if (std::filesystem::is_directory(blocks))
        blocks = blocks / (blocks.filename().string() + ".lvg");
    if (relay == nullptr || !std::filesystem::is_regular_file(blocks))
    {
        std::fprintf(stderr, "lumivox-host: --upload: %s is no project\n", options.upload.c_str());
        return false;
    }
    // The project's name is the file name without its extension, "brain" in that case. An empty
    // link is the sign of failure.
    const std::string link =
        relay->HandleUpload("projects", blocks.stem().string(), "", false, true, blocks.string(), options.notes);
    if (link.empty())
    {
        std::fprintf(stderr, "lumivox-host: --upload: nothing was uploaded (is the data-sharing service set?)\n");
        return false;
    }
    HostLine("upload link: %s", link.c_str());
    return true;
}

void FinishWebJob(const WebJobOptions&)
{
    // The null value makes SetFromElement store each kept element unchanged.
    for (const auto& [name, element] : previous)
        SetFromElement(element, nullptr);
    // Saved only if a setting was changed, so a run without --setting does not write the
    // configuration from here. Saving after the restore makes the stored file hold the earlier
    // values even if it was saved during the run.
    if (!previous.empty())
        ConfigManager::SaveConfig();
    // Emptied so that a second call neither restores nor saves again.
    previous.clear();
}
