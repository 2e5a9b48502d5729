#pragma once
// NNGListener serves the engine's IPC channel: another process on this machine sends one
// request naming a command and its text, and receives the command's output lines followed
// by an end marker. The channel is an nng pair socket (one peer at a time) listening on
// "ipc://" + the socket path, which only this user may use (mode 0600).
//
// Framing. Request, one message of n bytes: int32 command id (little-endian), then the
// payload, the command's text and one terminating byte. Reply: one message per output line
// (the line's bytes and a NUL), then the end marker, the two bytes 0x09 0x00. A request
// shorter than five bytes, longer than MAX_REQUEST_BYTES or with an unknown id is answered
// with one "ERROR: ..." line and the end marker; the listener serves on. The socket itself
// takes no message past RECEIVE_LIMIT_BYTES: it closes such a peer's connection instead of
// reading the message whole.
//
// One thread serves one command at a time, forwarding at most one line per 10 ms pause; the
// end marker follows the command's last line without a pause.
// Sends time out (SEND_TIMEOUT_MS): a peer that went away costs the command's further lines,
// never the listener. The channel takes one peer at a time, so a peer that sends no whole
// request within the request time-out (REQUEST_TIMEOUT_MS by default) of connecting or of its
// last reply's end (a message cut off half way, or a peer that sends nothing) has its connection
// closed, with one warning, and the next peer is served. A connection that hangs up during
// its handshake would stop the IPC library of this system from accepting any further peer:
// the listener then listens anew within two receive time-outs while no peer is held, with one
// warning. Destruction stops the thread (a waiting receive ends within its timeout, a send at
// once) before it closes the socket, and stops waiting for a running command (whose
// main-thread work could not run while the engine thread is busy destroying it).
//
// Thread safety: construct and destroy on the engine thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nng/nng.h>

#include "ipc/ipccommand.h"

class Core;

class NNGListener
{
public:
    // Overrides the socket path when not empty.
    static constexpr const char* PATH_SETTING = "ipcSocketPath";
    static constexpr const char* SOCKET_NAME = "Lumivox";
    static constexpr int RECEIVE_TIMEOUT_MS = 100;
    static constexpr int SEND_TIMEOUT_MS = 2000;
    static constexpr int SEND_SLICE_MS = 1;
    static constexpr int REQUEST_TIMEOUT_MS = 10000;
    static constexpr int LINE_PAUSE_MS = 10;
    // A request names projects, files and folders; anything longer is refused with a line.
    static constexpr size_t MAX_REQUEST_BYTES = size_t(64) << 10;
    static constexpr size_t RECEIVE_LIMIT_BYTES = size_t(1) << 20;

    // Listens on DefaultSocketPath().
    explicit NNGListener(Core* core);
    // Listens on socketPath (a file-system path; the "ipc://" prefix is added), closing a peer
    // that sends no whole request within requestTimeoutMs.
    NNGListener(Core* core, const std::string& socketPath, int requestTimeoutMs = REQUEST_TIMEOUT_MS);
    ~NNGListener();
    NNGListener(const NNGListener&) = delete;
    NNGListener& operator=(const NNGListener&) = delete;

    // The setting when set; else PlatformSocketPath().
    static std::string DefaultSocketPath();
    // $XDG_RUNTIME_DIR/Lumivox; without that variable, Lumivox in the temporary folder. A
    // peer without the engine's settings finds the socket here.
    static std::string PlatformSocketPath();
    // Why a socket cannot be made or reached at path for a reason of the path itself (longer
    // than the 107 bytes a local socket's address holds); empty when the path can serve.
    static std::string SocketPathProblem(const std::string& path);
    // The command of an id, bound to the engine; null for an id outside 0 to 3.
    static IPCCommandPtr CreateCommand(int32_t id, const IPCEnginePtr& engine);
    // The command a request of length bytes asks for, with its payload (the bytes after the
    // id) for Run; a refused request gives a command that is done with its one line and an
    // empty payload. Never null. body may be null only with length 0.
    static IPCCommandPtr Accept(const uint8_t* body, size_t length, const IPCEnginePtr& engine,
                                std::vector<uint8_t>& payload);

    bool IsListening() const { return m_thread.joinable(); }
    const std::string& GetSocketPath() const { return m_socketPath; }
    // Whether a peer holds the channel's one connection. A peer that dials while the last
    // one's leaving is still under way is refused by the channel's protocol, and a request
    // it sends in that moment is lost.
    bool HasPeer();

private:
    void Listen();
    // Forwards the command's lines until it is done (or the listener stops), then the end
    // marker.
    void Serve(const IPCCommandPtr& command);
    // False when the send failed or the request's peer has gone (a pair socket would
    // otherwise hand the rest of a reply to the next peer that connects).
    bool Send(const void* bytes, size_t length);
    // Called by the IPC library's threads when a peer's connection comes or goes.
    static void PipeEvent(nng_pipe pipe, nng_pipe_ev event, void* listener);
    // Closes the waiting peer's connection when its time for a whole request has run out.
    void CloseIdlePeer();
    std::string Url() const;
    // Creates and starts the listener on the socket path; the IPC library's result.
    int StartListener();
    // Listens anew when a handshake failed since the listener started (listener thread only).
    void ReviveListener();

    IPCEnginePtr m_engine;
    std::string m_socketPath;
    nng_socket m_socket = NNG_SOCKET_INITIALIZER;
    bool m_socketOpen = false;
    nng_listener m_listener = NNG_LISTENER_INITIALIZER;
    // The listener's failed handshakes when it started, and whether the last check found
    // more (listener thread only, once started).
    int64_t m_failedHandshakes = 0;
    bool m_handshakeFailed = false;
    // The lock beside the socket that makes this engine the channel's one server; -1 without.
    int m_lockFile = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // The connection of the request being served (listener thread only).
    nng_pipe m_requestPipe = NNG_PIPE_INITIALIZER;
    const int m_requestTimeoutMs;
    // The connected peer and since when it owes a whole request (guarded by m_peerMutex).
    std::mutex m_peerMutex;
    nng_pipe m_peerPipe = NNG_PIPE_INITIALIZER;
    std::chrono::steady_clock::time_point m_peerWaitingSince;
    // The pipe closed for sending no whole request in time, whose removal is awaited.
    int m_closingPipeId = 0;
};
