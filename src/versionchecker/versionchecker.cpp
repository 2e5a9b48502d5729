/*
 * Runs a two-step update check: the constructor sends a latest-build request, its completion
 * compares the answer with the running build, and a newer build makes that completion send a
 * second request for the installer name. Both completions hold a share of one state block instead
 * of a pointer to the checker, and the status and name getters read that same block. The name is
 * written before the status, so a caller should see status 3 before asking for the name. The
 * prompt is separate from this and works on its own setting.
 */
#include "versionchecker/versionchecker.h"

#include <chrono>
#include <thread>

#include <json/value.h>

#include "configsettings/configmanager.h"
#include "datacove/joinurlpath.h"
#include "misc/leadingdecimal.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "platform/dialogs.h"

namespace
{

// The largest int32_t, so build >= latest holds for whatever build number an answer gives.
constexpr int32_t LOCAL_BUILD_NUMBER = 2147483647;

std::string BaseAddress()
{
    return WithoutTrailingSlashes(ConfigManager::GetStringVariable(VersionChecker::ADDRESS_SETTING));
}

// A member's value as text: texts as they are, numbers in decimal, anything else empty.
std::string MemberText(const Json::Value& value)
{
    if (value.isString())
        return value.asString();
    // The unsigned test comes first, so values above the int64_t maximum are still written in
    // full; negative ones fall through to the signed test. JsonCpp counts a whole-valued double as
    // an integer, so 1234.0 gives "1234".
    if (value.isUInt64())
        return std::to_string(value.asUInt64());
    if (value.isInt64())
        return std::to_string(value.asInt64());
    if (value.isDouble())
        return value.asString();
    return "";
}

} // namespace

// Owned jointly by the checker and its outstanding completions; the last holder frees it. The
// mutex guards installerName alone, since the status is atomic.
struct VersionChecker::Shared
{
    std::atomic<int32_t> status{STATUS_UNDECIDED};
    std::mutex mutex;
    std::string installerName;
};

VersionChecker::VersionChecker(const std::string& buildText, URLConnectionPool* pool)
    : m_buildNumber(buildText == "local" ? LOCAL_BUILD_NUMBER : LeadingDecimalInt32(buildText)),
      m_localBuild(buildText == "local"), m_shared(std::make_shared<Shared>()),
      m_pool(pool != nullptr ? pool : URLConnectionPool::GetInstance())
{
    // Has to come after m_shared and m_pool are set, because the request uses both. The status may
    // already have changed by the time the constructor returns.
    CheckForUpdate();
}

VersionChecker::~VersionChecker() = default;

void VersionChecker::CheckForUpdate()
{
    const std::string base = BaseAddress();
    if (base.empty())
        return;
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_GET);
    request->SetURL(JoinURLPath(base, "serverApp", "latestVersion"));
    request->AddData("version", std::to_string(m_buildNumber));
    request->SetMaxBodyBytes(MAX_ANSWER_BYTES);
    const int timeout = ConfigManager::GetIntVariable(TIMEOUT_SETTING);
    const int seconds = timeout > 0 ? timeout : 60;
    request->SetMaxSeconds(seconds);
    // Local copies let the completion run without touching the checker. The pool travels as a
    // plain pointer, so it must outlive the request.
    const std::shared_ptr<Shared> shared = m_shared;
    const int32_t build = m_buildNumber;
    URLConnectionPool* pool = m_pool;
    const std::string installerAddress = JoinURLPath(base, "serverApp", "getInstallerName");
    request->SetCallback(
        [shared, build, pool, installerAddress, seconds](std::shared_ptr<URLResponse> response)
        {
            // A null response becomes a null JSON value, which ReadLatestBuild refuses, so it ends
            // in STATUS_NO_VERSION.
            const Json::Value answer = response != nullptr ? response->GetBodyAsJson() : Json::Value();
            int32_t latest = 0;
            if (!ReadLatestBuild(answer, latest))
            {
                shared->status.store(STATUS_NO_VERSION);
                return;
            }
            // With build 120, an answer of 120 ends here and 121 goes on to the installer request.
            if (build >= latest)
            {
                shared->status.store(STATUS_UP_TO_DATE);
                return;
            }
            // Holds up the thread that runs this completion for 100 ms before the second request
            // goes out.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::shared_ptr<URLRequest> installer = URLRequest::Create();
            installer->SetMethod(URLRequest::METHOD_GET);
            installer->SetURL(installerAddress);
            installer->SetMaxBodyBytes(MAX_ANSWER_BYTES);
            installer->SetMaxSeconds(seconds);
            installer->SetCallback(
                [shared](std::shared_ptr<URLResponse> reply)
                {
                    std::string name;
                    if (!ReadInstallerName(reply != nullptr ? reply->GetBodyAsJson() : Json::Value(), name))
                        return;
                    {
                        std::lock_guard<std::mutex> lock(shared->mutex);
                        shared->installerName = name;
                    }
                    shared->status.store(STATUS_UPDATE_AVAILABLE);
                });
            pool->RunRequest(installer);
        });
    m_pool->RunRequest(request);
}

bool VersionChecker::ReadLatestBuild(const Json::Value& answer, int32_t& build)
{
    // JsonCpp allows isMember on objects and null alone, so the type test must come first to keep
    // an array or a plain text away from it.
    if (!answer.isObject() || !answer.isMember("version"))
        return false;
    build = LeadingDecimalInt32(MemberText(answer["version"]));
    return true;
}

bool VersionChecker::ReadInstallerName(const Json::Value& answer, std::string& name)
{
    // A missing member reads as null through the const operator[], so the string test covers both
    // an absent name and one of the wrong type.
    if (!answer.isObject() || !answer["fileName"].isString())
        return false;
    name = answer["fileName"].asString();
    return true;
}

int VersionChecker::IsUpdateAvailable() const
{
    return m_shared->status.load();
}

std::string VersionChecker::GetUpdateInstallerName() const
{
    // The copy is made under the lock, so the completion cannot change the text halfway. It is
    // empty until the installer answer has been stored.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->installerName;
}

std::string VersionChecker::GetPromptSettingName() const
{
    return PROMPT_SETTING_PREFIX + std::to_string(m_promptNumber);
}

int VersionChecker::AskShouldUpdate()
{
    const std::string setting = GetPromptSettingName();
    // Any nonzero value silences the prompt, not just the 1 stored below.
    if (ConfigManager::GetIntVariable(setting.c_str()) != 0)
        return ANSWER_SILENCED;
    SB::Platform::DialogRequest request;
    request.title = PROMPT_CAPTION;
    request.text = PROMPT_TEXT;
    // The third button is the one a box closed without a choice answers: it must not silence.
    request.buttons = SB::Platform::DIALOG_YES_NO_CANCEL;
    request.icon = SB::Platform::DIALOG_ICON_QUESTION;
    request.labels = {"Yes", "No, and don't ask again", "No"};
    switch (SB::Platform::ShowDialog(request))
    {
    case SB::Platform::ANSWER_YES:
        return ANSWER_YES;
    case SB::Platform::ANSWER_NO:
        ConfigManager::SetIntVariable(setting.c_str(), 1);
        return ANSWER_NO;
    default:
        return ANSWER_NO;
    }
}
