// The IPC channel's round trip: a peer sends one request to the engine's listener (an unknown
// command id, which the listener answers with one line and the end marker without touching an
// engine) and reads the reply to its end, beside two bare nng servers over the same transport
// (ipc:// in a private folder), each replying from a thread of its own as the listener does:
// - "bare_nng": a req/rep request and reply of the same size, one message each way;
// - "bare_pair": a pair socket answering with the very two messages the listener sends (the
//   line and the end marker), read by a pair peer as the listener's reply is. The channel's
//   framing needs the second message, which costs the library a wake-up of its own threads
//   before it can go; this anchor does what the listener must and nothing more.
// Each iteration times the three back to back; "ratio" is the listener's time over the bare
// request's, "pair_ratio" over the bare pair's. Lines are paced 10 ms apart, but a one-line
// reply meets no pause.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "ipc/nnglistener.h"

namespace
{

using Clock = std::chrono::steady_clock;

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-ipc-bench-", true);
    return folder;
}

// A request the listener refuses with one line: an id no command has, and a short text.
std::string RefusedRequest()
{
    std::string bytes(4, '\0');
    const int32_t id = 77;
    std::memcpy(bytes.data(), &id, 4);
    return bytes + "bench" + '\0';
}

// Receives messages until the end marker; false on a time-out or error.
bool ReadReply(nng_socket socket)
{
    for (;;)
    {
        char* bytes = nullptr;
        size_t length = 0;
        if (nng_recv(socket, &bytes, &length, NNG_FLAG_ALLOC) != 0)
            return false;
        const bool end = length == 2 && bytes[0] == '\t' && bytes[1] == '\0';
        nng_free(bytes, length);
        if (end)
            return true;
    }
}

// The listener's answer to RefusedRequest: its line with the terminating NUL.
std::string RefusalLine()
{
    const std::string line = "ERROR: unknown command id 77.";
    return std::string(line.c_str(), line.size() + 1);
}

// A socket on a thread of its own that answers every request: a rep socket with the request's
// own bytes, or a pair socket with the listener's line and end marker as two messages.
class BareServer
{
public:
    BareServer(const std::string& url, bool pair)
    {
        if (pair)
            nng_pair0_open(&m_socket);
        else
            nng_rep0_open(&m_socket);
        nng_socket_set_ms(m_socket, NNG_OPT_RECVTIMEO, 100);
        m_listening = nng_listen(m_socket, url.c_str(), nullptr, 0) == 0;
        m_thread = std::thread([this, pair] {
            const std::string line = RefusalLine();
            const char end[2] = {'\t', '\0'};
            while (!m_stop)
            {
                nng_msg* message = nullptr;
                if (nng_recvmsg(m_socket, &message, 0) != 0)
                    continue;
                if (pair)
                {
                    nng_msg_free(message);
                    nng_send(m_socket, const_cast<char*>(line.data()), line.size(), 0);
                    nng_send(m_socket, const_cast<char*>(end), sizeof(end), 0);
                }
                else if (nng_sendmsg(m_socket, message, 0) != 0)
                    nng_msg_free(message);
            }
        });
    }
    ~BareServer()
    {
        m_stop = true;
        m_thread.join();
        nng_close(m_socket);
    }
    bool IsListening() const { return m_listening; }

private:
    nng_socket m_socket = NNG_SOCKET_INITIALIZER;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_IPCRoundTrip(benchmark::State& state)
{
    const std::string listenerPath = (Folder().path / "engine.sock").string();
    const std::string barePath = "ipc://" + (Folder().path / "bare.sock").string();
    const std::string pairPath = "ipc://" + (Folder().path / "pair.sock").string();
    NNGListener listener(nullptr, listenerPath);
    BareServer bare(barePath, false);
    BareServer pair(pairPath, true);
    if (!listener.IsListening() || !bare.IsListening() || !pair.IsListening())
    {
        state.SkipWithError("a socket could not listen");
        return;
    }
    nng_socket peer = NNG_SOCKET_INITIALIZER;
    nng_socket requester = NNG_SOCKET_INITIALIZER;
    nng_socket pairPeer = NNG_SOCKET_INITIALIZER;
    nng_pair0_open(&peer);
    nng_req0_open(&requester);
    nng_pair0_open(&pairPeer);
    for (nng_socket socket : {peer, requester, pairPeer})
    {
        nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, 10000);
        nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, 10000);
    }
    if (nng_dial(peer, ("ipc://" + listenerPath).c_str(), nullptr, 0) != 0 ||
        nng_dial(requester, barePath.c_str(), nullptr, 0) != 0 || nng_dial(pairPeer, pairPath.c_str(), nullptr, 0) != 0)
    {
        state.SkipWithError("a peer could not connect");
        return;
    }
    std::string request = RefusedRequest();
    double listenerSeconds = 0;
    double bareSeconds = 0;
    double pairSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (nng_send(peer, request.data(), request.size(), 0) != 0 || !ReadReply(peer))
            state.SkipWithError("the listener did not answer");
        listenerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        char* bytes = nullptr;
        size_t length = 0;
        if (nng_send(requester, request.data(), request.size(), 0) != 0 ||
            nng_recv(requester, &bytes, &length, NNG_FLAG_ALLOC) != 0)
            state.SkipWithError("the bare server did not answer");
        else
            nng_free(bytes, length);
        bareSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        if (nng_send(pairPeer, request.data(), request.size(), 0) != 0 || !ReadReply(pairPeer))
            state.SkipWithError("the bare pair server did not answer");
        pairSeconds += Bench::Seconds(Clock::now() - start);
    }
    nng_close(peer);
    nng_close(requester);
    nng_close(pairPeer);
    Bench::ReportRatio(state, "listener", listenerSeconds, "bare_nng", bareSeconds);
    state.counters["bare_pair_ms"] = 1000 * pairSeconds / double(state.iterations());
    state.counters["pair_ratio"] = listenerSeconds / pairSeconds;
}
BENCHMARK(BM_IPCRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
