/*
 * Checks how DVIDConnection builds its URLs, pins an address, and reports statuses and transfer
 * failures, using a local DvidTestServer that records what reaches it. The tests go through Send,
 * which turns a return value or a DVIDException into one Answer, so either outcome can be compared
 * the same way. Failures are armed on the server before the request that should meet them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dvidtestserver.h"
#include "libs/libdvid-cpp/dvidconnection.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "watchdog.h"

using libdvid::BinaryData;
using libdvid::BinaryDataPtr;
using libdvid::DVIDConnection;
using libdvid::DVIDException;

namespace
{

// When send_request throws, status stays -1; when it returns, errorStatus stays -1 and error stays
// empty. A test can thus tell which way a call ended.
struct Answer
{
    int status = -1;
    std::string body;
    std::string error; // what() of a DVIDException
    int errorStatus = -1;
};

Answer Send(DVIDConnection& connection, const std::string& endpoint, libdvid::ConnectionMethod method = libdvid::GET,
            bool check = true, int timeout = 0)
{
    Answer answer;
    BinaryDataPtr results = BinaryData::create();
    std::string errorText;
    try
    {
        answer.status =
            connection.send_request(endpoint, method, nullptr, results, errorText, libdvid::UNSPECIFIED, timeout, check);
    }
    catch (const DVIDException& error)
    {
        answer.error = error.what();
        answer.errorStatus = error.getStatus();
    }
    answer.body = results->get_data();
    return answer;
}

} // namespace

TEST(DVIDConnection, UrlsCarryUserAndApplication)
{
    LvTest::DvidTestServer server;
    // The two extra slashes must be dropped, or every path would begin with "///api".
    DVIDConnection connection(server.Address() + "//", "anonymous", "lowtis");
    EXPECT_EQ(connection.get_addr(), server.Address());
    EXPECT_EQ(Send(connection, "/repo/abc123/info").status, 200);
    EXPECT_EQ(Send(connection, "/node/abc123/partial?x=1", libdvid::GET, false).status, 206);
    DVIDConnection named(server.Address(), "first last&co", "my app");
    EXPECT_EQ(Send(named, "/repo/abc123/info").status, 200);
    // The user and application follow "?" when the endpoint has no query and "&" when it has one.
    // Their values are percent-encoded, so the "&" in "last&co" cannot split the query.
    const std::vector<std::string> expected = {"/api/repo/abc123/info?u=anonymous&app=lowtis",
                                               "/api/node/abc123/partial?x=1&u=anonymous&app=lowtis",
                                               "/api/repo/abc123/info?u=first%20last%26co&app=my%20app"};
    EXPECT_EQ(server.Arrivals(), expected);
}

TEST(DVIDConnection, LaterTransfersKeepTheHostNameAndPinTheAddress)
{
    LvTest::DvidTestServer server;
    const std::string host = "localhost:" + std::to_string(server.Port());
    DVIDConnection connection("http://" + host, "u", "a");
    // The direct address is empty until a first transfer has resolved the host.
    EXPECT_EQ(connection.get_direct_addr(), "");
    ASSERT_EQ(Send(connection, "/repo/abc123/info").status, 200);
    EXPECT_EQ(connection.get_direct_addr(), "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_EQ(Send(connection, "/repo/abc123/info").status, 200);
    // The server keeps seeing the name it was addressed by (virtual hosts, TLS names).
    EXPECT_EQ(server.HostHeaders(), (std::vector<std::string>{host, host}));
}

TEST(DVIDConnection, StatusCheckAndHead)
{
    LvTest::DvidTestServer server;
    DVIDConnection connection(server.Address(), "u", "a");
    const Answer partial = Send(connection, "/node/abc123/partial", libdvid::GET, true);
    EXPECT_EQ(partial.errorStatus, 206);
    // The message carries the status, the endpoint with its added parameters, then a blank line
    // and the response body.
    EXPECT_EQ(partial.error, "DVID Error (206): DVIDException for /node/abc123/partial?u=u&app=a\n\npart");
    EXPECT_EQ(Send(connection, "/node/abc123/partial", libdvid::GET, false).status, 206);
    const Answer head = Send(connection, "/repo/abc123/info", libdvid::HEAD, false);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Send(connection, "/repo/other/info", libdvid::GET, false).status, 404);
}

TEST(DVIDConnection, RefusedConnectionHasStatusZero)
{
    // The port was just in use by a server that has been stopped, so connecting to it is refused.
    // Status 0 marks a failure without any HTTP answer.
    const int port = LvTest::ClosedPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    DVIDConnection connection(address, "anonymous", "lowtis");
    const Answer refused = Send(connection, "/repo/abc/info");
    EXPECT_EQ(refused.errorStatus, 0);
    EXPECT_EQ(refused.error, "DVID Error (0): DVIDConnection error (CURLE_COULDNT_CONNECT): " + address +
                                 "/api/repo/abc/info?u=anonymous&app=lowtis");
}

TEST(DVIDConnection, StalledAndDroppedTransfersEndWithinTheirBound)
{
    LvTest::Watchdog watchdog(std::chrono::seconds(60));
    LvTest::DvidTestServer server;
    DVIDConnection connection(server.Address(), "u", "a");
    connection.set_transfer_limits(2, 1);
    const std::string blocks = "/node/abc123/gray/specificblocks?blocks=0,0,0";

    // Only the next block request stalls. The 10 second limit below is shorter than the server's
    // own 15 second stall bound, so passing it shows that the client gave up first.
    server.Fail(LvTest::DvidTestServer::Failure::Stall, 1);
    const auto start = std::chrono::steady_clock::now();
    const Answer stalled = Send(connection, blocks);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(stalled.error.find("CURLE_OPERATION_TIMEDOUT"), std::string::npos) << stalled.error;
    // Wakes the waiting handler now instead of leaving it until its bound runs out.
    server.ReleaseStalls();

    server.Fail(LvTest::DvidTestServer::Failure::Drop, 1);
    const Answer dropped = Send(connection, blocks);
    // Only the start of the code's name is compared, so the test does not depend on which curl
    // error a cut body gives.
    EXPECT_NE(dropped.error.find("DVIDConnection error (CURLE_"), std::string::npos) << dropped.error;

    // The connection stays usable.
    EXPECT_EQ(Send(connection, blocks).status, 200);
}

// Codes that CurlCodeName has no name for keep their number in the text, as 8 and 92 do here.
TEST(DVIDConnection, ResultCodeNames)
{
    EXPECT_EQ(libdvid::CurlCodeName(0), "CURLE_OK");
    EXPECT_EQ(libdvid::CurlCodeName(7), "CURLE_COULDNT_CONNECT");
    EXPECT_EQ(libdvid::CurlCodeName(8), "CURLE_UNKNOWN_8");
    EXPECT_EQ(libdvid::CurlCodeName(28), "CURLE_OPERATION_TIMEDOUT");
    EXPECT_EQ(libdvid::CurlCodeName(91), "CURLE_SSL_INVALIDCERTSTATUS");
    EXPECT_EQ(libdvid::CurlCodeName(92), "CURLE_UNKNOWN_92");
}
