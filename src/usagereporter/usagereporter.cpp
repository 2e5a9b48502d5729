/*
 * Collects usage figures in memory and persists them through queued save tasks. The constructor
 * loads the old log, hands it to the connection pool for upload and requests the first save; after
 * that Update requests one periodically. The state lives in a Shared object behind one mutex,
 * because saves and the upload's completion run outside the caller's thread. Earlier sessions stay
 * in the log value and the running session apart from it; the two are joined only in the text that
 * Save writes.
 */
#include "usagereporter/usagereporter.h"

#include <ctime>
#include <mutex>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "datacove/joinurlpath.h"
#include "misc/jsontext.h"
#include "misc/scrambler.h"
#include "misc/leadingdecimal.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

namespace
{

// A macro rather than a function, so that __LINE__ is the line where it is used.
#define USAGE_LOG_LOCATION() PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__)

// The array must exist from the start: Save appends to it and LoadLog rejects a log without one.
Json::Value EmptyLog()
{
    Json::Value log(Json::objectValue);
    log["sessions"] = Json::Value(Json::arrayValue);
    return log;
}

std::string UtcTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}

// ScrambleBuffer is called the same way here as in Save, since the same call with the same key
// both scrambles and restores. Callers hold the shared mutex, which keeps a save from replacing
// the file during the read.
std::string ReadUnscrambled()
{
    std::string text =
        SB::FileSystem::OpenFile(UsageReporter::LOG_FILE, SB::IFile::FILE_READ, SB::Location::ProgramData).ReadWholeFile();
    ScrambleBuffer(text.data(), text.size(), UsageReporter::LOG_KEY);
    return text;
}

} // namespace

struct UsageReporter::Shared
{
    mutable std::mutex mutex;
    Session session;
    Json::Value log = EmptyLog();
    float secondsSinceWrite = 0.0f;
    // Saves asked for and the latest one written: a save task writes only when a newer one
    // was asked for, always the state current when it runs.
    uint64_t savesRequested = 0;
    uint64_t savesWritten = 0;

    // REQUIRES: mutex held.
    void RequestSave()
    {
        // The count is raised before the task is queued, so the task finds at least this request
        // outstanding.
        ++savesRequested;
        // The task keeps the state alive: a save asked for just before the reporter goes
        // still lands.
        std::shared_ptr<Shared> self = weak.lock();
        auto task = std::make_unique<TaskManager::Task>([self](TaskManager::CompletionFunction&) { self->Save(); });
        TaskManager::GetInstance().AddTask(std::move(task));
    }

    void Save()
    {
        // Waits until the caller of RequestSave has released the mutex, so the save also sees what
        // that caller changed after its request.
        std::lock_guard<std::mutex> lock(mutex);
        // With three requests queued before the first task runs, that task finds 3 requested and 0
        // written, writes once and records 3; the other two return here.
        if (savesWritten == savesRequested)
            return;
        // Recorded before the write is tried, so tasks already queued do not repeat a failed
        // write; the next request tries again.
        savesWritten = savesRequested;
        // The current session is appended to a copy. Appending it to log itself would add it once
        // more with every save.
        Json::Value copy = log;
        Json::Value current(Json::objectValue);
        current["build"] = session.buildNumber;
        current["timestamp"] = session.startTimeStamp;
        current["runtime"] = double(session.runTime);
        // Set explicitly so that a session without activities stores an empty object instead of
        // lacking the member.
        current["logtimes"] = Json::Value(Json::objectValue);
        for (const auto& [name, seconds] : session.logTimes)
            current["logtimes"][name] = double(seconds);
        current["events"] = Json::Value(Json::objectValue);
        for (const auto& [name, count] : session.events)
            current["events"][name] = count;
        copy["sessions"].append(current);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "   ";
        std::string text = Json::writeString(writer, copy) + "\n";
        ScrambleBuffer(text.data(), text.size(), UsageReporter::LOG_KEY);
        // Replaced whole: another engine of the user reads the log when it starts, and would
        // take a half-written one for damage and replace it with its own session.
        if (!SB::WriteFileChecked(LOG_FILE, SB::Location::ProgramData, text, "usage log"))
        {
            Print(LOG_WARNING, "The usage log %s could not be written.", LOG_FILE);
            return;
        }
        SB::FileSystem::GrantAllUsersFilePermission(
            SB::FileSystem::GetAbsolutePath(LOG_FILE, SB::Location::ProgramData));
    }

    std::weak_ptr<Shared> weak;
};

UsageReporter::UsageReporter(const std::string& buildText, URLConnectionPool* pool)
    : m_shared(std::make_shared<Shared>()), m_pool(pool != nullptr ? pool : URLConnectionPool::GetInstance())
{
    // Must precede the first RequestSave, which locks this pointer to get the owner its task calls
    // Save on.
    m_shared->weak = m_shared;
    m_shared->session.buildNumber = buildText == "local" ? -1 : LeadingDecimalInt32(buildText);
    m_shared->session.startTimeStamp = UtcTimeStamp();
    // A log that could not be read is not sent: the first write replaces it.
    if (SB::FileSystem::IsFile(LOG_FILE, SB::Location::ProgramData) && LoadLog())
        UploadLog();
    // Comes after UploadLog, which has already read the file: the request carries only earlier
    // sessions, not the one starting now.
    WriteLog();
}

UsageReporter::~UsageReporter() = default;

bool UsageReporter::LoadLog()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    const std::string text = ReadUnscrambled();
    Json::Value log;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    const bool parsed = ParseJsonText(builder, text.data(), text.data() + text.size(), log, &errors);
    // The object test has to come first, because JsonCpp allows access by member name only on an
    // object or null value.
    if (!parsed || !log.isObject() || !log["sessions"].isArray())
    {
        // A successful parse of the wrong shape leaves no parser message, so one is supplied for
        // the warning.
        if (parsed)
            errors = "the log is no object with a \"sessions\" array";
        Print(LOG_WARNING, "Failed to parse log file: %s", errors.c_str());
        USAGE_LOG_LOCATION();
        Print(LOG_WARNING, "Any existing log data has been lost");
        USAGE_LOG_LOCATION();
        m_shared->log = EmptyLog();
        return false;
    }
    m_shared->log = log;
    return true;
}

void UsageReporter::UploadLog()
{
    const std::string base = WithoutTrailingSlashes(ConfigManager::GetStringVariable(ADDRESS_SETTING));
    if (base.empty() || m_pool == nullptr)
        return;
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_POST);
    request->SetURL(JoinURLPath(base, "serverApp", "reportUsage"));
    {
        // Held just for the file read. The completion callback locks the same mutex, so it is
        // released before the request runs.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        request->SetData(ReadUnscrambled());
    }
    // Only the status is read: a longer or slower answer ends the upload, and the log stays
    // for the next start.
    request->SetMaxBodyBytes(MAX_ANSWER_BYTES);
    const int timeout = ConfigManager::GetIntVariable(TIMEOUT_SETTING);
    request->SetMaxSeconds(timeout > 0 ? timeout : DEFAULT_TIMEOUT_SECONDS);
    // A pending upload does not keep the state alive. If the state is gone when the answer
    // arrives, the callback returns and the file keeps its sessions for the next start.
    std::weak_ptr<Shared> weak = m_shared;
    request->SetCallback(
        [weak](std::shared_ptr<URLResponse> response)
        {
            std::shared_ptr<Shared> shared = weak.lock();
            if (shared == nullptr || response == nullptr || response->GetStatusCode() != 200)
                return;
            // Emptying the log, deleting the file and requesting the save happen under one lock,
            // so no save can run in between and write the accepted sessions back.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->log = EmptyLog();
            SB::FileSystem::Delete(LOG_FILE, SB::Location::ProgramData);
            // The session of this run is written back on its own.
            shared->RequestSave();
        });
    m_pool->RunRequest(request);
}

void UsageReporter::WriteLog()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->secondsSinceWrite = 0.0f;
    m_shared->RequestSave();
}

void UsageReporter::Update(float seconds)
{
    // The decision is carried out of the locked block because WriteLog locks the same
    // non-recursive mutex; calling it inside would deadlock.
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->session.runTime += seconds;
        m_shared->secondsSinceWrite += seconds;
        // With frames of 0.5 s the sum is 30.0 after 60 frames, which is not enough; frame 61
        // makes it 30.5 and triggers the write. WriteLog then restarts the sum at 0, not at 0.5.
        write = m_shared->secondsSinceWrite > WRITE_INTERVAL_SECONDS;
    }
    if (write)
        WriteLog();
}

void UsageReporter::LogEvent(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Changes memory only; the next save that runs takes the count along. The map creates a new
    // name with 0 before the increment.
    ++m_shared->session.events[name];
}

void UsageReporter::UpdateLogTime(const std::string& name, float seconds)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->session.logTimes[name] += seconds;
}

UsageReporter::Session UsageReporter::GetSession() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->session;
}
