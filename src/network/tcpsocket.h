#pragma once
// TCPSocket: the TCP side channel's socket, in client mode (one connection to a room server
// from a local port of a range) or in server mode (a listening socket and the clients it
// accepted).
//
// Every connection, the own one and each accepted client, is a shared Connection whose
// descriptor is closed only when the last holder lets go. A worker that took a copy of the
// list keeps its descriptors valid while it uses them; dropping a connection shuts it down at
// once, so such a worker's next call fails cleanly instead of reaching a descriptor the
// system has meanwhile given to another socket.
//
// Client mode: Connect binds a local port (address reuse), starting at the current port and
// walking to the next (after the highest back to the lowest) while the port is taken, one
// pass over the range at most; the connection is made without blocking and given up after
// kConnectTimeoutMs. Every failure (all ports taken, access denied, refused, unreachable,
// timed out) returns -1.
//
// Thread safety: all members may be called from any thread; the lists are guarded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/socket.h"
#include "network/tcpmessage.h"

namespace Network
{

class TCPSocket : public Socket
{
public:
    static constexpr int kConnectTimeoutMs = 2000;

    class Connection
    {
    public:
        Connection(int handle, uint32_t address, uint16_t port);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        int GetHandle() const { return m_handle; }
        // The peer's host-order address and port (0 for a listening socket).
        uint32_t GetAddress() const { return m_address; }
        uint16_t GetPort() const { return m_port; }
        // Ends both directions; the descriptor stays open until the last holder lets go.
        void Shutdown();
        bool IsShutdown() const { return m_shutdown.load(); }
        // The reassembly of what this connection received; used by its receiving thread only.
        TCPMessageAssembler& GetAssembler() { return m_assembler; }
        // Admission (server mode with a token, see TCPPacketManager): the token bytes received
        // so far, used by the receiving thread only; the token (its number, from 1) that
        // admitted the connection, 0 while none, read by every worker; when the connection was
        // made (steady clock, milliseconds).
        std::string& GetProof() { return m_proof; }
        bool IsAdmitted() const { return m_admittedBy.load() != 0; }
        uint64_t GetAdmittedBy() const { return m_admittedBy.load(); }
        void SetAdmittedBy(uint64_t token) { m_admittedBy = token; }
        int64_t GetCreatedMs() const { return m_createdMs; }

    private:
        int m_handle;
        uint32_t m_address;
        uint16_t m_port;
        std::atomic<bool> m_shutdown{false};
        TCPMessageAssembler m_assembler;
        std::string m_proof;
        std::atomic<uint64_t> m_admittedBy{0};
        int64_t m_createdMs;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    // Receive's results besides a byte count.
    static constexpr int32_t kWouldBlock = -1;
    static constexpr int32_t kFailed = -2;

    // Records the port range (highest 0: lowest only) and creates the own socket bound to
    // the lowest port.
    TCPSocket(int lowest, int highest);
    ~TCPSocket() override;

    // Client mode: connects a fresh own socket to a host-order address and port. 0 on
    // success, -1 on any failure (see above); the previous own connection is dropped first.
    int32_t Connect(uint32_t address, uint16_t port);
    // Server mode: listens on the bound own socket. 0 on success, -1 when the socket is not
    // bound or listen fails.
    int32_t Listen();
    // Accepts every waiting connection into the client list: their number, or -1 on failure
    // (the listening socket stays open).
    int32_t Accept();
    // Reads up to size bytes: their count, 0 when the peer closed, kWouldBlock when nothing
    // is waiting, kFailed after a failure (the connection is then dropped).
    int32_t Receive(const ConnectionPtr& connection, uint8_t* buffer, size_t size);
    // Writes up to length bytes without blocking: their count, or -1 (errno tells; EAGAIN when
    // the peer is not reading). Never raises SIGPIPE.
    int32_t Send(const ConnectionPtr& connection, const uint8_t* data, size_t length);
    // Drops a connection: optionally ends the sending side first, shuts it down and removes it
    // from the client list (or releases it as the own connection).
    void CloseClient(const ConnectionPtr& connection, bool shutdownFirst);
    // Ends the own connection or listening socket and every accepted client; the client list
    // ends empty.
    void Close() override;

    std::vector<ConnectionPtr> GetClients() const;
    size_t GetClientCount() const;
    // The own socket: connected (client mode), listening (server mode), or bound only; null
    // after Close or a failed Connect.
    ConnectionPtr GetOwn() const;
    bool IsConnected() const;
    bool IsListening() const;
    // The local port the next Connect starts from.
    int GetCurrentPort() const { return m_port.load(); }
    uint16_t GetPort() const override;

private:
    // A fresh socket bound to port (unbound for port 0): its descriptor, or -1 with errno.
    int Create(int port);
    int NextPort(int port) const;

    mutable std::mutex m_mutex;
    ConnectionPtr m_own;
    std::vector<ConnectionPtr> m_clients;
    bool m_connected = false;
    bool m_listening = false;
    std::atomic<int> m_port;
    const int m_lowest;
    const int m_highest;
};

} // namespace Network
