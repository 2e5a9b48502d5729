#pragma once
// The host's web-service job. --setting NAME=VALUE (repeatable) sets any user setting for this
// run: the value is applied once the engine has loaded its settings and the stored value is
// put back when the run ends. With "usageReportAddress" set this way the update check runs
// again and its outcome is printed ("version check: ..."). --upload PROJECT [--notes TEXT]
// packs the project (its folder or its .lvg file) and uploads it to the data-sharing service
// as the front end does, then prints "upload link: LINK". --download-project LINK FILE
// downloads a shared project's data through the publishing client (the service at
// "projectPublishingAddress" must be set) and prints "downloaded LINK to FILE (N bytes)".
//
// Thread safety: the job runs on the engine thread (manual mode).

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
    bool Requested() const { return !settings.empty() || !upload.empty() || !downloadLink.empty(); }
};

// Reads --setting, --upload, --notes or --download-project at argv[i]. Returns the arguments used (0 when argv[i]
// is none of them), or -1 when the value is missing or malformed (reported).
int ParseWebArgument(int argc, char** argv, int i, WebJobOptions& options);
void PrintWebUsage();

// Applies the settings, prints the version check's outcome, uploads and downloads. False when
// a setting is unknown or a transfer failed (said on the console).
bool StartWebJob(const WebJobOptions& options, lvApplication& app);
// Puts back the settings the job changed (call before the engine ends).
void FinishWebJob(const WebJobOptions& options);
