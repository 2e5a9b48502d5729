#pragma once
// MultiplayerServer hosts a shared room. While it runs, a room thread ticks every 20 ms: it
// takes the clients' datagrams on UDP port 80 and their state messages on the TCP ports
// 27028 + slot, gives each new client one of the user slots 1..31, answers discoveries and
// keep-alives, applies the clients' state items to the room's own world state, drops clients
// silent for more than 10 s, and sends every client the room state (a binary delta against
// the state it last acknowledged, or the whole state), every user's latest voice block and,
// over TCP, the room's supplemental image. With the status report on, it posts its user count
// and processor hash to the room directory every 10 s. docs/room-server.md describes the
// tick, the payloads and the rules.
//
// Everything a peer sends is untrusted: only a complete keep-alive or state update makes a
// client record (a discovery is answered without one), a slot's TCP side channel serves only
// the connection that opens with the token its client was given in the join answer ('i',
// repeated every tick until that connection is made), fragment groups are bounded per
// client and freed when the client goes, items stop at the first unknown type id, TCP
// messages are joined by the transport's reassembler and forgotten when their slot's client
// goes. Under a flood the room keeps serving its members: the UDP port refuses on arrival
// whatever is not a keep-alive, discovery or update of the protocol's shape, keeps a large
// system buffer so that bursts are not dropped ahead of the clients' datagrams, queues no
// reply beyond MAX_SEND_BACKLOG, and the complaints strangers can provoke (a full room, an
// unproven or broken side channel) are logged a few times per period, not once per datagram.
//
// Thread safety: Run, Stop, IsRunning, the access-code operations, SetUpdateSecretary,
// GetClientInfo and GetServerName are called from one front-end thread (never the room
// thread). The room thread runs the tick; it sends the clients' states itself, helped by tasks
// it queues at the front of the program-wide task pool (each takes the next client nobody has
// taken), queues each client's voice relay when its state is sent, and waits for them all
// (and stops waiting when the server stops). The client-table lock guards the client table,
// the slot bit field, the server name and the access code. Whoever serves a client (the room
// thread or a task) writes only that client's record (sequence and sent states), while the
// room thread has nothing else to do; each builds the client's datagrams in buffers of its own
// and sends them itself, side by side with the others.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/datagram.h"
#include "network/tcpmessage.h"

class URLRequest;

namespace Network
{
class Packet;
class UDPPacketManager;
class TCPPacketManager;
} // namespace Network

namespace StateSync
{
class WorldState;
}

class MultiplayerServer
{
public:
    // The public view of one client.
    struct ClientInfo
    {
        uint32_t ip = 0; // host order
        int port = 0;
        int loss = 0; // percent
        std::string name;
    };

    // A state message sent to one client and not yet acknowledged.
    struct SentStateRecord
    {
        uint32_t sequence = 0; // of the message's last datagram
        uint32_t tick = 0;
    };

    struct ClientRecord
    {
        uint64_t key = 0;
        std::string name; // no operation sets it
        int64_t lastHeard = 0; // wall-clock seconds
        uint32_t sequence = 0; // for the next datagram to this client
        Network::AckTracker received; // remoteSequence and the last 33 sequences
        uint32_t ackedTick = 0; // 0: none confirmed
        // The state messages of the last HISTORY_LENGTH ticks awaiting this client's
        // acknowledgement, oldest first. Kept per client: one list shared by a full room
        // would hold barely more than one tick's messages, and an acknowledgement arriving a
        // tick late would find nothing, leaving that client on whole states.
        std::deque<SentStateRecord> sent;
        uint32_t loss = 0;
        uint8_t slot = 0;
        // Random, made when the client joins: its slot's TCP side channel serves only a
        // connection that opens with these bytes (sent in the join answer).
        std::string token;
    };

    static constexpr int64_t TICK_INTERVAL_MS = 20;
    static constexpr int SLOT_COUNT = 32;
    static constexpr size_t HISTORY_LENGTH = 33;
    static constexpr uint32_t DELTA_WINDOW = 31;
    static constexpr uint64_t LARGEST_TABLE_CHANGE = 5000;
    static constexpr int64_t INACTIVE_SECONDS = 1;
    static constexpr int64_t DROP_SECONDS = 10;
    static constexpr double STATUS_PERIOD_SECONDS = 10.0;
    // The directory's answer to a status report is not read; a longer one ends the report.
    static constexpr uint64_t MAX_STATUS_ANSWER_BYTES = 64 * 1024;
    static constexpr size_t TCP_CHUNK = 0x8000;
    // Clients of a tick per pool task that helps the room thread send their states: a state
    // costs microseconds, and every helper is a worker woken on a machine that may have few.
    static constexpr size_t CLIENTS_PER_HELPER = 4;
    // Datagrams still waiting in the UDP channel above which a tick sends no states and no
    // reply is queued: a room whose network cannot carry its ticks skips some instead of
    // queueing without end.
    static constexpr size_t MAX_SEND_BACKLOG = 16384;
    // Bytes the system may keep for the UDP port while the receive worker waits for a
    // processor: a flood's burst is held instead of crowding the clients' datagrams out.
    static constexpr int UDP_SYSTEM_BUFFER = 8 << 20;
    // Partial state-update groups one client may keep: datagrams per group, groups, bytes.
    // (No item a client publishes is larger than 8 MiB.)
    static constexpr uint32_t MAX_GROUP_SIZE = uint32_t((size_t(8) << 20) / Network::kMaxPayloadSize) + 1;
    static constexpr size_t MAX_CLIENT_GROUPS = 64;
    static constexpr size_t MAX_CLIENT_GROUP_BYTES = size_t(MAX_GROUP_SIZE) * Network::kMaxPayloadSize;

    // The client key: the UDP port in bits 32..47, the IPv4 address in bits 0..31.
    static uint64_t ClientKey(uint32_t address, uint16_t port) { return (uint64_t(port) << 32) | address; }

    // Stopped; the room state constructed but not reset.
    MultiplayerServer();
    virtual ~MultiplayerServer();
    MultiplayerServer(const MultiplayerServer&) = delete;
    MultiplayerServer& operator=(const MultiplayerServer&) = delete;

    // Runs the room under the user's login name.
    bool Run();
    // Binds UDP port 80 and the 32 TCP ports, resets the room state and starts the room
    // thread. Does nothing (true) while the room thread exists. False, logged and stopped,
    // when the UDP port cannot be bound.
    bool Run(const std::string& name);
    // Stops the room thread and releases the channels. The clients, history and slots stay.
    void Stop();
    bool IsRunning() const { return !m_stop.load(); }

    std::string GetAccessCode() const;
    void SetAccessCode(const std::string& code);
    std::string GetServerName() const;
    // Switches the status report to the room directory (the setting "roomStatusAddress", host
    // and port without scheme; empty: nothing is sent).
    void SetUpdateSecretary(bool enabled) { m_updateSecretary = enabled; }
    std::vector<ClientInfo> GetClientInfo() const;
    // Empties list and appends one record per client in the client table's order, all under
    // the client-table lock: a list shared by several readers is never seen half rewritten
    // by one of them while the room thread changes the table.
    void FillClientInfo(std::vector<ClientInfo>& list) const;

protected:
    // What one tick's state-sending tasks share with the waiting room thread.
    struct TickJob;

    // Run without the room thread: the caller then runs ServerLoop itself (tests, benchmarks).
    bool Open(const std::string& name);
    void RunLoop();
    void ServerLoop(double dt);
    void HandleClientPacket(const Network::Packet& packet);
    void ApplyClientState(const Network::Packet& packet, int slot);
    // The state, voice and join datagrams of one client are appended to out, addressed, and
    // leave together through SendNow.
    void SendStateDelta(ClientRecord& record, const std::string& table, std::vector<Network::Packet>& out);
    void SendVoiceRelay(ClientRecord& record, std::vector<Network::Packet>& out);
    // The tick's voice relay payloads, the same for every client: one list of fragment
    // payloads per source (slot 0, then every client's slot in key order).
    void BuildVoiceRelay();
    // 'i': the slot and its side channel's token.
    void SendJoinAnswer(ClientRecord& record, std::vector<Network::Packet>& out);
    void ResetRoomState();
    void SendStatusReport();
    void SendSupplementalImage(bool nameChanged, uint32_t slotsAtStart);
    // Bookkeeping and acknowledgements of a known client's datagram.
    void NoteDatagram(ClientRecord& record, const Network::UDPPacketHeader& header);
    void ApplyStateUpdate(ClientRecord& record, const Network::UDPPacketHeader& header, const uint8_t* payload,
                          size_t size);
    void DropClient(uint64_t key);
    uint8_t PresenterSlot() const;
    // The header of a datagram to the client: its sequence (advanced when asked), its
    // acknowledgements, the slot bit field.
    Network::UDPPacketHeader HeaderFor(ClientRecord& record, uint8_t type, bool advance);
    // Queues a task, ahead of whatever waits in the pool, that helps the room thread send the
    // tick's states.
    void QueueHelperTask(const std::shared_ptr<TickJob>& job);
    // Serves the tick's clients that nobody has taken yet, one at a time: each one's join
    // answer and state, sent at once, then its voice relay queued. Returns when none is left
    // or the server stops.
    void ServeTickClients(const std::shared_ptr<TickJob>& job);
    // Queues the client's voice relay at the pool's back.
    void QueueVoiceTask(const std::shared_ptr<TickJob>& job, ClientRecord* target);
    // A reply to one datagram. A member's goes out at once from the room thread, ahead of
    // the tick's states (now); a stranger's discovery waits for the send worker, so that a
    // flood of them costs the tick nothing.
    void SendTo(const uint8_t* bytes, size_t size, uint64_t key, bool now);
    // Sends the datagrams at once from the calling task (not through the send worker's queue,
    // where they would wait behind the other clients'), unless the server stops; empties the
    // list.
    void SendNow(std::vector<Network::Packet>& datagrams);
    static void TerminateSteamTours();

    std::shared_ptr<Network::UDPPacketManager> m_udp;
    std::shared_ptr<Network::TCPPacketManager> m_tcp[SLOT_COUNT];
    double m_heartbeat = 0.0;
    // The status report still out, if any: the next one waits until it has ended.
    std::shared_ptr<URLRequest> m_statusReport;
    std::string m_name;
    std::string m_accessCode;
    std::map<uint64_t, ClientRecord> m_clients;
    uint32_t m_slots = 0;
    // What a tick left for the deltas of later ticks: its state block's bytes and its section
    // table in the form sent. Only these two are ever read back, so a tick keeps them and no
    // whole copy of the room (whose fresh audio block alone is 87 KB to allocate and clear).
    struct TickSnapshot
    {
        std::vector<uint8_t> block;
        std::string table;
    };
    std::deque<TickSnapshot> m_history;
    std::unique_ptr<StateSync::WorldState> m_room;
    uint32_t m_tick = 0;
    std::atomic<bool> m_stop{true};
    std::thread m_thread;
    // Partial state-update groups per client.
    std::map<uint64_t, Network::FragmentJoiner> m_fragments;
    // The TCP stream of each slot, joined into whole messages.
    Network::TCPMessageAssembler m_pendingTCP[SLOT_COUNT];
    mutable std::mutex m_clientMutex;
    std::string m_lastImageName;
    std::atomic<bool> m_updateSecretary{false};
    // The serialised section table of the running tick (S), shared by its tasks.
    std::string m_table;
    // The tick's voice relay (BuildVoiceRelay), shared by its tasks.
    std::vector<std::vector<std::string>> m_voices;
};
