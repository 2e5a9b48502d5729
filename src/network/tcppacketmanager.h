#pragma once
// TCPPacketManager carries the TCP side channel, in client mode (one connection to a room
// server) or in server mode (listening for one user slot's client).
//
// Received bytes go through one TCPMessageAssembler per connection: keep-alives are skipped,
// a size that breaks the framing drops that connection (and only it), and a message is
// delivered only when it is whole, as consecutive packets of at most kReceiveBufferSize bytes
// carrying the sender's address and port. A connection that ends mid-message thus never
// leaves a torn message in the received queue for the next connection's bytes to join.
//
// Client mode (ports lowest to highest): Prepare, then Connect when the room server assigns a
// slot. Connect first stops and joins the receive worker of an earlier connection, then
// connects (see TCPSocket::Connect: one pass over the local ports, a time limit) and starts
// the workers. While connected and idle for more than kKeepAliveMs (nothing received or sent,
// no keep-alive sent), one keep-alive of eight zero bytes goes out, never while packets are
// queued (they may be the rest of a message the keep-alive would cut); none while suppressed
// (SetKeepAliveSuppressed, around a bulk send) or after a refused connection. When a send
// fails (the server went away), the send worker connects again to the same server; the packet
// that failed is not sent again. A failed reconnection stops the keep-alives; the next queued
// packet tries again. Disconnect ends the connection for good.
//
// Server mode (one port): Prepare, then Listen; an accept worker takes the clients in. A send
// goes to every admitted client; one whose send fails is dropped alone. Packets wait in the
// queue while no client is admitted. Until SetAdmissionToken is first called every accepted
// client is admitted. From then on a connection must open with the kTokenSize bytes of the
// current token: they are compared in constant time and stripped; a connection whose bytes
// differ, or that has not sent them within kProofTimeoutMs, is closed without being sent or
// delivered anything. At most kMaxUnproven connections wait for their proof; a newer one
// closes the oldest. A new token (an empty one admits nobody) closes the connections admitted
// under the old one, so what is queued for the next holder never reaches the last.
//
// Client mode with a greeting (SetGreeting): its bytes are the first written on every
// connection, the reconnections of the send worker included.
//
// Sockets are non-blocking; the workers wait in poll() beside wake descriptors, and a
// connection is shut down (its descriptor closed once no worker holds it) before its worker
// is joined.
//
// Thread safety: as PacketManager. Prepare, Connect, Listen, Disconnect, Close and the
// destructor on the owner's thread; SetKeepAliveSuppressed from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/packetmanager.h"
#include "network/tcpsocket.h"

namespace Network
{

class TCPPacketManager : public PacketManager
{
public:
    static constexpr size_t kReceiveBufferSize = 1400;
    static constexpr int kKeepAliveMs = 1000;
    // Admission: the token's length, the time a connection has to send it, and how many
    // connections may wait for their proof at once.
    static constexpr size_t kTokenSize = 16;
    static constexpr int kProofTimeoutMs = 5000;
    static constexpr size_t kMaxUnproven = 8;

    // Server mode: listens on port.
    explicit TCPPacketManager(uint16_t port);
    // Client mode: binds a local port from lowest to highest.
    TCPPacketManager(uint16_t lowest, uint16_t highest);
    ~TCPPacketManager() override;

    // Clears the stop flag and sizes the receive buffer.
    void Prepare();
    // Client mode: connects to a host-order address and port. False, with IsConnectFailed
    // set, when the connection cannot be made.
    bool Connect(uint32_t address, uint16_t port);
    // Server mode: listens and starts the accept, receive and send workers. False when the
    // port cannot be listened on.
    bool Listen();
    // Ends the connection (client mode) or the listening socket and every client (server
    // mode), and stops the receive and accept workers. Queued packets are dropped by the send
    // worker in client mode.
    void Disconnect();
    void Close() override { Disconnect(); }
    void SetKeepAliveSuppressed(bool suppressed) { m_keepAliveSuppressed = suppressed; }
    // Server mode: from now on a connection is served only after it sent token first
    // (kTokenSize bytes; any other length, the empty one included, admits nobody). Closes the
    // connections admitted before. Any thread.
    void SetAdmissionToken(const std::string& token);
    // Server mode: whether a client is admitted (with the current token, or in open mode).
    bool HasAdmittedClient() const;
    // Client mode: bytes written first on every connection (empty: none). Owner's thread,
    // never during Connect.
    void SetGreeting(const std::string& greeting);

    bool IsConnectFailed() const { return m_connectFailed.load(); }
    bool IsConnected() const { return m_socket.IsConnected(); }
    // The server client mode connected to; 0 when disconnected.
    uint32_t GetRemoteAddress() const { return m_remoteAddress.load(); }
    uint16_t GetRemotePort() const { return m_remotePort.load(); }
    // Server mode: clients accepted and not dropped.
    size_t GetClientCount() const { return m_socket.GetClientCount(); }
    // The bound local port (the listening port, or the connection's local port).
    uint16_t GetPort() const { return m_socket.GetPort(); }

private:
    using ConnectionPtr = TCPSocket::ConnectionPtr;

    void ReceiveWorker();
    void SendWorker();
    void AcceptWorker();
    // Stops and joins the receive and accept workers. REQUIRES: m_connectMutex held.
    void StopConnectionWorkers();
    void StartSendWorker();
    // Reads what one connection has; false when the connection was dropped.
    bool ReadConnection(const ConnectionPtr& connection, bool serverMode);
    // Writes all of data, waiting out a full buffer while the connection and manager live.
    bool SendAll(const ConnectionPtr& connection, const uint8_t* data, size_t size);
    // Client mode, send worker: connects again to the remembered server.
    bool Reconnect();
    // Client mode: connects the socket and writes the greeting. REQUIRES: m_connectMutex held.
    bool ConnectAndGreet(uint32_t address, uint16_t port);
    // Server mode: reads what an unproven connection sends towards its proof. False when the
    // connection was closed; otherwise offset tells where the bytes after the proof begin (the
    // read's size while the proof is incomplete).
    bool Admit(const ConnectionPtr& connection, const uint8_t* data, size_t size, size_t& offset);
    // Server mode: closes unproven connections past their time or beyond kMaxUnproven.
    void CloseUnproven();
    // Server mode: the admitted clients.
    std::vector<ConnectionPtr> GetAdmittedClients() const;
    static int64_t NowMs();

    TCPSocket m_socket;
    std::thread m_acceptWorker;
    WakeEvent m_receiveWake;
    WakeEvent m_acceptWake;
    WakeEvent m_clientsChanged;
    // Serialises Connect, Listen, Disconnect and the send worker's reconnection.
    std::mutex m_connectMutex;
    std::atomic<bool> m_connectionStop{false};
    bool m_serverMode = false;
    // The server to reconnect to; cleared by Disconnect.
    std::atomic<bool> m_hasServer{false};
    std::optional<Packet> m_keepAlive; // under the send mutex
    std::atomic<bool> m_connectFailed{false};
    std::atomic<bool> m_keepAliveSuppressed{false};
    std::atomic<uint32_t> m_remoteAddress{0};
    std::atomic<uint16_t> m_remotePort{0};
    std::atomic<int64_t> m_lastActivityMs{0};
    // Admission (server mode) and greeting (client mode).
    mutable std::mutex m_tokenMutex;
    bool m_tokenRequired = false; // under m_tokenMutex
    std::string m_token;          // under m_tokenMutex
    uint64_t m_tokenNumber = 0;   // under m_tokenMutex: counts the tokens set
    std::string m_greeting;       // under m_connectMutex
};

} // namespace Network
