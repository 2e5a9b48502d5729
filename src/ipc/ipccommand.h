#pragma once
// IPCCommand is one request of a peer on the IPC channel (see NNGListener): it reports
// progress and results as output lines, which the listener forwards in order, and sets its
// done flag when it has finished. The command may finish inside Run or hand its work to
// task-pool workers and main-thread tasks; it is held by shared ownership, so those tasks
// keep it alive for as long as they need it.
//
// The four commands never touch the engine's objects from the listener thread: everything
// that reads or changes the engine runs as a main-thread task (the project library, the
// card manager, the render schemes the engine draws with). Those tasks reach the engine
// through an IPCEngine link, which the listener empties when it goes, so a task that runs
// after the engine has gone only finishes the command.
//
// Thread safety: PushOutput, HasOutput, PopOutput, IsDone, SetDone and WaitForChange may be
// called from any thread. Run is called once, on the listener thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class Core;

// The engine as the commands see it. core is null once the listener has gone (written and
// read on the engine thread only); stopping is set as the listener starts to go, so a
// command waiting on the listener thread for the engine gives up.
struct IPCEngine
{
    Core* core = nullptr;
    std::atomic<bool> stopping{false};
};
using IPCEnginePtr = std::shared_ptr<IPCEngine>;

class IPCCommand : public std::enable_shared_from_this<IPCCommand>
{
public:
    enum Id : int32_t
    {
        IPC_OPEN_PROJECT = 0,
        IPC_CREATE_PROJECT = 1,
        IPC_IMPORT_SHADER_SETTINGS = 2,
        IPC_EXPORT_SHADER_SETTINGS = 3,
    };

    explicit IPCCommand(IPCEnginePtr engine) : m_engine(std::move(engine)) {}
    virtual ~IPCCommand() = default;
    IPCCommand(const IPCCommand&) = delete;
    IPCCommand& operator=(const IPCCommand&) = delete;

    // Starts the command with its payload: the text followed by one terminating byte, which
    // is dropped whatever it is. data may be null only with length 0.
    virtual void Run(const uint8_t* data, size_t length) = 0;

    void PushOutput(const std::string& line);
    bool HasOutput() const;
    // The oldest waiting line (empty when none waits).
    std::string PopOutput();
    // Done: the flag is set and no line waits.
    bool IsDone() const;
    void SetDone();
    // Returns once a line waits or the done flag is set, or after the timeout.
    void WaitForChange(std::chrono::milliseconds timeout) const;

    // The payload's text: every byte but the last.
    static std::string PayloadText(const uint8_t* data, size_t length);
    // Splits at every tab, keeping empty fields ("a\t\tb" gives "a", "", "b").
    static std::vector<std::string> SplitFields(const std::string& text, char separator = '\t');

protected:
    IPCEnginePtr m_engine;

private:
    std::atomic<bool> m_done{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed; // a line pushed or the done flag set
    std::deque<std::string> m_output; // guarded by m_mutex
};
using IPCCommandPtr = std::shared_ptr<IPCCommand>;

// Opens one or two projects of the project library: "first" or "first\tsecond" (later
// fields are ignored). Done once the engine shows the named project (and an attached one
// when two were named), or after OPEN_TIMEOUT_SECONDS with a line saying so.
class OpenProjectCommand : public IPCCommand
{
public:
    static constexpr double OPEN_TIMEOUT_SECONDS = 120.0;
    using IPCCommand::IPCCommand;
    void Run(const uint8_t* data, size_t length) override;
};

// Creates a project from a TIFF series and files it in the project library. Fields:
// reference file, folder, name (one folder name), "8" for 8 bits per voxel, voxel size
// "x,y,z" (may be empty or missing). An existing folder/name is replaced, but only after the
// reference file has been checked and its series opened by the TIFF reader. However the
// conversion fails (a reader that throws included), the command ends with its line and the
// folders it made are removed.
class CreateProjectCommand : public IPCCommand
{
public:
    // How often the conversion's progress is looked at, and how long the listener waits
    // for the open projects to close between looks.
    static constexpr int PROGRESS_POLL_MS = 50;
    static constexpr int CLOSE_POLL_MS = 250;
    using IPCCommand::IPCCommand;
    void Run(const uint8_t* data, size_t length) override;

    // What a request's text asks for.
    struct Request
    {
        std::string reference;
        std::string folder;
        std::string name;
        bool eightBit = false;
        bool hasVoxelField = false;
        std::string voxelSize;
    };
    // Splits the text into its fields; the refusal line when the name is not one plain folder
    // name, else "". Touches no file.
    static std::string ReadRequest(const std::string& text, Request& request);
    // Reads a voxel-size field "x,y,z" (later parts ignored); "" with the size, or the reason
    // it is not three positive numbers a float holds (none below the smallest normal float).
    // An empty field is not read here.
    static std::string ReadVoxelSize(const std::string& field, glm::vec3& size);
};

// Reads a shader-settings file (a counted JSON text) into the open project's render schemes.
// The path is the text's first field (fields after a tab are ignored).
class ImportShaderSettingsCommand : public IPCCommand
{
public:
    // The largest settings text read.
    static constexpr size_t MAX_SETTINGS_BYTES = size_t(64) << 20;
    using IPCCommand::IPCCommand;
    void Run(const uint8_t* data, size_t length) override;
};

// Writes the open project's render schemes as a shader-settings file at the path in the
// text's first field (fields after a tab are ignored).
class ExportShaderSettingsCommand : public IPCCommand
{
public:
    using IPCCommand::IPCCommand;
    void Run(const uint8_t* data, size_t length) override;
};
