// The room server: life cycle, the room thread's tick, the clients' datagrams and TCP
// messages, and the state, voice and image sent to them.

#include "multiplayer/multiplayerserver.h"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/voxels/maskstroke.h"
#include "multiplayer/bdelta.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/peerstate.h"
#include "network/packet.h"
#include "network/socket.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "platform/username.h"
#include "sbframework/sblog.h"
#include "sbframework/sbloglimiter.h"
#include "sbframework/sbserialise.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/whiteboardstroke.h"

namespace
{

// The peer a client record stands for, as its warnings name it.
PeerState::Peer ClientName(uint64_t key)
{
    return {uint32_t(key & 0xffffffffu), uint16_t(key >> 32)};
}

using WS = StateSync::WorldState;
using Block = WS::StateBlock;

int64_t ServerNow()
{
    return int64_t(std::time(nullptr));
}

// Bytes made by the delta encoder, released on every path.
struct DeltaBytes
{
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    DeltaBytes() = default;
    DeltaBytes(const DeltaBytes&) = delete;
    ~DeltaBytes() { std::free(bytes); }
    bool Compute(const void* from, uint64_t fromSize, const void* to, uint64_t toSize)
    {
        return ComputeBinaryDelta(static_cast<const uint8_t*>(from), fromSize, static_cast<const uint8_t*>(to), toSize,
                                  &bytes, &size) == BinaryDelta::RESULT_OK &&
               bytes != nullptr && size != 0;
    }
};

std::string TableBytes(const WS& state)
{
    SB::FileHandle file = WS::NewMemoryFile();
    state.Write(file);
    return file.ReadWholeFile();
}

// Bytes no peer can guess: the system's random source (std::random_device only where that
// fails, which it should not).
std::string NewSlotToken()
{
    std::string token(Network::TCPPacketManager::kTokenSize, '\0');
    size_t filled = 0;
    while (filled < token.size())
    {
        const ssize_t got = getrandom(token.data() + filled, token.size() - filled, 0);
        if (got > 0)
            filled += size_t(got);
        else if (got < 0 && errno != EINTR)
            break;
    }
    if (filled < token.size())
    {
        std::random_device device;
        for (; filled < token.size(); ++filled)
            token[filled] = char(device() & 0xff);
    }
    return token;
}

// Offsets of groupID and groupSize in a datagram.
constexpr size_t kGroupIdOffset = Network::kPayloadOffset - 4;
constexpr size_t kGroupSizeOffset = Network::kPayloadOffset - 2;

} // namespace

// Writes one message as datagrams of at most 1400 bytes addressed to one client: when a
// datagram fills, it is closed and the next one opens with the next groupID and the
// continuation prefix. A length word is never split across datagrams; other bytes are. Each
// writer builds in a buffer of its own, so the clients' messages are made side by side.
class MessageWriter
{
public:
    MessageWriter(const Network::UDPPacketHeader& first, std::string prefix, std::function<uint32_t()> nextSequence,
                  uint64_t key)
        : m_header(first), m_prefix(std::move(prefix)), m_nextSequence(std::move(nextSequence)), m_key(key)
    {
        m_header.groupID = 0;
        m_header.groupSize = 1;
        m_file = Network::ConstructPacketBody(m_buffer, sizeof(m_buffer), m_header);
    }

    void Word(uint32_t value)
    {
        if (Room() < 4)
            Next();
        m_file.Write(&value, 4);
    }
    void Bytes(const void* data, size_t size)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        while (size > 0)
        {
            if (Room() == 0)
                Next();
            const size_t take = std::min(size, Room());
            m_file.Write(bytes, take);
            bytes += take;
            size -= take;
        }
    }
    // Appends the datagrams, addressed, groupSize set when there are several.
    void Finish(std::vector<Network::Packet>& out)
    {
        Close();
        for (std::vector<uint8_t>& datagram : m_made)
        {
            if (m_made.size() > 1)
            {
                const uint16_t count = uint16_t(m_made.size());
                std::memcpy(datagram.data() + kGroupSizeOffset, &count, 2);
            }
            out.emplace_back(datagram.data(), uint16_t(datagram.size()));
            out.back().SetAddress(uint16_t(m_key >> 32), uint32_t(m_key));
        }
    }
    uint32_t LastSequence() const { return m_header.sequence; }

private:
    size_t Room() const { return sizeof(m_buffer) - size_t(m_file.Tell()); }
    void Close() { m_made.emplace_back(m_buffer, m_buffer + m_file.Tell()); }
    void Next()
    {
        Close();
        m_header.sequence = m_nextSequence();
        ++m_header.groupID;
        m_file = Network::ConstructPacketBody(m_buffer, sizeof(m_buffer), m_header);
        m_file.Write(m_prefix.data(), m_prefix.size());
    }

    uint8_t m_buffer[Network::s_maxPacketSize];
    Network::UDPPacketHeader m_header;
    std::string m_prefix;
    std::function<uint32_t()> m_nextSequence;
    uint64_t m_key;
    SB::FileHandle m_file;
    std::vector<std::vector<uint8_t>> m_made;
};

struct MultiplayerServer::TickJob
{
    std::vector<ClientRecord*> targets;
    // The next of the targets whose state is to be sent: whoever serves takes the next one.
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t finished = 0;
    size_t running = 0;
    // Set when the room thread stopped waiting: tasks that have not begun leave the server
    // alone.
    bool abandoned = false;
};

MultiplayerServer::MultiplayerServer() : m_room(std::make_unique<WS>())
{
    TerminateSteamTours();
}

MultiplayerServer::~MultiplayerServer()
{
    Stop();
}

void MultiplayerServer::TerminateSteamTours()
{
    // The tour program this ended on its first platform does not exist here.
}

bool MultiplayerServer::Run()
{
    TerminateSteamTours();
    return Run(SB::Platform::GetUserName());
}

bool MultiplayerServer::Run(const std::string& name)
{
    if (m_thread.joinable())
        return true;
    if (!Open(name))
        return false;
    m_thread = std::thread([this]() { RunLoop(); });
    return true;
}

bool MultiplayerServer::Open(const std::string& name)
{
    auto udp = std::make_shared<Network::UDPPacketManager>(MultiplayerClient::SERVER_UDP_PORT);
    if (udp->GetPort() != MultiplayerClient::SERVER_UDP_PORT)
    {
        Print(LOG_ERROR, "S: Cannot receive on UDP port %d: the server is not started", MultiplayerClient::SERVER_UDP_PORT);
        return false;
    }
    udp->SetSystemReceiveBuffer(UDP_SYSTEM_BUFFER);
    // Only what a client sends is queued for the tick; the rest is dropped on arrival.
    udp->SetReceiveFilter(
        [](const uint8_t* data, size_t size)
        {
            if (!Network::HasDatagramShape(data, size))
                return false;
            const uint8_t type = data[Network::kTypeOffset];
            return type == Network::KeepAlive || type == Network::Discovery || type == Network::StateUpdate;
        });
    udp->Start();
    m_udp = udp;
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
    {
        const uint16_t port = uint16_t(MultiplayerClient::SERVER_TCP_BASE_PORT + slot);
        m_tcp[slot] = std::make_shared<Network::TCPPacketManager>(port);
        m_tcp[slot]->Prepare();
        if (!m_tcp[slot]->Listen())
            Print(LOG_WARNING, "S: Cannot listen on TCP port %d: slot %d has no side channel", int(port), slot);
        // A free slot's channel serves nobody.
        m_tcp[slot]->SetAdmissionToken(std::string());
    }
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        m_name = name;
        // Clients kept from an earlier run keep their tokens.
        for (const auto& [key, record] : m_clients)
            m_tcp[record.slot]->SetAdmissionToken(record.token);
    }
    Print(LOG_INFO, "Starting server: %s", name.c_str());
    m_tick = 0;
    m_room->Reset();
    m_stop = false;
    return true;
}

void MultiplayerServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_udp.reset();
    for (auto& tcp : m_tcp)
        tcp.reset();
}

std::string MultiplayerServer::GetAccessCode() const
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    return m_accessCode;
}

void MultiplayerServer::SetAccessCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_accessCode = code;
}

std::string MultiplayerServer::GetServerName() const
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    return m_name;
}

std::vector<MultiplayerServer::ClientInfo> MultiplayerServer::GetClientInfo() const
{
    std::vector<ClientInfo> infos;
    FillClientInfo(infos);
    return infos;
}

void MultiplayerServer::FillClientInfo(std::vector<ClientInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    list.clear();
    for (const auto& [key, record] : m_clients)
        list.push_back({uint32_t(key & 0xffffffffu), int((key >> 32) & 0xffff), int(record.loss), record.name});
}

void MultiplayerServer::RunLoop()
{
    const auto interval = std::chrono::milliseconds(TICK_INTERVAL_MS);
    auto next = std::chrono::steady_clock::now();
    while (!m_stop.load())
    {
        // The tick keeps its period whatever its own work took; after a stall it starts over.
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now - interval)
            next = now + interval;
        std::this_thread::sleep_until(next);
        if (!m_stop.load())
            ServerLoop(double(TICK_INTERVAL_MS) * 0.001);
    }
}

uint8_t MultiplayerServer::PresenterSlot() const
{
    return m_room->GetBlockValue<uint8_t>(Block::NARRATION_MENU_STATE + 1);
}

void MultiplayerServer::ServerLoop(double dt)
{
    // 1. Status report.
    if (m_updateSecretary.load())
    {
        m_heartbeat += dt;
        if (m_heartbeat > STATUS_PERIOD_SECONDS)
        {
            SendStatusReport();
            m_heartbeat = 0.0;
        }
    }

    // 2. Slots at tick start; a presenter who left (or a slot no room has) is forgotten.
    const uint32_t slotsAtStart = m_slots;
    const uint8_t presenter = PresenterSlot();
    if (presenter != 0 && (presenter >= SLOT_COUNT || (slotsAtStart & (1u << presenter)) == 0))
        m_room->SetBlockValue<uint16_t>(Block::NARRATION_MENU_STATE, 0);

    // 3. Datagrams.
    if (m_udp != nullptr)
        for (uint32_t n = m_udp->GetReceivedCount(); n > 0; --n)
        {
            if (m_stop.load())
                return;
            const Network::Packet packet = m_udp->Receive();
            if (packet.IsEmpty())
                break;
            HandleClientPacket(packet);
        }

    // 4. TCP.
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
    {
        if (m_tcp[slot] == nullptr)
            continue;
        for (uint32_t n = m_tcp[slot]->GetReceivedCount(); n > 0; --n)
        {
            if (m_stop.load())
                return;
            const Network::Packet packet = m_tcp[slot]->Receive();
            if (packet.IsEmpty())
                break;
            ApplyClientState(packet, slot);
        }
    }

    // 5. Silence.
    const int64_t now = ServerNow();
    std::vector<uint64_t> drops;
    for (const auto& [key, record] : m_clients)
    {
        const int64_t silent = now - record.lastHeard;
        m_room->SetBlockValue<uint8_t>(Block::INACTIVE_USERS + record.slot, silent > INACTIVE_SECONDS ? 1 : 0);
        if (silent > DROP_SECONDS)
            drops.push_back(key);
    }

    // 6. Drops.
    for (uint64_t key : drops)
        DropClient(key);

    // 7. Spin.
    if (m_room->GetBlockValue<uint8_t>(Block::SPIN_DATA) != 0)
    {
        const glm::mat4 m = m_room->GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION);
        const glm::vec3 t(m[3]);
        glm::mat4 m0 = m;
        m0[3] = glm::vec4(0.0f, 0.0f, 0.0f, m[3][3]);
        const float angle = float(-0.5 * dt);
        const glm::mat4 spun =
            glm::translate(glm::mat4(1.0f), t) * glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f)) * m0;
        m_room->SetBlockValue(Block::PROJECT_TRANSFORMATION, spun);
    }

    // 8. Block stamp and the section table of this tick.
    m_room->SetBlockValue<uint32_t>(Block::ROOM_TICK, m_tick);
    m_room->SetBlockValue<uint32_t>(Block::USER_COUNT, uint32_t(m_clients.size()));
    m_table = TableBytes(*m_room);
    BuildVoiceRelay();

    // 9. State to clients: the room thread sends them itself, one client after another, and
    // tasks queued at the pool's front help it when a worker is free; each client's voice
    // relay follows in a task at the pool's back. The wait for the relays and the states the
    // tasks took ends when the server stops, whatever the pool does with the tasks. While the
    // network is still busy with earlier ticks, this one sends nothing: the next state
    // supersedes it anyway.
    if (!m_clients.empty() && m_udp != nullptr && m_udp->GetSendQueueSize() <= MAX_SEND_BACKLOG)
    {
        auto job = std::make_shared<TickJob>();
        for (auto& [key, record] : m_clients)
            job->targets.push_back(&record);
        const size_t queued = job->targets.size();
        for (size_t helper = 0; helper < (queued - 1) / CLIENTS_PER_HELPER; ++helper)
            QueueHelperTask(job);
        ServeTickClients(job);
        // A helper that began after the last client was taken still reads the server: the
        // tick ends when no task is inside it; tasks that begin later leave it alone.
        std::unique_lock<std::mutex> lock(job->mutex);
        while (job->finished != queued || job->running != 0)
        {
            if (m_stop.load() && job->running == 0)
                break;
            job->done.wait_for(lock, std::chrono::milliseconds(10));
        }
        job->abandoned = true;
        if (job->finished != queued)
            return;
    }

    // 10. Supplemental image over TCP.
    const bool nameChanged = m_room->GetSupplementalImageName() != m_lastImageName;
    const bool joined = m_slots != slotsAtStart && m_slots != 0;
    if (nameChanged || joined)
        SendSupplementalImage(nameChanged, slotsAtStart);
    m_lastImageName = m_room->GetSupplementalImageName();

    // 11. Departed slots: what was queued for them must not reach the slot's next client.
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
    {
        const uint32_t bit = 1u << slot;
        if ((slotsAtStart & bit) != 0 && (m_slots & bit) == 0)
        {
            if (m_tcp[slot] != nullptr)
                m_tcp[slot]->ClearSendQueue();
            m_pendingTCP[slot].Reset();
        }
    }

    // 12. Empty room.
    if (m_slots != slotsAtStart && m_slots == 0)
        ResetRoomState();

    // 13. Snapshot.
    ++m_tick;
    const uint8_t* snapshotBlock = m_room->GetStateBlock();
    m_history.push_back({std::vector<uint8_t>(snapshotBlock, snapshotBlock + Block::SIZE), TableBytes(*m_room)});
    while (m_history.size() > HISTORY_LENGTH)
        m_history.pop_front();

    // 14. Transient sections travel in one tick's state only.
    m_room->SetSection(WS::SECTION_WHITEBOARD_STROKES, std::vector<WhiteboardStroke>());
    m_room->SetSection(WS::SECTION_DRAWING_POINTS, std::vector<DrawingManager::DrawingNode>(WS::USER_SLOT_COUNT));
    m_room->SetSection(WS::SECTION_MASK_STROKES, std::vector<MaskStroke>());
}

void MultiplayerServer::DropClient(uint64_t key)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    auto found = m_clients.find(key);
    if (found == m_clients.end())
        return;
    const uint8_t slot = found->second.slot;
    Print(LOG_INFO, "S: Lost connection with client: IP: %s Port: %d Slot: %u", Network::ip2str(uint32_t(key)).c_str(),
          int((key >> 32) & 0xffff), unsigned(slot));
    m_slots &= ~(1u << slot);
    m_clients.erase(found);
    // The departed client's side channel is closed; the slot's next client gets a new token.
    if (m_tcp[slot] != nullptr)
        m_tcp[slot]->SetAdmissionToken(std::string());
    m_fragments.erase(key);
    Print(LOG_GL, "Bit field: %u", m_slots);
}

Network::UDPPacketHeader MultiplayerServer::HeaderFor(ClientRecord& record, uint8_t type, bool advance)
{
    Network::UDPPacketHeader header;
    header.sequence = advance ? record.sequence++ : record.sequence;
    record.received.Fill(header);
    header.type = type;
    header.retries = 0;
    header.clientSlots = m_slots;
    header.groupID = 0;
    header.groupSize = 1;
    return header;
}

void MultiplayerServer::QueueHelperTask(const std::shared_ptr<TickJob>& job)
{
    // At the front: the tick's states go out before anything else waiting in the pool.
    TaskManager::GetInstance().AddPriorityTask(std::make_unique<TaskManager::Task>(
        [this, job](TaskManager::CompletionFunction&)
        {
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                if (job->abandoned || job->next.load() >= job->targets.size())
                    return;
                ++job->running;
            }
            ServeTickClients(job);
            std::lock_guard<std::mutex> lock(job->mutex);
            --job->running;
            job->done.notify_all();
        }));
}

void MultiplayerServer::ServeTickClients(const std::shared_ptr<TickJob>& job)
{
    while (!m_stop.load())
    {
        const size_t index = job->next.fetch_add(1);
        if (index >= job->targets.size())
            return;
        ClientRecord& target = *job->targets[index];
        std::vector<Network::Packet> datagrams;
        const std::shared_ptr<Network::TCPPacketManager>& channel = m_tcp[target.slot];
        if (channel != nullptr && !channel->HasAdmittedClient())
            SendJoinAnswer(target, datagrams);
        SendStateDelta(target, m_table, datagrams);
        SendNow(datagrams);
        // This client's voices wait behind every other client's state: a change one client
        // published reaches all the others before a tick's worth of voice datagrams (three per
        // slot and client) fills the network and the workers. Queued from here, the relay
        // never runs beside this client's state, whose sequence it reads.
        QueueVoiceTask(job, &target);
    }
}

void MultiplayerServer::QueueVoiceTask(const std::shared_ptr<TickJob>& job, ClientRecord* target)
{
    TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
        [this, job, target](TaskManager::CompletionFunction&)
        {
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                if (job->abandoned)
                    return;
                ++job->running;
            }
            std::vector<Network::Packet> datagrams;
            SendVoiceRelay(*target, datagrams);
            SendNow(datagrams);
            std::lock_guard<std::mutex> lock(job->mutex);
            --job->running;
            ++job->finished;
            job->done.notify_all();
        }));
}

void MultiplayerServer::SendTo(const uint8_t* bytes, size_t size, uint64_t key, bool now)
{
    if (m_stop.load() || m_udp == nullptr)
        return;
    // A reply the network cannot carry now is dropped rather than queued without end (a flood
    // of discoveries would otherwise grow the queue): the peer asks again, as a client sends a
    // keep-alive every frame and repeats a discovery.
    if (m_udp->GetSendQueueSize() > MAX_SEND_BACKLOG)
        return;
    Network::Packet packet(bytes, uint16_t(size));
    packet.SetAddress(uint16_t(key >> 32), uint32_t(key));
    if (now)
        m_udp->SendNow({packet});
    else
        m_udp->Send(packet);
}

void MultiplayerServer::SendNow(std::vector<Network::Packet>& datagrams)
{
    if (!m_stop.load() && m_udp != nullptr)
        m_udp->SendNow(datagrams);
    datagrams.clear();
}

void MultiplayerServer::HandleClientPacket(const Network::Packet& packet)
{
    // Nothing of the protocol is longer than 1400 bytes.
    if (packet.GetSize() > Network::s_maxPacketSize)
        return;
    Network::UDPPacketHeader header;
    if (!Network::ReadDatagramHeader(packet.GetData(), packet.GetSize(), header))
        return;
    const uint64_t key = ClientKey(packet.GetAddress(), packet.GetPort());

    if (header.type == Network::Discovery)
    {
        uint8_t bytes[Network::s_maxPacketSize];
        Network::UDPPacketHeader reply;
        reply.type = Network::ServerInfoReply;
        reply.groupSize = 0;
        SB::FileHandle file = Network::ConstructPacketBody(bytes, sizeof(bytes), reply);
        const std::string hash = StateProcessorRegister::GetProcessorHash();
        {
            std::lock_guard<std::mutex> lock(m_clientMutex);
            SB::Serialise(file, m_name);
            SB::Serialise(file, m_accessCode);
        }
        SB::Serialise(file, hash);
        SendTo(bytes, size_t(file.Tell()), key, false);
        return;
    }

    ClientRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        auto found = m_clients.find(key);
        if (found == m_clients.end())
        {
            // Only what a client sends to stay in the room makes it a member.
            if (header.type != Network::KeepAlive && header.type != Network::StateUpdate)
                return;
            int slot = 1;
            while (slot < SLOT_COUNT && (m_slots & (1u << slot)) != 0)
                ++slot;
            if (slot == SLOT_COUNT)
            {
                // Every datagram of every stranger lands here while the room is full.
                static LogLimiter limiter;
                if (limiter.Print(LOG_WARNING, "S: Could not connect client, all slots full: IP: %s Port: %d",
                                  Network::ip2str(packet.GetAddress()).c_str(), int(packet.GetPort())))
                    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
                return;
            }
            m_slots |= 1u << slot;
            Print(LOG_INFO, "S: Connected client: IP: %s Port: %d Slot: %u", Network::ip2str(packet.GetAddress()).c_str(),
                  int(packet.GetPort()), unsigned(slot));
            Print(LOG_GL, "Bit field: %u", m_slots);
            ClientRecord fresh;
            fresh.key = key;
            fresh.slot = uint8_t(slot);
            fresh.token = NewSlotToken();
            if (m_tcp[slot] != nullptr)
                m_tcp[slot]->SetAdmissionToken(fresh.token);
            found = m_clients.emplace(key, std::move(fresh)).first;
        }
        record = &found->second;
        NoteDatagram(*record, header);
    }

    if (header.type == Network::KeepAlive)
    {
        uint8_t bytes[Network::kPayloadOffset];
        Network::UDPPacketHeader reply = HeaderFor(*record, Network::KeepAlive, true);
        SB::FileHandle file = Network::ConstructPacketBody(bytes, sizeof(bytes), reply);
        SendTo(bytes, size_t(file.Tell()), key, true);
    }
    else if (header.type == Network::StateUpdate)
        ApplyStateUpdate(*record, header, packet.GetData() + Network::kPayloadOffset,
                         packet.GetSize() - Network::kPayloadOffset);
}

void MultiplayerServer::NoteDatagram(ClientRecord& record, const Network::UDPPacketHeader& header)
{
    record.lastHeard = ServerNow();
    record.loss = (3200u - 100u * uint32_t(std::popcount(header.ackBitfield))) >> 5;
    record.received.Received(header.sequence);

    // Every state message the datagram acknowledges is settled. Of those, the newest is the
    // base of the next deltas: the client applied it, and it is the closest to what comes.
    bool confirmed = false;
    uint32_t newest = 0;
    for (auto it = record.sent.begin(); it != record.sent.end();)
    {
        if (Network::IsAcknowledged(header, it->sequence))
        {
            confirmed = true;
            newest = it->tick;
            it = record.sent.erase(it);
        }
        else
            ++it;
    }
    // A keep-alive's acknowledgement says nothing of an applied state.
    if (confirmed && header.type != Network::KeepAlive)
        record.ackedTick = newest;
}

void MultiplayerServer::ApplyStateUpdate(ClientRecord& record, const Network::UDPPacketHeader& header,
                                         const uint8_t* payload, size_t size)
{
    const uint8_t presenter = PresenterSlot();
    const bool redirect = presenter != 0 && presenter != record.slot;
    if (header.groupSize <= 1)
    {
        SB::FileHandle items = WS::ViewOf(payload, size);
        // An item that cannot be applied leaves the rest unreadable.
        while (items.BytesLeft() > 0)
            if (!PeerState::ApplyItem(m_room.get(), items, redirect, ClientName(record.key)))
                break;
        return;
    }
    if (size < 4 || header.groupSize > MAX_GROUP_SIZE)
        return;
    uint32_t type = 0;
    std::memcpy(&type, payload, 4);
    if (!PeerState::KnownType(type, ClientName(record.key)))
        return;
    auto joiner = m_fragments.find(record.key);
    if (joiner == m_fragments.end())
        joiner = m_fragments.emplace(record.key, Network::FragmentJoiner(true, MAX_CLIENT_GROUPS, MAX_CLIENT_GROUP_BYTES))
                     .first;
    std::string joined;
    if (!joiner->second.Add({type, 0, 0}, header, payload, size, 4, joined))
        return;
    SB::FileHandle item = WS::ViewOf(joined.data(), joined.size());
    PeerState::ApplyItem(m_room.get(), item, redirect, ClientName(record.key));
}

void MultiplayerServer::ApplyClientState(const Network::Packet& packet, int slot)
{
    const uint8_t presenter = PresenterSlot();
    const bool redirect = presenter != 0 && presenter != slot;
    Network::TCPMessageAssembler& assembler = m_pendingTCP[slot];
    const bool whole = assembler.Feed(packet.GetData(), packet.GetSize(),
                                      [&](std::string& message)
                                      {
                                          SB::FileHandle item = WS::ViewOf(message.data(), message.size());
                                          item.Seek(Network::kTCPHeaderSize);
                                          if (item.BytesLeft() > 0)
                                              PeerState::ApplyItem(
                                                  m_room.get(), item, redirect,
                                                  {packet.GetAddress(), packet.GetPort()});
                                      });
    // A broken size field leaves nothing to resynchronise on: start over with the next chunk.
    if (!whole)
        assembler.Reset();
}

void MultiplayerServer::SendStateDelta(ClientRecord& record, const std::string& table,
                                       std::vector<Network::Packet>& out)
{
    const uint8_t* block = m_room->GetStateBlock();
    const uint32_t base = record.ackedTick;
    const uint32_t distance = m_tick - base;

    DeltaBytes blockDelta;
    DeltaBytes tableDelta;
    bool delta = false;
    if (base != 0 && distance >= 1 && distance <= DELTA_WINDOW && distance <= m_history.size())
    {
        const TickSnapshot& from = m_history[m_history.size() - distance];
        const std::string& fromTable = from.table;
        const uint64_t change = table.size() > fromTable.size() ? table.size() - fromTable.size()
                                                                : fromTable.size() - table.size();
        // A delta that cannot be made is never sent empty: the whole state goes instead.
        delta = change <= LARGEST_TABLE_CHANGE &&
                blockDelta.Compute(from.block.data(), Block::SIZE, block, Block::SIZE) &&
                tableDelta.Compute(fromTable.data(), fromTable.size(), table.data(), table.size());
    }

    const uint32_t slot = record.slot;
    const std::string prefix = std::string(reinterpret_cast<const char*>(&slot), 4) +
                               std::string(reinterpret_cast<const char*>(&m_tick), 4);
    MessageWriter writer(HeaderFor(record, Network::WorldStateSync, true), prefix,
                         [&record]() { return record.sequence++; }, record.key);
    writer.Word(slot);
    writer.Word(m_tick);
    writer.Word(delta ? base : 0);
    if (delta)
    {
        writer.Word(uint32_t(blockDelta.size));
        writer.Bytes(blockDelta.bytes, size_t(blockDelta.size));
        writer.Word(uint32_t(tableDelta.size));
        writer.Bytes(tableDelta.bytes, size_t(tableDelta.size));
    }
    else
    {
        writer.Word(Block::SIZE);
        writer.Bytes(block, Block::SIZE);
        writer.Word(uint32_t(table.size()));
        writer.Bytes(table.data(), table.size());
    }
    writer.Finish(out);
    record.sent.push_back({writer.LastSequence(), m_tick});
    while (record.sent.size() > HISTORY_LENGTH)
        record.sent.pop_front();
}

void MultiplayerServer::SendJoinAnswer(ClientRecord& record, std::vector<Network::Packet>& out)
{
    uint8_t bytes[Network::kPayloadOffset + 4 + Network::TCPPacketManager::kTokenSize];
    Network::UDPPacketHeader header = HeaderFor(record, Network::JoinAnswer, true);
    SB::FileHandle file = Network::ConstructPacketBody(bytes, sizeof(bytes), header);
    const uint32_t slot = record.slot;
    file.Write(&slot, 4);
    file.Write(record.token.data(), record.token.size());
    out.emplace_back(bytes, uint16_t(file.Tell()));
    out.back().SetAddress(uint16_t(record.key >> 32), uint32_t(record.key));
}

void MultiplayerServer::BuildVoiceRelay()
{
    m_voices.clear();
    const uint8_t* audio = m_room->GetAudioBlock();
    if (audio == nullptr)
        return;
    std::vector<uint32_t> sources{0};
    for (const auto& [key, other] : m_clients)
        sources.push_back(other.slot);
    for (uint32_t source : sources)
    {
        const uint8_t* voice = audio + size_t(source) * WS::AUDIO_RECORD_SIZE;
        const uint32_t type = IStateProcessor::UserAudioBuffer;
        const std::string prefix = std::string(reinterpret_cast<const char*>(&type), 4) +
                                   std::string(reinterpret_cast<const char*>(&source), 4);
        MessageWriter writer(Network::UDPPacketHeader(), prefix, []() { return 0u; }, 0);
        writer.Word(type);
        writer.Word(source);
        writer.Bytes(voice + WS::AUDIO_TIME_OFFSET, sizeof(double));
        writer.Word(WS::AUDIO_SAMPLE_BYTES);
        writer.Bytes(voice, WS::AUDIO_SAMPLE_BYTES);
        std::vector<Network::Packet> fragments;
        writer.Finish(fragments);
        std::vector<std::string>& payloads = m_voices.emplace_back();
        for (const Network::Packet& fragment : fragments)
            payloads.emplace_back(reinterpret_cast<const char*>(fragment.GetData()) + Network::kPayloadOffset,
                                  fragment.GetSize() - Network::kPayloadOffset);
    }
}

void MultiplayerServer::SendVoiceRelay(ClientRecord& record, std::vector<Network::Packet>& out)
{
    // Every fragment of every source carries the same header but for its place in its group.
    uint8_t bytes[Network::s_maxPacketSize];
    Network::UDPPacketHeader header = HeaderFor(record, Network::StateUpdate, false);
    Network::ConstructPacketBody(bytes, sizeof(bytes), header);
    for (const std::vector<std::string>& payloads : m_voices)
    {
        const uint16_t count = uint16_t(payloads.size());
        const uint16_t groupSize = count > 1 ? count : 1;
        std::memcpy(bytes + kGroupSizeOffset, &groupSize, 2);
        for (uint16_t id = 0; id < count; ++id)
        {
            std::memcpy(bytes + kGroupIdOffset, &id, 2);
            std::memcpy(bytes + Network::kPayloadOffset, payloads[id].data(), payloads[id].size());
            out.emplace_back(bytes, uint16_t(Network::kPayloadOffset + payloads[id].size()));
            out.back().SetAddress(uint16_t(record.key >> 32), uint32_t(record.key));
        }
    }
}

void MultiplayerServer::SendSupplementalImage(bool nameChanged, uint32_t slotsAtStart)
{
    const SB::FileHandle& image = m_room->GetSupplementalImage();
    if (!image.Valid() || image.GetSize() == 0)
        return;
    const std::string& name = m_room->GetSupplementalImageName();
    const uint64_t size = image.GetSize();
    SB::FileHandle message = WS::NewMemoryFile();
    SB::Serialise(message, uint64_t(name.size() + size + 24));
    SB::Serialise(message, uint32_t(IStateProcessor::SupplementalImage));
    SB::Serialise(message, name);
    SB::Serialise(message, size);
    message.Write(image.GetPointerConst(), size);
    const uint8_t* bytes = static_cast<const uint8_t*>(message.GetPointerConst());
    const uint64_t total = message.GetSize();

    std::vector<int> targets;
    for (const auto& [key, record] : m_clients)
        if (nameChanged || (slotsAtStart & (1u << record.slot)) == 0)
            targets.push_back(record.slot);
    for (uint64_t position = 0; position < total;)
    {
        const uint64_t take = std::min<uint64_t>(total - position, TCP_CHUNK);
        const Network::Packet chunk(bytes + position, uint16_t(take));
        for (int slot : targets)
            if (m_tcp[slot] != nullptr)
                m_tcp[slot]->Send(chunk);
        position += take;
    }
}

void MultiplayerServer::ResetRoomState()
{
    for (int section : {WS::SECTION_OPENED_PROJECT, WS::SECTION_ATTACHED_PROJECT, WS::SECTION_SHADER_UNIFORMS,
                        WS::SECTION_ATTACHED_SHADER_UNIFORMS})
        m_room->SetSection(section, std::string());
    for (uint32_t offset : {Block::SHADER_VARIANT, Block::ATTACHED_SHADER_VARIANT, Block::COLOR_PALETTE,
                            Block::ATTACHED_COLOR_PALETTE})
        m_room->SetBlockValue<int32_t>(offset, -1);
    for (uint32_t offset : {Block::COLOR_MATRIX, Block::ATTACHED_COLOR_MATRIX})
        m_room->SetBlockValue(offset, glm::ivec4(-1));
    m_room->SetSupplementalImage("", SB::FileHandle());
}

void MultiplayerServer::SendStatusReport()
{
    const std::string address = ConfigManager::GetStringVariable("roomStatusAddress");
    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    if (address.empty() || pool == nullptr)
        return;
    // One report at a time: a directory that answers slowly must not fill the pool's queue.
    if (m_statusReport != nullptr && (m_statusReport->GetState() == URLRequest::STATE_READY ||
                                      m_statusReport->GetState() == URLRequest::STATE_RUNNING))
        return;
    Json::Value report(Json::objectValue);
    report["User count"] = Json::Int(m_clients.size());
    report["Processor hash"] = StateProcessorRegister::GetProcessorHash();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_POST);
    request->SetData(Json::writeString(builder, report) + "\n");
    request->SetURL(address + "/serverApp/acceptServerStatus");
    // The answer is never read: a short one is let through and dropped with the request, a
    // longer or slower one ends the report; the next report, 10 s later, is the retry.
    request->SetMaxBodyBytes(MAX_STATUS_ANSWER_BYTES);
    const int timeout = ConfigManager::GetIntVariable("webServiceTimeoutSeconds");
    request->SetMaxSeconds(timeout > 0 ? std::min(timeout, int(STATUS_PERIOD_SECONDS)) : int(STATUS_PERIOD_SECONDS));
    m_statusReport = request;
    pool->RunRequest(request);
}
