/*
 * Runs a TCP link with up to three threads: an accept worker takes clients in, a receive worker
 * polls the connections and turns their bytes into received packets, and a send worker empties the
 * send queue. Connect and Listen start them under m_connectMutex; Disconnect ends the first two,
 * while the send worker runs on until it sees m_stop. The send queue and the pending keep-alive
 * are guarded by m_sendMutex, the token by m_tokenMutex. Both the send and the receive worker
 * update m_lastActivityMs, which decides when a client-mode link is idle enough for a keep-alive.
 */
#include "network/tcppacketmanager.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "sbframework/sblog.h"
#include "sbframework/sbloglimiter.h"

namespace Network
{

TCPPacketManager::TCPPacketManager(uint16_t port) : m_socket(port, 0) {}

TCPPacketManager::TCPPacketManager(uint16_t lowest, uint16_t highest) : m_socket(lowest, highest) {}

TCPPacketManager::~TCPPacketManager()
{
    // The flag is set before Disconnect wakes the workers, so they find it when they look. The
    // send worker needs its own join because Disconnect leaves it running, and it has to end in
    // this body since it uses members that are destroyed right after it.
    m_stop = true;
    Print(LOG_INFO, "TCPPacketManager. Waiting for workers to finish");
    // Shutting the connections down also ends a send that waits for a peer that does not read.
    Disconnect();
    if (m_sendWorker.joinable())
        m_sendWorker.join();
    Print(LOG_INFO, "TCPPacketManager. Done, all workers are deleted");
}

int64_t TCPPacketManager::NowMs()
{
    // The steady clock never runs backwards, so a change of the system time cannot stretch or cut
    // the idle time measured with it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TCPPacketManager::Prepare()
{
    m_stop = false;
    m_receiveBuffer.resize(kReceiveBufferSize);
}

void TCPPacketManager::StopConnectionWorkers()
{
    // The flag is set before the signals, so a worker woken from poll sees it and leaves its loop.
    // Flag and events are reset only after both joins: earlier, a worker could miss the request;
    // not at all, the next workers would end at once. This must not run on either worker, since a
    // thread cannot join itself.
    m_connectionStop = true;
    m_receiveWake.Signal();
    m_acceptWake.Signal();
    if (m_receiveWorker.joinable())
        m_receiveWorker.join();
    if (m_acceptWorker.joinable())
        m_acceptWorker.join();
    m_connectionStop = false;
    m_receiveWake.Drain();
    m_acceptWake.Drain();
}

void TCPPacketManager::StartSendWorker()
{
    // The send worker outlives a Disconnect, so a later Connect finds it joinable and keeps it.
    // Two of them could both send the same front packet.
    if (!m_sendWorker.joinable())
        m_sendWorker = std::thread(&TCPPacketManager::SendWorker, this);
}

bool TCPPacketManager::Connect(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // One receive worker at a time: the earlier connection's ends before the next begins.
    StopConnectionWorkers();
    m_stop = false;
    if (m_receiveBuffer.empty())
        m_receiveBuffer.resize(kReceiveBufferSize);
    if (!ConnectAndGreet(address, port))
    {
        // With m_hasServer cleared the send worker does not retry on its own: Reconnect returns
        // false until a later Connect succeeds.
        m_connectFailed = true;
        m_hasServer = false;
        m_remoteAddress = 0;
        m_remotePort = 0;
        return false;
    }
    m_connectFailed = false;
    m_remoteAddress = address;
    m_remotePort = port;
    m_hasServer = true;
    // Set before the receive worker starts, which would otherwise measure the idle time from an
    // earlier connection, or from 0, and ask for a keep-alive at once.
    m_lastActivityMs = NowMs();
    StartSendWorker();
    m_receiveWorker = std::thread(&TCPPacketManager::ReceiveWorker, this);
    return true;
}

bool TCPPacketManager::Listen()
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // Listening twice must not start a second accept or receive worker over running ones.
    if (m_acceptWorker.joinable())
        return m_socket.IsListening();
    if (m_socket.Listen() != 0)
        return false;
    // Set before the accept and receive workers start: it is a plain bool, and the receive worker
    // copies it once on entry.
    m_serverMode = true;
    if (m_receiveBuffer.empty())
        m_receiveBuffer.resize(kReceiveBufferSize);
    m_acceptWorker = std::thread(&TCPPacketManager::AcceptWorker, this);
    m_receiveWorker = std::thread(&TCPPacketManager::ReceiveWorker, this);
    StartSendWorker();
    return true;
}

void TCPPacketManager::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // Cleared under the mutex that Reconnect also takes, so the send worker cannot bring the link
    // back after this call. If a reconnection is under way, Disconnect waits for it to finish and
    // then closes what it made.
    m_hasServer = false;
    m_remoteAddress = 0;
    m_remotePort = 0;
    m_socket.Close();
    StopConnectionWorkers();
    WakeAll();
}

bool TCPPacketManager::ConnectAndGreet(uint32_t address, uint16_t port)
{
    if (m_socket.Connect(address, port) != 0)
        return false;
    if (m_greeting.empty())
        return true;
    // Written before the connection mutex is released: the send worker takes its connection
    // under that mutex, so nothing else can precede the greeting.
    const ConnectionPtr own = m_socket.GetOwn();
    if (own && SendAll(own, reinterpret_cast<const uint8_t*>(m_greeting.data()), m_greeting.size()))
        return true;
    // A connection whose greeting did not go out whole is given up, because the peer could take
    // the next bytes for the rest of it.
    m_socket.CloseClient(own, false);
    return false;
}

void TCPPacketManager::SetGreeting(const std::string& greeting)
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    m_greeting = greeting;
}

void TCPPacketManager::SetAdmissionToken(const std::string& token)
{
    bool wasOpen = false;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        wasOpen = !m_tokenRequired;
        m_tokenRequired = true;
        m_token = token;
        // Once a token is required, the number tells old admissions from new ones. If this token
        // is number 4, a client admitted by number 3 is closed below (3 < 4), while one that
        // proves this token before the loop reaches it carries 4 and stays.
        number = ++m_tokenNumber;
    }
    // A connection admitted by an earlier token (or taken in while no proof was asked) belongs
    // to someone else than this token's holder; one the new token admitted meanwhile stays.
    for (const ConnectionPtr& client : m_socket.GetClients())
        if (wasOpen || (client->IsAdmitted() && client->GetAdmittedBy() < number))
            m_socket.CloseClient(client, true);
    // Wakes the receive worker so that its next pass polls a fresh client list.
    m_clientsChanged.Signal();
}

std::vector<TCPPacketManager::ConnectionPtr> TCPPacketManager::GetAdmittedClients() const
{
    std::vector<ConnectionPtr> clients = m_socket.GetClients();
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (!m_tokenRequired)
            return clients;
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const ConnectionPtr& client) { return !client->IsAdmitted(); }),
                  clients.end());
    return clients;
}

bool TCPPacketManager::HasAdmittedClient() const
{
    return !GetAdmittedClients().empty();
}

bool TCPPacketManager::Admit(const ConnectionPtr& connection, const uint8_t* data, size_t size, size_t& offset)
{
    offset = 0;
    std::string& proof = connection->GetProof();
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (!m_tokenRequired)
            return true;
    }
    // The proof may arrive in pieces and share a read with the first message. With reads of 10 and
    // 20 bytes, the first gives take 10 and the second min(16 - 10, 20) = 6, so offset is 6 and
    // the caller passes the remaining 14 bytes on.
    const size_t take = std::min(kTokenSize - proof.size(), size);
    proof.append(reinterpret_cast<const char*>(data), take);
    offset = take;
    if (proof.size() < kTokenSize)
        return true;
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        // A token of any other length leaves admitted false, and the loop never indexes past the
        // end of m_token.
        if (m_token.size() == kTokenSize)
        {
            // Every byte is compared whatever the first difference, so the time taken tells a
            // guesser nothing about how much of the token was right.
            unsigned difference = 0;
            for (size_t i = 0; i < kTokenSize; ++i)
                difference |= unsigned(uint8_t(proof[i]) ^ uint8_t(m_token[i]));
            admitted = difference == 0;
        }
        // Under the lock: a token set after this one closes the connection with the others.
        if (admitted)
            connection->SetAdmittedBy(m_tokenNumber);
    }
    proof.assign(proof.size(), '\0');
    if (!admitted)
    {
        const uint32_t a = connection->GetAddress();
        // Strangers can connect as often as they like: the log keeps a few of them.
        static LogLimiter limiter;
        limiter.Print(LOG_WARNING, "TCP connection from %u.%u.%u.%u:%u to port %u did not prove its slot; closed",
                      a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, unsigned(connection->GetPort()),
                      unsigned(GetPort()));
        m_socket.CloseClient(connection, true);
        return false;
    }
    // Packets kept for an admitted client may go now.
    m_sendSignal.notify_one();
    return true;
}

void TCPPacketManager::CloseUnproven()
{
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (!m_tokenRequired)
            return;
    }
    std::vector<ConnectionPtr> waiting;
    for (const ConnectionPtr& client : m_socket.GetClients())
        if (!client->IsAdmitted())
            waiting.push_back(client);
    // The list is in the order of acceptance: the oldest go first.
    const int64_t now = NowMs();
    // Counts the connections still waiting. With 10 of them, none past its time, the first two are
    // closed (10 > 8, then 9 > 8) and the other eight stay. The receive worker calls this once a
    // pass, so a late proof can be noticed up to about a second after its time.
    size_t left = waiting.size();
    for (const ConnectionPtr& client : waiting)
        if (left > kMaxUnproven || now - client->GetCreatedMs() > kProofTimeoutMs)
        {
            m_socket.CloseClient(client, true);
            --left;
        }
}

void TCPPacketManager::AcceptWorker()
{
    while (!m_stop && !m_connectionStop)
    {
        const ConnectionPtr own = m_socket.GetOwn();
        if (!own)
            break;
        // The wake event shares the wait so that StopConnectionWorkers can end it at once; the
        // 1000 ms limit makes the loop look at its stop flags even without a signal.
        pollfd waits[2] = {{own->GetHandle(), POLLIN, 0}, {m_acceptWake.GetHandle(), POLLIN, 0}};
        if (poll(waits, 2, 1000) <= 0 || m_stop || m_connectionStop)
            continue;
        if ((waits[0].revents & POLLIN) == 0)
            continue;
        const int32_t accepted = m_socket.Accept();
        if (accepted > 0)
        {
            // Two waiters need to know: the receive worker, which would otherwise not poll the new
            // connection before its timeout, and the send worker, which may be holding packets for
            // lack of a client.
            m_clientsChanged.Signal();
            WakeAll();
        }
        else if (accepted < 0)
        {
            // The system refuses (out of descriptors): retry later rather than spin.
            poll(&waits[1], 1, 50);
        }
    }
}

bool TCPPacketManager::ReadConnection(const ConnectionPtr& connection, bool serverMode)
{
    // A fair share per pass, so that one busy client does not starve the others.
    for (int read = 0; read < 64; ++read)
    {
        // The connections share one buffer. That works because a single receive worker reads them
        // one after another and each read is used up before the next.
        const int32_t received = m_socket.Receive(connection, m_receiveBuffer.data(), m_receiveBuffer.size());
        if (received == TCPSocket::kWouldBlock)
            return true;
        if (received == TCPSocket::kFailed)
            return false;
        if (received == 0)
        {
            m_socket.CloseClient(connection, serverMode);
            return false;
        }
        size_t offset = 0;
        if (serverMode && !connection->IsAdmitted() &&
            !Admit(connection, m_receiveBuffer.data(), size_t(received), offset))
            return false;
        // The whole read belonged to the proof. It does not count as activity and the assembler
        // never sees it.
        if (offset == size_t(received))
            continue;
        m_lastActivityMs = NowMs();
        std::vector<Packet> packets;
        const bool framed = connection->GetAssembler().Feed(
            m_receiveBuffer.data() + offset, size_t(received) - offset,
            [&](std::string& message)
            {
                // A message of 3000 bytes becomes packets of 1400, 1400 and 200. The cap also
                // keeps each length within the uint16_t that Packet takes.
                for (size_t at = 0; at < message.size(); at += kReceiveBufferSize)
                {
                    Packet packet(message.data() + at, uint16_t(std::min(kReceiveBufferSize, message.size() - at)));
                    packet.SetAddress(connection->GetPort(), connection->GetAddress());
                    packets.push_back(packet);
                }
            });
        // Pushed before the framing result is looked at, so whole messages that came ahead of a
        // bad size field are still delivered.
        if (!packets.empty())
            PushReceivedTogether(packets);
        if (!framed)
        {
            const uint32_t a = connection->GetAddress();
            static LogLimiter limiter;
            limiter.Print(LOG_WARNING, "TCP message of an impossible size from %u.%u.%u.%u:%u; connection dropped",
                          a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, unsigned(connection->GetPort()));
            m_socket.CloseClient(connection, serverMode);
            return false;
        }
        // Checked after each read, not once a pass: 64 reads of 1400 bytes could otherwise take in
        // 89600 more bytes for a queue that is already full.
        if (IsReceivedQueueFull())
            return true;
    }
    return true;
}

void TCPPacketManager::ReceiveWorker()
{
    const bool serverMode = m_serverMode;
    std::vector<pollfd> waits;
    std::vector<ConnectionPtr> connections;
    while (!m_stop && !m_connectionStop)
    {
        connections.clear();
        if (serverMode)
            connections = m_socket.GetClients();
        else if (m_socket.IsConnected())
            if (ConnectionPtr own = m_socket.GetOwn())
                connections.push_back(own);

        // A full received queue: leave the bytes in the system until the user catches up.
        const bool full = IsReceivedQueueFull();
        waits.assign(1, pollfd{m_receiveWake.GetHandle(), POLLIN, 0});
        if (serverMode)
            waits.push_back(pollfd{m_clientsChanged.GetHandle(), POLLIN, 0});
        // Slot 0 is the wake event and, in server mode, slot 1 the client-change event, so
        // connections begin at 2 there and at 1 in client mode. connections[i] belongs to
        // waits[first + i]; a new leading entry needs no other change as long as it is added
        // before this line.
        const size_t first = waits.size();
        for (const ConnectionPtr& connection : connections)
            waits.push_back(pollfd{connection->GetHandle(), short(full ? 0 : POLLIN), 0});

        // In client mode the wait ends just after the link counts as idle: with the last activity
        // 300 ms ago it is 1000 + 1 - 300 = 701 ms, when 1001 > 1000 holds. The lower bound of 1
        // matters when a keep-alive is overdue but suppressed, as poll takes a negative timeout
        // for no limit and 0 would spin. No descriptor reports room in a full queue, hence the
        // short 10 ms retry.
        int timeout = 1000;
        if (full)
            timeout = 10;
        else if (!serverMode)
            timeout = int(std::clamp<int64_t>(m_lastActivityMs + kKeepAliveMs + 1 - NowMs(), 1, kKeepAliveMs));
        const int ready = poll(waits.data(), waits.size(), timeout);
        if (m_stop || m_connectionStop)
            break;
        // The client list is fetched again after this drain, so a change signalled later wakes the
        // next poll and none is lost. Left undrained, the event would make every poll return at
        // once.
        if (serverMode && (waits[1].revents & POLLIN))
            m_clientsChanged.Drain();
        if (ready > 0)
            for (size_t i = 0; i < connections.size(); ++i)
                if (waits[first + i].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadConnection(connections[i], serverMode);
        if (serverMode)
            CloseUnproven();

        if (!serverMode && m_hasServer && !m_keepAliveSuppressed && !m_connectFailed &&
            NowMs() - m_lastActivityMs > kKeepAliveMs)
        {
            // The request itself starts a new idle period; otherwise each pass before the actual
            // send would ask again.
            m_lastActivityMs = NowMs();
            const uint8_t zeros[kTCPHeaderSize] = {};
            Packet keepAlive(zeros, uint16_t(kTCPHeaderSize));
            keepAlive.SetAddress(m_remotePort, m_remoteAddress);
            {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                m_keepAlive = keepAlive;
            }
            m_sendSignal.notify_one();
        }
    }
}

bool TCPPacketManager::SendAll(const ConnectionPtr& connection, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        // A non-blocking send may take only part of the data, so sent advances by what was
        // accepted. When nothing is accepted the loop waits at most 100 ms at a time, which lets
        // it notice m_stop or a shutdown even if the peer never reads.
        const int32_t result = m_socket.Send(connection, data + sent, size - sent);
        if (result > 0)
        {
            sent += size_t(result);
            continue;
        }
        if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            Detail::SocketWarning("TCP send failed with error: %ld", errno);
            return false;
        }
        if (m_stop || connection->IsShutdown())
            return false;
        pollfd wait{connection->GetHandle(), POLLOUT, 0};
        poll(&wait, 1, 100);
    }
    return true;
}

bool TCPPacketManager::Reconnect()
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // The receive worker needs no restart after a reconnection, since it fetches the current
    // connection on each pass.
    if (!m_hasServer || m_stop)
        return false;
    const bool connected = ConnectAndGreet(m_remoteAddress, m_remotePort);
    m_connectFailed = !connected;
    m_lastActivityMs = NowMs();
    return connected;
}

void TCPPacketManager::SendWorker()
{
    for (;;)
    {
        Packet packet;
        // Stays empty for a keep-alive, which is not in the queue, so nothing is popped for it at
        // the end. The packet is a copy, which leaves the send mutex free during a slow send.
        std::optional<uint64_t> queuedId;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            for (;;)
            {
                // Stopping comes before queued packets; those still waiting are not sent.
                if (m_stop)
                    return;
                // A keep-alive goes out only on an idle link: queued chunks may be the rest of a
                // message, and eight bytes between them would corrupt the stream.
                if (m_keepAlive && !m_sendQueue.empty())
                    m_keepAlive.reset();
                if (m_keepAlive && !m_keepAliveSuppressed)
                {
                    packet = *m_keepAlive;
                    m_keepAlive.reset();
                    break;
                }
                if (!m_sendQueue.empty())
                {
                    // It stays queued until it has been sent, so WaitUntilSent means sent.
                    packet = m_sendQueue.front().packet;
                    queuedId = m_sendQueue.front().id;
                    break;
                }
                // Reached only with an empty queue, and because an item is popped after its send
                // attempt, none is in progress either.
                m_sendDrained.notify_all();
                m_sendSignal.wait_for(lock, std::chrono::seconds(1));
            }
        }

        std::vector<ConnectionPtr> targets;
        if (m_serverMode)
        {
            targets = GetAdmittedClients();
            if (targets.empty())
            {
                // Kept for the first client that connects (the accept worker wakes us).
                std::unique_lock<std::mutex> lock(m_sendMutex);
                // The next pass reads the queue's front again, so a packet cleared during this
                // wait is not sent.
                m_sendSignal.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
        }
        else
        {
            ConnectionPtr own;
            {
                // Not between a connection and its greeting.
                std::lock_guard<std::mutex> lock(m_connectMutex);
                own = m_socket.IsConnected() ? m_socket.GetOwn() : nullptr;
            }
            if (!own && Reconnect())
                own = m_socket.GetOwn();
            // Without a connection targets stays empty and the packet is still popped below, so an
            // unreachable server does not block the queue.
            if (own)
                targets.push_back(own);
        }

        for (const ConnectionPtr& target : targets)
        {
            if (SendAll(target, packet.GetData(), packet.GetSize()))
            {
                // Sending is activity too: no keep-alive while a bulk send goes out.
                m_lastActivityMs = NowMs();
                continue;
            }
            if (m_serverMode)
                m_socket.CloseClient(target, true);
            else
                Reconnect();
        }

        if (queuedId)
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            // ClearSendQueue may have emptied the queue meanwhile.
            if (!m_sendQueue.empty() && m_sendQueue.front().id == *queuedId)
                m_sendQueue.pop_front();
        }
    }
}

} // namespace Network
