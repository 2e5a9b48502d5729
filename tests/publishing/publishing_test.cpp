/*
 * Runs two publishing suppliers against a local HTTP server and checks the requests they send, the
 * values they return, the dialogs they raise and the files they leave. The fixture points both at
 * the server through settings and gives them one connection pool. A test registers a reply for a
 * method and path, calls a supplier, then compares the recorded requests, in order, with those
 * expected; a path without a reply answers 404. Some download tests call the publishing service
 * directly to choose the byte limit, and one caps this process's file size to make writes fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <csignal>
#include <sys/resource.h>

#include <json/reader.h>
#include <json/value.h>

#include "misc/base64.h"
#include "online/urlconnectionpool.h"
#include "publishing/presentationsdatasupplier.h"
#include "publishing/publishingservice.h"
#include "publishing/viewdatasupplier.h"
#include "testsupport.h"
#include "webservicetesting.h"

namespace
{

using Reply = LvTest::LocalHttpServer::Reply;

// Neither the result of the parse nor its error text is looked at. Text that is not JSON therefore
// shows up in the caller's comparisons of members, not here.
Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// The server and the pool are inherited, so they are ready before the constructor body reads the
// server's address, and they outlive the suppliers that use them.
class PublishingTest : public LvTest::WebServiceTest
{
protected:
    PublishingTest()
    {
        // The two base addresses differ in their final slash. The targets expected below, such as
        // /svc/pub/presentation/ and /svc/pub/project/, hold one slash at the join, so both
        // spellings of the setting have to work.
        SetString(PresentationsDataSupplier::ADDRESS_SETTING, server.Url("/svc/pub"));
        SetString(ViewDataSupplier::ADDRESS_SETTING, server.Url("/svc/pub/"));
        // This address has to reappear in the dialog text that DataOfUnknownSizeIsNotSubmitted
        // compares.
        SetString("supportEmail", "help@lumivox.test");
    }

    // Filters the recorded requests by method and keeps their order, so that the first POST found
    // belongs to the first CreateEntry call. The result is a copy: requests that arrive later do
    // not show up in it.
    std::vector<LvTest::LocalHttpServer::ServiceRequest> Requests(const std::string& method) const
    {
        std::vector<LvTest::LocalHttpServer::ServiceRequest> found;
        for (const auto& request : server.ServiceRequests())
            if (request.method == method)
                found.push_back(request);
        return found;
    }

    // Both suppliers hold a pointer to the same pool, so a failed or stalled request of one could
    // disturb the other if the pool did not recover from it.
    PresentationsDataSupplier presentations{&pool};
    ViewDataSupplier projects{&pool};
};

// Follows a submission from the data link to the announcement: the size of the linked data is
// found, the entry is posted with it, and a dialog appears once the server has accepted the entry.
TEST_F(PublishingTest, ANewEntryCarriesTheDataSizeAndIsAnnounced)
{
    LvTest::ScopedDialogRecorder dialogs;
    server.SetServiceReply("HEAD", "/svc/data/cells.zip", {200, "", "application/zip"});
    // The body is 12,345,678 bytes long, a size whose every digit must survive into the entry's
    // dataSize.
    server.SetServiceReply("GET", "/svc/data/cells.zip", {200, std::string(12345678, 'd'), "application/zip"});
    server.SetServiceReply("POST", "/svc/pub/presentation/", {201, "{}", "application/json"});
    server.SetServiceReply("POST", "/svc/pub/project/", {201, "{}", "application/json"});
    EXPECT_TRUE(presentations.CreateEntry(server.Url("/svc/data/cells.zip"), "Cells", "Ana", "A talk", "ana@x",
                                          "http://thumbs/t.png"));
    EXPECT_TRUE(projects.CreateEntry(server.Url("/svc/data/cells.zip"), "Cells", "Ana", "Data", "ana@x", ""));
    // Taking just the POSTs leaves out the requests that CreateEntry makes to the data link
    // itself.
    const auto posts = Requests("POST");
    // An ASSERT, because the lines below index both elements and must not run with fewer.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].target, "/svc/pub/presentation/");
    EXPECT_EQ(posts[1].target, "/svc/pub/project/");
    EXPECT_EQ(posts[0].body.back(), '\n');
    // The first newline found must be the last character, which rules out a JSON text spread over
    // several lines.
    EXPECT_EQ(posts[0].body.find('\n'), posts[0].body.size() - 1) << "one line";
    const Json::Value entry = Parsed(posts[0].body);
    // The size is given in units of 1,000,000 bytes, not of 1 << 20: 12345678 / 1000000 =
    // 12.345678. All six decimals are kept.
    EXPECT_EQ(entry["dataSize"].asString(), "12.345678");
    EXPECT_EQ(entry["hyperlink"].asString(), server.Url("/svc/data/cells.zip"));
    EXPECT_EQ(entry["title"].asString(), "Cells");
    EXPECT_EQ(entry["author"].asString(), "Ana");
    EXPECT_EQ(entry["description"].asString(), "A talk");
    EXPECT_EQ(entry["contact"].asString(), "ana@x");
    EXPECT_EQ(entry["thumbnailUrl"].asString(), "http://thumbs/t.png");
    ASSERT_EQ(dialogs->Requests().size(), 2u);
    EXPECT_EQ(dialogs->Requests()[0].text, "Your presentation has been submitted for review.\n");
    EXPECT_EQ(dialogs->Requests()[1].text, "Your project has been submitted for review.\n");

    // A refused entry is reported as such, without the announcement.
    server.SetServiceReply("POST", "/svc/pub/project/", {400, "bad", "text/plain"});
    // The data link still works here, so the 400 to the POST is what makes the call fail. The
    // dialog count stays at the 2 from the accepted entries.
    EXPECT_FALSE(projects.CreateEntry(server.Url("/svc/data/cells.zip"), "Cells", "Ana", "Data", "ana@x", ""));
    EXPECT_EQ(dialogs->Requests().size(), 2u);
}

// An entry needs the size of its data, so a link that does not yield one must stop the submission
// before the POST and tell the user why.
TEST_F(PublishingTest, DataOfUnknownSizeIsNotSubmitted)
{
    LvTest::ScopedDialogRecorder dialogs;
    // Three ways to have no size: a chunked answer, a path without a reply, and a port on which no
    // server is expected to listen.
    for (const std::string& link : {server.Url("/chunked/5000"), server.Url("/svc/missing"), std::string("http://127.0.0.1:1/x")})
        EXPECT_FALSE(presentations.CreateEntry(link, "t", "a", "d", "c", "")) << link;
    EXPECT_TRUE(Requests("POST").empty());
    // One dialog for each of the three links; a failed link is neither silent nor reported twice.
    ASSERT_EQ(dialogs->Requests().size(), 3u);
    EXPECT_EQ(dialogs->Requests()[0].text,
              "No data was found at the link provided. Please contact help@lumivox.test for support.\n");
}

// Checks how a stored entry is mapped to each supplier's own type, and that replies which are
// inactive, malformed or too large give default values rather than half-filled entries.
TEST_F(PublishingTest, EntriesAreReadOnlyWhenActive)
{
    const std::string active = "{\"is_active\": true, \"id\": 42, \"title\": \"Cells\", \"author\": \"Ana\", "
                               "\"description\": \"A talk\", \"date_submitted\": \"2026-12-01\", \"hyperlink\": "
                               "\"http://data/c.zip\", \"thumbnailUrl\": \"http://t/c.png\", \"dataSize\": \"12.5\"}";
    // Both paths return the same JSON, so differences between the two results come from the
    // suppliers' mapping alone: title becomes projectName and description becomes citation for a
    // project.
    server.SetServiceReply("GET", "/svc/pub/presentation/42", {200, active, "application/json"});
    server.SetServiceReply("GET", "/svc/pub/project/42", {200, active, "application/json"});
    const PresentationEntry entry = presentations.GetPresentation(42);
    EXPECT_EQ(entry.id, 42);
    EXPECT_TRUE(entry.published);
    EXPECT_EQ(entry.title, "Cells");
    EXPECT_EQ(entry.author, "Ana");
    EXPECT_EQ(entry.description, "A talk");
    EXPECT_EQ(entry.creationDateString, "2026-12-01");
    EXPECT_EQ(entry.dataURL, "http://data/c.zip");
    EXPECT_EQ(entry.thumbnailURL, "http://t/c.png");
    EXPECT_FLOAT_EQ(entry.dataSizeMB, 12.5f);
    const ViewProject project = projects.GetViewProject(42);
    EXPECT_EQ(project.id, 42);
    EXPECT_EQ(project.projectName, "Cells");
    EXPECT_EQ(project.citation, "A talk") << "the description";
    // The JSON does hold a thumbnailUrl, but reading the project does not fill in the image data
    // from it.
    EXPECT_EQ(project.thumbnailData, "");
    EXPECT_FLOAT_EQ(project.dataSizeMB, 12.5f);

    // Each gives an entry that is empty, or empty but for its size.
    const struct
    {
        const char* what;
        Reply reply;
        // True when the reply must not count as an entry at all: published stays false and the id
        // stays 0. False when the entry is accepted although some of its members cannot be used.
        bool empty;
    } cases[] = {
        {"inactive", {200, "{\"is_active\": false, \"id\": 7, \"title\": \"x\"}", "application/json"}, true},
        {"no activity", {200, "{\"id\": 7, \"title\": \"x\"}", "application/json"}, true},
        {"not found", {404, "{\"is_active\": true, \"id\": 7}", "application/json"}, true},
        {"no JSON", {200, "<html>", "text/html"}, true},
        {"an array", {200, "[1, 2]", "application/json"}, true},
        {"an empty size", {200, "{\"is_active\": true, \"id\": 7, \"dataSize\": \"\"}", "application/json"}, false},
        {"a size that is no number", {200, "{\"is_active\": true, \"id\": 7, \"dataSize\": \"big\"}", "application/json"}, false},
        {"a size that is an object", {200, "{\"is_active\": true, \"id\": 7, \"dataSize\": {}}", "application/json"}, false},
        {"members of other types", {200, "{\"is_active\": 1, \"id\": \"7\", \"title\": 5}", "application/json"}, false},
        {"an answer nested too deep", {200, std::string(5000, '['), "application/json"}, true},
        // Not read past the entry's limit.
        {"an answer too long",
         {200, "{\"is_active\": true, \"id\": 7, \"description\": \"" + std::string(PublishingService::MAX_ENTRY_BYTES, 'd') + "\"}",
          "application/json"},
         true},
    };
    // Each row is served to both suppliers under the id 7, replacing the reply of the row before.
    for (const auto& c : cases)
    {
        server.SetServiceReply("GET", "/svc/pub/presentation/7", c.reply);
        server.SetServiceReply("GET", "/svc/pub/project/7", c.reply);
        const PresentationEntry read = presentations.GetPresentation(7);
        // The row with members of other types has is_active as the number 1 and is still expected
        // to be published, so a nonzero number counts as active.
        EXPECT_EQ(read.published, !c.empty) << c.what;
        // An accepted entry has id 7 if its body holds the number 7. In the row with members of
        // other types the id is the string "7", the search for "id": 7 finds nothing, and 0 is
        // expected: strings are not converted.
        EXPECT_EQ(read.id, c.empty ? 0 : (c.reply.body.find("\"id\": 7") != std::string::npos ? 7 : 0)) << c.what;
        // No row may yield a title. The inactive ones do carry "x", which must not leak out, and
        // the number 5 must not be turned into text.
        EXPECT_EQ(read.title, "") << c.what;
        // An empty string, a word and an object all give a size of 0 without costing the entry its
        // other members.
        EXPECT_EQ(read.dataSizeMB, 0.0f) << c.what;
        const ViewProject view = projects.GetViewProject(7);
        EXPECT_EQ(view.published, !c.empty) << c.what;
        EXPECT_EQ(view.dataSizeMB, 0.0f) << c.what;
    }
}

// Publishing and unpublishing are POSTs to a path that names the action, deletion is a DELETE on
// the entry's own path, and all of them carry the Authorization header, even when no token is set.
TEST_F(PublishingTest, ChangesCarryTheAccessToken)
{
    for (const char* path : {"/svc/pub/presentation/5", "/svc/pub/project/5"})
        server.SetServiceReply("DELETE", path, {200, "", "text/plain"});
    for (const char* path : {"/svc/pub/publishPresentation/5", "/svc/pub/unpublishPresentation/5",
                             "/svc/pub/publishProject/5", "/svc/pub/unpublishProject/5"})
        server.SetServiceReply("POST", path, {200, "", "text/plain"});
    server.SetServiceReply("POST", "/svc/pub/publishProject/6", {403, "", "text/plain"});

    EXPECT_TRUE(presentations.SetPublished(5, true));
    EXPECT_TRUE(presentations.SetPublished(5, false));
    EXPECT_TRUE(presentations.DeleteEntry(5));
    // The token is set between the presentation calls and the project calls, so it must be read
    // when a request is made and not when the supplier is constructed. It belongs to the projects
    // alone.
    SetString(ViewDataSupplier::TOKEN_SETTING, "s3cret");
    EXPECT_TRUE(projects.SetPublished(5, true));
    EXPECT_TRUE(projects.SetPublished(5, false));
    EXPECT_TRUE(projects.DeleteEntry(5));
    EXPECT_FALSE(projects.SetPublished(6, true)) << "refused";
    EXPECT_FALSE(presentations.DeleteEntry(9)) << "unknown entry (404)";

    // Taken without a filter on the method, since each of the eight calls above must have sent
    // exactly one request. The count is asserted first because it bounds the index into targets.
    const auto requests = server.ServiceRequests();
    ASSERT_EQ(requests.size(), 8u);
    const char* targets[] = {"/svc/pub/publishPresentation/5", "/svc/pub/unpublishPresentation/5",
                             "/svc/pub/presentation/5",       "/svc/pub/publishProject/5",
                             "/svc/pub/unpublishProject/5",   "/svc/pub/project/5",
                             "/svc/pub/publishProject/6",     "/svc/pub/presentation/9"};
    for (size_t i = 0; i < requests.size(); ++i)
    {
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_TRUE(requests[i].hasAuthorization) << targets[i];
        // The server drops the blank that ends the header's value.
        EXPECT_EQ(requests[i].authorization, (i >= 3 && i < 7) ? "Bearer s3cret" : "Bearer") << targets[i];
    }
    // The target of a deletion equals the address from which an entry is read, so the method has
    // to be checked as well.
    EXPECT_EQ(requests[2].method, "DELETE");

    // On the wire the empty token leaves the value "Bearer " with its blank.
    LvTest::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The supplier was constructed long before this change; the new address must take effect with
    // the next call.
    SetString(PresentationsDataSupplier::ADDRESS_SETTING, raw.Url("/pub/"));
    EXPECT_TRUE(presentations.DeleteEntry(5));
    EXPECT_NE(raw.LastRequestHead().find("DELETE /pub/presentation/5 HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(raw.LastRequestHead().find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << raw.LastRequestHead();
}

// Covers links that contain blanks, the progress value during a transfer, and the cleanup after
// downloads that succeed or fail.
TEST_F(PublishingTest, ThumbnailsAndDownloads)
{
    // The hex escape ends at the P, which is no hex digit, so the string starts with the single
    // byte 0x89. Base64 must treat such a byte as unsigned, hence the cast below.
    const std::string image = "\x89PNG image bytes";
    server.SetServiceReply("GET", "/svc/files/a b.png", {200, image, "image/png"});
    EXPECT_EQ(presentations.GetThumbnail(server.Url("/svc/files/a b.png")),
              Base64Encode(reinterpret_cast<const unsigned char*>(image.data()), uint32_t(image.size())));
    // The caller passes a plain blank and the request must hold %20, while the reply was
    // registered under the decoded path.
    EXPECT_EQ(server.ServiceRequests().back().target, "/svc/files/a%20b.png");
    EXPECT_EQ(projects.GetThumbnail(server.Url("/svc/files/none.png")), "");

    LvTest::TempDir folder;
    // Large enough for the watcher thread to see the progress rise above 0; a body of a few bytes
    // could be done between two of its looks.
    const std::string data(3000000, 'p');
    server.SetServiceReply("GET", "/svc/files/my project.zip", {200, data, "application/zip"});
    EXPECT_EQ(projects.GetDownloadPercentage(), 0);
    // Both values are shared with the watcher and so are atomic. Only the watcher writes highest,
    // which is why reading and storing it in two steps loses nothing.
    std::atomic<int> highest{0};
    std::atomic<bool> running{true};
    std::thread watcher(
        [&]
        {
            while (running)
                highest = std::max(highest.load(), projects.GetDownloadPercentage());
        });
    // An EXPECT and not an ASSERT: an early return here would destroy a thread that is still
    // joinable, and that ends the whole process.
    EXPECT_TRUE(projects.DownloadProject(server.Url("/svc/files/my project.zip"), (folder / "p.zip").string()));
    // Must come before the join, because the watcher loops until it sees this.
    running = false;
    watcher.join();
    EXPECT_EQ(projects.GetDownloadPercentage(), 0) << "back to 0 after the download";
    EXPECT_GT(highest.load(), 0);
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "p.zip"), data);
    // The data must not stay behind under the .part name once the download is complete.
    EXPECT_FALSE(std::filesystem::exists(folder / "p.zip.part"));

    // A destination that cannot be written, and a link that fails.
    EXPECT_FALSE(presentations.DownloadPresentation(server.Url("/svc/files/my project.zip"),
                                                    (folder / "absent" / "p.lvp").string()));
    EXPECT_FALSE(presentations.DownloadPresentation(server.Url("/svc/files/gone.lvp"), (folder / "g.lvp").string()));
    EXPECT_FALSE(std::filesystem::exists(folder / "g.lvp"));
    EXPECT_EQ(presentations.GetDownloadPercentage(), 0);
}

// Files of this process cannot grow beyond the limit while it lives (writes past it fail with
// EFBIG, as on a full disk). In the process itself, not a forked child: the download runs on
// the pool's threads, which a child would not have.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the code under test can handle. The old handler is
        // kept for the destructor.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Lowers the soft limit alone. The hard limit keeps its value, since a process without
        // privileges could not raise it again and the destructor could not restore the old state.
        const rlimit limit{bytes, m_previous.rlim_max};
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit goes first and the handler second. In the other order a write on another thread
    // could pass the limit in between and raise the signal with its default action back in place.
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    // Must be checked by the test: without the limit the downloads would simply succeed and
    // nothing would be tested.
    bool Active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

// One destination is new and the other already holds a file. When the disk refuses the data, the
// first must stay absent and the second unchanged.
TEST_F(PublishingTest, ADownloadNotWrittenInFullIsAFailureAndLeavesNoFile)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "p.zip";
    const std::filesystem::path kept = folder / "kept.zip";
    LvTest::WriteWholeFile(kept, "old");
    // Both start as true, the wrong answer, and are checked after the block, when the limit is
    // lifted again.
    bool written = true;
    bool replaced = true;
    {
        // The downloads bring 200,000 bytes each, four times what a file may hold, so the write
        // fails partway and not at opening.
        ScopedFileSizeLimit limit(50000);
        ASSERT_TRUE(limit.Active());
        const LvTest::ScopedLogCapture log;
        written = projects.DownloadProject(server.Url("/bytes/200000"), target.string());
        replaced = projects.DownloadProject(server.Url("/bytes/200000"), kept.string());
        // The message names the temporary file, which lies in the destination's folder under a
        // name that starts with a dot and ends in .tmp. The part between is left open in the
        // comparison.
        EXPECT_NE(log.Text().find("could not be written to " + (folder / ".p.zip.").string()), std::string::npos)
            << log.Text();
        // This is the system's text for EFBIG, which shows that the reason for the failure reaches
        // the log.
        EXPECT_NE(log.Text().find(".tmp: File too large"), std::string::npos) << log.Text();
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the partial file is removed";
    EXPECT_FALSE(replaced);
    EXPECT_EQ(LvTest::ReadWholeFile(kept), "old");
    // No temporary is left beside either.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path(), kept);
}

// Whatever makes a download fail, an earlier file at the destination stays as it was and no
// part file is left beside it.
TEST_F(PublishingTest, AFailedDownloadLeavesTheDestinationAsItWas)
{
    // Calling the service itself lets the test pass its own byte limit to Download.
    PublishingService service(PublishingService::Names{ViewDataSupplier::ADDRESS_SETTING, "", "project", "p", "u", ""},
                              &pool);
    LvTest::TempDir folder;
    // The folder "sub" exists and "absent" does not, so the rows can tell a missing file from a
    // missing folder.
    std::filesystem::create_directory(folder / "sub");
    server.SetServiceReply("GET", "/svc/files/broken.zip", {500, "server fault", "text/plain"});
    struct Case
    {
        const char* path;
        const char* destination; // below the folder
        bool existed;            // the destination held "old" before the download
    };
    const Case cases[] = {
        {"/svc/files/gone.zip", "d.zip", true},         // 404
        {"/svc/files/broken.zip", "sub/d.zip", true},   // 500
        {"/bytes/1100000", "d.zip", true},              // past the limit of 1 MiB
        {"/bytes/1100000", "sub/new.zip", false},       // the same without an earlier file
        {"/bytes/1000", "absent/d.zip", false},         // a folder that is not there
        {"/bytes/1000", "d.zip/inside.zip", false},     // a file where a folder should be
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " to " + c.destination);
        const std::filesystem::path destination = folder / c.destination;
        // Both old files are written anew for each row, so that damage done by one row cannot
        // spoil the next. In the last row d.zip is also the file that stands where a folder would
        // be needed.
        LvTest::WriteWholeFile(folder / "d.zip", "old");
        LvTest::WriteWholeFile(folder / "sub/d.zip", "old");
        // The limit is 1 << 20 = 1,048,576 bytes. The rows with 1,100,000 bytes exceed it, those
        // with 1,000 bytes do not and must fail because of their destination.
        EXPECT_FALSE(service.Download(server.Url(c.path), destination.string(), 1 << 20));
        if (c.existed)
        {
            EXPECT_EQ(LvTest::ReadWholeFile(destination), "old");
        }
        else
        {
            // Also holds for d.zip/inside.zip: exists gives false, without throwing, for a path
            // below a regular file.
            EXPECT_FALSE(std::filesystem::exists(destination));
        }
        EXPECT_FALSE(std::filesystem::exists(destination.string() + ".part"));
        EXPECT_EQ(service.GetDownloadPercentage(), 0);
    }
}

// Data that never ends, or stops coming, is refused in one line within the bound, nothing is
// written, and the next download works.
TEST_F(PublishingTest, EndlessOrStalledDataIsRefusedAndNothingIsWritten)
{
    // Bounds the stalled case and is the 1 s that its expected message names.
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 1);
    PublishingService service(PublishingService::Names{ViewDataSupplier::ADDRESS_SETTING, "", "project", "p", "u", ""},
                              &pool);
    LvTest::TempDir folder;
    struct Case
    {
        const char* path;
        Reply reply;
        // What the log must say directly after the link; the two are joined for the search.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"/svc/files/endless.zip", {200, std::string(4096, 'z'), "application/zip", false, true},
         " was refused: it is longer than 1048576 bytes."},
        {"/svc/files/stalled.zip", {200, "late", "application/zip", true}, ": no answer within 1 s"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        server.SetServiceReply("GET", c.path, c.reply);
        // A new capture for each row, so the newline count below covers this one download.
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(service.Download(server.Url(c.path), (folder / "d.zip").string(), 1 << 20));
        // Copied before the second download, so nothing that one logs can change the count.
        const std::string text = log.Text();
        EXPECT_NE(text.find(server.Url(c.path) + c.refusal), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line: " << text;
        EXPECT_FALSE(std::filesystem::exists(folder / "d.zip"));
        EXPECT_FALSE(std::filesystem::exists(folder / "d.zip.part"));
        EXPECT_EQ(service.GetDownloadPercentage(), 0);

        // The same service and pool are used right after the failure; a connection left in a bad
        // state would show here.
        server.SetServiceReply("GET", "/svc/files/fine.zip", {200, "fine", "application/zip"});
        EXPECT_TRUE(service.Download(server.Url("/svc/files/fine.zip"), (folder / "f.zip").string(), 1 << 20));
        EXPECT_EQ(LvTest::ReadWholeFile(folder / "f.zip"), "fine");
    }
}

// First a server that does not answer, then suppliers whose address is empty, which must refuse
// each call without opening a connection.
TEST_F(PublishingTest, WaitsEndAndNothingIsSentWhileOff)
{
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 1);
    server.SetServiceReply("GET", "/svc/pub/presentation/3", {200, "{}", "application/json", true});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(presentations.GetPresentation(3).id, 0);
    // The bound is loose on purpose: the timeout is 1 s, and 8 s leaves room for a slow machine
    // while still catching a wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    server.ReleaseStalls();

    server.ClearServiceReplies();
    // Taken after the stalled request, so any connection made from here on raises the count.
    const size_t arrivals = server.Arrivals().size();
    // An empty address switches a supplier off altogether. Even the thumbnail and download calls,
    // whose links are complete and point to the running server, must be refused.
    SetString(PresentationsDataSupplier::ADDRESS_SETTING, "");
    SetString(ViewDataSupplier::ADDRESS_SETTING, "");
    EXPECT_FALSE(presentations.CreateEntry(server.Url("/bytes/10"), "t", "a", "d", "c", ""));
    EXPECT_EQ(presentations.GetPresentation(1).id, 0);
    EXPECT_FALSE(presentations.DeleteEntry(1));
    EXPECT_FALSE(projects.SetPublished(1, true));
    EXPECT_EQ(projects.GetThumbnail(server.Url("/bytes/10")), "");
    EXPECT_FALSE(projects.DownloadProject(server.Url("/bytes/10"), "x.zip"));
    EXPECT_TRUE(server.ServiceRequests().empty());
    EXPECT_EQ(server.Arrivals().size(), arrivals);
}

} // namespace
