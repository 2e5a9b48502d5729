/*
 * Runs UsageReporter objects against a local HTTP server and a scrambled JSON log on disk.
 * Creating a reporter adds its session to the log, and Update saves that session again once more
 * than 30 s have gathered. With a service address set, a new reporter first sends the log it finds
 * and drops the old sessions only after a 200. Saves and requests finish on other threads, so the
 * cases wait for the task manager to be idle, or poll, before they judge the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <json/reader.h>
#include <json/value.h>

#include "misc/scrambler.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "usagereporter/usagereporter.h"
#include "webservicetesting.h"

namespace
{

// The log path, the address setting and the task manager outlast a single reporter. The cases
// therefore imitate engine restarts by creating reporters one after another over the same file.
class UsageReporterTest : public LvTest::WebServiceTest
{
protected:
    // A save the case asked for lands in the case's own root, before the next case of the
    // process sets its own (saves run on the task manager's workers and may outlive the
    // reporter).
    ~UsageReporterTest() override { TaskManager::GetInstance().WaitUntilIdle(); }

    std::filesystem::path LogPath() const
    {
        return SB::FileSystem::GetAbsolutePath(UsageReporter::LOG_FILE, SB::Location::ProgramData);
    }
    // The log's text as stored, unscrambled; empty when there is no file.
    std::string LogText() const
    {
        // Without this wait the file could still hold the state before the latest save.
        TaskManager::GetInstance().WaitUntilIdle();
        std::string text = LvTest::ReadWholeFile(LogPath());
        // Scrambling is its own inverse: WriteScrambled makes the same call with the same key to
        // produce what is undone here.
        ScrambleBuffer(text.data(), text.size(), "q7RmW2xK");
        return text;
    }
    // The stored log parsed; null while there is no complete file.
    Json::Value Log() const
    {
        const std::string text = LogText();
        Json::Value log;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // An incomplete text yields a null value, whose "sessions" has size 0, so callers can poll
        // on the size without handling a parse error.
        if (!reader->parse(text.data(), text.data() + text.size(), &log, nullptr))
            return Json::Value();
        return log;
    }
    void WriteScrambled(const std::string& text) const
    {
        // A case may write its log before any reporter has run, when the folder need not exist
        // yet.
        std::filesystem::create_directories(LogPath().parent_path());
        std::string bytes = text;
        ScrambleBuffer(bytes.data(), bytes.size(), "q7RmW2xK");
        LvTest::WriteWholeFile(LogPath(), bytes);
    }
    // Call this before creating the reporter that is to send, since the stored log goes out at its
    // start.
    void UseService() { SetString(UsageReporter::ADDRESS_SETTING, server.Url("/svc/usage")); }
    const std::string reportPath = "/svc/usage/serverApp/reportUsage/";
};

TEST_F(UsageReporterTest, BuildTextsAndCounts)
{
    const struct
    {
        const char* text;
        // The leading digits make the number: "1234-beta" gives 1234 and "beta", having none,
        // gives 0. "local" is special with -1, and a number too large for 32 bits stops at the
        // largest int.
        int32_t build;
    } builds[] = {{"local", -1}, {"1234", 1234}, {"1234-beta", 1234}, {"beta", 0}, {"99999999999999", 2147483647}};
    for (const auto& b : builds)
        EXPECT_EQ(UsageReporter(b.text, &pool).GetSession().buildNumber, b.build) << b.text;

    UsageReporter reporter("7", &pool);
    reporter.LogEvent("open");
    EXPECT_EQ(reporter.GetSession().events.at("open"), 1);
    reporter.LogEvent("open");
    EXPECT_EQ(reporter.GetSession().events.at("open"), 2);
    // The name is one key, bar included, and its times add up: 0.5 + 0.25 = 0.75.
    reporter.UpdateLogTime("Camera|Narrator", 0.5f);
    reporter.UpdateLogTime("Camera|Narrator", 0.25f);
    EXPECT_FLOAT_EQ(reporter.GetSession().logTimes.at("Camera|Narrator"), 0.75f);
}

TEST_F(UsageReporterTest, OneSessionIsWrittenAndRewrittenAfterThirtySeconds)
{
    UsageReporter reporter("1200", &pool);
    // The constructor alone has already stored the session, with a runtime of 0.
    Json::Value log = Log();
    ASSERT_EQ(log["sessions"].size(), 1u);
    // A copy, because log is read anew below and the timestamp must be compared across both reads.
    const Json::Value first = log["sessions"][0];
    EXPECT_EQ(first["build"].asInt(), 1200);
    EXPECT_EQ(first["runtime"].asDouble(), 0.0);
    // The time itself varies from run to run, so only the form is checked: 20 characters ending in
    // Z.
    EXPECT_EQ(first["timestamp"].asString().size(), std::string("2022-01-28T09:30:05Z").size());
    EXPECT_EQ(first["timestamp"].asString().back(), 'Z');

    reporter.LogEvent("snapshot");
    reporter.UpdateLogTime("Camera", 2.0f);
    for (int frame = 0; frame < 3; ++frame)
        reporter.Update(10.0f);
    EXPECT_EQ(Log()["sessions"][0]["runtime"].asDouble(), 0.0) << "30 s are not more than 30 s";
    // This brings the sum to 30.5 s, past the limit, and the save stores the whole runtime rather
    // than the last frame's share.
    reporter.Update(0.5f);
    log = Log();
    ASSERT_EQ(log["sessions"].size(), 1u) << "the same session, rewritten";
    // The unchanged timestamp shows that the stored session was updated and not replaced by a new
    // one.
    EXPECT_EQ(log["sessions"][0]["timestamp"], first["timestamp"]);
    EXPECT_FLOAT_EQ(log["sessions"][0]["runtime"].asFloat(), 30.5f);
    EXPECT_EQ(log["sessions"][0]["events"]["snapshot"].asInt(), 1);
    EXPECT_EQ(log["sessions"][0]["logtimes"]["Camera"].asDouble(), 2.0);
    EXPECT_TRUE(server.ServiceRequests().empty()) << "no address, nothing sent";
}

TEST_F(UsageReporterTest, TheNextStartSendsTheLogAndDeletesItOnlyAfterA200)
{
    for (const int status : {500, 200})
    {
        // Each round starts without a file, so the sessions counted below come from its own two
        // reporters.
        std::filesystem::remove(LogPath());
        server.ClearServiceReplies();
        // With the address emptied, the first reporter sends nothing and only stores its log.
        SetString(UsageReporter::ADDRESS_SETTING, "");
        {
            UsageReporter first("1199", &pool);
            // 31 s are past the 30 s limit, so the stored session is saved again with its runtime.
            first.Update(31.0f);
        }
        // Read before the second reporter starts, because that one changes the file. LogText has
        // waited for the save, so this is exactly the text the second will find.
        const std::string sent = LogText();
        UseService();
        server.SetServiceReply("POST", reportPath, {status, "ok", "text/plain"});
        UsageReporter second("1200", &pool);
        ASSERT_TRUE(LvTest::WaitUntil([&] { return !server.ServiceRequests().empty(); }));
        const auto request = server.ServiceRequests().front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, reportPath);
        EXPECT_EQ(request.body, sent) << "the stored log, unscrambled";

        // After a 200 the file holds only the new session; otherwise both stay for next time.
        const size_t expected = status == 200 ? 1u : 2u;
        // The old log is dropped only after the answer has been handled, some time after the
        // request was seen, hence the polling.
        EXPECT_TRUE(LvTest::WaitUntil([&] { return Log()["sessions"].size() == expected; })) << LogText();
        const Json::Value log = Log();
        // The new session is the last: index 0 after a 200, index 1 behind the kept 1199 after a
        // 500.
        EXPECT_EQ(log["sessions"][Json::ArrayIndex(expected - 1)]["build"].asInt(), 1200);
        if (status != 200)
        {
            EXPECT_EQ(log["sessions"][0]["build"].asInt(), 1199);
        }
    }
}

// An answer that never ends is refused in one line, by its size or by the time-out, and the
// log stays for the next start, which sends it again.
TEST_F(UsageReporterTest, AnEndlessAnswerKeepsTheLogForTheNextStart)
{
    // One second is the limit named in the second refusal, and it keeps the trickling case short.
    ConfigManager::m_variables.SetIntVariable(UsageReporter::TIMEOUT_SETTING, 1);
    using Reply = LvTest::LocalHttpServer::Reply;
    struct Case
    {
        Reply reply;
        std::string refusal;
    };
    // The first answer repeats without end and runs into the size limit. The second comes a byte
    // at a time, too slowly to reach that size, so the time limit ends it.
    const std::vector<Case> cases = {
        {{200, std::string(4096, 'u'), "application/octet-stream", false, true},
         " was refused: it is longer than " + std::to_string(UsageReporter::MAX_ANSWER_BYTES) + " bytes."},
        {{200, "ok", "application/octet-stream", false, false, true}, " was refused: it did not end within 1 s."},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove(LogPath());
        server.ClearServiceReplies();
        SetString(UsageReporter::ADDRESS_SETTING, "");
        {
            UsageReporter first("1199", &pool);
            first.Update(31.0f);
        }
        ASSERT_EQ(Log()["sessions"].size(), 1u) << "the first log is saved before the next start reads it";
        UseService();
        server.SetServiceReply("POST", reportPath, c.reply);
        // Opened after the first reporter is gone, so the single line counted below can come only
        // from the second one's start.
        const LvTest::ScopedLogCapture log;
        {
            UsageReporter second("1200", &pool);
            // A log line comes in three pieces (level, text, line end): the wait is for the whole.
            const std::string refusal = "The answer of " + server.Url(reportPath) + c.refusal + "\n";
            ASSERT_TRUE(LvTest::WaitUntil([&] { return log.Text().find(refusal) != std::string::npos; }))
                << log.Text();
        }
        // Taken once the second reporter is destroyed, so lines logged during its shutdown count
        // too.
        const std::string text = log.Text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // The refused sending leaves 1199 in place beside the new 1200.
        EXPECT_EQ(Log()["sessions"].size(), 2u) << LogText();

        // The third start sends both kept sessions; the 200 then removes them and only 1201
        // remains.
        server.SetServiceReply("POST", reportPath, {200, "ok", "text/plain"});
        UsageReporter third("1201", &pool);
        EXPECT_TRUE(LvTest::WaitUntil([&] { return Log()["sessions"].size() == 1u; })) << LogText();
    }
}

TEST_F(UsageReporterTest, ADamagedLogIsReportedAndReplaced)
{
    UseService();
    // Being valid JSON is not enough: an array, an object without "sessions" and a "sessions" that
    // is no array are treated like unreadable text, and so is an empty file.
    const char* damaged[] = {"this is no JSON {", "[1, 2]", "{\"other\": 1}", "{\"sessions\": 5}", ""};
    for (const char* text : damaged)
    {
        // The damage must be on disk before the reporter is created, since its constructor reads
        // the log.
        WriteScrambled(text);
        LvTest::ScopedLogCapture log;
        UsageReporter reporter("5", &pool);
        const Json::Value written = Log();
        ASSERT_EQ(written["sessions"].size(), 1u) << text;
        EXPECT_EQ(written["sessions"][0]["build"].asInt(), 5);
        EXPECT_NE(log.Text().find("Failed to parse log file"), std::string::npos) << text;
        EXPECT_NE(log.Text().find("Any existing log data has been lost"), std::string::npos) << text;
    }
    // The address was set from the beginning, so a usable log would have been sent.
    EXPECT_TRUE(server.ServiceRequests().empty()) << "a damaged log is not sent";
}

TEST_F(UsageReporterTest, EventsFromAnotherThreadWhileTheEngineUpdates)
{
    UsageReporter reporter("9", &pool);
    constexpr int COUNT = 2000;
    std::thread frontEnd(
        [&reporter]
        {
            // LogEvent and UpdateLogTime run here while Update runs on the main thread, so the
            // session needs its own protection against lost counts.
            for (int i = 0; i < COUNT; ++i)
            {
                reporter.LogEvent("click");
                reporter.UpdateLogTime("tool", 0.001f);
            }
        });
    for (int frame = 0; frame < COUNT; ++frame)
        reporter.Update(0.1f); // a write every 300 frames
    // Joined before the session is read, so that all 2000 clicks have been logged.
    frontEnd.join();
    // The last save inside the loop may predate the last clicks; 31 s more force one that holds
    // them all.
    reporter.Update(31.0f);
    EXPECT_EQ(reporter.GetSession().events.at("click"), COUNT);
    EXPECT_TRUE(LvTest::WaitUntil([&] { return Log()["sessions"][0]["events"]["click"].asInt() == COUNT; }));
}

// Every engine of the user shares the log, and one starting up reads it: a save under way must
// never show it a partial file, which it would take for damage and replace with its own session.
TEST_F(UsageReporterTest, ASaveUnderWayNeverShowsAnotherEngineAPartialLog)
{
    UsageReporter reporter("3", &pool);
    // 300 different names make the log long, which gives a reader more chance to catch a save half
    // done.
    for (int i = 0; i < 300; ++i)
        reporter.LogEvent("event " + std::to_string(i));
    // The file must exist before the reading starts, or its absence would count as a partial log.
    ASSERT_EQ(Log()["sessions"].size(), 1u);
    std::atomic<bool> saving{true};
    std::thread engine(
        [&]
        {
            // One save at a time: saves asked for together are written once.
            for (int frame = 0; frame < 200; ++frame)
            {
                // 31 s in each frame pass the limit every time, so this asks for 200 saves.
                reporter.Update(31.0f);
                TaskManager::GetInstance().WaitUntilIdle();
            }
            saving = false;
        });
    int partial = 0;
    int reads = 0;
    while (saving)
    {
        // Read directly, not through LogText, whose wait for idle would hide the very saves this
        // loop has to overlap.
        std::string text = LvTest::ReadWholeFile(LogPath());
        ScrambleBuffer(text.data(), text.size(), "q7RmW2xK");
        Json::Value log;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A missing file reads as empty text and fails to parse, so a gap between removing the old
        // log and placing the new one would count as well.
        if (!reader->parse(text.data(), text.data() + text.size(), &log, nullptr) || log["sessions"].size() != 1u)
            ++partial;
        ++reads;
    }
    engine.join();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

} // namespace
