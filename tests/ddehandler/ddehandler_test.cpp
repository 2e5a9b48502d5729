// Launch links: how request texts are read and kept, and what the per-frame checks do with
// them in a real engine: a data-sharing link reaches the front end's callback, an access code
// is looked up in a loopback room directory and joined, refused or reported.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "ddehandler/ddehandler.h"
#include "enginefixture.h"
#include "generated/csharpcallback.h"
#include "localhttpserver.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/serversecretaryrelay.h"
#include "online/urlconnectionpool.h"
#include "statesync/stateprocessorregister.h"
#include "testsupport.h"

namespace
{

// Feeds launch texts to DDEHandler and follows them from arrival to effect. A text given to
// OnExecute leaves a pending access code, a pending link or nothing; the handler's two check
// methods later take these up, passing a link to a callback or looking up a code in the room
// directory and joining its room. The pending values are static and outlive a handler, so tests
// clear them with ClearPending before and after use. Execute passes the length separately, so a
// text may contain a NUL.
int Execute(const std::string& text, const std::string& topic = DDEHandler::TOPIC_NAME)
{
    return DDEHandler::OnExecute(topic, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Keeps the received links in order, so a test can see both what arrived and how often.
struct LinkRecorder : CSharpCallback
{
    void PerformVoidCallbackStringArg(const std::string& text) override { links.push_back(text); }
    std::vector<std::string> links;
};

TEST(DDELinks, RequestTextsAreSplitAtEveryColon)
{
    using Link = DDEHandler::Link;
    struct Row
    {
        const char* text;
        Link::Kind kind;
        const char* value;
    };
    // Three parts make an access code, taken from the third: "x::abc123" splits into "x", "" and
    // "abc123". With four or more parts the third must be "datacove", and the value is then the
    // whole text, so "a:b:c:d" is ignored. "x::datacove" has just three parts and therefore counts
    // as a code. Two parts are too few, and "x::" gives an empty code.
    for (const Row& row : {Row{"x::abc123", Link::PRIVATE_ROOM, "abc123"}, Row{"x:abc123", Link::IGNORED, ""},
                           Row{"x::datacove::item", Link::DATA_COVE, "x::datacove::item"},
                           Row{"x::datacove", Link::PRIVATE_ROOM, "datacove"},
                           Row{"a::datacove:", Link::DATA_COVE, "a::datacove:"},
                           Row{"a:b:c:d", Link::IGNORED, ""}, Row{"x::", Link::PRIVATE_ROOM, ""},
                           Row{"", Link::IGNORED, ""}})
    {
        SCOPED_TRACE(row.text);
        const Link link = DDEHandler::ParseLink(row.text);
        EXPECT_EQ(link.kind, row.kind);
        EXPECT_EQ(link.value, row.value);
    }
}

TEST(DDELinks, RequestsKeepTheLastCodeAndTheFirstLink)
{
    DDEHandler::ClearPending();
    EXPECT_TRUE(DDEHandler::OnConnect("Lumivox", "Lumivox_DDE"));
    // Service and topic must both match; one right name is not enough.
    EXPECT_FALSE(DDEHandler::OnConnect("Lumivox", "Other"));
    EXPECT_FALSE(DDEHandler::OnConnect("Other", "Lumivox_DDE"));

    // A wrong topic is turned away and must leave no code behind.
    EXPECT_EQ(Execute("x::aaaaaa", "Other"), DDEHandler::NOT_HANDLED);
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "");
    EXPECT_EQ(Execute("x::aaaaaa"), DDEHandler::ACKNOWLEDGED);
    // The length 16 is given because a plain literal would end at the NUL: nine characters, the
    // NUL itself and six more.
    EXPECT_EQ(Execute(std::string("x::bbbbbb\0::more", 16)), DDEHandler::ACKNOWLEDGED); // up to the NUL
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "bbbbbb");
    EXPECT_EQ(Execute("nothing here"), DDEHandler::ACKNOWLEDGED);
    // A text that holds no link is acknowledged all the same, and the earlier code survives it.
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "bbbbbb");

    EXPECT_EQ(Execute("x::datacove::first"), DDEHandler::ACKNOWLEDGED);
    EXPECT_EQ(Execute("x::datacove::second"), DDEHandler::ACKNOWLEDGED);
    // Codes and links differ here: a newer code replaces the waiting one, while a waiting link
    // blocks newer ones until it is handed over.
    EXPECT_EQ(DDEHandler::GetPendingLink(), "x::datacove::first");

    // Only the first 255 bytes are read.
    DDEHandler::ClearPending();
    const std::string code(300, 'c');
    Execute("x::" + code);
    // The prefix "x::" uses 3 of the 255 bytes, which leaves 252 for the code.
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), code.substr(0, 252));
    // A null pointer is acknowledged without being read, even with a length of 10.
    EXPECT_EQ(DDEHandler::OnExecute(DDEHandler::TOPIC_NAME, nullptr, 10), DDEHandler::ACKNOWLEDGED);
    DDEHandler::ClearPending();
}

class DDEEngineTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // A skip in the base class does not stop this override by itself, so it has to return
        // before building an engine.
        if (IsSkipped())
            return;
        // The pool is shared by the process, and an earlier test may have set it up already.
        if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
            URLConnectionPool::GetInstance()->Init(2, URLConnectionSettings());
        // Points the room lookup at the loopback server before the engine is built.
        ConfigManager::SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, m_directory.Url(""));
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_handler = m_core->GetDDEHandler();
        ASSERT_NE(m_handler, nullptr);
        DDEHandler::ClearPending();
    }
    void TearDown() override
    {
        ConfigManager::SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, "");
        DDEHandler::ClearPending();
        // The engine is released before the caches and before the base class takes down what it
        // set up.
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }

    // Makes the directory answer lookups with one room, "p1", whose processor hash the caller
    // chooses. The hash decides whether this build may join.
    void SetRoom(const std::string& hash)
    {
        m_directory.SetServerAppReply(
            "findPrivateInstance",
            LvTest::LocalHttpServer::Reply{200,
                                           R"({"instance_id":"p1","public_ip":"127.0.0.1","region":"eu",)"
                                           R"("usercount":1,"proc_hash":")" +
                                               hash + "\"}",
                                           "application/json"});
    }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }

    LvTest::LocalHttpServer m_directory;
    std::unique_ptr<Core> m_core;
    // Belongs to m_core and is invalid once that is reset.
    DDEHandler* m_handler = nullptr;
};

TEST_F(DDEEngineTest, DataSharingLinksWaitForTheCheckAndReachTheFrontEndOnce)
{
    LinkRecorder recorder;
    m_handler->SetDataCoveLinkCallback(&recorder);
    Execute("x::datacove::item");
    m_handler->CheckForDataCoveLaunch();
    // The check is off until enabled, and a link arriving before that stays pending instead of
    // being lost.
    EXPECT_TRUE(recorder.links.empty());
    EXPECT_EQ(DDEHandler::GetPendingLink(), "x::datacove::item");
    m_handler->SetDataCoveCheckEnabled(true);
    m_handler->CheckForDataCoveLaunch();
    m_handler->CheckForDataCoveLaunch();
    // Two checks ran, but the first one consumed the link, so it is delivered once.
    EXPECT_EQ(recorder.links, std::vector<std::string>{"x::datacove::item"});
    // Once handed over, the next link is taken again.
    Execute("y::datacove::next");
    m_handler->CheckForDataCoveLaunch();
    EXPECT_EQ(recorder.links.size(), 2u);
    // The recorder dies with the test body while the engine lives until TearDown, so the pointer
    // is withdrawn.
    m_handler->SetDataCoveLinkCallback(nullptr);
}

TEST_F(DDEEngineTest, AnAccessCodeJoinsItsRoomOrIsReported)
{
    LvTest::ScopedDialogRecorder dialogs;
    struct Row
    {
        const char* what;
        bool found;
        std::string hash;
        const char* title; // nullptr: joined
    };
    const std::string ours = StateProcessorRegister::GetProcessorHash();
    // The order matters: the first row needs a directory that has no room yet, and the last leaves
    // the client connected. Appending "x" is enough to make the hash differ from this build's.
    for (const Row& row : {Row{"unknown room", false, ours, "Invalid Access Code"},
                           Row{"another build", true, ours + "x", "Incompatible Server Version"},
                           Row{"this build", true, ours, nullptr}})
    {
        SCOPED_TRACE(row.what);
        dialogs->Clear();
        if (row.found)
            SetRoom(row.hash);
        Execute("lumivox::a1b2c3");
        m_handler->CheckForPrivateServerLaunch();
        // The code is used up whatever the outcome, so a refused one is not tried again in the
        // next frame.
        EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "");
        const auto shown = dialogs->Requests();
        if (row.title != nullptr)
        {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, row.title);
            EXPECT_EQ(Client().GetState(), MultiplayerClient::STATE_NOT_CONNECTED);
        }
        else
        {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(Client().GetState(), MultiplayerClient::STATE_CONNECTED);
            // The server's name is the instance_id from the directory's reply.
            EXPECT_EQ(Client().GetCurrentServer().name, "p1");
        }
    }
    EXPECT_EQ(dialogs->Requests().size(), 0u);
    // A code acts once; an empty one asks nothing.
    const size_t asked = m_directory.ServerAppRequests().size();
    m_handler->CheckForPrivateServerLaunch();
    Execute("x::");
    m_handler->CheckForPrivateServerLaunch();
    EXPECT_EQ(m_directory.ServerAppRequests().size(), asked);
    Client().Disconnect();
    Client().Deinit();
}

} // namespace
