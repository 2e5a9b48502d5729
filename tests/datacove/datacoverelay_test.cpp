/*
 * Sends files through DataCoveRelay::HandleUpload to a local HTTP server and checks what arrived,
 * what was returned and what was left on disk. An upload asks the service for an address with a
 * GET, sends the file there with a PUT, and returns a front-end link that carries the stored
 * address, thumbnail, notes and name as coded path segments. The fixture points the relay's
 * settings at the server, and the tests then read the server's stored uploads and request list.
 * Progress calls take another path: they wait in the TaskManager until its Update runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "datacove/datacoverelay.h"
#include "datacove/joinurlpath.h"
#include "generated/csharpcallback.h"
#include "localhttpserver.h"
#include "misc/base64.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "vrwidgets/roommanager.h"
#include "webservicetesting.h"

namespace
{

// The link's segments after "<front end>/upload/": kind, item, thumbnail, notes, name.
std::vector<std::string> LinkSegments(const std::string& link, const std::string& frontEnd)
{
    std::vector<std::string> segments;
    const std::string prefix = frontEnd + "/upload/";
    // A link without the prefix gives an empty list, so the callers' check for five segments stops
    // the test before anything is indexed.
    if (link.compare(0, prefix.size(), prefix) != 0)
        return segments;
    std::string rest = link.substr(prefix.size());
    size_t start = 0;
    // Empty segments are kept, because an empty kind still holds its place. For "/x" the first
    // slash is at 0, which pushes "" and moves start to 1; then no slash is found and "x" is
    // pushed as the last segment.
    while (true)
    {
        const size_t slash = rest.find('/', start);
        segments.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

// The folder of the temporary files.
std::filesystem::path LocalFolder()
{
    // The "x" is a throwaway file name: the lookup gives a path for a file, and parent_path drops
    // the name again.
    return SB::FileSystem::GetAbsolutePath("x", SB::Location::LocalAppData).parent_path();
}

std::string Decoded(const std::string& segment)
{
    // The order matters: the percent escapes protect Base64's "/", "+" and "=" inside the path, so
    // they must be undone before the Base64 can be read.
    return Base64Decode(LvTest::PercentDecoded(segment));
}

std::string Encoded(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
}

// The members are built before the constructor body runs, so folder and frontEnd are ready when
// the body uses them. The relay is declared last and so is destroyed first, while the folder and
// the base class's pool still exist.
class DataCoveRelayTest : public LvTest::WebServiceTest
{
protected:
    DataCoveRelayTest()
    {
        // The relay member already exists when these settings are written, and later tests change
        // them again between uploads, so the tests rely on the relay reading them at upload time.
        SetString(DataCoveRelay::API_ADDRESS_SETTING, server.Url("/svc/api"));
        SetString(DataCoveRelay::FRONT_END_ADDRESS_SETTING, frontEnd);
        // The 300013 bytes end in text unlike the filler, so an archive that loses its tail cannot
        // compare equal to the file.
        blocks = std::string(300000, 'b') + "end of blocks";
        metadata = "metadata archive bytes";
        LvTest::WriteWholeFile(folder / "cells.lvg", blocks);
        LvTest::WriteWholeFile(folder / "cells.lvm", metadata);
    }

    std::string Upload(const std::string& folderName, const std::string& name, const std::string& thumbnail,
                       bool thumbnailIsFile, bool zip, const std::filesystem::path& file, const std::string& notes)
    {
        // With zip set, the relay packs the file together with its companion from the same folder;
        // without it, the file is sent as it is under its own name.
        return relay.HandleUpload(folderName, name, thumbnail, thumbnailIsFile, zip, file.string(), notes);
    }

    // Requests of the given method to addresses that start with the prefix.
    size_t CountRequests(const std::string& method, const std::string& prefix) const
    {
        size_t count = 0;
        // The comparison binds tighter than the addition, so a request adds 1 when both the method
        // and the start of the target match, and 0 otherwise.
        for (const auto& request : server.ServiceRequests())
            count += request.method == method && request.target.compare(0, prefix.size(), prefix) == 0;
        return count;
    }

    const std::string frontEnd = "https://share.example/front";
    LvTest::TempDir folder;
    std::string blocks;
    std::string metadata;
    DataCoveRelay relay{&pool};
};

TEST_F(DataCoveRelayTest, APackedProjectArrivesWholeAndTheLinkLeadsBackToIt)
{
    // It has to be in place before the upload, so that an assertion raised during packing is
    // counted in the last check instead of being missed.
    LvTest::ScopedDialogRecorder dialogs;
    testing::internal::CaptureStderr();
    const std::string link = Upload("projects", "cells", "", false, true, folder / "cells.lvg", "my notes");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("X-Signature"), std::string::npos) << "no trace shows the signed address: " << errors;
    EXPECT_NE(errors.find("Speed: "), std::string::npos) << errors;
    const std::vector<std::string> segments = LinkSegments(link, frontEnd);
    ASSERT_EQ(segments.size(), 5u) << link;
    EXPECT_EQ(segments[0], "project");
    EXPECT_EQ(Decoded(segments[1]), server.Url("/svc/bucket/projects/cells_ForUpload.zip")) << "no query part";
    EXPECT_EQ(segments[2], "noThumbnail");
    EXPECT_EQ(Decoded(segments[3]), "my notes");
    EXPECT_EQ(Decoded(segments[4]), "cells");

    // The upload address was asked with the file's name and size, and the PUT was public.
    const std::string archive = server.StoredUpload("/svc/bucket/projects/cells_ForUpload.zip");
    ASSERT_FALSE(archive.empty());
    // The slash after the size closes the number. Without it, a prefix ending in 300 would also
    // match a request that gave the size as 3001.
    EXPECT_EQ(CountRequests("GET", "/svc/api/getUrlUpload/projects/cells_ForUpload.zip/" +
                                       std::to_string(archive.size()) + "/"),
              1u);
    for (const auto& request : server.ServiceRequests())
        if (request.method == "PUT")
        {
            EXPECT_EQ(request.acl, "public-read");
        }

    // unzip and Python's zipfile agree on the archive: stored entries equal to the files.
    const std::filesystem::path copy = folder / "received.zip";
    LvTest::WriteWholeFile(copy, archive);
    // The -t option makes unzip read every entry and compare its checksum, and a damaged archive
    // gives a non-zero exit status. The single quotes keep a path with spaces in one piece for the
    // shell.
    EXPECT_EQ(std::system(("unzip -tq '" + copy.string() + "' > /dev/null").c_str()), 0);
    std::string output;
    // The script gets the archive, the blocks file and the metadata file as its three arguments. A
    // failed Python assert ends it with a non-zero status, which is what the comparison with 0
    // catches.
    EXPECT_EQ(LvTest::RunPythonScript(folder.Path(),
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print([(i.filename, i.compress_type) for i in z.infolist()])\n"
                                      "assert z.read('cells.lvg') == open(sys.argv[2], 'rb').read()\n"
                                      "assert z.read('cells.lvm') == open(sys.argv[3], 'rb').read()\n",
                                      "'" + copy.string() + "' '" + (folder / "cells.lvg").string() + "' '" +
                                          (folder / "cells.lvm").string() + "'",
                                      output),
              0)
        << output;
    // The 0 after each name is zipfile's ZIP_STORED, meaning no compression. The text also fixes
    // the order of the entries: blocks first, then metadata.
    EXPECT_NE(output.find("[('cells.lvg', 0), ('cells.lvm', 0)]"), std::string::npos) << output;

    // The temporary archive is gone; the project stays.
    const std::filesystem::path local = LocalFolder();
    EXPECT_FALSE(std::filesystem::exists(local / "cells_ForUpload.zip"));
    EXPECT_TRUE(std::filesystem::exists(folder / "cells.lvg"));
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
}

// The relay's own files never stand for a user's: a file of the user's named as the relay
// names its archive and thumbnail, in the folder it packs in, is left as it was.
TEST_F(DataCoveRelayTest, TheUploadsOwnFilesLeaveAUsersFileOfTheirNameAlone)
{
    const std::filesystem::path local = LocalFolder();
    std::filesystem::create_directories(local);
    for (const char* name : {"cells_ForUpload.zip", "cells_thumbnailForUpload.png"})
        LvTest::WriteWholeFile(local / name, "the user's own file");
    const std::string png = "\x89PNG fake thumbnail bytes";
    Upload("projects", "cells", Encoded(png), false, true, folder / "cells.lvg", "");
    // A ZIP file with entries starts with the letters "PK", so this shows that a real archive was
    // sent and not the user's text planted under the same name.
    EXPECT_EQ(server.StoredUpload("/svc/bucket/projects/cells_ForUpload.zip").substr(0, 2), "PK");
    EXPECT_EQ(server.StoredUpload("/svc/bucket/thumbnails/cells_thumbnailForUpload.png"), png);
    for (const char* name : {"cells_ForUpload.zip", "cells_thumbnailForUpload.png"})
        EXPECT_EQ(LvTest::ReadWholeFile(local / name), "the user's own file") << name;
    // Nothing of the upload's is left behind.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(local))
        if (entry.path().filename().string().rfind("upload-", 0) == 0)
            left.push_back(entry.path().filename().string());
    // The message is evaluated only when the check fails, and then the list holds at least one
    // name, so front() is never called on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(DataCoveRelayTest, WithoutAMetadataArchiveTheBackupIsPacked)
{
    // The constructor wrote a metadata archive, so it has to go before the upload. The backup is
    // then the only companion of the blocks file that this test provides.
    std::filesystem::remove(folder / "cells.lvm");
    LvTest::WriteWholeFile(folder / "cells.bak", "backup bytes");
    Upload("projects", "cells", "", false, true, folder / "cells.lvg", "");
    const std::filesystem::path copy = folder / "received.zip";
    LvTest::WriteWholeFile(copy, server.StoredUpload("/svc/bucket/projects/cells_ForUpload.zip"));
    std::string output;
    EXPECT_EQ(LvTest::RunPythonScript(folder.Path(),
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print(z.namelist(), z.read('cells.bak'))\n",
                                      "'" + copy.string() + "'", output),
              0)
        << output;
    // Python prints bytes with a leading b and quotes. The backup goes in under its own name, in
    // the second place where the metadata archive would otherwise stand.
    EXPECT_NE(output.find("['cells.lvg', 'cells.bak'] b'backup bytes'"), std::string::npos) << output;
}

TEST(DataCoveLinkTest, SegmentsFollowTheLayoutAndDecodeBack)
{
    // One character over the 700 that a link keeps; the second case below expects exactly 700
    // back.
    const std::string notes701(701, 'n');
    // Bytes whose Base64 holds "/", "+" and "=", which must not split or bend the path.
    const std::string awkward("\xff\xff\xfe\xfb", 4);
    // The four bytes encode to "///++w==", so a single value holds all three characters that need
    // escaping. These two checks keep the case meaningful if the bytes are ever changed.
    ASSERT_NE(Encoded(awkward).find('/'), std::string::npos);
    ASSERT_NE(Encoded(awkward).find('+'), std::string::npos);
    const struct
    {
        std::string kind, item, thumbnail, notes, name;
        std::vector<std::string> expected; // decoded item, thumbnail, notes, name
    } cases[] = {
        {"project", "http://bucket/a.zip", "noThumbnail", "", "cells",
         {"http://bucket/a.zip", "noThumbnail", "noNotes", "cells"}},
        {"presentation", "x", "http://bucket/t.png", notes701, "talk",
         {"x", "http://bucket/t.png", std::string(700, 'n'), "talk"}},
        {"", awkward, awkward, awkward, awkward, {awkward, awkward, awkward, awkward}},
    };
    for (const auto& c : cases)
    {
        const std::string link = DataCoveRelay::FormFrontEndUrl("https://front", c.item, c.kind, c.thumbnail, c.notes, c.name);
        const std::vector<std::string> segments = LinkSegments(link, "https://front");
        ASSERT_EQ(segments.size(), 5u) << link;
        EXPECT_EQ(segments[0], c.kind);
        EXPECT_EQ(Decoded(segments[1]), c.expected[0]);
        // The markers "noThumbnail" and "noNotes" stand in the link as plain words, so they are
        // compared as they are; decoding them as Base64 would give garbage.
        EXPECT_EQ(segments[2] == "noThumbnail" ? segments[2] : Decoded(segments[2]), c.expected[1]);
        EXPECT_EQ(segments[3] == "noNotes" ? segments[3] : Decoded(segments[3]), c.expected[2]);
        EXPECT_EQ(Decoded(segments[4]), c.expected[3]);
    }
    // JoinURLPath puts a slash after each part, the last one included, and does not merge slashes:
    // "a/" gains a second one and becomes "a//".
    EXPECT_EQ(JoinURLPath("a", "b", "c"), "a/b/c/");
    EXPECT_EQ(JoinURLPath("a/", "b"), "a//b/");
}

TEST_F(DataCoveRelayTest, TheKindIsTheFolderWithoutItsLastCharacter)
{
    LvTest::WriteWholeFile(folder / "talk.lvp", "presentation");
    // The kind drops the last character whatever it is, so "presentations" gives "presentation"
    // and the one-letter "p" gives an empty kind. The link still has five segments then, the first
    // of them empty.
    for (const auto& [folderName, kind] : std::vector<std::pair<std::string, std::string>>{
             {"presentations", "presentation"}, {"p", ""}})
    {
        const std::vector<std::string> segments =
            LinkSegments(Upload(folderName, "talk", "", false, false, folder / "talk.lvp", ""), frontEnd);
        ASSERT_EQ(segments.size(), 5u);
        EXPECT_EQ(segments[0], kind);
        // The shortening applies to the link's kind alone; the file is stored under the full
        // folder name.
        EXPECT_EQ(Decoded(segments[1]), server.Url("/svc/bucket/" + folderName + "/talk.lvp"));
    }
}

TEST_F(DataCoveRelayTest, AFailedTransferGivesTheFailureText)
{
    // Used by the last case alone: there the GET succeeds, but the address it hands out leads to
    // this second server, so it is the PUT that fails.
    LvTest::RawHttpServer closer("");
    const std::string uploadAddress = "/svc/api/getUrlUpload/*";
    const struct
    {
        const char* what;
        std::string method, path;
        LvTest::LocalHttpServer::Reply reply;
    } cases[] = {
        {"no upload address (404)", "GET", uploadAddress, {404, "missing", "text/plain"}},
        {"no upload address (500)", "GET", uploadAddress, {500, "broken", "text/plain"}},
        {"an answer that is no JSON object", "GET", uploadAddress, {200, "[1, 2]", "application/json"}},
        {"an empty upload address", "GET", uploadAddress, {200, "{\"url\": \"\"}", "application/json"}},
        {"an answer nested too deep", "GET", uploadAddress, {200, std::string(5000, '['), "application/json"}},
        {"an answer too long", "GET", uploadAddress,
         {200, "{\"url\": \"" + std::string(100000, 'u') + "\"}", "application/json"}},
        {"the PUT refused (500)", "PUT", "/svc/bucket/*", {500, "", "text/plain"}},
        {"the PUT refused (404)", "PUT", "/svc/bucket/*", {404, "", "text/plain"}},
        {"the PUT never answered", "PUT", "/svc/bucket/*", {200, "", "text/plain", true}},
        {"the PUT answered without end", "PUT", "/svc/bucket/*",
         {200, std::string(4096, 'a'), "application/octet-stream", false, true}},
        {"the PUT answered a byte at a time", "PUT", "/svc/bucket/*",
         {200, "a", "application/octet-stream", false, false, true}},
        {"the connection closed early", "GET", uploadAddress,
         {200, "{\"url\": \"" + closer.Url("/put") + "\"}", "application/json"}},
    };
    // Keeps the cases whose answer is withheld or never ends well inside the ten seconds allowed
    // below.
    ConfigManager::m_variables.SetIntVariable(DataCoveRelay::TIMEOUT_SETTING, 1);
    for (const auto& c : cases)
    {
        // Replies from the case before must go first. Otherwise a bad answer set for the GET would
        // still be in force in the PUT cases, and the upload would fail before it reached the PUT.
        server.ClearServiceReplies();
        server.SetServiceReply(c.method, c.path, c.reply);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> segments =
            LinkSegments(Upload("projects", "cells", "", false, true, folder / "cells.lvg", ""), frontEnd);
        ASSERT_EQ(segments.size(), 5u) << c.what;
        // A failed transfer still returns a complete link, with the failure text coded in the
        // item's place. A caller that looks only for an empty result will not notice the failure.
        EXPECT_EQ(Decoded(segments[1]), DataCoveRelay::UPLOAD_FAILED) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(LocalFolder() /
                                             "cells_ForUpload.zip"))
            << c.what;
    }
}

TEST_F(DataCoveRelayTest, BothThumbnailFormsAreSentAndOnlyTheRelaysOwnFilesDeleted)
{
    const std::string png = "\x89PNG\r\n\x1a\n fake image bytes";
    LvTest::ScopedLogCapture log;
    // With thumbnailIsFile false the thumbnail argument is the image itself in Base64, and the
    // relay makes up the file name from the project's name. With true, as in the second upload, it
    // is a path and the image keeps its own name.
    std::vector<std::string> segments = LinkSegments(
        Upload("projects", "cells", Encoded(png), false, true, folder / "cells.lvg", ""), frontEnd);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(Decoded(segments[2]), server.Url("/svc/bucket/thumbnails/cells_thumbnailForUpload.png"));
    EXPECT_EQ(server.StoredUpload("/svc/bucket/thumbnails/cells_thumbnailForUpload.png"), png);
    const std::filesystem::path local = LocalFolder();
    EXPECT_FALSE(std::filesystem::exists(local / "cells_thumbnailForUpload.png"));

    // A caller's image, and a caller's archive whose path holds "ForUpload" and ".zip": sent,
    // never deleted.
    LvTest::WriteWholeFile(folder / "picture.png", png);
    LvTest::WriteWholeFile(folder / "mine_ForUpload.zip", "caller's archive");
    // Drops the first upload's lines, so that the message checked at the end must come from the
    // upload of the caller's own files.
    log.Clear();
    segments = LinkSegments(Upload("projects", "cells", (folder / "picture.png").string(), true, false,
                                   folder / "mine_ForUpload.zip", ""),
                            frontEnd);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(Decoded(segments[2]), server.Url("/svc/bucket/thumbnails/picture.png"));
    EXPECT_EQ(Decoded(segments[1]), server.Url("/svc/bucket/projects/mine_ForUpload.zip"));
    EXPECT_EQ(server.StoredUpload("/svc/bucket/projects/mine_ForUpload.zip"), "caller's archive");
    EXPECT_TRUE(std::filesystem::exists(folder / "picture.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "mine_ForUpload.zip"));
    EXPECT_NE(log.Text().find("We won't delete something we didn't create"), std::string::npos);
}

TEST_F(DataCoveRelayTest, ANameNeverLeadsOutOfTheTemporaryFolder)
{
    const std::filesystem::path local = LocalFolder();
    const std::string link = Upload("projects", "../x", Encoded("png"), false, true, folder / "cells.lvg", "");
    const std::vector<std::string> segments = LinkSegments(link, frontEnd);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(Decoded(segments[4]), "../x") << "the link keeps the name";
    // The slash in "../x" becomes "_", which turns the name into the single file name
    // ".._x_ForUpload.zip". The leading dots are harmless once no separator follows them.
    EXPECT_EQ(Decoded(segments[1]), server.Url("/svc/bucket/projects/.._x_ForUpload.zip"));
    // These two paths are where the files would land if the name were joined to the temporary
    // folder unchanged.
    EXPECT_FALSE(std::filesystem::exists(local.parent_path() / "x_ForUpload.zip"));
    EXPECT_FALSE(std::filesystem::exists(local.parent_path() / "x_thumbnailForUpload.png"));
    EXPECT_TRUE(std::filesystem::is_empty(local)) << "both temporary files deleted";
}

TEST_F(DataCoveRelayTest, AProjectWhoseBlocksFileCannotBeReadIsNotSent)
{
    LvTest::ScopedDialogRecorder dialogs;
    const std::vector<std::string> segments =
        LinkSegments(Upload("projects", "cells", "", false, true, folder / "absent.lvg", ""), frontEnd);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(Decoded(segments[1]), DataCoveRelay::UPLOAD_FAILED);
    EXPECT_EQ(dialogs->CountAssertions("projFile.Valid()"), 1u);
    EXPECT_EQ(CountRequests("PUT", "/"), 0u);
    // No address was asked for either, so the unreadable file is found before the first request is
    // made.
    EXPECT_EQ(CountRequests("GET", "/"), 0u);
}

TEST_F(DataCoveRelayTest, SizesAreMeasuredInSixtyFourBits)
{
    // Sparse files: 4 GiB + 10 bytes would read as 10 bytes in 32 bits; 2 GiB is the limit.
    for (const uint64_t size : {(uint64_t(4) << 30) + 10, uint64_t(2) << 30})
    {
        const std::filesystem::path big = folder / "big.lvp";
        {
            LvTest::WriteWholeFile(big, "");
            // Sets the length without writing the contents, so the test needs neither the time nor
            // the disk space of a real file this large on a file system with sparse files.
            ASSERT_EQ(::truncate(big.c_str(), off_t(size)), 0);
        }
        const std::vector<std::string> segments =
            LinkSegments(Upload("presentations", "big", "", false, false, big, ""), frontEnd);
        ASSERT_EQ(segments.size(), 5u);
        // The first size is 4294967306, whose low 32 bits are 10, so a narrowed size would pass
        // for a tiny file and be sent. The second, 2147483648, is refused too, so the largest size
        // accepted lies below 2 GiB.
        EXPECT_EQ(Decoded(segments[1]), DataCoveRelay::UPLOAD_FAILED) << size;
    }
    EXPECT_EQ(CountRequests("GET", "/"), 0u);
}

// One object serves as the open, update and close callback, and the method that gets called tells
// them apart. Record adds to both lists together, so an index means the same call in each. There
// is no lock: the test joins its worker thread before reading them.
struct ThreadRecordingCallback : CSharpCallback
{
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void PerformVoidCallback() override { Record("close"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { Record("open " + text); }
    void PerformVoidCallbackFloatArg(float value) override { Record("update"); }
    void Record(const std::string& call)
    {
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST_F(DataCoveRelayTest, TheProgressBarMovesOnTheEngineThread)
{
    // Tasks still queued from before would otherwise run in the Update calls below and mix with
    // the ones this test looks at.
    TaskManager::GetInstance().Update(); // earlier tests' leftovers
    RoomManager room;
    ThreadRecordingCallback callback;
    room.SetProgressBarCallback(&callback);
    room.SetUpdateProgressBarCallback(&callback);
    room.SetCloseProgressBarCallback(&callback);
    relay.SetRoomManager(&room);
    LvTest::WriteWholeFile(folder / "cells.lvg", std::string(8 << 20, 'x'));

    std::thread caller([this] { Upload("projects", "cells", "", false, true, folder / "cells.lvg", ""); });
    // Joining before the first check means that the whole upload is over while its progress calls
    // are still waiting in the queue, so the empty list cannot be a matter of timing.
    caller.join();
    EXPECT_TRUE(callback.calls.empty()) << "nothing touched the bar from the caller's thread";
    // Runs the queued calls here, which makes this thread the engine thread that the recorded ids
    // are compared with.
    TaskManager::GetInstance().Update();
    // Opening and closing are the least that must arrive; the number of updates between them is
    // left open.
    ASSERT_GE(callback.calls.size(), 2u);
    EXPECT_EQ(callback.calls.front(), std::string("open ") + DataCoveRelay::PROGRESS_CAPTION);
    EXPECT_EQ(callback.calls.back(), "close");
    for (const std::thread::id& thread : callback.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());

    // A relay that goes first leaves its listed updates without a bar to touch.
    {
        DataCoveRelay shortLived(&pool);
        shortLived.SetRoomManager(&room);
        shortLived.HandleUpload("projects", "cells", "", false, true, (folder / "cells.lvg").string(), "");
    }
    // The first upload's calls are still in the list. Without this, the final check would fail
    // even if the destroyed relay's queued updates did nothing.
    callback.calls.clear();
    TaskManager::GetInstance().Update();
    EXPECT_TRUE(callback.calls.empty());
}

TEST_F(DataCoveRelayTest, NothingIsSentWhileTheServiceIsOff)
{
    for (const char* setting : {DataCoveRelay::API_ADDRESS_SETTING, DataCoveRelay::FRONT_END_ADDRESS_SETTING})
    {
        // Both addresses are restored in each round before one is emptied, so exactly one is
        // missing and the log must name that one.
        SetString(DataCoveRelay::API_ADDRESS_SETTING, server.Url("/svc/api"));
        SetString(DataCoveRelay::FRONT_END_ADDRESS_SETTING, frontEnd);
        SetString(setting, "");
        LvTest::ScopedLogCapture log;
        // With the service off the result is an empty string, unlike a failed transfer, which
        // still gives a link.
        EXPECT_EQ(Upload("projects", "cells", Encoded("png"), false, true, folder / "cells.lvg", "n"), "");
        // The one that is empty is named, not both.
        EXPECT_NE(log.Text().find("the setting \"" + std::string(setting) + "\" is empty"), std::string::npos)
            << log.Text();
    }
    EXPECT_TRUE(server.ServiceRequests().empty());
    EXPECT_FALSE(std::filesystem::exists(LocalFolder() / "cells_ForUpload.zip"));
    EXPECT_FALSE(std::filesystem::exists(LocalFolder() / "cells_thumbnailForUpload.png"));
}

} // namespace
