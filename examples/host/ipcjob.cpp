/*
 * Covers both ends of the engine's IPC channel and the hand-over of launch links. As a client,
 * RunIpcSend needs no engine: it packs one request, dials the socket and prints reply lines until
 * the end marker arrives. On the engine's side, StartIpcJob checks the listener, installs the link
 * printer and passes on the launch links, and RunIpcJob then keeps updating the engine until
 * standard input ends or the window closes. CommandId is shared by parsing and sending, so a
 * command is checked before RunIpcSend relies on it.
 */
#include "ipcjob.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include "core/core.h"
#include "ddehandler/ddehandler.h"
#include "generated/csharpcallback.h"
#include "ipc/ipccommand.h"
#include "ipc/nnglistener.h"
#include "labviewfacade/labviewfacade.h"

namespace
{

// How long --ipc-send waits for the next reply line (a conversion reports often).
constexpr int REPLY_TIMEOUT_MS = 10 * 60 * 1000;

// Prints data-sharing links as the front end would receive them.
struct LinkPrinter : CSharpCallback
{
    // Flushed at once, so that a program reading the output through a pipe sees the link while the
    // engine is still running.
    void PerformVoidCallbackStringArg(const std::string& text) override
    {
        std::printf("lumivox-host: data-sharing link \"%s\"\n", text.c_str());
        std::fflush(stdout);
    }
};

// Has static lifetime because StartIpcJob hands out its address and returns before the later
// frames run.
LinkPrinter s_linkPrinter;

// Gives the command's id, -1 for an unknown name and -2 for a known name with the wrong number of
// arguments. The count leaves out the command itself: "create" with two arguments gives -2, with
// three to five its id.
int CommandId(const std::string& name, size_t arguments)
{
    struct Command
    {
        const char* name;
        int id;
        size_t least;
        size_t most;
    };
    for (const Command& command : {Command{"open", IPCCommand::IPC_OPEN_PROJECT, 1, 2},
                                   Command{"create", IPCCommand::IPC_CREATE_PROJECT, 3, 5},
                                   Command{"import", IPCCommand::IPC_IMPORT_SHADER_SETTINGS, 1, 1},
                                   Command{"export", IPCCommand::IPC_EXPORT_SHADER_SETTINGS, 1, 1}})
        if (name == command.name)
            return arguments >= command.least && arguments <= command.most ? command.id : -2;
    return -1;
}

// Tells whether standard input has ended without ever holding up the frame loop. Input that does
// arrive is read and thrown away, up to 256 bytes a call.
bool StandardInputEnded()
{
    // The zero timeout makes poll return at once; no event, or a failed poll, counts as still
    // open.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0)
        return false;
    // A hang-up can be reported while unread bytes remain. Only a hang-up without readable data
    // ends here; otherwise the bytes are drained first, and a read of 0 marks the end.
    if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (input.revents & POLLIN) == 0)
        return true;
    char buffer[256];
    return read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0;
}

} // namespace

int ParseIpcArgument(int argc, char** argv, int i, IpcJobOptions& options)
{
    const char* arg = argv[i];
    if (std::strcmp(arg, "--ipc") == 0)
    {
        options.listen = true;
        return 1;
    }
    if (std::strcmp(arg, "--ipc-send") == 0)
    {
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "lumivox-host: --ipc-send needs a command\n");
            return -1;
        }
        // Takes everything up to the end of argv. For "host --ipc-send open A B", i is 1 and argc
        // is 5: send becomes open, A, B and the result is 4, which leaves no arguments for other
        // options.
        options.send.assign(argv + i + 1, argv + argc);
        // Checked here so that RunIpcSend can use send[0] and the id without testing them again.
        const int id = CommandId(options.send[0], options.send.size() - 1);
        if (id < 0)
        {
            std::fprintf(stderr, "lumivox-host: --ipc-send: %s '%s'\n",
                         id == -1 ? "unknown command" : "wrong number of arguments for", options.send[0].c_str());
            return -1;
        }
        return argc - i;
    }
    // Both remaining options store one string, so value points to its destination. A launch link
    // gets a new list entry each time, which makes that option repeatable, while a second
    // --ipc-socket replaces the first.
    std::string* value = std::strcmp(arg, "--ipc-socket") == 0 ? &options.socket : nullptr;
    if (value == nullptr && std::strcmp(arg, "--launch-link") == 0)
        value = &options.launchLinks.emplace_back();
    if (value == nullptr)
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", arg);
        return -1;
    }
    *value = argv[i + 1];
    return 2;
}

void PrintIpcUsage()
{
    std::printf("  --ipc               after the frames keep running, serving the IPC channel, until standard\n"
                "                      input ends (prints the socket path first)\n"
                "  --ipc-send CMD ARGS send one request to a running engine and print its reply (no engine):\n"
                "                      open NAME [NAME2] | create REFERENCE FOLDER NAME [8] [X,Y,Z] |\n"
                "                      import FILE | export FILE (every later argument belongs to it)\n"
                "  --ipc-socket PATH   the socket --ipc-send dials (default: the engine's)\n"
                "  --launch-link TEXT  hand TEXT to the engine as a launch link (a private room's\n"
                "                      prefix::code, or a data-sharing prefix::datacove::item, printed)\n");
}

// Requires options.send to have passed ParseIpcArgument, since it reads the first entry directly.
int RunIpcSend(const IpcJobOptions& options)
{
    const int id = CommandId(options.send[0], options.send.size() - 1);
    std::vector<std::string> fields(options.send.begin() + 1, options.send.end());
    // A request from the command line always carries the five fields of a creation.
    if (id == IPCCommand::IPC_CREATE_PROJECT)
        fields.resize(5);
    // Tabs separate the fields. A creation with the three arguments A, B and C is padded with
    // empty fields and becomes A, B, C followed by two tabs.
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i > 0 ? "\t" : "") + fields[i];
    // The request starts with the id as four bytes, lowest first: an id of 258 is sent as 2, 1, 0,
    // 0. The text and a closing NUL follow.
    std::string request(4, '\0');
    for (int b = 0; b < 4; ++b)
        request[size_t(b)] = char(uint32_t(id) >> (8 * b) & 0xff);
    request += text;
    request += '\0';

    const std::string path = options.socket.empty() ? NNGListener::PlatformSocketPath() : options.socket;
    if (const std::string problem = NNGListener::SocketPathProblem(path); !problem.empty())
    {
        std::fprintf(stderr, "lumivox-host: --ipc-send: no engine can listen on %s: %s\n", path.c_str(),
                     problem.c_str());
        return 1;
    }
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    if (nng_pair0_open(&socket) != 0)
    {
        std::fprintf(stderr, "lumivox-host: --ipc-send: no socket could be opened\n");
        return 1;
    }
    const std::string url = "ipc://" + path;
    // Without the non-blocking flag the dial waits for its first attempt, so a missing engine is
    // reported here and not as a later send timeout.
    int result = nng_dial(socket, url.c_str(), nullptr, 0);
    if (result != 0)
    {
        std::fprintf(stderr, "lumivox-host: --ipc-send: no engine listens on %s (%s)\n", path.c_str(),
                     nng_strerror(result));
        nng_close(socket);
        return 1;
    }
    // The receive limit applies to each wait, not to the whole reply, so a long job may run past
    // ten minutes as long as lines keep coming.
    nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, REPLY_TIMEOUT_MS);
    nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, 5000);
    result = nng_send(socket, request.data(), request.size(), 0);
    // Stays 1 unless the end marker is seen, so a failed send, a timeout and a closed connection
    // all count as failure.
    int status = 1;
    while (result == 0)
    {
        char* bytes = nullptr;
        size_t length = 0;
        // With this flag nng allocates the buffer, which must be given back with nng_free and the
        // same length. The bytes are copied into a string first.
        result = nng_recv(socket, &bytes, &length, NNG_FLAG_ALLOC);
        if (result != 0)
            break;
        const std::string reply(bytes, length);
        nng_free(bytes, length);
        // The end marker is a tab and a NUL. The length 2 is needed, as a string built from the
        // literal alone would stop before the NUL and never match.
        if (reply == std::string("\t", 2))
        {
            status = 0;
            break;
        }
        // A line: its bytes and a NUL.
        std::printf("%s\n", reply.substr(0, reply.find('\0')).c_str());
        std::fflush(stdout);
    }
    if (status != 0)
        std::fprintf(stderr, "lumivox-host: --ipc-send: the reply ended early (%s)\n", nng_strerror(result));
    nng_close(socket);
    return status;
}

// The callback is installed before the links are handed over; in the other order a data-sharing
// link could go by unprinted.
bool StartIpcJob(const IpcJobOptions& options, Core& core)
{
    if (options.listen)
    {
        NNGListener* listener = core.GetNNGListener();
        if (listener == nullptr || !listener->IsListening())
        {
            std::fprintf(stderr, "lumivox-host: --ipc: the engine does not listen (see the log)\n");
            return false;
        }
        std::printf("lumivox-host: IPC socket %s\n", listener->GetSocketPath().c_str());
        std::fflush(stdout);
    }
    if (DDEHandler* links = core.GetDDEHandler())
    {
        links->SetDataCoveLinkCallback(&s_linkPrinter);
        links->SetDataCoveCheckEnabled(true);
    }
    for (const std::string& link : options.launchLinks)
    {
        if (!DDEHandler::OnConnect(DDEHandler::SERVICE_NAME, DDEHandler::TOPIC_NAME))
            return false;
        // The size includes the terminating NUL.
        DDEHandler::OnExecute(DDEHandler::TOPIC_NAME, reinterpret_cast<const uint8_t*>(link.c_str()), link.size() + 1);
    }
    return true;
}

void RunIpcJob(const IpcJobOptions& options)
{
    if (!options.listen)
        return;
    // The closing flag is tested before each update, so no further frame is run once closing has
    // been requested. The pause limits the loop to about 100 rounds a second.
    while (!LabViewFacade_IsGoingToClose() && !StandardInputEnded())
    {
        LabViewFacade_Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
