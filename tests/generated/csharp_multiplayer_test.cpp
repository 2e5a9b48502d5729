// Shared rooms as the front end reaches them: the datagram header as the 30 bytes that travel,
// the protocol's values and the body of a datagram, dotted address text, a room hosted and
// joined through the exports (in a network namespace of the test's own), the publishers, the
// client list read while clients come and go, the room's progress bar and text screen, and
// the audio block's samples, capture receivers shared with the engine, audio devices on the
// null device, avatars and the update check against a loopback server, and the usage report.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "../multiplayer/servertesting.h"
#include "../support/localhttpserver.h"
#include "../support/netnamespace.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "csharpclient.h"
#include "foundation/voxels/raster.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "network/datagram.h"
#include "online/urlconnectionpool.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "usagereporter/usagereporter.h"
#include "versionchecker/versionchecker.h"
#include "vrwidgets/roommanager.h"

using namespace CSharpClient;

namespace {

// Calls the exported CSharp_ functions by name and checks what they return, record or change
// against the engine objects behind the same opaque pointers. This base fixture installs the hooks
// and empties the shared error recorder; a test that expects a further error clears the recorder
// again, because Only() reads a single entry. The room tests build on it with a fixture that owns
// a server and its clients, whose frames the tests step by hand after entering a private network
// namespace. The web tests point the engine at a loopback server through process-wide settings and
// a shared connection pool.
class CSharpMultiplayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
    }
};

// ---------------------------------------------------------------------------------------
// The datagram header.

std::vector<uint8_t> Bytes(const void* record, size_t size)
{
    // Copies the raw bytes into a snapshot, so a later setter does not alter what was taken. The
    // record must be at least size bytes long.
    const auto* bytes = static_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// Walks the fields one at a time: snapshot, set, get, then compare all 30 bytes with the snapshot
// patched at that field. A setter that wrote too wide or at a wrong offset would show up as a
// changed neighbour.
TEST_F(CSharpMultiplayer, TheHeaderIsTheThirtyBytesOfTheWireWithEachFieldAtItsOffset)
{
    void* header = Call<void*>("CSharp_new_UDPPacketHeader");
    EXPECT_EQ(Bytes(header, 30), std::vector<uint8_t>(30, 0));

    struct Row
    {
        const char* field;
        size_t offset;
        size_t width;
        uint64_t given;
        // The part of the given value that fits the field, which is the value modulo 2 to the
        // power of 8 times width. For groupID, 0x12345 is given and 0x2345 is kept.
        uint64_t kept;
    };
    // The offsets leave no gaps: each one is the previous offset plus its width, and the last
    // field ends at 28 + 2 = 30. The eight-byte time starts at 14, which is not a multiple of
    // eight, so the record has to be packed.
    const Row rows[] = {
        {"sequence", 0, 4, 0x11223344u, 0x11223344u},   {"ack", 4, 4, 0xa1b2c3d4u, 0xa1b2c3d4u},
        {"ackBitfield", 8, 4, 0x80000001u, 0x80000001u}, {"type", 12, 1, 0x1068u, 0x68u},
        {"retries", 13, 1, 0x103u, 0x03u},               {"time", 14, 8, 0x0102030405060708ull, 0x0102030405060708ull},
        {"clientSlots", 22, 4, 0xfffffffeu, 0xfffffffeu}, {"groupID", 26, 2, 0x12345u, 0x2345u},
        {"groupSize", 28, 2, 0x10009u, 0x0009u},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.field);
        const std::string setter = std::string("CSharp_UDPPacketHeader_") + row.field + "_set";
        const std::string getter = std::string("CSharp_UDPPacketHeader_") + row.field + "_get";
        const std::vector<uint8_t> before = Bytes(header, 30);
        uint64_t read = 0;
        // Each setter receives a value of its field's crossing width, cut from a wider one.
        switch (row.width)
        {
        // One- and two-byte fields are set through a full unsigned and read back as the narrow
        // type, so the cut happens inside the export. For type, 0x1068 goes in and 0x68 comes out.
        case 1:
            Call<void>(setter.c_str(), header, (unsigned)row.given);
            read = Call<unsigned char>(getter.c_str(), header);
            break;
        case 2:
            Call<void>(setter.c_str(), header, (unsigned)row.given);
            read = Call<unsigned short>(getter.c_str(), header);
            break;
        case 4:
            Call<void>(setter.c_str(), header, (unsigned)row.given);
            read = Call<unsigned>(getter.c_str(), header);
            break;
        // Only time is eight bytes wide. Passing it as unsigned would lose the upper half,
        // 0x01020304.
        default:
            Call<void>(setter.c_str(), header, (unsigned long long)row.given);
            read = Call<unsigned long long>(getter.c_str(), header);
        }
        EXPECT_EQ(read, row.kept);
        // Little-endian at the field's offset, and no other byte touched.
        std::vector<uint8_t> expected = before;
        // The lowest byte goes first: for groupID the kept 0x2345 puts 0x45 at byte 26 and 0x23 at
        // byte 27.
        for (size_t i = 0; i < row.width; ++i)
            expected[row.offset + i] = uint8_t(row.kept >> (8 * i));
        EXPECT_EQ(Bytes(header, 30), expected);
    }
    // A setter given no record does nothing.
    Call<void>("CSharp_UDPPacketHeader_time_set", (void*)nullptr, 5ull);
    Call<void>("CSharp_delete_UDPPacketHeader", header);
    // The setter call on a null record is refused silently, unlike the null arguments in later
    // tests, which are recorded as errors.
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpMultiplayer, ProtocolValuesAndTheVoiceKeyText)
{
    EXPECT_EQ(Call<int>("CSharp_s_maxPacketSize_get"), 1400);

    EXPECT_EQ(Text(Call<const char*>("CSharp_s_audioEncryptionKey_get")),
              std::optional<std::string>(MultiplayerClient::VOICE_KEY));
    // The source string is changed after the call, so the getter can return the old text only if
    // the export kept its own copy.
    std::string given = "another key";
    Call<void>("CSharp_s_audioEncryptionKey_set", given.c_str());
    given = "changed afterwards";
    EXPECT_EQ(Text(Call<const char*>("CSharp_s_audioEncryptionKey_get")), std::optional<std::string>("another key"));
    // Null is accepted as a value here: it is stored and read back as null, and no error is
    // recorded.
    Call<void>("CSharp_s_audioEncryptionKey_set", (const char*)nullptr);
    EXPECT_EQ(Text(Call<const char*>("CSharp_s_audioEncryptionKey_get")), std::nullopt);
    // The engine's voice scrambling keeps its own key.
    EXPECT_STREQ(MultiplayerClient::VOICE_KEY, "Hv5Nq8Kr2Wd6Zt!x#B*E-PbMcLsGyTj9");
    // The exported text is process-wide. It is put back because this test itself begins by
    // expecting the engine's value.
    Call<void>("CSharp_s_audioEncryptionKey_set", MultiplayerClient::VOICE_KEY);
    EXPECT_TRUE(Recorded().raised.empty());
}

// Builds one datagram through the export and one through the engine's call, both with the same
// fields and payload, and compares the two whole buffers.
TEST_F(CSharpMultiplayer, APacketBodyIsWhatTheTransportSends)
{
    void* header = Call<void*>("CSharp_new_UDPPacketHeader");
    Call<void>("CSharp_UDPPacketHeader_sequence_set", header, 7u);
    Call<void>("CSharp_UDPPacketHeader_ack_set", header, 6u);
    Call<void>("CSharp_UDPPacketHeader_ackBitfield_set", header, 0x5u);
    Call<void>("CSharp_UDPPacketHeader_type_set", header, (unsigned)Network::StateUpdate);
    Call<void>("CSharp_UDPPacketHeader_clientSlots_set", header, 0x6u);
    Call<void>("CSharp_UDPPacketHeader_groupSize_set", header, 1u);

    // Both buffers are filled with 0x7f beforehand, so bytes that the call leaves alone are
    // compared too, and a stray write past the payload would be noticed.
    std::vector<char> datagram(1024, '\x7f');
    void* body = Call<void*>("CSharp_ConstructPacketBody", &datagram, header);
    ASSERT_NE(body, nullptr);
    auto* file = static_cast<SB::FileHandle*>(body);
    // The returned handle is already positioned behind the magic and the header, so the next write
    // is the payload.
    EXPECT_EQ(file->Tell(), Network::kPayloadOffset);
    const std::string payload = "items";
    // The write lands directly in the vector's memory, as the comparisons below show. The vector
    // therefore must not be resized or destroyed while the handle is in use.
    ASSERT_TRUE(file->Write(payload.data(), payload.size()));

    // The same datagram made by the transport's own call, stamped with the same time.
    Network::UDPPacketHeader engine;
    ASSERT_TRUE(Network::ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), engine));
    EXPECT_EQ(engine.sequence, 7u);
    EXPECT_EQ(engine.type, Network::StateUpdate);
    EXPECT_EQ(engine.clientSlots, 0x6u);
    // The record's time was never set and is still zero, so a current time here shows that the
    // export stamps the datagram itself. The five seconds allow for a slow run.
    EXPECT_NEAR(double(engine.time), double(std::time(nullptr)), 5.0);
    Network::UDPPacketHeader direct;
    direct.sequence = 7;
    direct.ack = 6;
    direct.ackBitfield = 5;
    direct.type = Network::StateUpdate;
    direct.clientSlots = 6;
    direct.groupSize = 1;
    std::vector<uint8_t> expected(1024, 0x7f);
    SB::FileHandle made = Network::ConstructPacketBody(expected.data(), expected.size(), direct);
    made.Write(payload.data(), payload.size());
    // The two datagrams can be stamped in different seconds, so the eight time bytes, at offset 14
    // of the header, are copied across before the comparison.
    std::memcpy(expected.data() + Network::kMagicSize + 14, datagram.data() + Network::kMagicSize + 14, 8);
    EXPECT_EQ(std::vector<uint8_t>(datagram.begin(), datagram.end()), expected);
    // The front end's record is the header's bytes exactly (its time left as given).
    EXPECT_EQ(std::memcmp(datagram.data() + Network::kMagicSize, header, 14), 0);
    EXPECT_EQ(std::memcmp(datagram.data() + Network::kMagicSize + 22, static_cast<char*>(header) + 22, 8), 0);
    Call<void>("CSharp_delete_FileHandle", body);

    // Null arguments, in order.
    Recorded().Clear();
    // Both arguments are null but only the vector is reported: the first refusal ends the call,
    // and it returns null.
    EXPECT_EQ(Call<void*>("CSharp_ConstructPacketBody", (void*)nullptr, (void*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("std::vector< char > & type is null"));
    Recorded().Clear();
    EXPECT_EQ(Call<void*>("CSharp_ConstructPacketBody", &datagram, (void*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("Attempt to dereference null UDPPacketHeader"));
    Call<void>("CSharp_delete_UDPPacketHeader", header);
}

TEST_F(CSharpMultiplayer, DottedTextIsAnAddressOnlyAsFourNumbersUpTo255)
{
    struct Row
    {
        const char* text;
        uint32_t address;
    };
    // The first number becomes the highest byte: 192, 168, 1 and 20 are c0, a8, 01 and 14. Text
    // that is not four numbers up to 255 gives 0, so a caller cannot tell such text from 0.0.0.0.
    for (const Row& row : {Row{"192.168.1.20", 0xc0a80114u}, Row{"127.0.0.1", 2130706433u}, Row{"10.1", 0u},
                           Row{"1.2.3.4.5", 0u}, Row{"256.1.1.1", 0u}, Row{"300.1.2.3", 0u}, Row{"a.b.c.d", 0u},
                           Row{"", 0u}})
    {
        SCOPED_TRACE(row.text);
        std::string text = row.text;
        EXPECT_EQ(Call<unsigned>("CSharp_str2ip", &text), row.address);
    }
    // Malformed text is an ordinary result and records nothing; the null pointer checked next does
    // record an error, and also returns 0.
    EXPECT_TRUE(Recorded().raised.empty());
    EXPECT_EQ(Call<unsigned>("CSharp_str2ip", (void*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("std::string & type is null"));
}

// ---------------------------------------------------------------------------------------
// The room: its progress bar, its screen text and its table.

struct Progress
{
    // The exported callbacks are plain function pointers with no context argument, so what they
    // receive has to go into static storage. The list lives as long as the process, and a test
    // clears it before use.
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
    static void Closed() { Calls().push_back("close"); }
    static void Opened(const char* caption) { Calls().push_back(std::string("open ") + caption); }
    // The room passes percent, not a fraction. Rounding to a whole number keeps the text free of
    // floating-point noise, so 0.25 is logged as percent 25.
    static void Advanced(float percent) { Calls().push_back("percent " + std::to_string(int(std::lround(percent)))); }
};

void* NewProgressCallback()
{
    void* callback = Call<void*>("CSharp_new_CSharpCallback");
    // The order of the slots matters: close, open, one taking an int, then percent. The int slot
    // is left null because the bar does not need it here.
    Call<void>("CSharp_CSharpCallback_director_connect", callback, &Progress::Closed, &Progress::Opened,
               (void (*)(int))nullptr, &Progress::Advanced);
    return callback;
}

TEST_F(CSharpMultiplayer, TheRoomsProgressBarReachesItsCallbacks)
{
    GLContext context;
    ASSERT_TRUE(context.Valid());
    void* room = Call<void*>("CSharp_new_RoomManager");
    void* callback = NewProgressCallback();
    Progress::Calls().clear();
    // Without callbacks the bar is not shown.
    Call<void>("CSharp_RoomManager_OpenProgressBar", room, "Loading");
    // The request to open is dropped, not kept for later: the callbacks installed next do not
    // receive it, as the expected list has a single open entry.
    EXPECT_FALSE(Call<unsigned>("CSharp_RoomManager_HasProgressBar", room));

    // The same callback object is installed three times, since opening, advancing and closing are
    // set separately and each can be removed by itself.
    Call<void>("CSharp_RoomManager_SetProgressBarCallback", room, callback);
    Call<void>("CSharp_RoomManager_SetUpdateProgressBarCallback", room, callback);
    Call<void>("CSharp_RoomManager_SetCloseProgressBarCallback", room, callback);
    Call<void>("CSharp_RoomManager_OpenProgressBar", room, "Loading");
    EXPECT_TRUE(Call<unsigned>("CSharp_RoomManager_HasProgressBar", room));
    for (float fraction : {0.25f, 1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           1.5f, 0.0f})
        Call<void>("CSharp_RoomManager_UpdateProgressBar", room, fraction);
    // The short form of the off-screen display passes the progress -1.
    void* raster = Call<void*>("CSharp_new_Raster");
    Call<void>("CSharp_RoomManager_DisplayOffscreenCapture__SWIG_1", room, raster);
    Call<void>("CSharp_RoomManager_CloseProgressBar", room);
    EXPECT_FALSE(Call<unsigned>("CSharp_RoomManager_HasProgressBar", room));
    // Of the six fractions only 0.25 and 0 reach the callback. The values 1, 1.5, not-a-number and
    // infinity are not passed on. The percent -100 is the off-screen display's progress of -1
    // after the same multiplication by 100.
    const std::vector<std::string> expected = {"open Loading", "percent 25", "percent 0", "percent -100", "close"};
    EXPECT_EQ(Progress::Calls(), expected);

    Recorded().Clear();
    Call<void>("CSharp_RoomManager_OpenProgressBar", room, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    Recorded().Clear();
    Call<void>("CSharp_RoomManager_DisplayOffscreenCapture__SWIG_1", room, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("Attempt to dereference null Raster"));

    // A null callback removes it.
    Call<void>("CSharp_RoomManager_SetCloseProgressBarCallback", room, (void*)nullptr);
    // The log is emptied first, so an entry afterwards could only come from the close callback
    // that was just removed.
    Progress::Calls().clear();
    Call<void>("CSharp_RoomManager_CloseProgressBar", room);
    EXPECT_TRUE(Progress::Calls().empty());

    Call<void>("CSharp_delete_Raster", raster);
    // The open and update callbacks are still installed at this point, so the room is deleted
    // before the object they belong to.
    Call<void>("CSharp_delete_RoomManager", room);
    Call<void>("CSharp_delete_CSharpCallback", callback);
}

TEST_F(CSharpMultiplayer, ALineForTheRoomsScreenIsShownAsGiven)
{
    void* room = Call<void*>("CSharp_new_RoomManager");
    // Conversions in the text are text: nothing is read for them, nothing written.
    for (const char* line : {"100%s%n", "50% done", "%%", "plain"})
        Call<void>("CSharp_RoomManager_PushTextline", room, line);
    // A null line is ignored: it adds nothing to the list below, and the recorder is still empty
    // at the end of the test.
    Call<void>("CSharp_RoomManager_PushTextline", room, (const char*)nullptr);
    const std::vector<std::string> expected = {"100%s%n", "50% done", "%%", "plain"};
    EXPECT_EQ(static_cast<RoomManager*>(room)->GetPendingTextlines(), expected);

    // The table mode keeps the low eight bits of the value.
    for (const auto& [given, kept] : {std::pair{257, 1}, std::pair{2, 2}, std::pair{-1, 255}, std::pair{512, 0}})
    {
        // Worked through: 257 is 0x101 and keeps 1, -1 has all bits set and keeps 255, and 512 is
        // 0x200 and keeps 0. The getter returns the kept byte as a non-negative int.
        Call<void>("CSharp_RoomManager_SetTableSeating", room, given);
        EXPECT_EQ(Call<int>("CSharp_RoomManager_GetTableMode", room), kept) << given;
    }
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_RoomManager", room);
}

// ---------------------------------------------------------------------------------------
// Audio blocks.

TEST_F(CSharpMultiplayer, AnAudioBlockTakesExactly1354SamplesAndIgnoresNull)
{
    void* block = Call<void*>("CSharp_new_AudioScene_AudioBuffer");
    auto* samples = static_cast<int16_t*>(Call<void*>("CSharp_AudioScene_AudioBuffer_buffer_get", block));
    // The samples sit at the very start of the block, so the pointer to them equals the pointer to
    // the block. The exported getter hands out the block's own memory, not a copy.
    ASSERT_EQ(static_cast<void*>(samples), block);
    for (int i = 0; i < 1354; ++i)
        ASSERT_EQ(samples[i], 0);

    // The source holds one sample more, which must not arrive; nor may the time stamp move.
    Call<void>("CSharp_AudioScene_AudioBuffer_timestamp_set", block, 2.5);
    // With the formula below the samples run from -3000 to 6478, which fits 16 bits. None of them
    // is zero, since 3000 is not a multiple of 7, so a sample that was not copied would still show
    // its initial zero.
    std::vector<int16_t> source(1355);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = int16_t(i * 7 - 3000);
    Call<void>("CSharp_AudioScene_AudioBuffer_buffer_set", block, source.data());
    EXPECT_EQ(std::memcmp(samples, source.data(), 1354 * sizeof(int16_t)), 0);
    EXPECT_EQ(Call<double>("CSharp_AudioScene_AudioBuffer_timestamp_get", block), 2.5);

    // Null samples or a null record change nothing and do not crash.
    Call<void>("CSharp_AudioScene_AudioBuffer_buffer_set", block, (void*)nullptr);
    EXPECT_EQ(std::memcmp(samples, source.data(), 1354 * sizeof(int16_t)), 0);
    // With no record there is nowhere to copy to. These calls return without recording an error,
    // as the check after them confirms.
    Call<void>("CSharp_AudioScene_AudioBuffer_buffer_set", (void*)nullptr, source.data());
    Call<void>("CSharp_AudioScene_AudioBuffer_buffer_set", (void*)nullptr, (void*)nullptr);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_AudioScene_AudioBuffer", block);
}

// ---------------------------------------------------------------------------------------
// A room hosted and joined through the exports.

// Steps the clients until the condition holds; false after a bounded number of frames.
bool Until(const std::function<bool()>& condition, const std::vector<void*>& clients)
{
    // At 2 ms of sleep per frame the 2500 frames wait at least five seconds before giving up. The
    // clients are told that 0.01 seconds passed, whatever the real time was. The condition runs
    // once per frame after the updates, so callers may give it side effects such as repeating a
    // discovery.
    for (int frame = 0; frame < 2500; ++frame)
    {
        for (void* client : clients)
            Call<void>("CSharp_MultiplayerClient_Update", client, 0.01f);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class CSharpRoom : public CSharpMultiplayer
{
protected:
    void TearDown() override
    {
        // Runs after failed tests as well, so it relies only on what was really created. Clients
        // leave and are deleted before the server stops. Their world states are fixture members
        // and are destroyed later, so a client does not outlive its state.
        for (void* client : clients)
        {
            Call<void>("CSharp_MultiplayerClient_Disconnect", client);
            Call<void>("CSharp_MultiplayerClient_Deinit", client);
            Call<void>("CSharp_delete_MultiplayerClient", client);
        }
        // Stays null in tests that host no room through the exports.
        if (server)
        {
            Call<void>("CSharp_MultiplayerServer_Stop", server);
            Call<void>("CSharp_delete_MultiplayerServer", server);
        }
    }
    void* NewClient()
    {
        // Each state has its own heap allocation, so the pointer handed to the client stays valid
        // when the vector grows with later clients.
        states.push_back(std::make_unique<StateSync::WorldState>());
        void* client = Call<void*>("CSharp_new_MultiplayerClient", states.back().get());
        Call<void>("CSharp_MultiplayerClient_Init", client);
        clients.push_back(client);
        return client;
    }
    // Hosts the room and lets a first client find it on the local network and join it.
    void HostAndJoin()
    {
        server = Call<void*>("CSharp_new_MultiplayerServer");
        // A fatal check in a helper returns only from the helper. Tests therefore wrap HostAndJoin
        // in ASSERT_NO_FATAL_FAILURE, without which they would go on with no joined client.
        ASSERT_TRUE(Call<unsigned>("CSharp_MultiplayerServer_Run__SWIG_1", server, "Lab"));
        ASSERT_TRUE(Call<unsigned>("CSharp_MultiplayerServer_IsRunning", server));
        EXPECT_EQ(Text(Call<const char*>("CSharp_MultiplayerServer_GetServerName", server)),
                  std::optional<std::string>("Lab"));
        client = NewClient();
        void* found = nullptr;
        // A discovery starts a new list; the replies arrive with the following frames.
        int frames = 0;
        ASSERT_TRUE(Until(
            [&]
            {
                // Asks at frames 0, 250, 500 and so on, about every half second, so one lost reply
                // does not fail the test. Asking on each frame would restart the list before a
                // reply could be seen.
                if (frames++ % 250 == 0)
                    Call<void>("CSharp_MultiplayerClient_DiscoverLocalServers", client);
                // Each call returns a list that the caller must delete. The entry is copied out
                // first, because the list is gone before the copy is used.
                void* list = Call<void*>("CSharp_MultiplayerClient_GetLocalServerList", client);
                if (Call<unsigned>("CSharp_ServerInfoList_size", list) > 0)
                    found = new ServerInfo(*static_cast<ServerInfo*>(Call<void*>("CSharp_ServerInfoList_getitem", list, 0)));
                Call<void>("CSharp_delete_ServerInfoList", list);
                return found != nullptr;
            },
            {client}));
        ASSERT_EQ(static_cast<ServerInfo*>(found)->address, 0x7f000001u);
        // The record is deleted straight after this call, so Connect must not depend on the
        // caller's copy once it has returned.
        Call<void>("CSharp_MultiplayerClient_Connect", client, found, "");
        delete static_cast<ServerInfo*>(found);
        // Joined once the room has given the client its slot and knows it.
        ASSERT_TRUE(Until(
            [&]
            {
                // Both sides have to agree: state 2 and a positive user id on the client, and an
                // entry in the server's list. Waiting for the client alone could let a test read
                // the list too early.
                return Call<int>("CSharp_MultiplayerClient_GetState", client) == 2 &&
                       Call<int>("CSharp_MultiplayerClient_GetUserId", client) > 0 &&
                       !static_cast<std::vector<MultiplayerServer::ClientInfo>*>(
                            Call<void*>("CSharp_MultiplayerServer_GetClientInfo", server))
                            ->empty();
            },
            clients));
    }
    // Looks at the queued update without emptying it. TakePendingUpdate returns the same text and
    // leaves the queue empty.
    std::string Pending() { return static_cast<MultiplayerClient*>(client)->GetPendingUpdate(); }

    void* server = nullptr;
    // The first client, or the one a test sets itself. It is also in the list below, which is what
    // TearDown deletes from, so it must not be deleted separately.
    void* client = nullptr;
    std::vector<std::unique_ptr<StateSync::WorldState>> states;
    std::vector<void*> clients;
};

TEST_F(CSharpRoom, AClientFindsAHostedRoomJoinsPausesAndResumes)
{
    // Comes before anything opens a socket, so the room and its clients live in the test's own
    // namespace and do not meet other rooms on the machine.
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(HostAndJoin());
    EXPECT_TRUE(Call<unsigned>("CSharp_MultiplayerClient_IsActiveState", client));
    EXPECT_GT(Call<int>("CSharp_MultiplayerClient_GetUserId", client), 0);
    Call<void>("CSharp_MultiplayerClient_Pause", client);
    // State 4 is paused and does not count as active. Unpausing returns to 2, the joined state,
    // without connecting again.
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 4);
    EXPECT_FALSE(Call<unsigned>("CSharp_MultiplayerClient_IsActiveState", client));
    Call<void>("CSharp_MultiplayerClient_Unpause", client);
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 2);

    // The host's client list: one process-wide list, rewritten on each call.
    void* first = Call<void*>("CSharp_MultiplayerServer_GetClientInfo", server);
    void* second = Call<void*>("CSharp_MultiplayerServer_GetClientInfo", server);
    EXPECT_EQ(first, second);
    const auto& list = *static_cast<std::vector<MultiplayerServer::ClientInfo>*>(first);
    // Fatal, because the next line reads the first entry.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ip, 0x7f000001u);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpRoom, ConnectChecksTheRecordBeforeTheText)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    client = NewClient();
    // Both arguments are null, and only the record is reported. The second call supplies a record,
    // so the check moves on to the text.
    Call<void>("CSharp_MultiplayerClient_Connect", client, (void*)nullptr, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("Attempt to dereference null ServerInfo"));
    Recorded().Clear();
    ServerInfo room;
    room.address = 0x7f000001;
    Call<void>("CSharp_MultiplayerClient_Connect", client, &room, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    // A refused call leaves the client in state 1, the state it is in when no connection has been
    // started.
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 1);
}

// Runs through a table of publishers. For each one the pending update is emptied, the export is
// called, and some text has to be queued. A second table then passes null arguments and expects
// the queue to stay empty.
TEST_F(CSharpRoom, EveryPublisherHandsItsItemToTheClient)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(HostAndJoin());
    glm::mat4 matrix(2.0f);
    glm::vec3 vector(1.0f, 2.0f, 3.0f);
    glm::ivec4 ids(1, 2, 3, 4);
    std::string object = "palette";
    std::vector<glm::vec4> planes = {glm::vec4(1.0f)};
    Raster raster;
    std::pair<double, bool> confetti(1.5, true);
    std::pair<glm::vec3, glm::vec3> box(glm::vec3(0.0f), glm::vec3(1.0f));
    std::map<int, int> colors = {{1, 2}};
    std::map<std::string, float> opacities = {{"a", 0.5f}};
    std::vector<std::pair<float, float>> opacity = {{0.0f, 1.0f}};
    std::vector<std::pair<float, glm::vec3>> colorPoints = {{0.0f, glm::vec3(1.0f)}};
    SB::FileHandle image;

    struct Row
    {
        // The row's name is passed back into its own call, so the export that is called and the
        // one named in a failure message are the same.
        const char* name;
        std::function<void(const char*)> call;
    };
    // Puts the client in front and passes the arguments on with exactly the types written in the
    // row. That is why the rows use suffixes and casts such as 1u or (unsigned char)6: the type
    // has to match the export's parameter.
    auto c = [this](const char* name, auto... args) { Call<void>(name, client, args...); };
    const std::vector<Row> rows = {
        {"CSharp_MultiplayerClient_UpdateHeadTransform", [&](const char* n) { c(n, &matrix); }},
        {"CSharp_MultiplayerClient_UpdateProjectTransform", [&](const char* n) { c(n, &matrix); }},
        {"CSharp_MultiplayerClient_UpdateMeshTransform", [&](const char* n) { c(n, &matrix); }},
        {"CSharp_MultiplayerClient_UpdateRayCasterTransform", [&](const char* n) { c(n, &matrix); }},
        {"CSharp_MultiplayerClient_UpdateHandleTransforms", [&](const char* n) { c(n, &matrix, &matrix); }},
        {"CSharp_MultiplayerClient_UpdateNarrationViewerPosition", [&](const char* n) { c(n, &vector); }},
        {"CSharp_MultiplayerClient_UpdateColorMatrix", [&](const char* n) { c(n, &ids); }},
        {"CSharp_MultiplayerClient_UpdateOpenedProject", [&](const char* n) { c(n, "brain"); }},
        {"CSharp_MultiplayerClient_UpdateUserName", [&](const char* n) { c(n, "Ada"); }},
        {"CSharp_MultiplayerClient_UpdateToolNames", [&](const char* n) { c(n, "left", "right"); }},
        {"CSharp_MultiplayerClient_UpdateMeshTransforms", [&](const char* n) { c(n, "mesh", &matrix); }},
        {"CSharp_MultiplayerClient_UpdateUserAvatarInfo__SWIG_0", [&](const char* n) { c(n, "http://a/b.glb", 3u, 1u); }},
        {"CSharp_MultiplayerClient_UpdateNewColorPalette", [&](const char* n) { c(n, &object); }},
        {"CSharp_MultiplayerClient_UpdateIsRoomOn", [&](const char* n) { c(n, 1u); }},
        {"CSharp_MultiplayerClient_UpdateAutoBrightness", [&](const char* n) { c(n, 1u); }},
        {"CSharp_MultiplayerClient_UpdateSkyboxID", [&](const char* n) { c(n, 3); }},
        {"CSharp_MultiplayerClient_UpdateTimepointID", [&](const char* n) { c(n, 9u); }},
        {"CSharp_MultiplayerClient_UpdateChairCount", [&](const char* n) { c(n, (unsigned char)6); }},
        {"CSharp_MultiplayerClient_UpdateNarrationMenuState", [&](const char* n) { c(n, (unsigned short)300); }},
        {"CSharp_MultiplayerClient_UpdateAreMenusOpen", [&](const char* n) { c(n, 2u, 1u); }},
        {"CSharp_MultiplayerClient_UpdateSurfaceGlobalOpacity", [&](const char* n) { c(n, 0.5f); }},
        {"CSharp_MultiplayerClient_UpdateRoomBrightnessValue", [&](const char* n) { c(n, 0.25f); }},
        {"CSharp_MultiplayerClient_UpdatePartyMode", [&](const char* n) { c(n, 12.5); }},
        {"CSharp_MultiplayerClient_UpdateIsMuted", [&](const char* n) { c(n); }},
        {"CSharp_MultiplayerClient_UpdateRasterPalette", [&](const char* n) { c(n, &raster); }},
        {"CSharp_MultiplayerClient_UpdateCutplanes", [&](const char* n) { c(n, &planes); }},
        {"CSharp_MultiplayerClient_UpdateConfetti", [&](const char* n) { c(n, &confetti); }},
        {"CSharp_MultiplayerClient_UpdateROI", [&](const char* n) { c(n, &box, 1u, 0u); }},
        {"CSharp_MultiplayerClient_UpdateCountingPointColorMap", [&](const char* n) { c(n, &colors); }},
        {"CSharp_MultiplayerClient_UpdateSurfaceTagOpacities", [&](const char* n) { c(n, &opacities); }},
        {"CSharp_MultiplayerClient_UpdateTransferFunctionOpacity", [&](const char* n) { c(n, &opacity); }},
        {"CSharp_MultiplayerClient_UpdateTransferFunctionColors", [&](const char* n) { c(n, &colorPoints); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Empties what joining or the previous row left queued; otherwise the check for non-empty
        // text would pass without this row doing anything. No client frame runs inside the loop,
        // so nothing is sent away in between.
        static_cast<MultiplayerClient*>(client)->TakePendingUpdate();
        row.call(row.name);
        EXPECT_NE(Pending(), "");
        EXPECT_TRUE(Recorded().raised.empty());
    }

    // The short form of the avatar publisher is the long one with the flag false.
    static_cast<MultiplayerClient*>(client)->TakePendingUpdate();
    c("CSharp_MultiplayerClient_UpdateUserAvatarInfo__SWIG_1", "http://a/b.glb", 3u);
    // Taking the text also empties the queue, so the long form's text below stands alone and the
    // two can be compared directly.
    const std::string shortForm = static_cast<MultiplayerClient*>(client)->TakePendingUpdate();
    c("CSharp_MultiplayerClient_UpdateUserAvatarInfo__SWIG_0", "http://a/b.glb", 3u, 0u);
    EXPECT_EQ(static_cast<MultiplayerClient*>(client)->TakePendingUpdate(), shortForm);

    // Null arguments stop a publisher before anything is published; arguments are checked in order.
    struct Refusal
    {
        const char* name;
        std::function<void(const char*)> call;
        const char* message;
    };
    // The wording depends on the type: matrices, vectors, strings and standard containers give the
    // text ending in type is null, while engine classes give Attempt to dereference null. Where
    // both arguments of UpdateMeshTransforms are null, the message is the one for the name, which
    // comes first.
    const std::vector<Refusal> refusals = {
        {"CSharp_MultiplayerClient_UpdateHandleTransforms", [&](const char* n) { c(n, &matrix, (void*)nullptr); },
         "glm::mat4 const & type is null"},
        {"CSharp_MultiplayerClient_UpdateHandleTransforms", [&](const char* n) { c(n, (void*)nullptr, &matrix); },
         "glm::mat4 const & type is null"},
        {"CSharp_MultiplayerClient_UpdateRotationPoint", [&](const char* n) { c(n, (void*)nullptr); },
         "glm::vec3 const & type is null"},
        {"CSharp_MultiplayerClient_UpdateColorMatrix", [&](const char* n) { c(n, (void*)nullptr); },
         "glm::ivec4 const & type is null"},
        {"CSharp_MultiplayerClient_UpdateToolNames", [&](const char* n) { c(n, "left", (const char*)nullptr); },
         "null string"},
        {"CSharp_MultiplayerClient_UpdateMeshTransforms", [&](const char* n) { c(n, (const char*)nullptr, (void*)nullptr); },
         "null string"},
        {"CSharp_MultiplayerClient_UpdateMeshTransforms", [&](const char* n) { c(n, "mesh", (void*)nullptr); },
         "glm::mat4 const & type is null"},
        {"CSharp_MultiplayerClient_UpdateSupplementalImage", [&](const char* n) { c(n, "image", (void*)nullptr); },
         "Attempt to dereference null SB::FileHandle"},
        {"CSharp_MultiplayerClient_UpdateNewColorPalette", [&](const char* n) { c(n, (void*)nullptr); },
         "std::string & type is null"},
        {"CSharp_MultiplayerClient_UpdateRasterPalette", [&](const char* n) { c(n, (void*)nullptr); },
         "Attempt to dereference null Raster"},
        {"CSharp_MultiplayerClient_UpdateCutplanes", [&](const char* n) { c(n, (void*)nullptr); },
         "std::vector< glm::vec4 > & type is null"},
        {"CSharp_MultiplayerClient_UpdateConfetti", [&](const char* n) { c(n, (void*)nullptr); },
         "std::pair< double,bool > const & type is null"},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        static_cast<MultiplayerClient*>(client)->TakePendingUpdate();
        // Only() expects a single entry, so the previous row's error has to go first.
        Recorded().Clear();
        refusal.call(refusal.name);
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>(refusal.message));
        // Also covers calls with one good argument: the valid matrix or tool name must not be
        // queued by itself.
        EXPECT_EQ(Pending(), "");
    }
}

TEST_F(CSharpRoom, TheClientListIsRebuiltWholeWhileClientsJoin)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(HostAndJoin());
    ServerInfo room;
    room.address = 0x7f000001;
    // Clients join while the front end keeps reading the list: every list read is a whole
    // table, never a half rewritten one.
    for (int i = 0; i < 3; ++i)
        Call<void>("CSharp_MultiplayerClient_Connect", NewClient(), &room, "");
    // Clients only join in this test, so a list shorter than an earlier one would mean it was read
    // while being refilled.
    size_t largest = 0;
    ASSERT_TRUE(Until(
        [&]
        {
            // A reference to the one shared list. It is used up within this frame, before the next
            // call rewrites it.
            const auto& list =
                *static_cast<std::vector<MultiplayerServer::ClientInfo>*>(Call<void*>("CSharp_MultiplayerServer_GetClientInfo", server));
            EXPECT_GE(list.size(), largest);
            largest = list.size();
            for (const MultiplayerServer::ClientInfo& info : list)
                EXPECT_EQ(info.ip, 0x7f000001u);
            // Four is the client that joined in HostAndJoin plus the three connected above.
            return list.size() == 4;
        },
        clients));
    EXPECT_EQ(Text(Call<const char*>("CSharp_MultiplayerServer_GetServerName", server)), std::optional<std::string>("Lab"));
}

// The front end reads the host's client list from its own thread while clients join and
// leave (silent ones are dropped): every list it reads is a whole table of the clients then
// present. The room's tick runs on a thread of the test, as the room thread runs it, so that
// the clients' silence can be set.
TEST_F(CSharpRoom, TheClientListStaysWholeWhileClientsJoinAndLeave)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    // This server has no running thread of its own here; it advances when the test calls
    // ServerLoop. It is a local object, so the fixture's server pointer stays null and TearDown
    // leaves it alone.
    LvTest::TestServer room;
    ASSERT_TRUE(room.Open("Lab"));
    ServerInfo address;
    address.address = 0x7f000001;
    constexpr size_t kClients = 3;
    for (size_t i = 0; i < kClients; ++i)
        Call<void>("CSharp_MultiplayerClient_Connect", NewClient(), &address, "");
    // The export takes an untyped pointer, so the conversion to the base class has to happen
    // before the type is lost. Handing over the derived object's address directly would be wrong
    // if the base did not start at the same place.
    void* host = static_cast<MultiplayerServer*>(&room);
    const auto read = [&] { return static_cast<std::vector<MultiplayerServer::ClientInfo>*>(Call<void*>("CSharp_MultiplayerServer_GetClientInfo", host)); };

    // The one value the two threads exchange directly. It is atomic so that the reading loop is
    // sure to see the change.
    std::atomic<bool> done{false};
    std::thread roomThread(
        [&]
        {
            // Three rounds of filling and emptying the room. The checks in this thread are EXPECT
            // and not ASSERT: a fatal check would return from the lambda before done is set, and
            // the reading loop would never end.
            for (int cycle = 0; cycle < 3; ++cycle)
            {
                // Every client joins ...
                EXPECT_TRUE(LvTest::WaitUntil(
                    [&]
                    {
                        // The clients are stepped on this thread too, followed by one server tick.
                        // The main thread touches neither them nor the client vector while this
                        // thread runs.
                        for (void* client : clients)
                            Call<void>("CSharp_MultiplayerClient_Update", client, 0.01f);
                        room.ServerLoop(0.02);
                        return room.ClientCount() == kClients;
                    }));
                // ... and falls silent for longer than the room waits. Datagrams the clients
                // sent before falling silent may still be on their way and count as heard, so
                // the silence is dated back again on every tick until the room has dropped them.
                EXPECT_TRUE(LvTest::WaitUntil(
                    [&]
                    {
                        // In this phase the clients are not stepped, so they send nothing new.
                        // Address and port together form the key of a client, and one second more
                        // than the limit is enough for the tick below to drop it.
                        for (const MultiplayerServer::ClientInfo& info : room.GetClientInfo())
                            room.Silence(MultiplayerServer::ClientKey(info.ip, uint16_t(info.port)),
                                         MultiplayerServer::DROP_SECONDS + 1);
                        room.ServerLoop(0.02);
                        return room.ClientCount() == 0u;
                    }));
            }
            done = true;
        });
    size_t reads = 0;
    while (!done.load())
    {
        // Valid until the next read. This loop is the only caller of the export while the room
        // thread runs, so nobody else rewrites the list during the checks.
        const std::vector<MultiplayerServer::ClientInfo>& list = *read();
        EXPECT_LE(list.size(), kClients);
        // The clients share one address and differ only by port, so fewer ports than entries would
        // mean that an entry was repeated.
        std::set<int> ports;
        for (const MultiplayerServer::ClientInfo& info : list)
        {
            EXPECT_EQ(info.ip, 0x7f000001u);
            ports.insert(info.port);
        }
        EXPECT_EQ(ports.size(), list.size()) << "no client listed twice";
        ++reads;
        std::this_thread::yield();
    }
    // Joined before the last read and before the room goes out of scope, since the thread works on
    // both. Destroying a std::thread that was not joined would end the process.
    roomThread.join();
    EXPECT_GT(reads, 0u);
    // The last round ended with the clients dropped, so the final list has to be empty and not a
    // leftover of the previous read.
    EXPECT_TRUE(read()->empty());
}

// ---------------------------------------------------------------------------------------
// Capture receivers, audio devices, the update check and the usage report.

// A receiver that counts what reaches it.
class CountingReceiver : public ICaptureReceiver
{
public:
    void OnFrame(Raster) override { ++frames; }
    // Keeps the pointer and not the samples. The tests compare addresses, which shows that the
    // caller's buffer arrived without a copy in between.
    void PushAudioBuffer(const uint8_t* bytes, int count) override
    {
        lastBytes = bytes;
        lastCount = count;
    }
    // The fixed answers are a mixture of true and false, so an export wired to the wrong question
    // is likely to give a visibly wrong result. The exports use other names: IsFrameNeeded asks
    // IsReady, and IsDone asks IsFinished.
    bool IsReady() override { return true; }
    bool IsFinished() override { return finished; }
    bool UsesOffScreenRender() override { return true; }
    glm::ivec2 GetCaptureSize() override { return glm::ivec2(64, 48); }
    bool WantsAlpha() override { return false; }
    float GetCurrentTime() override { return 0.5f; }
    // Adds up the steps, which shows both that a step arrived and that an unwanted one did not.
    void Update(float dt) override { stepped += dt; }
    void SetDuration(int seconds) override { duration = seconds; }

    bool finished = false;
    float stepped = 0.0f;
    int duration = 0;
    int frames = 0;
    const uint8_t* lastBytes = nullptr;
    int lastCount = 0;
};

// Follows the reference count through each handover. A handle is a heap-allocated shared_ptr, so
// deleting a handle gives up one share and not the receiver itself.
TEST_F(CSharpMultiplayer, ACaptureReceiverIsSharedAndAFurtherOwnerMayGo)
{
    void* capture = Call<void*>("CSharp_new_CaptureManager", (void*)nullptr);
    EXPECT_EQ(Call<void*>("CSharp_CaptureManager_GetCaptureReceiver", capture), nullptr);
    const uint8_t samples[4] = {1, 2, 3, 4};
    // With no receiver installed the samples have nowhere to go, and the call has to return
    // quietly.
    Call<void>("CSharp_CaptureManager_PushAudioBuffer", capture, samples, 4);

    auto receiver = std::make_shared<CountingReceiver>();
    auto* handle = new std::shared_ptr<ICaptureReceiver>(receiver);
    Call<void>("CSharp_CaptureManager_SetReciever", capture, handle);
    Call<void>("CSharp_delete_CaptureReciever", handle);
    // Two owners are left, the local variable and the manager. The front end's handle was a third
    // until it was deleted, so the manager must have taken a share of its own.
    EXPECT_EQ(receiver.use_count(), 2);

    // Returns a new handle holding one more share, which the caller has to delete. With no
    // receiver installed the result is a null pointer and not a handle to nothing.
    void* further = Call<void*>("CSharp_CaptureManager_GetCaptureReceiver", capture);
    ASSERT_NE(further, nullptr);
    EXPECT_EQ(static_cast<std::shared_ptr<ICaptureReceiver>*>(further)->get(), receiver.get());
    EXPECT_EQ(receiver.use_count(), 3);
    // The receiver's own operations through the handle.
    void* size = Call<void*>("CSharp_CaptureReciever_GetSize", further);
    void* again = Call<void*>("CSharp_CaptureReciever_GetSize", further);
    // Each call allocates its own vector. The first one is still alive when the second is made, so
    // equal addresses would mean shared storage, and the two deletes below would free it twice.
    EXPECT_NE(size, again);
    EXPECT_EQ(*static_cast<glm::ivec2*>(size), glm::ivec2(64, 48));
    Call<void>("CSharp_delete_ivec2", size);
    Call<void>("CSharp_delete_ivec2", again);
    EXPECT_TRUE(Call<unsigned>("CSharp_CaptureReciever_IsFrameNeeded", further));
    EXPECT_FALSE(Call<unsigned>("CSharp_CaptureReciever_IsDone", further));
    EXPECT_EQ(Call<float>("CSharp_CaptureReciever_GetNextFrameTime", further), 0.5f);
    Raster frame;
    Call<void>("CSharp_CaptureReciever_PushFrame", further, &frame);
    EXPECT_EQ(receiver->frames, 1);
    Call<void>("CSharp_CaptureReciever_PushFrame", further, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("Attempt to dereference null Raster"));
    // The null frame was refused in the wrapper, before the receiver saw it, so the count stays at
    // one.
    EXPECT_EQ(receiver->frames, 1);

    EXPECT_TRUE(Call<unsigned>("CSharp_CaptureReciever_IsOffscreen", further));
    EXPECT_FALSE(Call<unsigned>("CSharp_CaptureReciever_IsAlphaNeeded", further));
    Call<void>("CSharp_CaptureReciever_SetEndTime", further, 12);
    EXPECT_EQ(receiver->duration, 12);
    Call<void>("CSharp_CaptureReciever_Update", further, 0.25f);
    EXPECT_EQ(receiver->stepped, 0.25f);
    const uint8_t direct[2] = {9, 8};
    Call<void>("CSharp_CaptureReciever_PushAudioBuffer", further, direct, 2);
    EXPECT_EQ(receiver->lastBytes, direct);
    EXPECT_EQ(receiver->lastCount, 2);
    // The manager's step steps a working receiver.
    Call<void>("CSharp_CaptureManager_Update", capture, 0.5f);
    // 0.25 from the direct call plus 0.5 from the manager. Both are exact in binary, so the sum
    // can be compared without a tolerance.
    EXPECT_EQ(receiver->stepped, 0.75f);

    // Deleting the further owner leaves the installed receiver working.
    Call<void>("CSharp_delete_CaptureReciever", further);
    // Back to the local variable and the manager; the further handle took only its own share with
    // it.
    EXPECT_EQ(receiver.use_count(), 2);
    Call<void>("CSharp_CaptureManager_PushAudioBuffer", capture, samples, 4);
    EXPECT_EQ(receiver->lastBytes, samples);
    EXPECT_EQ(receiver->lastCount, 4);

    // A finished receiver is dropped by the manager's step.
    receiver->finished = true;
    // The manager asks whether the receiver is finished before stepping it: the receiver is gone
    // afterwards and stepped is still 0.75, not 1.25.
    Call<void>("CSharp_CaptureManager_Update", capture, 0.5f);
    EXPECT_EQ(Call<void*>("CSharp_CaptureManager_GetCaptureReceiver", capture), nullptr);
    EXPECT_EQ(receiver->stepped, 0.75f);
    // Only the test's own share is left, so the manager has let go of the receiver and not merely
    // hidden it.
    EXPECT_EQ(receiver.use_count(), 1);

    // A null handle installs none.
    handle = new std::shared_ptr<ICaptureReceiver>(receiver);
    Call<void>("CSharp_CaptureManager_SetReciever", capture, handle);
    Call<void>("CSharp_delete_CaptureReciever", handle);
    // Installing null both removes the current receiver and gives up the manager's share, as the
    // count of one below confirms.
    Call<void>("CSharp_CaptureManager_SetReciever", capture, (void*)nullptr);
    EXPECT_EQ(Call<void*>("CSharp_CaptureManager_GetCaptureReceiver", capture), nullptr);
    EXPECT_EQ(receiver.use_count(), 1);
    Call<void>("CSharp_delete_CaptureManager", capture);
}

TEST_F(CSharpMultiplayer, AudioDevicesOnTheNullDeviceAndNullNames)
{
    void* selector = Call<void*>("CSharp_new_AudioDeviceSelector");
    void* outputs = Call<void*>("CSharp_AudioDeviceSelector_GetAvailableOutputDeviceNames", selector);
    ASSERT_NE(outputs, nullptr);
    // Refers into the list the export allocated, so names must not be used after that list is
    // deleted further down.
    const auto& names = *static_cast<std::vector<std::string>*>(outputs);
    const std::optional<std::string> current =
        Text(Call<const char*>("CSharp_AudioDeviceSelector_GetCurrentOutputDeviceName", selector));
    // An empty name is a valid answer, but a null pointer is not. Fatal, because the next check
    // reads the value.
    ASSERT_TRUE(current.has_value());
    // A selector that has opened no device names none; one that has names a listed device.
    if (!current->empty())
    {
        EXPECT_NE(std::find(names.begin(), names.end(), *current), names.end()) << *current;
    }
    EXPECT_TRUE(Text(Call<const char*>("CSharp_AudioDeviceSelector_GetDefaultOutputDeviceName", selector)).has_value());
    Call<void>("CSharp_delete_StringList", outputs);
    void* inputs = Call<void*>("CSharp_AudioDeviceSelector_GetAvailableInputDeviceNames", selector);
    ASSERT_NE(inputs, nullptr);
    Call<void>("CSharp_delete_StringList", inputs);

    for (const char* setter : {"CSharp_AudioDeviceSelector_SetInputDevice", "CSharp_AudioDeviceSelector_SetOutputDevice"})
    {
        SCOPED_TRACE(setter);
        Recorded().Clear();
        // The null name is refused with false and a recorded error. The recorder is cleared in
        // each round because both setters give the same message.
        EXPECT_FALSE(Call<unsigned>(setter, selector, (const char*)nullptr));
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    }
    Call<void>("CSharp_AudioDeviceSelector_SetIsContextDirty", selector, 1u);
    EXPECT_TRUE(Call<unsigned>("CSharp_AudioDeviceSelector_GetIsContextDirty", selector));
    Call<void>("CSharp_delete_AudioDeviceSelector", selector);
}

TEST_F(CSharpMultiplayer, ALocalBuildKnowsItselfAndTheProcessorHashIsTheEngines)
{
    void* checker = Call<void*>("CSharp_new_VersionChecker", "local", "");
    // The text local becomes the largest 32-bit int, which places such a build above a published
    // number in a comparison.
    EXPECT_EQ(Call<int>("CSharp_VersionChecker_GetBuildNumber", checker), 2147483647);
    EXPECT_TRUE(Call<unsigned>("CSharp_VersionChecker_IsLocalBuild", checker));
    Call<void>("CSharp_delete_VersionChecker", checker);
    checker = Call<void*>("CSharp_new_VersionChecker", "4172", "");
    EXPECT_EQ(Call<int>("CSharp_VersionChecker_GetBuildNumber", checker), 4172);
    EXPECT_FALSE(Call<unsigned>("CSharp_VersionChecker_IsLocalBuild", checker));
    Call<void>("CSharp_delete_VersionChecker", checker);

    void* registry = Call<void*>("CSharp_new_StateProcessorRegister");
    const std::optional<std::string> hash = Text(Call<const char*>("CSharp_StateProcessorRegister_GetProcessorHash"));
    EXPECT_EQ(hash, std::optional<std::string>(StateProcessorRegister::GetProcessorHash()));
    // A null result would become an empty string here and fail the length check instead of
    // throwing.
    EXPECT_EQ(hash.value_or("").size(), 64u);
    Call<void>("CSharp_delete_StateProcessorRegister", registry);
}

TEST_F(CSharpMultiplayer, UsageEventsAreCountedInTheSession)
{
    // Two events of one name and one timing are logged, then read from the session itself. The
    // count has to be 2, so the second event adds to the first entry, while the time is kept as
    // given.
    void* reporter = Call<void*>("CSharp_new_UsageReporter", "4172", "");
    Call<void>("CSharp_UsageReporter_LogEvent", reporter, "opened");
    Call<void>("CSharp_UsageReporter_LogEvent", reporter, "opened");
    Call<void>("CSharp_UsageReporter_UpdateLogTime", reporter, "loaded", 1.5f);
    const UsageReporter::Session session = static_cast<UsageReporter*>(reporter)->GetSession();
    EXPECT_EQ(session.events.at("opened"), 2);
    EXPECT_EQ(session.logTimes.at("loaded"), 1.5f);
    Call<void>("CSharp_UsageReporter_LogEvent", reporter, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));

    // The session record's maps are its members, not copies.
    void* record = Call<void*>("CSharp_new_UsageReporter_Session");
    // The getter returns the address of the member map. The setter below fills that same map, so
    // the pointer taken here sees the new entry without being fetched again. It is invalid once
    // the record is deleted.
    auto* events = static_cast<std::map<std::string, int>*>(Call<void*>("CSharp_UsageReporter_Session_events_get", record));
    EXPECT_EQ(events, &static_cast<UsageReporter::Session*>(record)->events);
    std::map<std::string, int> given = {{"a", 1}};
    Call<void>("CSharp_UsageReporter_Session_events_set", record, &given);
    EXPECT_EQ(events->at("a"), 1);
    Call<void>("CSharp_delete_UsageReporter_Session", record);
    Call<void>("CSharp_delete_UsageReporter", reporter);
}

// ---------------------------------------------------------------------------------------
// Web requests to the loopback server: an avatar download and the update check.

// The engine's web requests run on the process-wide pool, which the application starts.
void StartWebRequests()
{
    // Another test may have started the pool already. It is started only once and keeps the
    // settings it was first given.
    if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
        URLConnectionPool::GetInstance()->Init(2, URLConnectionSettings());
}

int IntSetting(const char* name)
{
    // Reads through the exported settings, so the tests see what the front end would see.
    return Call<int>("CSharp_ConfigManager_GetIntVariable", name);
}

std::optional<std::string> TextSetting(const char* name)
{
    return Text(Call<const char*>("CSharp_ConfigManager_GetStringVariable", name));
}

// Downloads the same address through the four forms. The number at the end of the name falls as
// arguments are added: 3 takes the address alone, 2 adds the byte, 1 the slot, and 0 the flag.
TEST_F(CSharpMultiplayer, TheShortestAvatarDownloadIsTheLongFormWithItsDefaults)
{
    GLContext context;
    ASSERT_TRUE(context.Valid());
    UseEngineResources();
    StartWebRequests();
    LvTest::LocalHttpServer server;
    const std::string url = server.Url("/bytes/64");
    void* avatars = Call<void*>("CSharp_new_AvatarManager", (void*)nullptr);

    // The own figure (slot -1, not for another user): the address is kept, and a second
    // download of the same address counts the version on.
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_3", avatars, url.c_str()));
    EXPECT_EQ(TextSetting("avatarGlbURL"), std::optional<std::string>(url));
    // Taken after the first download, because the starting value depends on what the settings held
    // before. The later checks count on from here.
    const int version = IntSetting("avatarGlbVersion");
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_0", avatars, url.c_str(), (unsigned char)0, -1, 0u));
    // The number wraps within one byte, so 255 is followed by 0. Without the modulo the test would
    // fail for some starting values.
    EXPECT_EQ(IntSetting("avatarGlbVersion"), (version + 1) % 256);
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_3", avatars, url.c_str()));
    EXPECT_EQ(IntSetting("avatarGlbVersion"), (version + 2) % 256);
    // The middle forms: the slot -1, then the flag false.
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_2", avatars, url.c_str(), (unsigned char)0));
    EXPECT_EQ(IntSetting("avatarGlbVersion"), (version + 3) % 256);
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_1", avatars, url.c_str(), (unsigned char)0, -1));
    EXPECT_EQ(IntSetting("avatarGlbVersion"), (version + 4) % 256);
    const std::vector<std::string> arrivals = server.Arrivals();
    // Five downloads give five requests, so a repeated address is fetched again each time and not
    // answered from an earlier download.
    EXPECT_EQ(arrivals, std::vector<std::string>(5, "/bytes/64"));

    // Every form refuses a null address before any request.
    Recorded().Clear();
    EXPECT_FALSE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_3", avatars, (const char*)nullptr));
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    Recorded().Clear();
    EXPECT_FALSE(Call<unsigned>("CSharp_AvatarManager_DownloadAvatar__SWIG_0", avatars, (const char*)nullptr,
                                (unsigned char)0, -1, 0u));
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    EXPECT_EQ(server.Arrivals().size(), 5u);
    // Lets the manager finish its outstanding work before it is deleted and the local server goes
    // out of scope.
    static_cast<AvatarManager*>(avatars)->WaitForWork();
    Call<void>("CSharp_delete_AvatarManager", avatars);
}

TEST_F(CSharpMultiplayer, FiguresAddedForTheOwnUserAndASlotAreLoadedAndDrawn)
{
    GLContext context;
    ASSERT_TRUE(context.Valid());
    UseEngineResources();
    ScopedRoot root("csharp-avatars");
    // The test figure, made by its generator into the avatar folder: the own figure and a
    // peer's file.
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath(AvatarManager::FOLDER, SB::Location::LocalAppData);
    std::filesystem::create_directories(folder);
    const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MAKE_FIGURES + " " + folder.string();
    // The generator has to succeed, because the next line copies the figure.glb it writes into the
    // folder.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The own figure is looked up as avatar.glb. copy_file throws if the target already exists, so
    // the folder must not hold one from an earlier run.
    std::filesystem::copy_file(folder / "figure.glb", folder / "avatar.glb");

    void* avatars = Call<void*>("CSharp_new_AvatarManager", (void*)nullptr);
    EXPECT_FALSE(Call<unsigned>("CSharp_AvatarManager_HasUserAvatar", avatars, -1));
    EXPECT_FALSE(Call<unsigned>("CSharp_AvatarManager_HasUserAvatar", avatars, 3));
    // The short form loads the own figure (its path text empty).
    Call<void>("CSharp_AvatarManager_AddModel__SWIG_1", avatars, -1);
    // Slot 3 names its file relative to the avatar folder, and that name then serves as the slot's
    // key.
    Call<void>("CSharp_AvatarManager_AddModel__SWIG_0", avatars, 3, "figure.glb");
    // The order matters: the load is waited for, then the manager is stepped once, and only then
    // is it asked which figures it has.
    static_cast<AvatarManager*>(avatars)->WaitForWork();
    Call<void>("CSharp_AvatarManager_Update", avatars, 0.01f);
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_HasUserAvatar", avatars, -1));
    EXPECT_TRUE(Call<unsigned>("CSharp_AvatarManager_HasUserAvatar", avatars, 3));
    EXPECT_EQ(static_cast<AvatarManager*>(avatars)->GetSlotKey(3), "figure.glb");

    // Each figure draws its head and hair; the matrix and the emotion cross as copies.
    SB::Camera camera;
    // One unit from the origin and looking at it, where the identity placement puts the figure.
    // Update comes after both changes, so the camera is drawn with its new view.
    camera.SetPosition(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.LookAt(glm::vec3(0.0f));
    camera.Update();
    glm::mat4 placement(1.0f);
    Avatar::Emotion emotion = Avatar::NEUTRAL;
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    for (const int slot : {-1, 3})
    {
        SCOPED_TRACE(slot);
        // Ends the frame before drawing, so calls counted earlier do not run into this one. The
        // second EndFrame closes the measured frame, and GetDrawCalls then reports that frame.
        stats.EndFrame(0.0f);
        Call<void>("CSharp_AvatarManager_Draw", avatars, &camera, slot, &placement, 0.0f, &emotion);
        stats.EndFrame(0.0f);
        EXPECT_EQ(stats.GetDrawCalls(), 2);
    }
    EXPECT_TRUE(Recorded().raised.empty());

    // Null arguments, in order; nothing is drawn.
    struct Refusal
    {
        void* matrix;
        void* emotion;
        const char* message;
    };
    // The first row has both pointers null and names the matrix, so the matrix is checked before
    // the emotion.
    for (const Refusal& refusal : {Refusal{nullptr, nullptr, "Attempt to dereference null glm::mat4"},
                                   Refusal{&placement, nullptr, "Attempt to dereference null Avatar::Emotion"}})
    {
        SCOPED_TRACE(refusal.message);
        Recorded().Clear();
        stats.EndFrame(0.0f);
        Call<void>("CSharp_AvatarManager_Draw", avatars, &camera, -1, refusal.matrix, 0.0f, refusal.emotion);
        stats.EndFrame(0.0f);
        EXPECT_EQ(stats.GetDrawCalls(), 0);
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>(refusal.message));
    }
    Recorded().Clear();
    Call<void>("CSharp_AvatarManager_AddModel__SWIG_0", avatars, 4, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    static_cast<AvatarManager*>(avatars)->WaitForWork();
    // The wait comes first, so a figure wrongly queued for slot 4 would have had time to load.
    EXPECT_FALSE(Call<unsigned>("CSharp_AvatarManager_HasUserAvatar", avatars, 4));
    Call<void>("CSharp_delete_AvatarManager", avatars);
}

// Points the update check at the loopback server and tries builds above, equal to and below the
// published 5000, followed by an answer that lacks the version.
TEST_F(CSharpMultiplayer, TheUpdateCheckAsksTheLoopbackServer)
{
    StartWebRequests();
    LvTest::LocalHttpServer server;
    server.SetServerAppReply("latestVersion", {200, R"({"version": "5000"})", "application/json"});
    server.SetServerAppReply("getInstallerName", {200, R"({"fileName": "setup-5000.exe"})", "application/json"});
    Call<void>("CSharp_ConfigManager_SetStringVariable", VersionChecker::ADDRESS_SETTING, server.Url("").c_str());
    struct Row
    {
        const char* build;
        int state;
        const char* installer;
    };
    // A local build is newer than any published one; an older build is offered the installer.
    for (const Row& row : {Row{"local", 2, ""}, Row{"5000", 2, ""}, Row{"4172", 3, "setup-5000.exe"}})
    {
        // The local build compares as 2147483647 and 5000 equals the published number, so both
        // give state 2 and no installer. 4172 is lower and gives state 3 with the installer's
        // name.
        SCOPED_TRACE(row.build);
        void* checker = Call<void*>("CSharp_new_VersionChecker", row.build, "");
        int state = 0;
        // Creating the checker starts the request, and state 0 means no answer yet. The loop stops
        // at the first other value, or after 2500 polls of 2 ms, at least five seconds.
        for (int i = 0; i < 2500 && state == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state = Call<int>("CSharp_VersionChecker_IsUpdateAvailable", checker);
        }
        EXPECT_EQ(state, row.state);
        // For state 2 the name is an empty string and not null.
        EXPECT_EQ(Text(Call<const char*>("CSharp_VersionChecker_GetUpdateInstallerName", checker)),
                  std::optional<std::string>(row.installer));
        Call<void>("CSharp_delete_VersionChecker", checker);
    }
    // An answer without a version.
    server.SetServerAppReply("latestVersion", {200, R"({"build": 1})", "application/json"});
    void* checker = Call<void*>("CSharp_new_VersionChecker", "local", "");
    int state = 0;
    for (int i = 0; i < 2500 && state == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = Call<int>("CSharp_VersionChecker_IsUpdateAvailable", checker);
    }
    // State 1 is a check that ended without a usable version. It differs from 0, so the wait ends,
    // and from 2, so it is not taken for being up to date.
    EXPECT_EQ(state, 1);
    Call<void>("CSharp_delete_VersionChecker", checker);
    // The address is a process-wide setting and is cleared, so that later checkers do not ask a
    // server that no longer exists.
    Call<void>("CSharp_ConfigManager_SetStringVariable", VersionChecker::ADDRESS_SETTING, "");
}

} // namespace
