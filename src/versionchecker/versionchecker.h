#pragma once
// VersionChecker asks the update-check web service, once at start-up, for the latest build
// number and, when it is newer than the running build, for the file name of the newer
// installer; the front end reads the outcome (IsUpdateAvailable), offers the update with
// AskShouldUpdate and downloads the installer by that name.
//
// The service's base address is the setting "usageReportAddress" (shared with the usage
// reporter), empty by default: while it is empty nothing is sent and the status stays 0.
// Requests: GET <base>/serverApp/latestVersion/?version=<build> answered by a JSON object
// whose "version" holds the latest build (text or number), then, only for a newer build,
// GET <base>/serverApp/getInstallerName/ answered by a JSON object with "fileName"
// (docs/web-services.md).
//
// Status: 0 not decided (requests running, service off, or the installer name could not be
// had), 1 the answer held no version (or no JSON), 2 no newer build, 3 a newer build exists
// and its installer name is known. It changes once, from 0.
//
// The prompt's "do not ask again" choice is remembered in the setting "LumivoxUpdate"
// followed by the prompt number (an int; 1 once silenced).
//
// Thread safety: the completions run on connection-pool workers and write the status and
// the installer name through state shared with them, so destroying the checker while a
// request runs is safe. The getters may be called from any thread: the installer name is
// stored before the status becomes 3, and the status is atomic. AskShouldUpdate blocks its
// caller while the dialog is open.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

class URLConnectionPool;

class VersionChecker
{
public:
    static constexpr const char* ADDRESS_SETTING = "usageReportAddress";
    static constexpr const char* PROMPT_SETTING_PREFIX = "LumivoxUpdate";
    static constexpr const char* PROMPT_TEXT =
        "A new version of Lumivox is available. Would you like to install it now?";
    static constexpr const char* PROMPT_CAPTION = "Update Available";
    // The prompt's results: the buttons Yes and No, and the answer of a silenced prompt.
    static constexpr int ANSWER_YES = 6;
    static constexpr int ANSWER_NO = 7;
    static constexpr int ANSWER_SILENCED = 1;

    enum Status
    {
        STATUS_UNDECIDED = 0,
        STATUS_NO_VERSION = 1,
        STATUS_UP_TO_DATE = 2,
        STATUS_UPDATE_AVAILABLE = 3,
    };

    // buildText: the running build ("local" for a local build, which no answer can beat).
    // Sends the first request at once. pool: null takes the process's pool.
    explicit VersionChecker(const std::string& buildText, URLConnectionPool* pool = nullptr);
    ~VersionChecker();
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    // Sends the latest-version request and returns at once (nothing while the address is
    // empty).
    void CheckForUpdate();

    int IsUpdateAvailable() const;
    int GetBuildNumber() const { return m_buildNumber; }
    bool IsLocalBuild() const { return m_localBuild; }
    std::string GetUpdateInstallerName() const;
    // The setting that remembers a silenced prompt: "LumivoxUpdate" + the prompt number.
    std::string GetPromptSettingName() const;

    // Shows the prompt (Yes, "No, and don't ask again", No) through the dialog provider and
    // returns ANSWER_YES or ANSWER_NO; ANSWER_SILENCED without showing it once the user has
    // silenced it. A box closed without a choice answers No and silences nothing.
    int AskShouldUpdate();

    // Each answer must have ended within this many seconds (<= 0: 60), so that a server
    // sending a byte now and then does not hold a connection of the pool.
    static constexpr const char* TIMEOUT_SETTING = "webServiceTimeoutSeconds";
    // The answers are a member or two: a longer one is not read on.
    static constexpr uint64_t MAX_ANSWER_BYTES = 64 * 1024;
    // The build number of the latest-version answer (its "version" member, text or number);
    // false when it has none.
    static bool ReadLatestBuild(const Json::Value& answer, int32_t& build);
    // The installer's file name of its answer ("fileName"); false when it has none.
    static bool ReadInstallerName(const Json::Value& answer, std::string& name);

private:
    struct Shared;

    int32_t m_promptNumber = 0;
    int32_t m_buildNumber = 0;
    bool m_localBuild = false;
    std::shared_ptr<Shared> m_shared;
    URLConnectionPool* m_pool;
};
