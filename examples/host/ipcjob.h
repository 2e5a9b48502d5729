#pragma once
// The host's launch-link and IPC options:
//   --ipc                      after its frames the window keeps running frames, serving the
//                              engine's IPC channel, until standard input ends; the socket
//                              path is printed first;
//   --ipc-send CMD ARGS...     (no engine) sends one request to a running engine and prints
//                              the reply lines: open NAME [NAME2], create REFERENCE FOLDER
//                              NAME [8] [X,Y,Z], import FILE, export FILE; all arguments after
//                              CMD belong to it;
//   --ipc-socket PATH          the socket --ipc-send dials (default: the engine's default);
//   --launch-link TEXT         hands TEXT to the engine as a launch link (repeatable); a
//                              data-sharing link is printed as the front end would get it.
//
// Thread safety: the engine's thread.

#include <string>
#include <vector>

class Core;

struct IpcJobOptions
{
    bool listen = false;
    std::string socket;
    std::vector<std::string> send;
    std::vector<std::string> launchLinks;

    bool EngineRequested() const { return listen || !launchLinks.empty(); }
};

// Reads one of the options at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when a value is missing or wrong (reported).
int ParseIpcArgument(int argc, char** argv, int i, IpcJobOptions& options);
void PrintIpcUsage();
// --ipc-send: the exit status (0 when the reply ended with its end marker).
int RunIpcSend(const IpcJobOptions& options);
// Before the frames: prints the socket path, hands over the launch links.
bool StartIpcJob(const IpcJobOptions& options, Core& core);
// After the frames: with --ipc, runs frames until standard input ends or the window closes.
void RunIpcJob(const IpcJobOptions& options);
