#pragma once
// The host's web-service job. --setting NAME=VALUE (repeatable) sets any user setting for this
// run: the value is applied as soon as the engine has loaded its settings, before any part of
// the engine is built that reads them (the usage report sent at start-up goes to the run's
// address), and the stored value is put back when the run ends. With "usageReportAddress" set this way the update check runs
// again and its outcome is printed ("version check: ..."). --upload PROJECT [--notes TEXT]
// packs the project (its folder or its .lvg file) and uploads it to the data-sharing service
// as the front end does, then prints "upload link: LINK". --download-project LINK FILE
// downloads a shared project's data through the publishing client (the service at
// "projectPublishingAddress" must be set) and prints "downloaded LINK to FILE (N bytes)";
// --download-presentation LINK FILE does the same through the presentation client
// ("presentationPublishingAddress").
// The entries of the publishing clients (KIND "project" or "presentation", ID the service's
// number): --entries KIND ID[,ID...] prints each entry ("entry KIND ID: none" when the
// service has no active entry of that number), --publish-entry, --unpublish-entry and
// --delete-entry KIND ID change one. --update-prompt asks on the console, when the update
// check finds a newer build, whether to install it (yes, no, or never: silenced for good).
//
// Thread safety: the job runs on the engine thread (manual mode).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class lvApplication;

struct WebJobOptions
{
    std::vector<std::pair<std::string, std::string>> settings;
    std::string upload;
    std::string notes;
    std::string downloadLink;
    std::string downloadFile;
    std::string presentationLink;
    std::string presentationFile;
    // One change or reading of a publishing entry, in the order given.
    struct EntryAction
    {
        std::string option; // "--entries", "--publish-entry", ...
        bool presentation = false;
        std::vector<int32_t> ids;
    };
    std::vector<EntryAction> entries;
    bool updatePrompt = false;
    bool Requested() const
    {
        return !settings.empty() || !upload.empty() || !downloadLink.empty() || !presentationLink.empty() ||
               !entries.empty() || updatePrompt;
    }
};

// Reads one of the options above at argv[i]. Returns the arguments used (0 when argv[i]
// is none of them), or -1 when the value is missing or malformed (reported).
int ParseWebArgument(int argc, char** argv, int i, WebJobOptions& options);
void PrintWebUsage();

// Applies the --setting values (without saving them). Run it where the engine calls a host
// back once the user's settings are loaded. False when a setting is unknown (said on the
// console).
bool ApplyWebSettings(const WebJobOptions& options);
// Sets one user setting for this run only, as --setting does: FinishWebJob puts the stored
// value back. False (said) when there is no such setting.
bool SetSettingForTheRun(const std::string& name, const std::string& value);
// Prints the version check's outcome, uploads and downloads. False when a transfer failed
// (said on the console).
bool StartWebJob(const WebJobOptions& options, lvApplication& app);
// Puts back the settings the job changed (call before the engine ends).
void FinishWebJob(const WebJobOptions& options);
