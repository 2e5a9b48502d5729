#include "ipc/nnglistener.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/pubsub0/pub.h>
#include <nng/transport/ipc/ipc.h>

#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// A command that only answers: a refused request still gets a line and the end marker, so
// the peer never waits for an answer that does not come.
class ReplyOnly : public IPCCommand
{
public:
    explicit ReplyOnly(const std::string& line) : IPCCommand(nullptr)
    {
        PushOutput(line);
        SetDone();
    }
    void Run(const uint8_t*, size_t) override {}
};

void LogFailure(const char* message)
{
    Print(LOG_ERROR, "%s", message);
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
}

constexpr uint8_t END_MARKER[2] = {0x09, 0x00};

// A second engine on this machine is normal: the first one keeps the channel.
void WarnChannelTaken(const std::string& socketPath)
{
    Print(LOG_WARNING, "Another engine serves the IPC channel at %s; this one runs without it.", socketPath.c_str());
}

// Whether an engine answers at the socket. The IPC library, finding the path in use, would
// find out by connecting and hanging up at once, and a connection that closes before its
// handshake stops that engine's listener from taking any further peer (its version on this
// system): the question is asked by a whole handshake instead. It is asked from a publishing
// socket, which the channel's pair socket refuses once the handshake is through, so that the
// question never holds the channel's one connection, not even for a moment.
bool AnswersAt(const std::string& url)
{
    nng_socket probe = NNG_SOCKET_INITIALIZER;
    if (nng_pub0_open(&probe) != 0)
        return false;
    const bool answered = nng_dial(probe, url.c_str(), nullptr, 0) == 0;
    nng_close(probe);
    return answered;
}

// How many connections failed during their handshake since the listener started: its failed
// accepts and closed connections together, less the connections it took that have closed
// since (their closing counts among the failures too). A snapshot taken while a connection
// closes can be one off. 0 without statistics.
int64_t FailedHandshakes(nng_listener listener)
{
    nng_stat* stats = nullptr;
    if (nng_stats_get(&stats) != 0)
        return 0;
    // The library's own search for a listener's statistics can answer with a socket's of the
    // same number: the listener's are looked for by name.
    int64_t failed = 0;
    for (nng_stat* scope = nng_stat_child(stats); scope != nullptr; scope = nng_stat_next(scope))
    {
        nng_stat* id = nng_stat_find(scope, "id");
        if (std::strcmp(nng_stat_name(scope), "listener") != 0 || id == nullptr ||
            nng_stat_value(id) != uint64_t(nng_listener_id(listener)))
            continue;
        const auto value = [scope](const char* name)
        {
            nng_stat* stat = nng_stat_find(scope, name);
            return stat != nullptr ? int64_t(nng_stat_value(stat)) : 0;
        };
        // Refused connections (a second peer) close without counting as failures.
        const int64_t closed = value("accept") - value("reject") - value("pipes");
        failed = std::max<int64_t>(value("other") - closed, 0);
        break;
    }
    nng_stats_free(stats);
    return failed;
}

} // namespace

NNGListener::NNGListener(Core* core) : NNGListener(core, DefaultSocketPath()) {}

NNGListener::NNGListener(Core* core, const std::string& socketPath, int requestTimeoutMs)
    : m_engine(std::make_shared<IPCEngine>()), m_socketPath(socketPath), m_requestTimeoutMs(requestTimeoutMs)
{
    m_engine->core = core;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_socketPath).parent_path(), ignored);
    // One engine serves the channel: the one holding the lock beside the socket. Others leave
    // the socket alone, so no engine probes another's listener to find out whether it is still
    // there (the IPC library could then crash in the engine closing its channel).
    m_lockFile = ::open((m_socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFile < 0 || ::flock(m_lockFile, LOCK_EX | LOCK_NB) != 0)
    {
        WarnChannelTaken(m_socketPath);
        return;
    }
    if (nng_pair0_open(&m_socket) != 0)
    {
        LogFailure("Failed to open listener NNG socket with pair protocol.");
        return;
    }
    m_socketOpen = true;
    if (nng_pipe_notify(m_socket, NNG_PIPE_EV_ADD_POST, &NNGListener::PipeEvent, this) != 0 ||
        nng_pipe_notify(m_socket, NNG_PIPE_EV_REM_POST, &NNGListener::PipeEvent, this) != 0)
    {
        LogFailure("Failed to watch the connections of the listening NNG socket.");
        return;
    }
    // The lock file may be gone (a cleaner emptied the folder) while its engine still serves;
    // only then is the socket asked. An engine that holds its lock closes its socket before it
    // lets go of the lock, so no engine is asked while it closes its channel.
    std::error_code error;
    if (std::filesystem::is_socket(m_socketPath, error) && AnswersAt(Url()))
    {
        WarnChannelTaken(m_socketPath);
        return;
    }
    if (const std::string problem = SocketPathProblem(m_socketPath); !problem.empty())
    {
        Print(LOG_WARNING, "The IPC channel at %s: %s; this engine runs without it.", m_socketPath.c_str(),
              problem.c_str());
        return;
    }
    const int result = StartListener();
    if (result == NNG_EADDRINUSE)
    {
        WarnChannelTaken(m_socketPath);
        return;
    }
    if (result != 0)
    {
        // The engine runs on without the channel, as beside another engine: a warning.
        Print(LOG_WARNING, "Failed to begin listening on NNG socket.");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        Print(LOG_WARNING, "The IPC channel at %s: %s; this engine runs without it.", m_socketPath.c_str(),
              nng_strerror(result));
        return;
    }
    // Messages up to RECEIVE_LIMIT_BYTES arrive, so that a request past MAX_REQUEST_BYTES is
    // refused with a line (Accept); the socket drops larger ones with their connection.
    // A send waits at most SEND_SLICE_MS inside the library before Send looks at the stop flag
    // and the peer again.
    if (nng_socket_set_ms(m_socket, NNG_OPT_RECVTIMEO, RECEIVE_TIMEOUT_MS) != 0 ||
        nng_socket_set_ms(m_socket, NNG_OPT_SENDTIMEO, SEND_SLICE_MS) != 0 ||
        nng_socket_set_size(m_socket, NNG_OPT_RECVMAXSZ, RECEIVE_LIMIT_BYTES) != 0)
    {
        LogFailure("Failed to set the time-out or the size limit of the listening NNG socket.");
        return;
    }
    m_thread = std::thread([this] { Listen(); });
}

NNGListener::~NNGListener()
{
    m_stop = true;
    m_engine->stopping = true;
    // The thread is stopped before the socket closes: the IPC library can crash when a socket
    // closes under a receive or send of another thread. A receive waits at most its timeout
    // and the sends poll the stop flag, so the join is short.
    if (m_thread.joinable())
        m_thread.join();
    if (m_socketOpen)
        nng_close(m_socket);
    // The next engine may take the channel once the socket is closed.
    if (m_lockFile >= 0)
        ::close(m_lockFile);
    // Main-thread work of a command still queued finds no engine.
    m_engine->core = nullptr;
}

std::string NNGListener::DefaultSocketPath()
{
    const std::string setting = ConfigManager::GetStringVariable(PATH_SETTING);
    return setting.empty() ? PlatformSocketPath() : setting;
}

std::string NNGListener::SocketPathProblem(const std::string& path)
{
    // The address keeps its path with a terminating byte; the IPC library's own answer to a
    // longer one ("Address invalid") does not say that the length is the fault.
    constexpr size_t longest = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() <= longest)
        return std::string();
    return "the path is " + std::to_string(path.size()) + " bytes long, and a local socket's path holds at most " +
           std::to_string(longest);
}

std::string NNGListener::PlatformSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return (std::filesystem::path(runtime) / SOCKET_NAME).string();
    return SB::FileSystem::GetAbsolutePath(SOCKET_NAME, SB::Location::Temp).string();
}

IPCCommandPtr NNGListener::Accept(const uint8_t* body, size_t length, const IPCEnginePtr& engine,
                                  std::vector<uint8_t>& payload)
{
    payload.clear();
    if (length < 5)
        return std::make_shared<ReplyOnly>("ERROR: a request needs a 4-byte command id, a text and its "
                                           "terminating byte; " +
                                           std::to_string(length) + " bytes arrived.");
    if (length > MAX_REQUEST_BYTES)
        return std::make_shared<ReplyOnly>("ERROR: a request may hold at most " + std::to_string(MAX_REQUEST_BYTES) +
                                           " bytes; " + std::to_string(length) + " bytes arrived.");
    int32_t id = 0;
    for (int i = 3; i >= 0; --i)
        id = int32_t(uint32_t(id) << 8 | body[i]);
    IPCCommandPtr command = CreateCommand(id, engine);
    if (command == nullptr)
        return std::make_shared<ReplyOnly>("ERROR: unknown command id " + std::to_string(id) + ".");
    payload.assign(body + 4, body + length);
    return command;
}

IPCCommandPtr NNGListener::CreateCommand(int32_t id, const IPCEnginePtr& engine)
{
    switch (id)
    {
    case IPCCommand::IPC_OPEN_PROJECT:
        return std::make_shared<OpenProjectCommand>(engine);
    case IPCCommand::IPC_CREATE_PROJECT:
        return std::make_shared<CreateProjectCommand>(engine);
    case IPCCommand::IPC_IMPORT_SHADER_SETTINGS:
        return std::make_shared<ImportShaderSettingsCommand>(engine);
    case IPCCommand::IPC_EXPORT_SHADER_SETTINGS:
        return std::make_shared<ExportShaderSettingsCommand>(engine);
    default:
        return nullptr;
    }
}

void NNGListener::Listen()
{
    while (!m_stop)
    {
        nng_msg* message = nullptr;
        const int received = nng_recvmsg(m_socket, &message, 0);
        if (received == NNG_ECLOSED)
            break;
        if (received != 0)
        {
            CloseIdlePeer();
            ReviveListener();
            continue;
        }
        m_requestPipe = nng_msg_get_pipe(message);
        std::vector<uint8_t> payload;
        const IPCCommandPtr command = Accept(static_cast<const uint8_t*>(nng_msg_body(message)),
                                             nng_msg_len(message), m_engine, payload);
        nng_msg_free(message);
        if (!payload.empty())
            command->Run(payload.data(), payload.size());
        Serve(command);
        // The peer's time for its next request starts when its reply has ended.
        std::lock_guard<std::mutex> lock(m_peerMutex);
        m_peerWaitingSince = std::chrono::steady_clock::now();
    }
}

void NNGListener::PipeEvent(nng_pipe pipe, nng_pipe_ev event, void* listener)
{
    NNGListener& self = *static_cast<NNGListener*>(listener);
    std::lock_guard<std::mutex> lock(self.m_peerMutex);
    if (event == NNG_PIPE_EV_ADD_POST)
    {
        self.m_peerPipe = pipe;
        self.m_peerWaitingSince = std::chrono::steady_clock::now();
    }
    else if (nng_pipe_id(self.m_peerPipe) == nng_pipe_id(pipe))
    {
        self.m_peerPipe = NNG_PIPE_INITIALIZER;
        self.m_closingPipeId = 0;
    }
}

bool NNGListener::HasPeer()
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    return nng_pipe_id(m_peerPipe) > 0;
}

void NNGListener::CloseIdlePeer()
{
    nng_pipe idle = NNG_PIPE_INITIALIZER;
    {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        if (nng_pipe_id(m_peerPipe) <= 0 || nng_pipe_id(m_peerPipe) == m_closingPipeId ||
            std::chrono::steady_clock::now() - m_peerWaitingSince < std::chrono::milliseconds(m_requestTimeoutMs))
            return;
        // The peer counts as held until the socket has let go of its pipe (PipeEvent): until
        // then the pair protocol refuses a new peer, and what that peer sent would be lost.
        idle = m_peerPipe;
        m_closingPipeId = nng_pipe_id(idle);
    }
    Print(LOG_WARNING, "IPC: a peer sent no whole request within %d ms; its connection is closed.",
          m_requestTimeoutMs);
    nng_pipe_close(idle);
}

std::string NNGListener::Url() const
{
    return "ipc://" + m_socketPath;
}

int NNGListener::StartListener()
{
    // Only this user may drive the engine: the socket is made with mode 0600 before it
    // accepts anyone.
    int result = nng_listener_create(&m_listener, m_socket, Url().c_str());
    if (result == 0)
        result = nng_listener_set_int(m_listener, NNG_OPT_IPC_PERMISSIONS, 0600);
    if (result == 0)
        result = nng_listener_start(m_listener, 0);
    m_failedHandshakes = result == 0 ? FailedHandshakes(m_listener) : 0;
    return result;
}

void NNGListener::ReviveListener()
{
    // A connection that closes during its handshake (a program that connects and hangs up)
    // can fail an accept in a way that the IPC library of this system takes for its listener
    // closing: it accepts no further peer, and one that connects is left waiting unheard.
    // Such a failure shows in the listener's statistics; a fresh listener on the same path
    // then takes the next peer. Closing a listener closes its connections: never while a
    // peer is held, and only on a failure seen in two checks, not on one snapshot's error.
    if (HasPeer() || FailedHandshakes(m_listener) <= m_failedHandshakes)
    {
        m_handshakeFailed = false;
        return;
    }
    if (!m_handshakeFailed)
    {
        m_handshakeFailed = true;
        return;
    }
    m_handshakeFailed = false;
    nng_listener_close(m_listener);
    const int result = StartListener();
    if (result == 0)
        Print(LOG_WARNING, "IPC: a connection closed during its handshake; the channel at %s listens anew.",
              m_socketPath.c_str());
    else
        Print(LOG_WARNING, "IPC: the channel at %s could not listen anew (%s); this engine runs without it.",
              m_socketPath.c_str(), nng_strerror(result));
}

void NNGListener::Serve(const IPCCommandPtr& command)
{
    // Lines keep at least one pause between them. The end marker is no line: it follows the
    // last line at once, and a command with nothing to say yet is waited for, not polled, so
    // a reply ends when the command does instead of up to a pause later.
    using Clock = std::chrono::steady_clock;
    const auto pause = std::chrono::milliseconds(LINE_PAUSE_MS);
    bool sending = true;
    bool sentLine = false;
    Clock::time_point lastLine;
    while (!m_stop && !command->IsDone())
    {
        if (!command->HasOutput())
        {
            // Bounded, so a stop is seen within a pause.
            command->WaitForChange(pause);
            continue;
        }
        if (sentLine)
            std::this_thread::sleep_until(lastLine + pause);
        std::string line = command->PopOutput();
        // A peer that stopped reading loses the rest of this reply, not the listener.
        if (sending && !Send(line.c_str(), line.size() + 1))
            sending = false;
        sentLine = true;
        lastLine = Clock::now();
    }
    if (!m_stop && sending)
        Send(END_MARKER, sizeof(END_MARKER));
}

bool NNGListener::Send(const void* bytes, size_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_TIMEOUT_MS);
    for (;;)
    {
        // A pair socket would hand the rest of a reply to whichever peer connects next:
        // only the connection the request came on gets it.
        nng_sockaddr address;
        if (m_stop || nng_pipe_get_addr(m_requestPipe, NNG_OPT_REMADDR, &address) != 0)
            break;
        // Waits for the connection to take the message (a line just sent may still occupy it)
        // and returns as soon as it does, instead of sleeping a fixed slice between tries.
        const int result = nng_send(m_socket, const_cast<void*>(bytes), length, 0);
        if (result == 0)
            return true;
        if ((result != NNG_ETIMEDOUT && result != NNG_EAGAIN) || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    std::printf("ERROR: Failed to send message via NNG.\n");
    std::fflush(stdout);
    return false;
}

