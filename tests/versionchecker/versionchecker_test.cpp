/*
 * Runs VersionChecker objects against scripted answers of a local server. Creating a checker asks
 * for the latest version and, when that is newer than its own build, for the installer's name.
 * IsUpdateAvailable starts at 0 and settles on 1 for an unusable answer, 2 for nothing newer, or 3
 * for an update whose installer is known. The answers arrive in the background, so the cases poll
 * for them. AskShouldUpdate is tested apart from this, with recorded dialogs and the service
 * switched off.
 */
#include <gtest/gtest.h>

#include <string>

#include "configsettings/configmanager.h"
#include "platform/dialogs.h"
#include "testsupport.h"
#include "versionchecker/versionchecker.h"
#include "webservicetesting.h"

namespace
{

using Reply = LvTest::LocalHttpServer::Reply;

class VersionCheckerTest : public LvTest::WebServiceTest
{
protected:
    // Set before the case's body runs, because a checker uses the address as soon as it is
    // created. Cases that want the service off empty it again.
    VersionCheckerTest() { SetString(VersionChecker::ADDRESS_SETTING, server.Url("/svc/check")); }

    // Compares the whole target, query included, so the build number a request names is checked
    // too.
    bool Asked(const std::string& target) const
    {
        for (const auto& request : server.ServiceRequests())
            if (request.method == "GET" && request.target == target)
                return true;
        return false;
    }

    // Replies are registered under the bare path, while the request for the version adds its query
    // to it.
    const std::string latest = "/svc/check/serverApp/latestVersion/";
    const std::string installer = "/svc/check/serverApp/getInstallerName/";
};

// The content type matters: the table's "no JSON" row has a usable body but is refused as
// text/plain.
Reply Json(const std::string& body)
{
    return Reply{200, body, "application/json"};
}

TEST_F(VersionCheckerTest, TheAnswerDecidesTheStatus)
{
    // A local build asks with 2147483647, so 99999 is not newer. A version too long for an int
    // still counts as newer than 1199. The installer is asked for only in the rows that end in
    // status 3.
    const struct
    {
        const char* what;
        std::string build;
        Reply version;
        int status;
        std::string query; // the version the request names
        bool asksInstaller;
    } cases[] = {
        {"a local build", "local", Json("{\"version\": \"99999\"}"), 2, "2147483647", false},
        {"the same build", "1200", Json("{\"version\": \"1200\"}"), 2, "1200", false},
        {"an older build", "1199", Json("{\"version\": \"1200\"}"), 3, "1199", true},
        {"a number", "1199", Json("{\"version\": 1200}"), 3, "1199", true},
        {"a version beyond int", "1199", Json("{\"version\": \"99999999999999999999\"}"), 3, "1199", true},
        {"no version", "1199", Json("{\"build\": 1200}"), 1, "1199", false},
        {"no JSON", "1199", Reply{200, "{\"version\": \"1200\"}", "text/plain"}, 1, "1199", false},
        {"an error", "1199", Reply{500, "{}", "application/json"}, 1, "1199", false},
        // The JSON library throws past its nesting limit.
        {"an answer nested too deep", "1199", Json(std::string(5000, '[')), 1, "1199", false},
        {"an answer too long", "1199",
         Json("{\"version\": \"1200\", \"notes\": \"" + std::string(VersionChecker::MAX_ANSWER_BYTES, 'n') + "\"}"), 1,
         "1199", false},
        {"an answer that never ends", "1199", Reply{200, "{\"version\": \"1200\", ", "application/json", false, true},
         1, "1199", false},
        {"an answer a byte at a time", "1199", Reply{200, "{}", "application/octet-stream", false, false, true}, 1,
         "1199", false},
    };
    // The trickling answer ends at the time limit, well before the wait's bound.
    ConfigManager::m_variables.SetIntVariable(VersionChecker::TIMEOUT_SETTING, 1);
    for (const auto& c : cases)
    {
        server.ClearServiceReplies();
        server.SetServiceReply("GET", latest, c.version);
        // The installer's reply is present in every row, so a missing request shows the checker's
        // own decision.
        server.SetServiceReply("GET", installer, Json("{\"fileName\": \"Lumivox-1200.run\"}"));
        VersionChecker checker(c.build, &pool);
        EXPECT_EQ(checker.IsLocalBuild(), c.build == "local");
        // The status leaves 0 only when the outcome is final, for an update after the installer's
        // name has come too. Waiting on it therefore covers both requests.
        ASSERT_TRUE(LvTest::WaitUntil([&] { return checker.IsUpdateAvailable() != 0; })) << c.what;
        EXPECT_EQ(checker.IsUpdateAvailable(), c.status) << c.what;
        EXPECT_TRUE(Asked(latest + "?version=" + c.query)) << c.what;
        EXPECT_EQ(Asked(installer), c.asksInstaller) << c.what;
        EXPECT_EQ(checker.GetUpdateInstallerName(), c.status == 3 ? "Lumivox-1200.run" : "") << c.what;
    }
}

TEST_F(VersionCheckerTest, WithoutAnInstallerNameTheStatusStaysUndecided)
{
    server.SetServiceReply("GET", latest, Json("{\"version\": \"1300\"}"));
    // The answer is valid JSON but lacks fileName, the member the name is read from.
    server.SetServiceReply("GET", installer, Json("{\"name\": \"x\"}"));
    VersionChecker checker("1200", &pool);
    // The status never changes here, so the request is the only sign to wait for.
    ASSERT_TRUE(LvTest::WaitUntil([&] { return Asked(installer); }));
    // The installer's answer is read right after it arrives; give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(checker.IsUpdateAvailable(), 0);
    EXPECT_EQ(checker.GetBuildNumber(), 1200);
}

TEST_F(VersionCheckerTest, NothingIsAskedWhileTheServiceIsOff)
{
    SetString(VersionChecker::ADDRESS_SETTING, "");
    VersionChecker checker("1", &pool);
    // A request that must not come cannot be waited for; the pause gives a wrongly sent one time
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(checker.IsUpdateAvailable(), 0);
    EXPECT_TRUE(server.ServiceRequests().empty());
}

TEST_F(VersionCheckerTest, ThePromptCanBeSilencedForGood)
{
    SetString(VersionChecker::ADDRESS_SETTING, "");
    VersionChecker checker("1", &pool);
    EXPECT_EQ(checker.GetPromptSettingName(), "LumivoxUpdate0");
    // The configuration outlives the case, so the variable is cleared here and again at the end,
    // lest a silenced prompt carry over.
    ConfigManager::m_variables.SetIntVariable("LumivoxUpdate0", 0);
    LvTest::ScopedDialogRecorder dialogs;
    // One answer is queued for two questions; the second box finds none and counts as closed.
    dialogs->QueueAnswer(SB::Platform::ANSWER_YES);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::ANSWER_YES);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::ANSWER_NO) << "a box closed without a choice";
    ASSERT_EQ(dialogs->Requests().size(), 2u);
    EXPECT_EQ(dialogs->Requests()[0].title, "Update Available");
    EXPECT_EQ(dialogs->Requests()[0].text, VersionChecker::PROMPT_TEXT);
    // Closing the box and choosing this button both return ANSWER_NO, but only the button stores 1
    // and silences the prompt.
    dialogs->QueueAnswer(SB::Platform::ANSWER_NO); // "No, and don't ask again"
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::ANSWER_NO);
    EXPECT_EQ(ConfigManager::GetIntVariable("LumivoxUpdate0"), 1);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::ANSWER_SILENCED);
    // Two boxes before and one for the silencing answer make three; the fourth question added
    // none.
    EXPECT_EQ(dialogs->Requests().size(), 3u) << "a silenced prompt shows nothing";
    ConfigManager::m_variables.SetIntVariable("LumivoxUpdate0", 0);
}

} // namespace
