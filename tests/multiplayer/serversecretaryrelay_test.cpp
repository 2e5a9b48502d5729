// The room-directory client against the loopback HTTP server's recording /serverApp/ routes:
// the requests it sends (paths, methods, bodies), the replies it reads, and what a faulty or
// hostile directory answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "localhttpserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "online/urlconnectionpool.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "statesync/stateprocessorregister.h"
#include "testsupport.h"

namespace
{

using Reply = LvTest::LocalHttpServer::Reply;

// Wraps a body as a 200 reply of type application/json; tests that need another status or content
// type build the Reply themselves.
Reply Json(const std::string& body)
{
    return Reply{200, body, "application/json"};
}

// gtest makes a new fixture object for each test, so each starts with its own server and an empty
// request record. The address setting and the connection pool belong to the whole process instead,
// which is why SetUp and TearDown have to handle them.
class Directory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pool is a singleton that outlives the test, so it is set up only when no earlier
        // test has done so.
        if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
            URLConnectionPool::GetInstance()->Init(2, URLConnectionSettings());
        // The server is a member and so exists before SetUp runs. The client looks the address up
        // when it makes a call, so a test can still change it afterwards, as
        // WithoutAnAddressNothingIsSent does.
        ConfigManager::SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, server.Url(""));
    }
    // The server goes away with the fixture; without this the setting would still name its address
    // in whatever test runs next.
    void TearDown() override { ConfigManager::SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, ""); }

    // Returns the request of a test that should have sent exactly one. It must be called before
    // the test sends a second, since the count covers everything recorded since the fixture was
    // made.
    LvTest::LocalHttpServer::Recorded Only()
    {
        const auto requests = server.ServerAppRequests();
        EXPECT_EQ(requests.size(), 1u);
        // A gtest ASSERT cannot be used in a function that returns a value, so an empty record
        // stands in when nothing arrived: the caller's comparisons then fail instead of back()
        // being called on an empty vector.
        return requests.empty() ? LvTest::LocalHttpServer::Recorded() : requests.back();
    }

    LvTest::LocalHttpServer server;
    // The same hash is expected in the body of the room list request and as the last path segment
    // when a room is scheduled.
    const std::string hash = StateProcessorRegister::GetProcessorHash();
};

TEST_F(Directory, TheRoomListIsAskedForWithTheProcessorHashAndReadRecordByRecord)
{
    // Seven entries, of which three survive: a full record, one without a user count, and one
    // whose members have the wrong types but whose address is good. The other four fall out for an
    // address that is an array, has an octet of 300 or has only two octets, and for not being an
    // object at all.
    server.SetServerAppReply(
        "prepareAndSendRooms",
        Json(R"([{"instance_id":"r1","public_ip":"10.1.2.3","region":"eu","usercount":3,"proc_hash":"h"},
                 {"instance_id":"r2","public_ip":"10.1.2.4","region":"us","proc_hash":"h"},
                 {"instance_id":7,"public_ip":"10.1.2.5","region":null,"usercount":"3","proc_hash":{}},
                 {"instance_id":"r4","public_ip":["x"]}, {"instance_id":"r5","public_ip":"300.1.2.3"},
                 {"instance_id":"r6","public_ip":"10.1"}, "not a record"])"));
    const std::vector<ServerInfo> rooms = ServerSecretaryRelay::GetServerInfos();
    const auto request = Only();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/serverApp/prepareAndSendRooms/");
    // Compared byte for byte: there is no space after the colon and the body ends in a newline.
    EXPECT_EQ(request.body, "{\"Processor hash\":\"" + hash + "\"}\n");
    // Records without a well-formed address name no room anyone could join: they are dropped.
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0].name, "r1");
    EXPECT_EQ(rooms[0].address, 0x0a010203u);
    EXPECT_EQ(rooms[0].region, "eu");
    EXPECT_EQ(rooms[0].userCount, 3);
    EXPECT_EQ(rooms[0].procHash, "h");
    // The record carries neither an access code nor a ping time, so both keep their empty values.
    EXPECT_EQ(rooms[0].accessCode, "");
    EXPECT_EQ(rooms[0].pingTime, 0.0);
    // Missing members read as 0; members of another type as empty or 0.
    EXPECT_EQ(rooms[1].userCount, 0);
    EXPECT_EQ(rooms[2].name, "");
    EXPECT_EQ(rooms[2].address, 0x0a010205u);
    EXPECT_EQ(rooms[2].userCount, 0);
    EXPECT_EQ(rooms[2].procHash, "");
}

TEST_F(Directory, FailedAndForeignRepliesGiveEmptyResults)
{
    struct Row
    {
        const char* what;
        Reply reply;
    };
    for (const Row& row : {Row{"not found", Reply{404, "[]", "application/json"}},
                           Row{"server error", Reply{500, "oops", "text/plain"}},
                           Row{"not JSON", Reply{200, R"([{"instance_id":"r1"}])", "text/plain"}},
                           Row{"broken JSON", Json(R"([{"instance_id":)")}, Row{"a scalar", Json("42")}})
    {
        SCOPED_TRACE(row.what);
        // The three calls below each ask a different function, so all three get the faulty reply.
        for (const char* function : {"prepareAndSendRooms", "getScheduledRoomsForKey", "findPrivateInstance"})
            server.SetServerAppReply(function, row.reply);
        EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
        EXPECT_TRUE(ServerSecretaryRelay().GetPrivateRooms().empty());
        // Only a refusal means that no room has the code; a 200 reply fills what it can.
        EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("a1b2c3").name, row.reply.status == 200 ? "" : "DNE");
    }
}

TEST_F(Directory, ARoomListLongerThanAnyDirectorysIsRefusedInOneLine)
{
    // The trailing comma lets the record be repeated as it is; the last copy needs the comma
    // replaced or cut off before the list is closed.
    const std::string room = R"({"instance_id":"r1","public_ip":"10.1.2.3","region":"eu","proc_hash":"h"},)";
    std::string rooms = "[";
    // 4 << 20 is 4194304, the limit named in the log line. The loop ends with the first record
    // that passes it, so the list is too long by no more than one record.
    while (rooms.size() <= (size_t(4) << 20))
        rooms += room;
    // Turning the last comma into the closing bracket keeps the list well-formed, so its length is
    // the only reason to refuse it.
    rooms.back() = ']';
    server.SetServerAppReply("prepareAndSendRooms", Json(rooms));
    const LvTest::ScopedLogCapture log;
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
    // On failure only the first 500 characters of the log are printed, in case the log holds the
    // body of several megabytes.
    EXPECT_NE(log.Text().find("it is longer than 4194304 bytes"), std::string::npos) << log.Text().substr(0, 500);
    // The directory is asked again as usual.
    server.SetServerAppReply("prepareAndSendRooms", Json("[" + room.substr(0, room.size() - 1) + "]"));
    EXPECT_EQ(ServerSecretaryRelay::GetServerInfos().size(), 1u);
}

// An answer that never ends is refused in one line, by its size or by the time-out, and the
// directory is asked again as usual.
TEST_F(Directory, EndlessAnswersAreRefusedInOneLine)
{
    // One second keeps the row that has to time out short, and it is the figure its refusal text
    // names.
    ConfigManager::m_variables.SetIntVariable(ServerSecretaryRelay::TIMEOUT_SETTING, 1);
    struct Row
    {
        Reply reply;
        std::string refusal;
    };
    // The first body is 4096 bytes, a 1024th of the limit, so a refusal for size shows that more
    // kept coming. The second stays at one byte, so only the time-out can end it.
    for (const Row& row :
         {Row{{200, std::string(4096, '['), "application/octet-stream", false, true}, "it is longer than 4194304 bytes."},
          Row{{200, "[", "application/octet-stream", false, false, true}, "it did not end within 1 s."}})
    {
        SCOPED_TRACE(row.refusal);
        server.SetServerAppReply("prepareAndSendRooms", row.reply);
        // Made anew for each row, so that the line count below covers this one call.
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
        const std::string text = log.Text();
        EXPECT_NE(text.find("The answer of " + server.Url("/serverApp/prepareAndSendRooms/") + " was refused: " +
                            row.refusal),
                  std::string::npos)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        server.SetServerAppReply("prepareAndSendRooms", Json("[]"));
        EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
        EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/prepareAndSendRooms/");
    }
    // TearDown resets only the address, so the time-out has to be put back here for the tests that
    // follow.
    ConfigManager::m_variables.SetIntVariable(ServerSecretaryRelay::TIMEOUT_SETTING, 60);
}

TEST_F(Directory, APrivateRoomIsFoundByACodeAndOnlyByACode)
{
    server.SetServerAppReply("findPrivateInstance",
                             Json(R"({"instance_id":"p1","public_ip":"192.168.0.9","region":"eu","usercount":1,
                                      "proc_hash":"h"})"));
    const ServerInfo room = ServerSecretaryRelay::FindPrivateRoom("a1b2c3");
    const auto request = Only();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/serverApp/findPrivateInstance/a1b2c3/");
    EXPECT_EQ(room.name, "p1");
    EXPECT_EQ(room.address, 0xc0a80009u);
    EXPECT_EQ(room.userCount, 1);

    // Codes come from launch links: anything that is not six of [0-9a-z] never reaches the
    // directory's paths.
    for (const char* code : {"", "a1b2c", "a1b2c3d", "A1B2C3", "../../", "a1/b2c", "a1b2c?", "a1 b2c"})
    {
        SCOPED_TRACE(code);
        // DNE is the name that stands for no room. Codes such as "../../" and "a1b2c?" are six
        // characters long, so a check of the length alone would let them through.
        EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom(code).name, "DNE");
    }
    // Still the one request of the valid code above: the eight bad codes were turned away before
    // anything was sent.
    EXPECT_EQ(server.ServerAppRequests().size(), 1u);
}

TEST_F(Directory, ARoomHashIsValidOnlyForTheExactBodyTrue)
{
    struct Row
    {
        int status;
        const char* body;
        bool valid;
    };
    // One row passes; the others differ from it in a single respect each: letter case, a trailing
    // newline, an empty body, or a 404 status with the right body.
    for (const Row& row : {Row{200, "True", true}, Row{200, "true", false}, Row{200, "True\n", false},
                           Row{200, "", false}, Row{404, "True", false}})
    {
        SCOPED_TRACE(row.body);
        server.SetServerAppReply("checkValidRoomHash", Reply{row.status, row.body, "text/plain"});
        EXPECT_EQ(ServerSecretaryRelay::checkValidRoomHash("abc"), row.valid);
    }
    const auto requests = server.ServerAppRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/serverApp/checkValidRoomHash/abc/");
    // Other segments are escaped.
    ServerSecretaryRelay::checkValidRoomHash("a/b?c");
    // Left as they are, the slash would split the hash into two segments and the question mark
    // would start a query.
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/checkValidRoomHash/a%2Fb%3Fc/");
}

TEST_F(Directory, SchedulingNamesEveryFieldInThePath)
{
    server.SetServerAppReply("schedulePrivateInstance", Reply{200, "ok", "text/plain"});
    struct Row
    {
        double duration;
        const char* segment;
    };
    ServerSecretaryRelay relay;
    // Durations are rounded to the nearest whole number with halves going up, so 1.5 gives 2 and
    // -1.5 gives -1, and then wrap at 16 bits: 70000 - 65536 = 4464.
    for (const Row& row : {Row{1.5, "2"}, Row{2.0, "2"}, Row{-1.5, "-1"}, Row{70000.0, "4464"}})
    {
        SCOPED_TRACE(row.duration);
        PrivateRoomInfo room{2022, 1, 28, 9, 5, row.duration, "x1y2z3"};
        EXPECT_TRUE(relay.SchedulePrivateInstance(room));
        ASSERT_FALSE(server.ServerAppRequests().empty());
        // The numbers are written without leading zeros. The -1 after the access code is the
        // account key of a relay that was given none.
        EXPECT_EQ(server.ServerAppRequests().back().path,
                  "/serverApp/schedulePrivateInstance/2022/1/28/9/5/x1y2z3/-1/" + std::string(row.segment) + "/" +
                      hash + "/");
        EXPECT_EQ(server.ServerAppRequests().back().method, "POST");
    }
    // The code "X1/..." has the right length but wrong characters; the unchanged count shows that
    // it is refused before a request is made.
    const size_t sent = server.ServerAppRequests().size();
    EXPECT_FALSE(relay.SchedulePrivateInstance(PrivateRoomInfo{2022, 1, 28, 9, 5, 1.0, "X1/..."}));
    EXPECT_EQ(server.ServerAppRequests().size(), sent);
    server.SetServerAppReply("schedulePrivateInstance", Reply{403, "no", "text/plain"});
    EXPECT_FALSE(relay.SchedulePrivateInstance(PrivateRoomInfo{2022, 1, 28, 9, 5, 1.0, "x1y2z3"}));
}

TEST_F(Directory, PrivateRoomsAreListedAndCancelledUnderTheAccountKey)
{
    server.SetServerAppReply("getScheduledRoomsForKey",
                             Json(R"([{"year":2022,"month":1,"day":28,"hour":9,"minute":5,"accessCode":"x1y2z3"},
                                      {"year":"2023","accessCode":5}])"));
    ServerSecretaryRelay relay;
    const std::vector<PrivateRoomInfo> rooms = relay.GetPrivateRooms();
    // Only() has to run before the second listing below, as it expects a single request so far.
    EXPECT_EQ(Only().path, "/serverApp/getScheduledRoomsForKey/-1/");
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].year, 2022);
    EXPECT_EQ(rooms[0].minute, 5);
    EXPECT_EQ(rooms[0].duration, 0.0);
    EXPECT_EQ(rooms[0].accessCode, "x1y2z3");
    // Wrong types read as 0 or empty, but the record is kept, unlike a room in the public list
    // that has no usable address.
    EXPECT_EQ(rooms[1].year, 0);
    EXPECT_EQ(rooms[1].accessCode, "");

    // The key becomes one path segment, so its slash must arrive as %2F.
    relay.SetAccountKey("team/7");
    relay.GetPrivateRooms();
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/getScheduledRoomsForKey/team%2F7/");

    server.SetServerAppReply("cancelScheduledRoom", Reply{200, "", "text/plain"});
    EXPECT_TRUE(ServerSecretaryRelay::DeleteScheduledRoom("k1"));
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/cancelScheduledRoom/k1/");
    EXPECT_EQ(server.ServerAppRequests().back().method, "POST");
    // The body is empty in both replies, so the status alone decides between true and false.
    server.SetServerAppReply("cancelScheduledRoom", Reply{404, "", "text/plain"});
    EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom("k1"));
}

TEST_F(Directory, AFreshAccessCodeIsNoneOfTheCodesInUse)
{
    // 350 codes in use (and two members that are no codes).
    std::string codes = "[";
    // 35 first characters (ten digits, then a to y) times ten second ones make the 350 codes, from
    // "000000" to "y90000".
    for (char first : std::string("0123456789abcdefghijklmnopqrstuvwxy"))
        for (char second : std::string("0123456789"))
            codes += std::string(codes.size() > 1 ? "," : "") + "\"" + first + second + "0000\"";
    // The 7 and the null go only into the reply; codes keeps just the real codes for the search
    // below.
    server.SetServerAppReply("getAccessCodes", Json(codes + ",7,null]"));
    ServerSecretaryRelay relay;
    std::set<std::string> drawn;
    for (int i = 0; i < 20; ++i)
    {
        const std::string code = relay.GetAccessCode();
        EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(code)) << code;
        // The quotes are part of the search, so only a whole listed code can match.
        EXPECT_EQ(codes.find("\"" + code + "\""), std::string::npos) << code;
        drawn.insert(code);
    }
    // Codes from the system's random source: twenty calls within a second differ.
    EXPECT_EQ(drawn.size(), 20u);
    EXPECT_EQ(server.ServerAppRequests().back().method, "GET");
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/getAccessCodes/");
}

TEST_F(Directory, WithoutAnAddressNothingIsSent)
{
    ConfigManager::SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, "");
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("a1b2c3").name, "DNE");
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("abc"));
    // A well-formed code is still drawn when the list of codes in use cannot be fetched.
    EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(ServerSecretaryRelay().GetAccessCode()));
    EXPECT_TRUE(server.ServerAppRequests().empty());
}

TEST(DirectoryToken, TheTokenFileIsRemovedWhenItExists)
{
    const std::filesystem::path token = SB::FileSystem::GetAbsolutePath("token.json", SB::Location::ProgramData);
    std::filesystem::create_directories(token.parent_path());
    // The first call covers both a file left by an earlier run and no file at all; the second,
    // below, has a file that was surely there.
    ServerSecretaryRelay::DeleteTokenPath();
    EXPECT_FALSE(std::filesystem::exists(token));
    LvTest::WriteWholeFile(token, "{}");
    ServerSecretaryRelay::DeleteTokenPath();
    EXPECT_FALSE(std::filesystem::exists(token));
}

} // namespace
