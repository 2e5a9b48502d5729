/*
 * Keeps one own TCP socket and a list of accepted clients, both as shared Connection objects
 * guarded by m_mutex. The constructor binds the own socket through Create; from there Listen turns
 * it into a listening socket that Accept drains into the client list, or Connect replaces it with
 * a fresh, connected one. Receive and Send work on a Connection the caller passes in and do not
 * hold the mutex during the system call. CloseClient and Close take connections out of the shared
 * state and shut them down, while the descriptor itself is closed by the Connection destructor.
 */
#include "network/tcpsocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "sbframework/sbloglimiter.h"

namespace Network
{

// The creation time comes from the steady clock, so a change of the wall clock does not alter a
// connection's age; only differences between such values mean anything.
TCPSocket::Connection::Connection(int handle, uint32_t address, uint16_t port)
    : m_handle(handle), m_address(address), m_port(port),
      m_createdMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count())
{
}

TCPSocket::Connection::~Connection()
{
    if (m_handle >= 0 && close(m_handle) != 0)
        Detail::SocketWarning("client TCP closesocket failed with error: %ld", errno);
}

void TCPSocket::Connection::Shutdown()
{
    // The exchange lets just the first caller through, so threads that drop the same connection at
    // once make one system call between them.
    if (m_shutdown.exchange(true))
        return;
    // A peer that is already gone leaves nothing to shut down; that is no failure.
    if (shutdown(m_handle, SHUT_RDWR) != 0 && errno != ENOTCONN)
        Detail::SocketWarning("client TCP shutdown failed with error: %ld", errno);
}

// A failed Create leaves m_own null, and Listen then returns -1. With lowest 0 the own socket
// exists but is unbound, which Listen refuses too.
TCPSocket::TCPSocket(int lowest, int highest) : m_port(lowest), m_lowest(lowest), m_highest(highest)
{
    const int handle = Create(lowest);
    if (handle >= 0)
        m_own = std::make_shared<Connection>(handle, 0, 0);
}

TCPSocket::~TCPSocket()
{
    Close();
}

// The caller owns the raw descriptor returned here and must wrap it in a Connection or close it.
int TCPSocket::Create(int port)
{
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0)
    {
        Detail::SocketWarning("Error at socket(): %ld", errno);
        return -1;
    }
    if (port == 0)
        return handle;
    // Must be set before bind to have an effect; it lets a port be bound again while old
    // connections on it are still in TIME_WAIT.
    const int yes = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    Detail::ToSocketAddress(INADDR_ANY, uint16_t(port), local);
    if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
    {
        // Logging and close may overwrite errno, and Connect reads it to tell a taken port from
        // other failures, so it is saved here and restored below.
        const int error = errno;
        Detail::SocketWarning("bind failed with error: %ld", error);
        close(handle);
        errno = error;
        return -1;
    }
    m_bound = true;
    return handle;
}

// With a range of 5000 to 5002, 5001 gives 5002 and 5002 gives 5000. With highest 0 the result is
// the lowest port again.
int TCPSocket::NextPort(int port) const
{
    return port < m_highest ? port + 1 : m_lowest;
}

int32_t TCPSocket::Connect(uint32_t address, uint16_t port)
{
    {
        // The mutex covers the state changes here and at the end, not the attempts between them;
        // otherwise a getter could block for the whole connect timeout.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_own)
            m_own->Shutdown();
        m_own.reset();
        m_connected = false;
        m_listening = false;
        m_bound = false;
    }
    sockaddr_in remote{};
    Detail::ToSocketAddress(address, port, remote);
    // A range of 5000 to 5002 gives three attempts; highest 0, or equal to lowest, gives one.
    const int ports = m_highest > m_lowest ? m_highest - m_lowest + 1 : 1;
    int local = m_port.load();
    for (int attempt = 0; attempt < ports; ++attempt, local = NextPort(local))
    {
        // Recorded before the attempt, so a later Connect starts from the port tried last. In a
        // range of 5000 to 5002 starting at 5001, the order is 5001, 5002, 5000.
        m_port = local;
        const int handle = Create(local);
        if (handle < 0)
        {
            if (errno == EADDRINUSE)
                continue;
            return -1;
        }
        int error = 0;
        if (connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0)
        {
            error = errno;
            // A non-blocking connect usually reports EINPROGRESS; the socket turns writable once
            // the attempt has ended, whether it succeeded or failed.
            if (error == EINPROGRESS)
            {
                pollfd wait{handle, POLLOUT, 0};
                const int ready = poll(&wait, 1, kConnectTimeoutMs);
                // SO_ERROR holds the real outcome and replaces EINPROGRESS in error, with 0 for
                // success. If getsockopt itself fails, error stays EINPROGRESS and the attempt
                // counts as failed.
                socklen_t length = sizeof(error);
                if (ready == 1)
                    getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
                else
                    error = ready == 0 ? ETIMEDOUT : errno;
            }
        }
        if (error == 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // From here the Connection owns the descriptor; until now each failure path had to
            // close it by hand.
            m_own = std::make_shared<Connection>(handle, address, port);
            m_connected = true;
            m_bound = true;
            return 0;
        }
        Detail::SocketWarning("connecting TCP socket failed with: %ld", error);
        close(handle);
        // Create set this when it bound the descriptor that has just been closed.
        m_bound = false;
        // Another connection holds this local port towards the same peer: try the next one.
        if (error == EADDRINUSE || error == EADDRNOTAVAIL)
            continue;
        return -1;
    }
    return -1;
}

int32_t TCPSocket::Listen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Listening on an unbound socket would take a port the system picks.
    if (!m_own || !m_bound)
        return -1;
    if (listen(m_own->GetHandle(), SOMAXCONN) != 0)
    {
        Detail::SocketWarning("listen failed with error: %ld", errno);
        // After this m_own is null, so another Listen returns -1 until a Connect has made a new
        // own socket.
        m_own->Shutdown();
        m_own.reset();
        m_bound = false;
        return -1;
    }
    m_listening = true;
    return 0;
}

int32_t TCPSocket::Accept()
{
    // The copied pointer keeps the listening descriptor open for the whole loop, even if Close
    // runs on another thread meanwhile.
    const ConnectionPtr own = GetOwn();
    if (!own || !IsListening())
        return -1;
    int32_t accepted = 0;
    for (;;)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int handle = accept4(own->GetHandle(), reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (handle < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return accepted;
            // Out of descriptors or a connection that died in the backlog: the listening
            // socket stays, so later clients can still be served.
            static LogLimiter limiter;
            limiter.Print(LOG_WARNING, "accept failed with error: %ld", long(errno));
            // Clients taken before the error are already in the list, so their number is reported:
            // three accepted and then an error gives 3, not -1.
            return accepted > 0 ? accepted : -1;
        }
        uint32_t address = 0;
        uint16_t port = 0;
        Detail::FromSocketAddress(peer, address, port);
        // Locked anew for each client, so the mutex is not held across accept4.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(std::make_shared<Connection>(handle, address, port));
        ++accepted;
    }
}

int32_t TCPSocket::Receive(const ConnectionPtr& connection, uint8_t* buffer, size_t size)
{
    // A result of 0 leaves the connection in the list; the caller has to drop it with CloseClient.
    const ssize_t received = recv(connection->GetHandle(), buffer, size, MSG_DONTWAIT);
    if (received >= 0)
        return int32_t(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return kWouldBlock;
    Detail::SocketWarning("Error at TCPSocket's recvfrom(): %ld", errno);
    CloseClient(connection, false);
    return kFailed;
}

int32_t TCPSocket::Send(const ConnectionPtr& connection, const uint8_t* data, size_t length)
{
    // The count may be smaller than length, and the caller must send the rest itself. Unlike
    // Receive, a failure does not drop the connection.
    const ssize_t sent = send(connection->GetHandle(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent < 0 ? -1 : int32_t(sent);
}

void TCPSocket::CloseClient(const ConnectionPtr& connection, bool shutdownFirst)
{
    if (!connection)
        return;
    // Ending only the sending side tells the peer that no more data follows; it is skipped once
    // the connection has been shut down in both directions.
    if (shutdownFirst && !connection->IsShutdown() && shutdown(connection->GetHandle(), SHUT_WR) != 0 &&
        errno != ENOTCONN)
        Detail::SocketWarning("client TCP shutdown failed with error: %ld", errno);
    connection->Shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Matches by pointer, so a connection that is not in the list, such as the own one or one
    // already removed, changes nothing here.
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), connection), m_clients.end());
    if (connection == m_own)
    {
        m_own.reset();
        m_connected = false;
    }
}

void TCPSocket::Close()
{
    std::vector<ConnectionPtr> clients;
    ConnectionPtr own;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the shared state under the lock and leaves the shutdown calls outside
        // it. The local pointers go at the end of the method, which closes each descriptor no one
        // else holds.
        clients.swap(m_clients);
        own.swap(m_own);
        m_connected = false;
        m_listening = false;
        m_bound = false;
    }
    if (own)
        own->Shutdown();
    for (const ConnectionPtr& client : clients)
        client->Shutdown();
}

std::vector<TCPSocket::ConnectionPtr> TCPSocket::GetClients() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients;
}

size_t TCPSocket::GetClientCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients.size();
}

TCPSocket::ConnectionPtr TCPSocket::GetOwn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_own;
}

bool TCPSocket::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

bool TCPSocket::IsListening() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listening;
}

uint16_t TCPSocket::GetPort() const
{
    // Holding the pointer keeps the descriptor open while the system is asked for its port.
    const ConnectionPtr own = GetOwn();
    return own ? Detail::LocalPort(own->GetHandle()) : 0;
}

} // namespace Network
