// A shared room's session as the front end drives it through the exports: the recorded
// stream and the projects it names, datagrams and item fragments a joined client sends to a
// room (a socket of the test's own on 127.0.0.1, in a network namespace), a voice block, the
// state processors and the registry that applies items, the host's client list losing a
// client that left, the audio scene's controls and the room directory's client.

#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "../multiplayer/servertesting.h"
#include "../support/localhttpserver.h"
#include "../support/netnamespace.h"
#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "audio/capture/audiocapture.h"
#include "configsettings/configmanager.h"
#include "csharpclient.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "network/datagram.h"
#include "network/packet.h"
#include "online/urlconnectionpool.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbserialise.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/stateprocessors.h"
#include "statesync/worldstate.h"

using namespace CSharpClient;

namespace {

using WS = StateSync::WorldState;

// Fixture that pairs each client with a world state of its own. The clients are engine objects
// held as the untyped handles the front end sees. TearDown deletes them through the export while
// the worlds, being members, still exist, so no client outlives the world it was given.
class CSharpSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        // Errors recorded by an earlier test would otherwise count in the checks on Recorded()
        // here.
        Recorded().Clear();
    }
    void TearDown() override
    {
        for (void* client : clients)
            Call<void>("CSharp_delete_MultiplayerClient", client);
    }
    void* NewClient()
    {
        // Each world has its own heap allocation, so the raw pointer handed to the client stays
        // valid when a second NewClient makes the vector grow.
        worlds.push_back(std::make_unique<WS>());
        worlds.back()->Reset();
        clients.push_back(Call<void*>("CSharp_new_MultiplayerClient", worlds.back().get()));
        return clients.back();
    }
    // The handle is the plain address of a MultiplayerClient, so a static_cast reaches engine
    // methods for which the tests use no export, such as SetTime or TakePendingUpdate.
    static MultiplayerClient& Engine(void* client) { return *static_cast<MultiplayerClient*>(client); }

    std::vector<std::unique_ptr<WS>> worlds;
    std::vector<void*> clients;
};

// The bytes of an item as the publishers write it: magic and header room, then the item.
std::string Prefixed(const std::string& item)
{
    // The prefix is zeros throughout: it only takes up the room of a header and does not form a
    // valid one.
    return std::string(Network::kPayloadOffset, '\0') + item;
}

// Makes an in-memory stream that the caller must delete. After the write the position is at the
// end, so a test that has the stream read from its current position rewinds it with Seek(0) first.
SB::FileHandle* NewStream(const std::string& bytes = "")
{
    auto* stream = new SB::FileHandle(WS::NewMemoryFile());
    if (!bytes.empty())
        stream->Write(bytes.data(), bytes.size());
    return stream;
}

// The four bytes of the value in the machine's own byte order, as they lie in memory; items in
// these tests are built by joining such pieces.
std::string U32(uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// ---------------------------------------------------------------------------------------
// Recording.

TEST_F(CSharpSession, ARecordingClientWritesTimeStampedRecordsAndNotesItsProjects)
{
    void* client = NewClient();
    SB::FileHandle* stream = NewStream();
    Call<void>("CSharp_MultiplayerClient_Record", client, stream);
    // State 3 is what a recording client reports, while the joined clients in the tests below
    // report 2.
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 3);
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetUserId", client), 0);

    // A whole item handed over with its prefix becomes one record at the session time.
    Engine(client).SetTime(2.5);
    const std::string item = U32(225) + U32(7);
    SB::FileHandle* source = NewStream(Prefixed(item));
    Call<void>("CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_1", client, source);
    std::string bytes = stream->ReadWholeFile();
    // A record is 8 bytes of time as a double, 4 bytes of item length and then the item. The item
    // here is 8 bytes long, so the stream holds 20. The prefix of the source is not recorded.
    ASSERT_EQ(bytes.size(), 12 + item.size());
    double time = 0.0;
    std::memcpy(&time, bytes.data(), 8);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(time, 2.5);
    EXPECT_EQ(bytes.substr(8, 4), U32(uint32_t(item.size())));
    EXPECT_EQ(bytes.substr(12), item);

    // The projects the recording names, as a set.
    for (const char* name : {"Cells", "Neurons", "Cells"})
        Call<void>("CSharp_MultiplayerClient_UpdateOpenedProject", client, name);
    auto* projects = static_cast<std::set<std::string>*>(Call<void*>("CSharp_MultiplayerClient_GetRecordedProjects", client));
    EXPECT_EQ(*projects, (std::set<std::string>{"Cells", "Neurons"}));
    // The export hands out a set that belongs to the caller, so the test frees it.
    delete projects;
    // The frame writes what was published in it; the voice block goes in unscrambled.
    std::vector<int16_t> voice(1354);
    // A ramp from -5000 to 9883 fits int16_t and repeats no value, so the search for the samples
    // below can match only the block itself, in its original order.
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = int16_t(i * 11 - 5000);
    // The size is given in bytes: 1354 samples of two bytes are 2708.
    Call<void>("CSharp_MultiplayerClient_UpdateAudioBuffer", client, voice.data(), 2708u, 3.25);
    Call<void>("CSharp_MultiplayerClient_Update", client, 0.5f);
    bytes = stream->ReadWholeFile();
    const std::string samples(reinterpret_cast<const char*>(voice.data()), 2708);
    // The recorded frame is searched and not compared as a whole, so the checks do not depend on
    // the order of the records or on what else the frame contains.
    EXPECT_NE(bytes.find(U32(400) + U32(0)), std::string::npos);
    EXPECT_NE(bytes.find(samples), std::string::npos);
    EXPECT_NE(bytes.find("Neurons"), std::string::npos);

    // Null handles, each with its own message and nothing recorded.
    const size_t before = stream->ReadWholeFile().size();
    // One refused call and its expected message. The call is a function because the exports take
    // different numbers of arguments; it gets the name passed in, so the trace and the call cannot
    // disagree.
    struct Refusal
    {
        const char* name;
        std::function<void(const char*)> call;
        const char* message;
    };
    const Refusal refusals[] = {
        {"CSharp_MultiplayerClient_Record", [&](const char* n) { Call<void>(n, client, (void*)nullptr); },
         "Attempt to dereference null SB::FileHandle"},
        {"CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_0",
         [&](const char* n) { Call<void>(n, client, (void*)nullptr, 0u); }, "SB::FileHandle & type is null"},
        {"CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_1",
         [&](const char* n) { Call<void>(n, client, (void*)nullptr); }, "SB::FileHandle & type is null"},
        {"CSharp_MultiplayerClient_PushUpdatePacket", [&](const char* n) { Call<void>(n, client, (void*)nullptr); },
         "Network::Packet & type is null"},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        // Cleared for each row, so that the message checked belongs to this call alone.
        Recorded().Clear();
        refusal.call(refusal.name);
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>(refusal.message));
    }
    // A refused Record must not end the running recording: the client is still in state 3 and its
    // stream has not grown.
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 3);
    EXPECT_EQ(stream->ReadWholeFile().size(), before);
    delete source;
    delete stream;
}

// The client is neither connected nor recording. Its samples then land at the start of the audio
// block of the world it was made with, which is the last one in worlds.
TEST_F(CSharpSession, AVoiceBlockOutsideASessionFillsTheOwnRecordOfTheAudioBlock)
{
    void* client = NewClient();
    std::vector<int16_t> voice(1354, -300);
    // One sample that differs from the rest makes the comparison notice a block stored at a wrong
    // offset, which a constant block would partly hide.
    voice[0] = 900;
    Call<void>("CSharp_MultiplayerClient_UpdateAudioBuffer", client, voice.data(), 2708u, 1.5);
    const uint8_t* record = worlds.back()->GetAudioBlock();
    EXPECT_EQ(std::memcmp(record, voice.data(), 2708), 0);
    // Null samples are handed on unchecked: the engine keeps no samples of them.
    Call<void>("CSharp_MultiplayerClient_UpdateAudioBuffer", client, (void*)nullptr, 2708u, 2.0);
    EXPECT_TRUE(Recorded().raised.empty());
}

// ---------------------------------------------------------------------------------------
// A joined client's datagrams, received by the test's room socket.

class RoomSocket
{
public:
    // Takes the room's UDP port on loopback. A constructor cannot return a failure, so the outcome
    // is kept for Bound(), which a test must check before it relies on Next().
    RoomSocket()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(MultiplayerClient::SERVER_UDP_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The test on m_socket comes first, so bind is not tried on a descriptor that was never
        // opened.
        m_bound = m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // After five seconds without a datagram recv returns -1, so a client that sends nothing
        // fails the test and does not block it.
        timeval limit{5, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RoomSocket()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    bool Bound() const { return m_bound; }
    // The next datagram whose type is the one asked for (bounded by the receive limit).
    std::optional<std::string> Next(uint8_t type)
    {
        // Datagrams of other types are read and dropped for good, so a caller cannot ask for them
        // later. The receive limit holds for each recv alone; the cap of 200 also ends the search
        // when unwanted datagrams keep coming.
        for (int i = 0; i < 200; ++i)
        {
            char bytes[2048];
            const ssize_t size = recv(m_socket, bytes, sizeof(bytes), 0);
            // Checked before the casts to size_t below, where -1 would turn into a huge length.
            if (size < 0)
                return std::nullopt;
            Network::UDPPacketHeader header;
            if (Network::ReadDatagramHeader(reinterpret_cast<const uint8_t*>(bytes), size_t(size), header) &&
                header.type == type)
                return std::string(bytes, size_t(size));
        }
        return std::nullopt;
    }

private:
    int m_socket = -1;
    bool m_bound = false;
};

// Follows two routes to the room: a finished datagram pushed by the front end, and an item the
// client itself cuts into fragments. Both leave the client in Update, so each part queues first,
// then updates, then reads the socket.
TEST_F(CSharpSession, AJoinedClientSendsPushedPacketsAndItemFragmentsToTheRoom)
{
    // A socket belongs to the network namespace it was created in, so this must come before the
    // room's socket and the client's.
    LVTEST_ENTER_NETWORK_NAMESPACE();
    RoomSocket room;
    ASSERT_TRUE(room.Bound());
    void* client = NewClient();
    Call<void>("CSharp_MultiplayerClient_Init", client);
    ServerInfo info;
    info.address = 0x7f000001;
    Call<void>("CSharp_MultiplayerClient_Connect", client, &info, "");
    ASSERT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", client), 2);

    // A datagram made by the front end leaves as it is, addressed to the room.
    const std::string sky = U32(IStateProcessor::SkyboxID) + U32(3);
    // Holds the complete datagram, room for the header and then the 8 bytes of the item. It is
    // both what gets sent and what the received bytes are compared with.
    std::vector<uint8_t> bytes(Network::kPayloadOffset + sky.size(), 0);
    Network::UDPPacketHeader header;
    header.type = Network::StateUpdate;
    header.sequence = 4242;
    SB::FileHandle body = Network::ConstructPacketBody(bytes.data(), bytes.size(), header);
    body.Write(sky.data(), sky.size());
    Network::Packet packet(bytes.data(), uint16_t(bytes.size()));
    // The returned update is dropped on purpose, which leaves the pushed packet without older
    // pending items beside it.
    Engine(client).TakePendingUpdate();
    Call<void>("CSharp_MultiplayerClient_PushUpdatePacket", client, &packet);
    Call<void>("CSharp_MultiplayerClient_Update", client, 0.01f);
    bool pushed = false;
    // The client may send state updates of its own as well, so up to 20 are looked at. Only one
    // that equals the pushed bytes completely, header and sequence 4242 included, counts.
    for (int i = 0; i < 20 && !pushed; ++i)
    {
        const std::optional<std::string> datagram = room.Next(Network::StateUpdate);
        ASSERT_TRUE(datagram.has_value());
        pushed = *datagram == std::string(bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(pushed);

    // An item handed over whole (with its prefix, or as payload only) is queued as the same
    // item; the short form is the long one with false.
    const std::string item = U32(502) + U32(2992) + std::string(2992, 'v');
    std::string queued[3];
    const struct
    {
        const char* name;
        bool payloadOnly;
        bool shortForm;
    } forms[] = {{"CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_1", false, true},
                 {"CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_0", false, false},
                 {"CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_0", true, false}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // Empties the queue before each form, because the checks expect the item at the very start
        // of the pending update.
        Engine(client).TakePendingUpdate();
        SB::FileHandle* source = NewStream(forms[i].payloadOnly ? item : Prefixed(item));
        if (forms[i].shortForm)
            Call<void>(forms[i].name, client, source);
        else
            Call<void>(forms[i].name, client, source, unsigned(forms[i].payloadOnly));
        queued[i] = Engine(client).GetPendingUpdate();
        // Only the beginning is compared with the item, so something may follow it; the complete
        // queues are compared with each other after the loop.
        EXPECT_EQ(queued[i].substr(0, item.size()), item);
        delete source;
    }
    // The queue is not emptied after the last form, so what the next Update sends is the item as
    // the third form queued it.
    EXPECT_EQ(queued[0], queued[1]);
    EXPECT_EQ(queued[1], queued[2]);
    // They go as one group of fragments: three datagrams of the same sequence.
    Call<void>("CSharp_MultiplayerClient_Update", client, 0.01f);
    // Datagrams after the first of a group repeat the type id before their part.
    std::map<uint16_t, std::string> parts;
    std::optional<uint32_t> sequence;
    for (int i = 0; i < 40 && parts.size() < 3; ++i)
    {
        const std::optional<std::string> datagram = room.Next(Network::StateUpdate);
        ASSERT_TRUE(datagram.has_value());
        Network::UDPPacketHeader read;
        Network::ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram->data()), datagram->size(), read);
        // State updates that are not part of a group of three are other traffic of the client and
        // are skipped.
        if (read.groupSize != 3)
            continue;
        // The first fragment fixes the sequence, and the others must carry the same one to belong
        // to the same group.
        if (!sequence)
            sequence = read.sequence;
        EXPECT_EQ(read.sequence, *sequence);
        // Fragment 0 starts with the type id as part of the item, so only the header is cut off.
        // Fragments 1 and 2 carry a repeated 4-byte id, which has to go too, or the joined text
        // would be 8 bytes longer than the item.
        parts[read.groupID] = datagram->substr(Network::kPayloadOffset + (read.groupID > 0 ? 4 : 0));
    }
    // The map is ordered by position in the group, so the parts join correctly in whatever order
    // they arrived, and a repeated one just replaces its equal.
    std::string joined;
    for (const auto& [id, part] : parts)
        joined += part;
    EXPECT_EQ(joined, item);
    EXPECT_TRUE(Recorded().raised.empty());
    // The client leaves the room and releases its network side here; TearDown deletes the object
    // later.
    Call<void>("CSharp_MultiplayerClient_Disconnect", client);
    Call<void>("CSharp_MultiplayerClient_Deinit", client);
}

// ---------------------------------------------------------------------------------------
// State processors and the registry.

TEST_F(CSharpSession, ProcessorsApplyTheirItemsAndTheRegistryRedirectsGlobalOnes)
{
    // ProcessState takes no registry handle, only a state, an item and a flag. The object is still
    // kept until the end of the test.
    void* registry = Call<void*>("CSharp_new_StateProcessorRegister");
    // The catalogue owns the processors. The raw pointers picked from it below are valid only
    // while this vector lives.
    std::vector<StateSync::CatalogueEntry> catalogue = StateSync::CreateCatalogue();
    IStateProcessor* skybox = nullptr;
    IStateProcessor* names = nullptr;
    for (const auto& entry : catalogue)
    {
        if (entry.id == IStateProcessor::SkyboxID)
            skybox = entry.processor.get();
        if (entry.id == IStateProcessor::UserNames)
            names = entry.processor.get();
    }
    ASSERT_NE(skybox, nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(Call<unsigned>("CSharp_IStateProcessor_IsGlobalState", skybox));
    EXPECT_FALSE(Call<unsigned>("CSharp_IStateProcessor_IsGlobalState", names));
    // The upcasts give the processor itself.
    auto* global = dynamic_cast<IStateProcessorGlobal*>(skybox);
    auto* user = dynamic_cast<IStateProcessorUser*>(names);
    // The casts give null if a processor is not of the expected kind, so they are asserted before
    // the upcasts use them.
    ASSERT_NE(global, nullptr);
    ASSERT_NE(user, nullptr);
    // The export gets the pointer of the derived type, because a handle carries no type and the
    // conversion to the base has to start from the right address.
    EXPECT_EQ(Call<IStateProcessor*>("CSharp_IStateProcessorGlobal_SWIGUpcast", global), skybox);
    EXPECT_EQ(Call<IStateProcessor*>("CSharp_IStateProcessorUser_SWIGUpcast", user), names);

    // A processor reads the value after the type id.
    WS world;
    world.Reset();
    SB::FileHandle* value = NewStream(U32(5));
    // Writing left the position at the end; without the rewind the processor would find nothing to
    // read.
    value->Seek(0);
    Call<void>("CSharp_IStateProcessor_UpdateState", skybox, &world, value);
    EXPECT_EQ(world.GetBlockValue<int32_t>(WS::StateBlock::SKYBOX_ID), 5);
    Call<void>("CSharp_IStateProcessor_UpdateState", skybox, &world, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("Attempt to dereference null SB::FileHandle"));

    // The registry reads the id too; redirected, a global item leaves the given state alone.
    struct Row
    {
        int32_t sky;
        bool redirect;
        int32_t kept;
    };
    // The rows share one world and depend on their order. The first stores 9; the second brings 12
    // but is redirected, so the world must still hold 9.
    for (const Row& row : {Row{9, false, 9}, Row{12, true, 9}})
    {
        SCOPED_TRACE(row.sky);
        SB::FileHandle* item = NewStream(U32(IStateProcessor::SkyboxID) + U32(uint32_t(row.sky)));
        item->Seek(0);
        // Reset for each row, so the flag tells whether this item touched the world. Otherwise the
        // change made by the first row would show in the second.
        world.SetChanged(false);
        Call<void>("CSharp_StateProcessorRegister_ProcessState", &world, item, unsigned(row.redirect));
        EXPECT_EQ(world.GetBlockValue<int32_t>(WS::StateBlock::SKYBOX_ID), row.kept);
        EXPECT_EQ(world.GetChanged(), !row.redirect);
        if (row.redirect)
        {
            // The redirected value is not lost: it ends up in the register's scratch state, here
            // 12.
            EXPECT_EQ(StateProcessorRegister::GetScratchState().GetBlockValue<int32_t>(WS::StateBlock::SKYBOX_ID), row.sky);
        }
        delete item;
    }
    delete value;
    Call<void>("CSharp_delete_StateProcessorRegister", registry);
}

// ---------------------------------------------------------------------------------------
// The host's client list when a client has left. The room drops a client once it has been
// silent for longer than its limit; the test's room is ticked by the test and the departed
// client's silence is dated back rather than waited for.

class SteppedRoom : public LvTest::TestServer
{
public:
    // Makes the protected Silence of the test server callable from the test, to date back the last
    // sign of life of a client.
    void Age(uint64_t key, int64_t seconds) { Silence(key, seconds); }
    // Returns a copy of the keys, so the caller can age the clients without holding an iterator
    // into the room's map.
    std::vector<uint64_t> Keys() const
    {
        std::vector<uint64_t> keys;
        for (const auto& [key, record] : m_clients)
            keys.push_back(key);
        return keys;
    }
};

TEST_F(CSharpSession, TheClientListNoLongerHoldsAClientThatLeft)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    SteppedRoom room;
    // The room must be open before the clients connect, as they address it directly on loopback.
    ASSERT_TRUE(room.Open("Lab"));
    ServerInfo info;
    info.address = 0x7f000001;
    void* staying = NewClient();
    void* leaving = NewClient();
    for (void* client : {staying, leaving})
    {
        Call<void>("CSharp_MultiplayerClient_Init", client);
        Call<void>("CSharp_MultiplayerClient_Connect", client, &info, "");
    }
    // Copies the list on each call. The export returns the same vector every time and rewrites it,
    // so a reference kept from an earlier call would change under the test.
    auto list = [&] {
        return *static_cast<std::vector<MultiplayerServer::ClientInfo>*>(Call<void*>("CSharp_MultiplayerServer_GetClientInfo", &room));
    };
    // Each round lets both clients send and then the room receive. It ends once both are listed,
    // or after 500 rounds, in which case the assertion below fails.
    for (int frame = 0; frame < 500 && list().size() < 2; ++frame)
    {
        Call<void>("CSharp_MultiplayerClient_Update", staying, 0.01f);
        Call<void>("CSharp_MultiplayerClient_Update", leaving, 0.01f);
        room.Tick(2);
    }
    ASSERT_EQ(list().size(), 2u);
    // Both clients come from the same address, so the port is what tells them apart. The set shows
    // later that the remaining entry is one of these two.
    std::set<int> ports;
    for (const MultiplayerServer::ClientInfo& client : list())
        ports.insert(client.port);

    // One client leaves; time passes beyond the room's limit for both, but the one that
    // stays keeps sending.
    Call<void>("CSharp_MultiplayerClient_Disconnect", leaving);
    // What the leaving client sent before it left is taken in first.
    for (int frame = 0; frame < 2; ++frame)
    {
        Call<void>("CSharp_MultiplayerClient_Update", staying, 0.01f);
        room.Tick(1);
    }
    // Every client is aged past the limit, the staying one too. Only what it sends in the
    // following Update keeps it listed, which shows that a sign of life counts before silent
    // clients are dropped.
    for (uint64_t key : room.Keys())
        room.Age(key, MultiplayerServer::DROP_SECONDS + 1);
    Call<void>("CSharp_MultiplayerClient_Update", staying, 0.01f);
    room.Tick(1);
    const std::vector<MultiplayerServer::ClientInfo> after = list();
    // An assertion and not an expectation, because the lines after it read the first entry.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(ports.count(after[0].port), 1u);
    EXPECT_EQ(after[0].ip, 0x7f000001u);
    EXPECT_EQ(Call<int>("CSharp_MultiplayerClient_GetState", staying), 2);
    // The same list, rewritten: a later call still holds one client.
    EXPECT_EQ(Call<void*>("CSharp_MultiplayerServer_GetClientInfo", &room),
              Call<void*>("CSharp_MultiplayerServer_GetClientInfo", &room));
    // The leaving client has already disconnected and only needs its Deinit. The staying one does
    // both, and the room stops last, so it is still there when that client says goodbye.
    Call<void>("CSharp_MultiplayerClient_Deinit", leaving);
    Call<void>("CSharp_MultiplayerClient_Disconnect", staying);
    Call<void>("CSharp_MultiplayerClient_Deinit", staying);
    room.Stop();
}

// ---------------------------------------------------------------------------------------
// The audio scene on the default (null) device.

TEST_F(CSharpSession, TheAudioScenesControlsReachTheListenerTheUsersGainsAndTheTones)
{
    // The front end's scene plays on the machine's default device (this one may have none).
    void* defaultScene = Call<void*>("CSharp_new_AudioScene", (void*)nullptr);
    // The selector belongs to the scene: asking twice gives the same object, and the test does not
    // delete it.
    void* defaultSelector = Call<void*>("CSharp_AudioScene_GetDeviceSelector", defaultScene);
    ASSERT_NE(defaultSelector, nullptr);
    EXPECT_EQ(Call<void*>("CSharp_AudioScene_GetDeviceSelector", defaultScene), defaultSelector);
    // The first scene goes before the second is made. The OpenAL calls below read whichever
    // context is current for the process, and that has to be the second scene's.
    Call<void>("CSharp_delete_AudioScene", defaultScene);

    // A scene on a loopback output of the test's own, whose mix the test renders.
    auto selector = std::make_shared<AudioDeviceSelector>(AudioDeviceSelector::Output::LOOPBACK,
                                                          std::make_shared<Audio::WavFileCapture>());
    ASSERT_TRUE(selector->IsLoopback());
    // Built directly and not through the export, because the test supplies its own output. The
    // handle is a plain AudioScene pointer all the same, so the exports accept it and the delete
    // export frees it.
    void* scene = new AudioScene(AudioScene::Services{}, selector);
    EXPECT_EQ(Call<void*>("CSharp_AudioScene_GetDeviceSelector", scene), selector.get());

    // Gains of the 32 user slots; other slots are ignored and read 0.
    struct Row
    {
        int slot;
        float given;
        float read;
    };
    // 0 and 31 are the ends of the valid range, 32 and -1 the first values outside it. The gain
    // 2.0 also shows that values above 1 are not cut off.
    for (const Row& row : {Row{0, 0.5f, 0.5f}, Row{31, 2.0f, 2.0f}, Row{32, 3.0f, 0.0f}, Row{-1, 3.0f, 0.0f}})
    {
        SCOPED_TRACE(row.slot);
        Call<void>("CSharp_AudioScene_SetUserGain", scene, row.slot, row.given);
        EXPECT_EQ(Call<float>("CSharp_AudioScene_GetUserGain", scene, row.slot), row.read);
        EXPECT_EQ(Call<int>("CSharp_AudioScene_GetUserAmplitude", scene, row.slot), 0);
    }

    // The listener is the audio library's: its position, and its orientation while spatial
    // audio is on.
    glm::vec3 position(1.0f, 2.0f, -3.0f);
    Call<void>("CSharp_AudioScene_SetListenerPosition", scene, &position);
    // Six floats because AL_ORIENTATION returns two vectors in a row, forward in the first three
    // and up in the last three. The position needs only three.
    float read[6] = {};
    alGetListener3f(AL_POSITION, &read[0], &read[1], &read[2]);
    EXPECT_EQ(glm::vec3(read[0], read[1], read[2]), position);
    // Has to be set before the orientation is given, as the orientation reaches the listener only
    // while spatial audio is on.
    ConfigManager::SetBoolVariable("useSpatialAudio", true);
    glm::vec3 forward(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
    Call<void>("CSharp_AudioScene_SetListenerOrientation", scene, &forward, &up);
    alGetListenerfv(AL_ORIENTATION, read);
    EXPECT_EQ(glm::vec3(read[0], read[1], read[2]), forward);
    EXPECT_EQ(glm::vec3(read[3], read[4], read[5]), up);
    Call<void>("CSharp_AudioScene_SetUseSpatialAudio", scene, 0u);

    // A queued tone is heard in the mix; the silent microphone gives amplitude 0.
    std::vector<int16_t> stereo(size_t(AudioScene::TONE_SAMPLES) * 2);
    selector->RenderLoopback(stereo.data(), AudioScene::TONE_SAMPLES);
    // The reading before the tone proves that the later peak comes from the tone. A value of up to
    // 2 is tolerated as near silence.
    EXPECT_LE(*std::max_element(stereo.begin(), stereo.end()), 2);
    Call<void>("CSharp_AudioScene_QueueTone", scene, 1);
    // Queueing comes first and the scene's Update second, and only then is the mix rendered, into
    // the same buffer as before.
    Call<void>("CSharp_AudioScene_Update", scene, 0.02f);
    selector->RenderLoopback(stereo.data(), AudioScene::TONE_SAMPLES);
    EXPECT_GT(*std::max_element(stereo.begin(), stereo.end()), 1000);
    EXPECT_EQ(Call<int>("CSharp_AudioScene_GetCaptureAmplitude", scene), 0);
    EXPECT_TRUE(Recorded().raised.empty());

    for (const char* name : {"CSharp_AudioScene_SetListenerPosition", "CSharp_AudioScene_SetListenerOrientation"})
    {
        SCOPED_TRACE(name);
        Recorded().Clear();
        // The orientation export takes two vectors. The first is valid here, so the message must
        // come from the second.
        if (std::string(name).ends_with("Position"))
            Call<void>(name, scene, (void*)nullptr);
        else
            Call<void>(name, scene, &forward, (void*)nullptr);
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("glm::vec3 const & type is null"));
    }
    Call<void>("CSharp_delete_AudioScene", scene);
}

// ---------------------------------------------------------------------------------------
// The room directory's client against the loopback server.

TEST_F(CSharpSession, TheRoomDirectoryIsAskedThroughEveryExportOfItsClient)
{
    // The connection pool is shared by the whole process and may already be running from another
    // test, so it is set up only when it has no connections.
    if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
        URLConnectionPool::GetInstance()->Init(2, URLConnectionSettings());
    LvTest::LocalHttpServer server;
    // Points the relay at the local server, so every request of this test stays on the machine and
    // can be inspected afterwards.
    Call<void>("CSharp_ConfigManager_SetStringVariable", ServerSecretaryRelay::ADDRESS_SETTING, server.Url("").c_str());
    using Reply = LvTest::LocalHttpServer::Reply;
    const auto json = [](const char* body) { return Reply{200, body, "application/json"}; };
    // The second room is there to be rejected: 300 is not a possible octet of an IPv4 address, so
    // the list below must hold r1 alone.
    server.SetServerAppReply("prepareAndSendRooms",
                             json(R"([{"instance_id":"r1","public_ip":"10.1.2.3","region":"eu","usercount":3,"proc_hash":"h"},
                                      {"instance_id":"r2","public_ip":"300.1.2.3"}])"));
    server.SetServerAppReply("findPrivateInstance",
                             json(R"({"instance_id":"p1","public_ip":"192.168.0.9","region":"us","usercount":1})"));
    server.SetServerAppReply("getScheduledRoomsForKey", json(R"([{"year":2022,"month":1,"day":28,"hour":9,"minute":5,"accessCode":"x1y2z3"}])"));
    // The directory reports this code as already taken, so the code generated below must be a
    // different one.
    server.SetServerAppReply("getAccessCodes", json(R"(["aaaaaa"])"));
    server.SetServerAppReply("schedulePrivateInstance", Reply{200, "ok", "text/plain"});
    // The cancel reply has an empty body and the schedule reply a short text, yet both calls are
    // expected to return true.
    server.SetServerAppReply("cancelScheduledRoom", Reply{200, "", "text/plain"});
    server.SetServerAppReply("checkValidRoomHash", Reply{200, "True", "text/plain"});

    // The returned list belongs to the caller and goes back through the export's delete function,
    // like the other objects this client returns.
    auto* rooms = static_cast<std::vector<ServerInfo>*>(Call<void*>("CSharp_ServerSecretaryRelay_GetServerInfos"));
    ASSERT_EQ(rooms->size(), 1u);
    EXPECT_EQ(Text(Call<const char*>("CSharp_ServerInfo_name_get", &(*rooms)[0])), std::optional<std::string>("r1"));
    EXPECT_EQ(Call<unsigned>("CSharp_ServerInfo_address_get", &(*rooms)[0]), 0x0a010203u);
    EXPECT_EQ(Text(Call<const char*>("CSharp_ServerInfo_region_get", &(*rooms)[0])), std::optional<std::string>("eu"));
    EXPECT_EQ(Call<int>("CSharp_ServerInfo_userCount_get", &(*rooms)[0]), 3);
    Call<void>("CSharp_delete_ServerInfoList", rooms);

    auto* found = static_cast<ServerInfo*>(Call<void*>("CSharp_ServerSecretaryRelay_FindPrivateRoom", "a1b2c3"));
    EXPECT_EQ(found->name, "p1");
    EXPECT_EQ(found->address, 0xc0a80009u);
    Call<void>("CSharp_delete_ServerInfo", found);
    found = static_cast<ServerInfo*>(Call<void*>("CSharp_ServerSecretaryRelay_FindPrivateRoom", "../x"));
    // A text that is not an access code still yields an object, marked by this name, and it has to
    // be deleted like a found room. Only a null text gives a null pointer, as checked further
    // down.
    EXPECT_EQ(found->name, "DNE");
    Call<void>("CSharp_delete_ServerInfo", found);

    void* relay = Call<void*>("CSharp_new_ServerSecretaryRelay");
    auto* scheduled = static_cast<std::vector<PrivateRoomInfo>*>(Call<void*>("CSharp_ServerSecretaryRelay_GetPrivateRooms", relay));
    ASSERT_EQ(scheduled->size(), 1u);
    EXPECT_EQ(Call<int>("CSharp_PrivateRoomInfo_year_get", &(*scheduled)[0]), 2022);
    EXPECT_EQ(Text(Call<const char*>("CSharp_PrivateRoomInfo_accessCode_get", &(*scheduled)[0])),
              std::optional<std::string>("x1y2z3"));
    Call<void>("CSharp_delete_RoomInfoList", scheduled);
    const std::optional<std::string> code = Text(Call<const char*>("CSharp_ServerSecretaryRelay_GetAccessCode", relay));
    ASSERT_TRUE(code.has_value());
    // The code is random to the test, so only its form and its difference from the taken one can
    // be checked.
    EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(*code));
    EXPECT_NE(*code, "aaaaaa");

    void* room = Call<void*>("CSharp_new_PrivateRoomInfo");
    Call<void>("CSharp_PrivateRoomInfo_year_set", room, 2024);
    Call<void>("CSharp_PrivateRoomInfo_month_set", room, 2);
    Call<void>("CSharp_PrivateRoomInfo_day_set", room, 3);
    Call<void>("CSharp_PrivateRoomInfo_hour_set", room, 4);
    Call<void>("CSharp_PrivateRoomInfo_minute_set", room, 5);
    Call<void>("CSharp_PrivateRoomInfo_duration_set", room, 1.5);
    Call<void>("CSharp_PrivateRoomInfo_accessCode_set", room, "q1w2e3");
    EXPECT_TRUE(Call<unsigned>("CSharp_ServerSecretaryRelay_SchedulePrivateInstance", relay, room));
    const std::string scheduledPath = server.ServerAppRequests().back().path;
    // rfind with start position 0 tests for a prefix, so whatever follows this part of the path is
    // left open. Date, time and code appear in the order year, month, day, hour, minute, code,
    // without padding zeros.
    EXPECT_EQ(scheduledPath.rfind("/serverApp/schedulePrivateInstance/2024/2/3/4/5/q1w2e3/-1/2/", 0), 0u) << scheduledPath;
    Recorded().Clear();
    EXPECT_FALSE(Call<unsigned>("CSharp_ServerSecretaryRelay_SchedulePrivateInstance", relay, (void*)nullptr));
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("PrivateRoomInfo const & type is null"));
    Call<void>("CSharp_delete_PrivateRoomInfo", room);

    EXPECT_TRUE(Call<unsigned>("CSharp_ServerSecretaryRelay_DeleteScheduledRoom", "k1"));
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/cancelScheduledRoom/k1/");
    EXPECT_TRUE(Call<unsigned>("CSharp_ServerSecretaryRelay_checkValidRoomHash", "abc"));
    EXPECT_EQ(server.ServerAppRequests().back().path, "/serverApp/checkValidRoomHash/abc/");

    // The cached token file goes.
    const std::filesystem::path token = SB::FileSystem::GetAbsolutePath("token.json", SB::Location::ProgramData);
    // The folder may not exist yet on a fresh machine, and opening the file for writing would not
    // create it.
    std::filesystem::create_directories(token.parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before its existence is checked.
    std::ofstream(token) << "{}";
    ASSERT_TRUE(std::filesystem::exists(SB::FileSystem::GetAbsolutePath("token.json", SB::Location::ProgramData)));
    Call<void>("CSharp_ServerSecretaryRelay_DeleteTokenPath");
    EXPECT_FALSE(std::filesystem::exists(SB::FileSystem::GetAbsolutePath("token.json", SB::Location::ProgramData)));

    // Null texts, before any request.
    const size_t requests = server.ServerAppRequests().size();
    for (const char* name : {"CSharp_ServerSecretaryRelay_DeleteScheduledRoom", "CSharp_ServerSecretaryRelay_checkValidRoomHash"})
    {
        SCOPED_TRACE(name);
        Recorded().Clear();
        EXPECT_FALSE(Call<unsigned>(name, (const char*)nullptr));
        EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    }
    Recorded().Clear();
    EXPECT_EQ(Call<void*>("CSharp_ServerSecretaryRelay_FindPrivateRoom", (const char*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, std::optional<std::string>("null string"));
    EXPECT_EQ(server.ServerAppRequests().size(), requests);
    Call<void>("CSharp_delete_ServerSecretaryRelay", relay);
    // The setting outlives the test, so it must not go on naming a server that stops when this
    // function returns.
    Call<void>("CSharp_ConfigManager_SetStringVariable", ServerSecretaryRelay::ADDRESS_SETTING, "");
}

} // namespace
