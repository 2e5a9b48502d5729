#pragma once
// UsageReporter keeps the local log of usage sessions (which build ran, when it started, how
// long it ran, how long each named activity lasted, how often each named event happened),
// stores it scrambled in "metrics.json" in the ProgramData location (shared by all users of
// the machine), sends the stored sessions to the usage-report service at the next start and
// deletes them once the service has accepted them with status 200. docs/web-services.md
// gives the log's layout and the request.
//
// The service's base address is the setting "usageReportAddress", empty by default: while
// it is empty nothing is sent and the log stays on the machine. The upload is bounded: an
// answer past MAX_ANSWER_BYTES, or one not ended within "webServiceTimeoutSeconds", fails it.
//
// Lifecycle: the constructor reads an existing log (a damaged one is reported with two
// warnings and the log starts afresh), sends it, and writes the log with the new session;
// Update advances the run time and writes again after every 30 seconds of it. Each write
// holds the earlier sessions once and the current session in its latest state.
//
// Thread safety: the application creates, updates and destroys the reporter on the engine
// thread; LogEvent and UpdateLogTime may be called from any thread. One mutex guards the
// session, the log and its file: the saves run on task-manager workers and the upload's
// completion on a connection-pool worker, and each save writes the state current when it
// runs, so saves never land out of order and sessions the service accepted are not written
// back. Saves and completions share the state with the reporter, so destroying it while
// they are pending is safe.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class URLConnectionPool;

class UsageReporter
{
public:
    static constexpr const char* ADDRESS_SETTING = "usageReportAddress";
    static constexpr const char* LOG_FILE = "metrics.json";
    // The scrambler's key of the log file (part of the stored format).
    static constexpr const char* LOG_KEY = "q7RmW2xK";
    // Run time between two writes of the log.
    static constexpr float WRITE_INTERVAL_SECONDS = 30.0f;
    // The upload's answer is judged by its status alone; its body is not read beyond this.
    static constexpr uint64_t MAX_ANSWER_BYTES = 64 * 1024;
    // The upload ends failed when it has not ended within this many seconds (<= 0: 60).
    static constexpr const char* TIMEOUT_SETTING = "webServiceTimeoutSeconds";
    static constexpr int DEFAULT_TIMEOUT_SECONDS = 60;

    struct Session
    {
        // The build text as a decimal number; -1 for "local".
        int32_t buildNumber = 0;
        float runTime = 0.0f;
        // The start in UTC, "%Y-%m-%dT%TZ".
        std::string startTimeStamp;
        std::map<std::string, float> logTimes;
        std::map<std::string, int32_t> events;
    };

    // Builds the session, reads and sends an existing log, writes the first log. pool: null
    // takes the process's pool.
    explicit UsageReporter(const std::string& buildText, URLConnectionPool* pool = nullptr);
    ~UsageReporter();
    UsageReporter(const UsageReporter&) = delete;
    UsageReporter& operator=(const UsageReporter&) = delete;

    // Adds the frame's seconds to the run time; writes the log after every 30 s of it.
    void Update(float seconds);
    // Counts the named event (a new name starts at 1).
    void LogEvent(const std::string& name);
    // Adds the seconds to the named activity (a new name starts at those seconds).
    void UpdateLogTime(const std::string& name, float seconds);

    // A copy of the current session.
    Session GetSession() const;

private:
    struct Shared;

    // Each REQUIRES the shared mutex not held by the caller.
    bool LoadLog();
    void UploadLog();
    void WriteLog();

    std::shared_ptr<Shared> m_shared;
    URLConnectionPool* m_pool;
};
