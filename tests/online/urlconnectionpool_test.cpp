/*
 * Drives the connection pool end to end against HTTP servers started inside the test process. A
 * test builds the pool through its fixture, wraps a request together with a completion counter,
 * hands it to the pool and waits for the counter before it reads the response. The callbacks come
 * in while the test thread polls, so values shared with them are atomic. What a response cannot
 * tell, such as why an answer was refused, is read from captured log text, and what was really
 * sent comes from the server's echoed JSON or its list of arrivals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <json/value.h>

#include "localhttpserver.h"
#include "online/blockingrequest.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace
{

// Every wait of these tests is bounded; a request that never ends fails the test.
// The temporary a download of destination is writing, or the empty path.
std::filesystem::path TemporaryOf(const std::filesystem::path& destination)
{
    // With an error code the iterator of a missing or non-folder parent is simply the end iterator
    // instead of an exception. The "absent/new.bin" and "a file/new.bin" cases below depend on
    // that and get the empty path.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path(), error))
        if (SB::FileSystem::IsTemporarySiblingName(entry.path().filename().string(), destination.filename().string()))
            return entry.path();
    return {};
}

// Polls on the calling thread and returns false at the bound instead of failing, so callers wrap
// it in ASSERT_TRUE. The condition is tested before the clock, which means it runs at least once
// and one that already holds costs no sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(15))
{
    // The steady clock keeps the bound right when the system time is changed during a wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The timeout is the inactivity limit of a transfer. Its default of 20 s is longer than the 15 s
// of WaitFor, so a stalled transfer does not end by itself while a test with default settings is
// still waiting for something else.
URLConnectionSettings TestSettings(int timeoutSeconds = 20)
{
    URLConnectionSettings settings;
    settings.timeoutSeconds = timeoutSeconds;
    settings.userAgent = "LumivoxTest";
    return settings;
}

// A request with a completion counter.
struct Tracked
{
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    // Shared with the callback, because a request still held by the pool may call back after this
    // object is gone.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<URLResponse> response;

    // Sets the callback before the request can be run, so no completion is missed.
    Tracked(const std::string& url, int method, const std::string& data = "")
    {
        request->SetURL(url);
        request->SetMethod(method);
        request->SetData(data);
        // Copies the pointer so that the lambda captures the counter and not this object.
        auto counter = calls;
        // The response argument is ignored; tests read the one that RunRequest returned, which Run
        // stores.
        request->SetCallback([counter](std::shared_ptr<URLResponse>) { ++*counter; });
    }
    // True from the first completion on, as the counter is never reset. A test that runs the same
    // request twice has to wait for a count of 2 instead.
    bool WaitForEnd() const
    {
        return WaitFor([this] { return calls->load() > 0; });
    }
};

Json::Value Echoed(const URLResponse& response)
{
    return response.GetBodyAsJson();
}

// Each test gets its own server, while the pool stays null until StartPool or the test itself
// creates it. That lets a test choose its connection count and settings, or queue requests before
// Init.
class Online : public ::testing::Test
{
protected:
    // libcurl reads this variable, so a proxy configured in the environment does not catch
    // requests to the loopback address. The last argument replaces a value that is already set.
    Online() { setenv("no_proxy", "127.0.0.1", 1); }
    ~Online() override
    {
        // Stalled handlers answer, so that the pool's transfers and the server end quickly.
        server.ReleaseStalls();
        // The pool goes while the server is still there to answer its remaining transfers.
        pool.reset();
    }

    // Creates a new pool on each call, since a pool that has been initialised refuses a second
    // Init.
    void StartPool(int connections, const URLConnectionSettings& settings = TestSettings())
    {
        pool = std::make_unique<URLConnectionPool>();
        pool->Init(connections, settings);
    }

    // Does not wait for the end: the response it stores may still be queued or running. A second
    // run replaces the stored response, so the results of the first have to be read before it. The
    // pool must exist.
    std::shared_ptr<URLResponse> Run(Tracked& tracked)
    {
        tracked.response = pool->RunRequest(tracked.request);
        return tracked.response;
    }

    // Declared before the pool, so that member destruction, which goes in reverse order, also ends
    // the pool first.
    LvTest::LocalHttpServer server;
    std::unique_ptr<URLConnectionPool> pool;
};

} // namespace

TEST_F(Online, GetSendsTheDataAsQueryAndOneUserAgentOnEveryRun)
{
    StartPool(2);
    // The data is already escaped and has to arrive untouched: "%20" must not turn into "%2520" or
    // a space.
    Tracked get(server.Url("/echo"), URLRequest::METHOD_GET, "a=1&b=x%20y");
    Run(get);
    ASSERT_TRUE(get.WaitForEnd());
    ASSERT_TRUE(get.response->Succeeded());
    EXPECT_EQ(get.request->GetState(), URLRequest::STATE_SUCCEEDED);
    EXPECT_EQ(get.response->GetStatusCode(), 200);
    Json::Value echoed = Echoed(*get.response);
    EXPECT_EQ(echoed["method"].asString(), "GET");
    EXPECT_EQ(echoed["target"].asString(), "/echo?a=1&b=x%20y");
    EXPECT_EQ(echoed["userAgents"].asInt(), 1);
    EXPECT_EQ(echoed["userAgent"].asString(), "LumivoxTest");

    // Running the same request again adds no second User-Agent line.
    get.request->SetURL(server.Url("/echo"));
    Run(get);
    // WaitForEnd would return at once here, because the first run already left the counter at 1.
    ASSERT_TRUE(WaitFor([&] { return get.calls->load() == 2; }));
    ASSERT_TRUE(get.response->Succeeded());
    EXPECT_EQ(Echoed(*get.response)["userAgents"].asInt(), 1);
}

// Runs one request with an authorisation header while the standard error stream goes to a
// file, and returns what was written there.
std::string StandardErrorOfOneRequest(const LvTest::LocalHttpServer& server, bool verbose)
{
    // Declared first and so removed last, after the file in it has been read.
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "stderr.txt";
    // Text buffered so far belongs to the real error stream and must leave before the descriptor
    // is switched.
    fflush(stderr);
    // Keeps a second descriptor on the real error stream, the only way back after dup2 replaces
    // it.
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Switches the descriptor itself and not just the stdio stream, so the capture holds whatever
    // code of this process writes to standard error, on any thread.
    dup2(file, STDERR_FILENO);
    {
        URLConnectionSettings settings = TestSettings();
        settings.verbose = verbose;
        // Lives only in this block: its destructor runs before the error stream is restored, so
        // output written while the pool shuts down is captured too.
        URLConnectionPool pool;
        pool.Init(1, settings);
        Tracked request(server.Url("/echo"), URLRequest::METHOD_GET);
        request.request->AddHeader("Authorization", "Bearer secret-token");
        request.response = pool.RunRequest(request.request);
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which this function
        // cannot do, and it would also leave the error stream redirected.
        EXPECT_TRUE(request.WaitForEnd());
    }
    // Pushes out text still buffered while the descriptor points to the file; after the next line
    // it would go to the real stream and be lost to the caller.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    return LvTest::ReadWholeFile(path);
}

TEST_F(Online, RequestHeadersReachTheStandardErrorOnlyWhenVerboseIsAskedFor)
{
    EXPECT_EQ(StandardErrorOfOneRequest(server, false).find("secret-token"), std::string::npos);
    // The same capture does see libcurl's trace once it is switched on.
    EXPECT_NE(StandardErrorOfOneRequest(server, true).find("secret-token"), std::string::npos);
}

TEST_F(Online, PostSendsFormDataAsBodyAndAnEmptyPostSendsLengthZero)
{
    StartPool(2);
    std::string escaped;
    // The '&' and '=' inside the value must be escaped, or the body would read as further fields.
    // The é is two bytes in UTF-8, C3 A9, and becomes two escapes.
    EscapeURL("a b&c=é", escaped);
    Tracked form(server.Url("/echo"), URLRequest::METHOD_POST);
    // AddData joins name and value with '=' and pairs with '&' in call order. It leaves the value
    // as given, so escaping is the caller's task: the body below holds "%20" and not "%2520".
    form.request->AddData("name", escaped);
    form.request->AddData("k", "v");
    form.request->AddHeader("X-Token", "secret");
    Tracked empty(server.Url("/echo"), URLRequest::METHOD_POST);
    Run(form);
    Run(empty);
    ASSERT_TRUE(form.WaitForEnd());
    ASSERT_TRUE(empty.WaitForEnd());

    ASSERT_TRUE(form.response->Succeeded());
    const Json::Value echoed = Echoed(*form.response);
    EXPECT_EQ(echoed["method"].asString(), "POST");
    EXPECT_EQ(echoed["target"].asString(), "/echo"); // the data is not in the URL
    EXPECT_EQ(echoed["body"].asString(), "name=a%20b%26c%3D%C3%A9&k=v");
    EXPECT_EQ(echoed["contentType"].asString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(echoed["token"].asString(), "secret");

    ASSERT_TRUE(empty.response->Succeeded());
    EXPECT_EQ(Echoed(*empty.response)["body"].asString(), "");
    // A length of 0 is sent explicitly; a header left out would not give this text.
    EXPECT_EQ(Echoed(*empty.response)["contentLength"].asString(), "0");
}

TEST_F(Online, DeleteSendsNeitherQueryNorBody)
{
    // A single connection forces the GET at the end onto the handle that has just done the DELETE.
    StartPool(1);
    // The data is given on purpose: a DELETE drops it, where a GET would append it to the address
    // and a POST would send it as the body.
    Tracked del(server.Url("/echo"), URLRequest::METHOD_DELETE, "id=7");
    Run(del);
    ASSERT_TRUE(del.WaitForEnd());
    ASSERT_TRUE(del.response->Succeeded());
    const Json::Value echoed = Echoed(*del.response);
    EXPECT_EQ(echoed["method"].asString(), "DELETE");
    EXPECT_EQ(echoed["target"].asString(), "/echo");
    EXPECT_EQ(echoed["body"].asString(), "");

    // The reused handle forgets the DELETE: the next GET on the connection is a GET.
    Tracked get(server.Url("/echo"), URLRequest::METHOD_GET);
    Run(get);
    ASSERT_TRUE(get.WaitForEnd());
    EXPECT_EQ(Echoed(*get.response)["method"].asString(), "GET");
}

TEST_F(Online, SizeProbeStopsOnceTheSizeIsKnownAndDownloadsWhenItIsNot)
{
    StartPool(2);
    // A negative start value tells a callback that never ran from one that reported a size.
    std::atomic<double> announced{-1.0};
    Tracked probe(server.Url("/announce"), URLRequest::METHOD_GET);
    // Setting a size callback turns the request into a probe: the transfer is ended once the
    // length is known, without fetching the body.
    probe.request->SetSizeCallback([&announced](double size) { announced = size; });
    // A chunked answer carries no length, so there is nothing to report: the callback stays silent
    // and the whole body is downloaded.
    Tracked chunked(server.Url("/chunked/5000"), URLRequest::METHOD_GET);
    std::atomic<int> chunkedSizeCalls{0};
    chunked.request->SetSizeCallback([&chunkedSizeCalls](double) { ++chunkedSizeCalls; });
    Run(probe);
    Run(chunked);
    ASSERT_TRUE(probe.WaitForEnd());
    ASSERT_TRUE(chunked.WaitForEnd());

    EXPECT_EQ(announced.load(), 500000.0);
    // A probe that did its job still ends as failed, because its transfer was cut off. The size
    // callback, not the response state, tells whether it worked.
    EXPECT_TRUE(probe.response->Failed());

    EXPECT_TRUE(chunked.response->Succeeded());
    EXPECT_EQ(chunkedSizeCalls.load(), 0);
    std::string body;
    chunked.response->GetBodyAsString(body);
    EXPECT_EQ(body, std::string(5000, 'c'));
}

TEST_F(Online, BodyLimitFailsLongerBodiesAndKeepsThoseWithin)
{
    StartPool(2);
    struct Case
    {
        const char* path;
        uint64_t limit;
        bool succeeds;
    };
    // The limit is inclusive, so 1000 bytes pass a limit of 1000, and a limit of 0 means none, so
    // 100000 bytes pass. Both kinds of answer appear because a chunked one announces no length and
    // can only be refused while its bytes are counted.
    const Case cases[] = {
        {"/bytes/100000", 1000, false}, {"/chunked/100000", 1000, false}, {"/bytes/1000", 1000, true},
        {"/chunked/999", 1000, true},   {"/bytes/100000", 0, true},
    };
    for (const Case& c : cases)
    {
        Tracked download(server.Url(c.path), URLRequest::METHOD_GET);
        download.request->SetMaxBodyBytes(c.limit);
        // Created anew for each case, before the run, so that the refusal of an earlier case
        // cannot satisfy a later one.
        const LvTest::ScopedLogCapture log;
        Run(download);
        ASSERT_TRUE(download.WaitForEnd()) << c.path;
        EXPECT_EQ(download.response->Succeeded(), c.succeeds) << c.path << " limit " << c.limit;
        // A refusal is one line naming the address and the limit.
        const std::string refusal = "The answer of " + server.Url(c.path) + " was refused: it is longer than " +
                                    std::to_string(c.limit) + " bytes.";
        // Checks both directions at once: a refused body must leave the line, and an accepted one
        // must not.
        EXPECT_EQ(log.Text().find(refusal) != std::string::npos, !c.succeeds) << log.Text();
    }
}

// A body destination: the body lands there whole, or the destination stays as it was; the
// part file never outlives the run.
TEST_F(Online, ABodyDestinationReceivesTheWholeBodyOrStaysAsItWas)
{
    // With one connection the cases share a handle, so a limit or destination left over from one
    // case would show up in the next.
    StartPool(1);
    LvTest::TempDir folder;
    // Serves as the parent of "a file/new.bin", a path that cannot be opened because one of its
    // folders is a regular file.
    LvTest::WriteWholeFile(folder / "a file", "not a folder");
    std::filesystem::create_directory(folder / "a folder");
    struct Case
    {
        const char* path;
        uint64_t limit;
        const char* destination; // below the folder
        const char* before;      // the destination's content before the run, or null: none
        bool succeeds;
        const char* after; // the destination's content after the run, or null: none
        const char* line;  // a line the run logs
    };
    // The table below keeps only pointers into these two strings, so they have to outlive it.
    const std::string hundredThousand(100000, 'b');
    const std::string fiveThousand(5000, 'c');
    // The limit is inclusive here too: 5000 chunked bytes pass a limit of 5000. The failing rows
    // cover a body that is too long, an error status and paths that cannot be written, and
    // whatever was at the destination before must survive each of them.
    const Case cases[] = {
        {"/bytes/100000", 0, "new.bin", nullptr, true, hundredThousand.c_str(), ""},
        {"/chunked/5000", 5000, "old.bin", "old", true, fiveThousand.c_str(), ""},
        {"/bytes/0", 0, "empty.bin", "old", true, "", ""},
        {"/bytes/100000", 1000, "old.bin", "old", false, "old", " was refused: it is longer than 1000 bytes."},
        {"/chunked/100000", 1000, "new.bin", nullptr, false, nullptr, " was refused: it is longer than 1000 bytes."},
        {"/status/404", 0, "old.bin", "old", false, "old", "Server returned error: [404]"},
        {"/bytes/10", 0, "absent/new.bin", nullptr, false, nullptr, "/absent/new.bin cannot be written: No such file"},
        {"/bytes/10", 0, "a file/new.bin", nullptr, false, nullptr,
         "/a file/new.bin cannot be written: Not a directory"},
        {"/bytes/10", 0, "a folder", nullptr, false, nullptr, "/a folder cannot be written: Is a directory"},
    };
    for (const Case& c : cases)
    {
        const std::filesystem::path destination = folder / c.destination;
        SCOPED_TRACE(std::string(c.path) + " to " + c.destination);
        if (c.before != nullptr)
            LvTest::WriteWholeFile(destination, c.before);
        Tracked download(server.Url(c.path), URLRequest::METHOD_GET);
        download.request->SetMaxBodyBytes(c.limit);
        download.request->SetBodyDestination(destination.string());
        const LvTest::ScopedLogCapture log;
        Run(download);
        ASSERT_TRUE(download.WaitForEnd());
        EXPECT_EQ(download.response->Succeeded(), c.succeeds);
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        if (c.after != nullptr)
        {
            EXPECT_EQ(LvTest::ReadWholeFile(destination), c.after);
        }
        else if (std::string(c.destination) != "a folder")
        {
            // "a folder" is excepted because it exists before the run and must still exist
            // afterwards, which is checked after the loop.
            EXPECT_FALSE(std::filesystem::exists(destination));
        }
        // Holds for success and failure alike: the part file has either become the destination or
        // been removed.
        EXPECT_EQ(TemporaryOf(destination), std::filesystem::path());
        std::string body;
        download.response->GetBodyAsString(body);
        EXPECT_EQ(body, "") << "the body went to disk, not to memory";
        // Names such as "new.bin" and "old.bin" occur in several rows, so each row has to start
        // without the file of the last. The test for a regular file skips missing destinations and
        // the folder.
        if (std::filesystem::is_regular_file(destination))
            std::filesystem::remove(destination);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder"));
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "a file"), "not a folder");

    // Without a destination the same request keeps its body in memory again.
    Tracked again(server.Url("/bytes/10"), URLRequest::METHOD_GET);
    again.request->SetBodyDestination(std::string());
    Run(again);
    ASSERT_TRUE(again.WaitForEnd());
    std::string body;
    again.response->GetBodyAsString(body);
    EXPECT_EQ(body, std::string(10, 'b'));
}

// The bytes reach the part file as they arrive; a cancel removes it and keeps the destination.
TEST_F(Online, ABodyGoesToItsPartFileAsItArrivesAndACancelRemovesIt)
{
    StartPool(1);
    LvTest::TempDir folder;
    const std::filesystem::path destination = folder / "d.bin";
    LvTest::WriteWholeFile(destination, "old");
    Tracked download(server.Url("/announce"), URLRequest::METHOD_GET);
    download.request->SetBodyDestination(destination.string());
    Run(download);
    // Holds the transfer in the middle of its body: 10 bytes have come out of the 500000 that this
    // path announces in the size probe test.
    ASSERT_TRUE(WaitFor([&] { return download.request->GetBytesReceived() == 10; }));
    const std::filesystem::path part = TemporaryOf(destination);
    ASSERT_FALSE(part.empty());
    // Requires that bytes are visible in the file once the counter includes them; a write still
    // held in a buffer of this process would fail here.
    EXPECT_EQ(std::filesystem::file_size(part), 10u);
    EXPECT_EQ(LvTest::ReadWholeFile(destination), "old");

    EXPECT_TRUE(pool->CancelRequest(download.request));
    // The part file may only be looked for after the callback, by which time its removal has to be
    // done.
    ASSERT_TRUE(download.WaitForEnd());
    EXPECT_TRUE(download.response->Failed());
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(LvTest::ReadWholeFile(destination), "old");
}

TEST_F(Online, ProgressReachesOneHundredPercent)
{
    StartPool(1);
    std::atomic<int> last{-1};
    Tracked download(server.Url("/bytes/200000"), URLRequest::METHOD_GET);
    // Only the latest value is kept, so 100 must be the final report and not merely one of them.
    download.request->SetProgressCallback([&last](int percent) { last = percent; });
    Run(download);
    ASSERT_TRUE(download.WaitForEnd());
    ASSERT_TRUE(download.response->Succeeded());
    EXPECT_EQ(last.load(), 100);
}

TEST_F(Online, StalledServerIsAbortedAfterTheInactivityLimit)
{
    LvTest::ScopedLogCapture log;
    // The limit of 1 s ends the transfer well within the 15 s of WaitFor, and nothing releases the
    // stalled handler before that.
    StartPool(1, TestSettings(1));
    Tracked stalled(server.Url("/stall"), URLRequest::METHOD_GET);
    Run(stalled);
    ASSERT_TRUE(stalled.WaitForEnd());
    EXPECT_TRUE(stalled.response->Failed());
    EXPECT_EQ(stalled.request->GetState(), URLRequest::STATE_FAILED);
    // No status line ever arrived, so there is no code to report.
    EXPECT_EQ(stalled.response->GetStatusCode(), 0);
    EXPECT_NE(log.Text().find("The answer of " + server.Url("/stall") + " was refused: nothing arrived for 1 s."),
              std::string::npos)
        << log.Text();
}

// Answers that never end are refused in one line, by their size or by the request's time
// limit, and the connection serves the next request.
TEST_F(Online, EndlessAnswersAreRefusedByTheirSizeOrTimeLimit)
{
    StartPool(1);
    struct Case
    {
        const char* path;
        uint64_t maxBytes;
        int maxSeconds;
        std::string refusal;
    };
    // A zero switches the respective limit off. Where both are set, the one reached first gives
    // the reason: "/endless" passes 1 << 20 = 1048576 bytes long before 30 s, while "/trickle" is
    // still far below that size after 1 s.
    const Case cases[] = {
        {"/endless", 1 << 20, 0, "was refused: it is longer than 1048576 bytes."},
        {"/endless", 1 << 20, 30, "was refused: it is longer than 1048576 bytes."},
        {"/trickle", 0, 1, "was refused: it did not end within 1 s."},
        {"/trickle", 1 << 20, 1, "was refused: it did not end within 1 s."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const LvTest::ScopedLogCapture log;
        Tracked endless(server.Url(c.path), URLRequest::METHOD_GET);
        endless.request->SetMaxBodyBytes(c.maxBytes);
        endless.request->SetMaxSeconds(c.maxSeconds);
        Run(endless);
        ASSERT_TRUE(endless.WaitForEnd());
        EXPECT_TRUE(endless.response->Failed());
        // The block that would cross the limit is not counted, so the counter never exceeds it.
        // Without a size limit, 1000 is a generous ceiling for what trickles in within a second.
        EXPECT_LE(endless.request->GetBytesReceived(), c.maxBytes == 0 ? uint64_t(1000) : c.maxBytes);
        EXPECT_NE(log.Text().find("The answer of " + server.Url(c.path) + " " + c.refusal), std::string::npos)
            << log.Text();

        Tracked next(server.Url("/bytes/10"), URLRequest::METHOD_GET);
        Run(next);
        ASSERT_TRUE(next.WaitForEnd());
        EXPECT_TRUE(next.response->Succeeded()) << "the time limit is not left on the connection";
    }
}

// A blocking wait counts arriving bytes as progress, also when no length gives a percentage:
// a trickling answer outlives the wait's limit and ends by its own time limit.
TEST_F(Online, BlockingWaitsLastWhileBytesArrive)
{
    StartPool(1);
    const LvTest::ScopedLogCapture log;
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetURL(server.Url("/trickle"));
    // Longer than the wait's 1 s on purpose: if arriving bytes did not extend the wait, it would
    // give up before this limit is reached.
    request->SetMaxSeconds(2);
    // The request fails by its time limit and still yields a response; a null result means that
    // the wait itself gave up.
    EXPECT_NE(RunRequestAndWait(*pool, request, 1), nullptr);
    EXPECT_GT(request->GetBytesReceived(), 0u);
    EXPECT_EQ(log.Text().find("no answer within"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("it did not end within 2 s."), std::string::npos) << log.Text();

    // Without a byte the wait still ends at its limit.
    request->SetURL(server.Url("/stall"));
    // Takes the time limit of the first run off, so that only the wait can expire; the pool's
    // inactivity limit of 20 s is too far away to interfere.
    request->SetMaxSeconds(0);
    EXPECT_EQ(RunRequestAndWait(*pool, request, 1), nullptr);
    EXPECT_NE(log.Text().find(server.Url("/stall") + ": no answer within 1 s"), std::string::npos) << log.Text();
}

TEST_F(Online, CancellingAQueuedRequestFailsItAndCallsItsCallbackOnce)
{
    StartPool(1);
    Tracked blocker(server.Url("/stall"), URLRequest::METHOD_GET);
    Run(blocker);
    // Once the server holds the blocker, the only connection is taken and the next request is
    // certain to stay queued.
    ASSERT_TRUE(WaitFor([&] { return server.StalledCount() == 1; }));

    Tracked queued(server.Url("/echo"), URLRequest::METHOD_GET);
    Run(queued);
    EXPECT_EQ(queued.response->GetState(), URLResponse::STATE_QUEUED);
    EXPECT_TRUE(pool->CancelRequest(queued.request));
    // Ended before CancelRequest returned: pollers and callback waiters both hear of it.
    EXPECT_TRUE(queued.response->Failed());
    EXPECT_EQ(queued.request->GetState(), URLRequest::STATE_FAILED);
    EXPECT_EQ(queued.calls->load(), 1);
    // A second cancel finds nothing left to stop, returns false and must not call back again.
    EXPECT_FALSE(pool->CancelRequest(queued.request));

    server.ReleaseStalls();
    ASSERT_TRUE(blocker.WaitForEnd());
    EXPECT_TRUE(blocker.response->Succeeded());
    EXPECT_EQ(queued.calls->load(), 1);
    // The cancelled request was never sent, although the connection became free afterwards.
    for (const std::string& path : server.Arrivals())
        EXPECT_NE(path, "/echo");
}

TEST_F(Online, CancellingARunningRequestStopsItAndTheRequestCanRunAgain)
{
    StartPool(1);
    Tracked running(server.Url("/stall"), URLRequest::METHOD_GET);
    Run(running);
    // Without this wait the cancel could hit the request while it is still queued, which is the
    // case of the test above.
    ASSERT_TRUE(WaitFor([&] { return server.StalledCount() == 1; }));
    EXPECT_EQ(running.response->GetState(), URLResponse::STATE_RUNNING);

    EXPECT_TRUE(pool->CancelRequest(running.request));
    EXPECT_EQ(running.request->GetState(), URLRequest::STATE_FAILED); // at once
    // The state changes within CancelRequest, but the callback of a running transfer may come
    // later and has to be waited for.
    ASSERT_TRUE(running.WaitForEnd());
    EXPECT_TRUE(running.response->Failed());
    EXPECT_EQ(running.calls->load(), 1);

    // The request is free again and the connection serves the next run.
    running.request->SetURL(server.Url("/echo"));
    Run(running);
    // The counter goes on from the cancelled run, so the second end is a count of 2.
    ASSERT_TRUE(WaitFor([&] { return running.calls->load() == 2; }));
    EXPECT_TRUE(running.response->Succeeded());
}

TEST_F(Online, ChangesToARunningRequestAreRefused)
{
    StartPool(1);
    Tracked running(server.Url("/stall"), URLRequest::METHOD_GET, "q=1");
    Run(running);
    ASSERT_TRUE(WaitFor([&] { return server.StalledCount() == 1; }));
    {
        // Covers only the four refused setters. They report nothing to the caller, so the log and
        // the unchanged getters are the evidence.
        LvTest::ScopedLogCapture log;
        running.request->SetMethod(URLRequest::METHOD_POST);
        running.request->SetData("other");
        running.request->AddHeader("X-Late", "1");
        running.request->SetURL(server.Url("/echo"));
        const std::string text = log.Text();
        const std::string url = server.Url("/stall");
        EXPECT_NE(text.find("Cannot modify method of a running request [" + url + "]"), std::string::npos) << text;
        EXPECT_NE(text.find("Cannot modify data of a running request [" + url + "]"), std::string::npos);
        EXPECT_NE(text.find("Cannot modify headers of a running request [" + url + "]"), std::string::npos);
        EXPECT_NE(text.find("Cannot modify url of a running request"), std::string::npos);
    }
    EXPECT_EQ(running.request->GetMethod(), URLRequest::METHOD_GET);
    EXPECT_EQ(running.request->GetData(), "q=1");
    EXPECT_EQ(running.request->GetURL(), server.Url("/stall"));
    server.ReleaseStalls();
    ASSERT_TRUE(running.WaitForEnd());
    EXPECT_TRUE(running.response->Succeeded());
}

TEST_F(Online, RunningAgainWithoutSetURLIsRefusedAndStillCallsBack)
{
    StartPool(1);
    Tracked once(server.Url("/echo"), URLRequest::METHOD_GET);
    Run(once);
    ASSERT_TRUE(once.WaitForEnd());
    ASSERT_TRUE(once.response->Succeeded());

    LvTest::ScopedLogCapture log;
    // The first run used up the address; only SetURL makes the request ready again, as the tests
    // that rerun a request show.
    Run(once);
    // The refused run has to call back as well, or code waiting for the callback would never go
    // on.
    ASSERT_TRUE(WaitFor([&] { return once.calls->load() == 2; }));
    EXPECT_TRUE(once.response->Failed());
    EXPECT_EQ(once.request->GetState(), URLRequest::STATE_FAILED);
    EXPECT_NE(log.Text().find("Request is not initialized properly"), std::string::npos);
    EXPECT_NE(log.Text().find("failed to run request"), std::string::npos);
}

TEST_F(Online, DroppedConnectionsFailTheRequest)
{
    StartPool(2);
    LvTest::RawHttpServer closesAtOnce("");
    Tracked midBody(server.Url("/drop"), URLRequest::METHOD_GET);
    Tracked nothing(closesAtOnce.Url("/"), URLRequest::METHOD_GET);
    Run(midBody);
    Run(nothing);
    ASSERT_TRUE(midBody.WaitForEnd());
    ASSERT_TRUE(nothing.WaitForEnd());
    EXPECT_TRUE(midBody.response->Failed());
    EXPECT_TRUE(nothing.response->Failed());
    EXPECT_EQ(nothing.response->GetStatusCode(), 0);
}

TEST_F(Online, UnreachableHostAndTlsFailuresEndFailed)
{
    StartPool(2);
    // A port that was just free: nobody listens there any more.
    std::string closedUrl;
    {
        // Lives just long enough to be given a port, which is closed again at the end of this
        // block.
        LvTest::RawHttpServer gone("");
        closedUrl = gone.Url("/");
    }
    Tracked refused(closedUrl, URLRequest::METHOD_GET);
    // TLS spoken to a plain HTTP server.
    std::string https = server.Url("/echo");
    // Replaces only the four letters "http", so host, port and path still lead to the plain
    // server.
    https.replace(0, 4, "https");
    Tracked tls(https, URLRequest::METHOD_GET);
    Run(refused);
    Run(tls);
    ASSERT_TRUE(refused.WaitForEnd());
    ASSERT_TRUE(tls.WaitForEnd());
    EXPECT_TRUE(refused.response->Failed());
    EXPECT_TRUE(tls.response->Failed());
}

TEST_F(Online, ErrorStatusFailsButKeepsBodyAndHeaders)
{
    StartPool(1);
    LvTest::ScopedLogCapture log;
    Tracked missing(server.Url("/status/404"), URLRequest::METHOD_GET);
    Run(missing);
    ASSERT_TRUE(missing.WaitForEnd());
    EXPECT_TRUE(missing.response->Failed());
    EXPECT_EQ(missing.response->GetStatusCode(), 404);
    std::string body;
    missing.response->GetBodyAsString(body);
    // In memory the error body is kept for the caller, whereas a destination file is left
    // untouched by a 404.
    EXPECT_EQ(body, "error body");
    ASSERT_NE(missing.response->GetHeader("X-Reason"), nullptr);
    EXPECT_STREQ(missing.response->GetHeader("X-Reason"), "asked for");
    EXPECT_NE(log.Text().find("Server returned error: [404]"), std::string::npos);
    EXPECT_NE(log.Text().find("X-Reason: asked for"), std::string::npos);
}

TEST_F(Online, RedirectKeepsOnlyTheLastResponsesHeaders)
{
    StartPool(1);
    Tracked redirected(server.Url("/redirect"), URLRequest::METHOD_GET);
    Run(redirected);
    ASSERT_TRUE(redirected.WaitForEnd());
    ASSERT_TRUE(redirected.response->Succeeded());
    // Headers are collected anew for each response in the chain; otherwise those of the redirect
    // would mix with those of the final answer.
    EXPECT_EQ(redirected.response->GetHeader("X-First"), nullptr);
    EXPECT_EQ(redirected.response->GetHeader("Location"), nullptr);
    EXPECT_EQ(Echoed(*redirected.response)["target"].asString(), "/echo?redirected=1");
}

TEST_F(Online, JsonBodyWithCharsetIsParsed)
{
    StartPool(1);
    Tracked json(server.Url("/json"), URLRequest::METHOD_GET);
    Run(json);
    ASSERT_TRUE(json.WaitForEnd());
    const Json::Value value = json.response->GetBodyAsJson();
    EXPECT_EQ(value["name"].asString(), "cell");
    EXPECT_EQ(value["size"][2].asInt(), 3);
}

TEST_F(Online, HeaderLinesAreTrimmedAndTheLaterOfTwoWins)
{
    // Written out by hand so that the odd spacing reaches the header parser exactly as it stands.
    // The length of 2 matches the body "ok".
    const std::string reply = "HTTP/1.1 200 OK\r\n"
                              "Content-Length: 2\r\n"
                              "X-Padded \t:   value with spaces  \r\n"
                              "X-Empty:   \r\n"
                              "X-Dup: first\r\n"
                              "X-Dup: second\r\n"
                              "X-Colons:: :v:w\r\n"
                              "Connection: close\r\n"
                              "\r\n"
                              "ok";
    LvTest::RawHttpServer raw(reply);
    StartPool(1);
    Tracked request(raw.Url("/"), URLRequest::METHOD_GET);
    Run(request);
    ASSERT_TRUE(request.WaitForEnd());
    ASSERT_TRUE(request.response->Succeeded());
    const URLResponse& response = *request.response;
    ASSERT_NE(response.GetHeader("X-Padded"), nullptr);
    EXPECT_STREQ(response.GetHeader("X-Padded"), "value with spaces");
    // A value of nothing but blanks counts as no header at all.
    EXPECT_EQ(response.GetHeader("X-Empty"), nullptr);
    EXPECT_STREQ(response.GetHeader("X-Dup"), "second");
    // The name ends at the first colon. Of the remaining ": :v:w" the leading colons and blanks
    // are stripped, while the colon inside the value stays.
    EXPECT_STREQ(response.GetHeader("X-Colons"), "v:w");
    EXPECT_EQ(response.GetHeader("x-dup"), nullptr); // names are case-sensitive
}

TEST_F(Online, QueuedRequestsStartInArrivalOrder)
{
    StartPool(1);
    Tracked blocker(server.Url("/stall"), URLRequest::METHOD_GET);
    Run(blocker);
    // Both later requests must be queued behind the blocker; if the connection were free, the
    // first would start at once and the order would prove little.
    ASSERT_TRUE(WaitFor([&] { return server.StalledCount() == 1; }));
    Tracked first(server.Url("/bytes/1"), URLRequest::METHOD_GET);
    Tracked second(server.Url("/bytes/2"), URLRequest::METHOD_GET);
    Run(first);
    Run(second);
    server.ReleaseStalls();
    ASSERT_TRUE(second.WaitForEnd());
    ASSERT_TRUE(first.WaitForEnd());
    const std::vector<std::string> arrivals = server.Arrivals();
    // Guards the indexing below. Entry 0 is the blocker, and with one connection the order of
    // arrival at the server is the order in which requests left the queue.
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_EQ(arrivals[1], "/bytes/1");
    EXPECT_EQ(arrivals[2], "/bytes/2");
}

TEST_F(Online, RequestsQueuedBeforeInitRunOnceWorkersExist)
{
    // Made by hand, because StartPool would call Init and there would already be workers when the
    // request is queued.
    pool = std::make_unique<URLConnectionPool>();
    Tracked early(server.Url("/echo"), URLRequest::METHOD_GET);
    Run(early);
    EXPECT_EQ(early.response->GetState(), URLResponse::STATE_QUEUED);
    pool->Init(1, TestSettings());
    ASSERT_TRUE(early.WaitForEnd());
    EXPECT_TRUE(early.response->Succeeded());

    LvTest::ScopedLogCapture log;
    pool->Init(3, TestSettings()); // refused
    // The refused call leaves the pool as it was, with one connection and not three.
    EXPECT_EQ(pool->GetConnectionCount(), 1);
    EXPECT_FALSE(log.Text().empty());
}

TEST_F(Online, PoolDestructionStopsARunningTransferAndDropsTheQueue)
{
    StartPool(1);
    Tracked running(server.Url("/stall"), URLRequest::METHOD_GET);
    Tracked queued(server.Url("/echo"), URLRequest::METHOD_GET);
    Run(running);
    ASSERT_TRUE(WaitFor([&] { return server.StalledCount() == 1; }));
    Run(queued);
    pool.reset(); // returns once the stalled transfer noticed its cancel flag
    EXPECT_EQ(running.calls->load(), 1);
    EXPECT_TRUE(running.response->Failed());
    // A request dropped from the queue is marked failed but gets no callback, unlike one cancelled
    // through CancelRequest. Code that outlives the pool has to look at the response instead of
    // waiting for the callback.
    EXPECT_EQ(queued.calls->load(), 0);
    EXPECT_TRUE(queued.response->Failed());
}

// Cancels land at every stage of a request's life: queued, claimed, connecting, streaming,
// just finished. Every request ends exactly once, failed or succeeded, and a cancelled one
// that CancelRequest stopped never reports success. Run under ThreadSanitizer.
TEST_F(Online, CancelRacesEndEveryRequestExactlyOnce)
{
    StartPool(2, TestSettings(5));
    constexpr int kRequests = 40;
    std::vector<std::unique_ptr<Tracked>> requests;
    // Written by the cancelling thread alone and read only after it is joined. The elements of a
    // vector<bool> share bytes, so even access to different ones from two threads would be a data
    // race.
    std::vector<bool> stopped(kRequests, false);
    for (int i = 0; i < kRequests; ++i)
    {
        // Every third request, 0, 3, 6 and so on, takes the slow path, so cancelled and untouched
        // requests occur on both paths.
        requests.push_back(
            std::make_unique<Tracked>(server.Url(i % 3 == 0 ? "/slow" : "/bytes/3000"), URLRequest::METHOD_GET));
        Run(*requests.back());
    }
    std::thread canceller(
        [&]
        {
            for (int i = 0; i < kRequests; i += 2)
            {
                // Varies the pause to hit different stages: i = 0, 2, 4, 6, 8 wait 0, 600, 1200,
                // 1800 and 300 microseconds.
                std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 7)));
                // False when the request had already ended, in which case either outcome is
                // accepted below.
                stopped[i] = pool->CancelRequest(requests[i]->request);
            }
        });
    canceller.join();
    for (int i = 0; i < kRequests; ++i)
    {
        ASSERT_TRUE(requests[i]->WaitForEnd()) << i;
        const URLResponse& response = *requests[i]->response;
        EXPECT_TRUE(response.Succeeded() || response.Failed()) << i;
        if (stopped[i])
        {
            EXPECT_TRUE(response.Failed()) << i;
        }
        // Odd requests are never cancelled, so a failure here means that a cancel hit the wrong
        // request.
        if (i % 2 == 1)
        {
            EXPECT_TRUE(response.Succeeded()) << i;
        }
    }
    // Gives a wrong second callback time to arrive, since WaitForEnd is already satisfied by the
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ(requests[i]->calls->load(), 1) << i;
}
