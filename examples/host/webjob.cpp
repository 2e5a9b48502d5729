#include "webjob.h"

#include <chrono>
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
#include "publishing/viewdatasupplier.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "versionchecker/versionchecker.h"

namespace
{

// The setting's element as the defaults file (or, for the stored value, config.xml) holds
// it; empty when the file has none.
std::string ElementOf(const std::string& fileText, const std::string& name)
{
    pugi::xml_document document;
    if (!document.load_buffer(fileText.data(), fileText.size()))
        return "";
    for (pugi::xml_node element : document.child("config").children())
        if (name == element.attribute("name").value())
        {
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
    default: return "no answer";
    }
}

} // namespace

int ParseWebArgument(int argc, char** argv, int i, WebJobOptions& options)
{
    const char* argument = argv[i];
    if (std::strcmp(argument, "--download-project") == 0)
    {
        if (i + 2 >= argc || argv[i + 1][0] == '\0' || argv[i + 2][0] == '\0')
        {
            std::fprintf(stderr, "lumivox-host: --download-project needs a link and a file\n");
            return -1;
        }
        options.downloadLink = argv[i + 1];
        options.downloadFile = argv[i + 2];
        return 3;
    }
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
        const size_t equals = value.find('=');
        if (equals == 0 || equals == std::string::npos)
        {
            std::fprintf(stderr, "lumivox-host: --setting takes NAME=VALUE, not '%s'\n", value.c_str());
            return -1;
        }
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
                "                       client (projectPublishingAddress) into FILE\n");
}

bool StartWebJob(const WebJobOptions& options, lvApplication& app)
{
    const std::string defaults = FileText("DefaultVarConfig.xml", SB::Location::Resources);
    const std::string stored = FileText("config.xml", SB::Location::RoamingAppData);
    for (const auto& [name, value] : options.settings)
    {
        const std::string element = ElementOf(defaults, name);
        if (element.empty())
        {
            std::fprintf(stderr, "lumivox-host: --setting: there is no setting '%s'\n", name.c_str());
            return false;
        }
        if (previous.count(name) == 0)
        {
            const std::string kept = ElementOf(stored, name);
            previous[name] = kept.empty() ? element : kept;
        }
        SetFromElement(element, &value);
        HostLine("setting %s = %s for this run", name.c_str(), value.c_str());
    }

    VersionChecker* checker = app.GetVersionChecker();
    if (checker != nullptr && !ConfigManager::GetStringVariable(VersionChecker::ADDRESS_SETTING).empty())
    {
        if (checker->IsUpdateAvailable() == VersionChecker::STATUS_UNDECIDED)
            checker->CheckForUpdate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (checker->IsUpdateAvailable() == VersionChecker::STATUS_UNDECIDED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int status = checker->IsUpdateAvailable();
        HostLine("version check: build %d, status %d (%s)%s%s", checker->GetBuildNumber(), status, StatusText(status),
                 status == VersionChecker::STATUS_UPDATE_AVAILABLE ? ", installer " : "",
                 checker->GetUpdateInstallerName().c_str());
    }

    Core* core = app.GetCorePointer();
    if (!options.downloadLink.empty())
    {
        ViewDataSupplier* supplier = core != nullptr ? core->GetViewDataSupplier() : nullptr;
        if (supplier == nullptr || !supplier->DownloadProject(options.downloadLink, options.downloadFile))
        {
            std::fprintf(stderr, "lumivox-host: --download-project: %s was not downloaded\n",
                         options.downloadLink.c_str());
            return false;
        }
        std::error_code error;
        HostLine("downloaded %s to %s (%llu bytes)", options.downloadLink.c_str(), options.downloadFile.c_str(),
                 static_cast<unsigned long long>(std::filesystem::file_size(options.downloadFile, error)));
    }
    if (options.upload.empty())
        return true;
    DataCoveRelay* relay = core != nullptr ? core->GetDataCoveRelay() : nullptr;
    std::filesystem::path blocks = options.upload;
    if (std::filesystem::is_directory(blocks))
        blocks = blocks / (blocks.filename().string() + ".lvg");
    if (relay == nullptr || !std::filesystem::is_regular_file(blocks))
    {
        std::fprintf(stderr, "lumivox-host: --upload: %s is no project\n", options.upload.c_str());
        return false;
    }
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
    for (const auto& [name, element] : previous)
        SetFromElement(element, nullptr);
    if (!previous.empty())
        ConfigManager::SaveConfig();
    previous.clear();
}
