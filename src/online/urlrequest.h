#pragma once
// URLRequest describes one HTTP request (URL, method, data, header lines, callbacks) and
// carries its state while the connection pool runs it. Callers create it, set it up, hand
// it to URLConnectionPool::RunRequest and learn of the end through the completion callback
// or the response's state. A request that has ended becomes runnable again through SetURL.
//
// Thread safety: held through std::shared_ptr, because the caller and a pool worker use it
// at the same time. The setters and Apply are serialised by the request's mutex; the state
// is atomic and readable from any thread. While a transfer uses the request (from Apply
// until the transfer has ended, also after a cancel has already marked it failed) changes
// are refused with a warning. The callback setters take no lock: set the callbacks before
// handing the request to the pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct curl_slist;
class URLResponse;

class URLRequest
{
public:
    enum Method
    {
        METHOD_NONE = 0, // at creation; runs as a GET
        METHOD_GET = 1,
        METHOD_POST = 2,
        METHOD_DELETE = 3,
    };

    enum State
    {
        STATE_FAILED = 0,    // transport error, HTTP status >= 400, cancelled or refused
        STATE_READY = 1,     // created or SetURL called: may run; changes allowed
        STATE_RUNNING = 2,   // on a connection: changes refused
        STATE_SUCCEEDED = 3, // transfer completed with a status below 400
    };

    using CompletionCallback = std::function<void(std::shared_ptr<URLResponse>)>;
    // The download percentage, 0 to 100.
    using ProgressCallback = std::function<void(int)>;
    // The total download size in bytes; the transfer stops right after this call (a size
    // probe), so the request ends failed.
    using SizeCallback = std::function<void(double)>;

    static std::shared_ptr<URLRequest> Create();
    ~URLRequest();
    URLRequest(const URLRequest&) = delete;
    URLRequest& operator=(const URLRequest&) = delete;

    // Sets the URL (without query) and makes the request ready to run again.
    void SetURL(const std::string& url);
    // METHOD_GET, METHOD_POST or METHOD_DELETE.
    void SetMethod(int method);
    // The query of a GET or the body of a POST; a DELETE sends none.
    void SetData(const std::string& data);
    // Appends "key=value", joined to earlier data by "&". Nothing is escaped: callers escape
    // with EscapeURL where they need it.
    void AddData(const std::string& key, const std::string& value);
    void ClearData();
    // Appends the header line "name: value" (in the order added).
    void AddHeader(const std::string& name, const std::string& value);
    void ClearHeaders();

    // Where the body of the following runs goes: empty (the default) keeps it in the
    // response's memory; a path streams it to disk as it arrives, into a temporary of the
    // run's own (SB::ReplacingFile: a careful saver's replacement), so that a large body costs
    // no memory. A run that succeeds puts it in the path's place; any failure (error status,
    // body limit, time limit, cancel, a failed write) removes it and leaves the path as it
    // was. The response's body then stays empty.
    void SetBodyDestination(const std::string& path);
    std::string GetBodyDestination() const;

    void SetCallback(CompletionCallback callback) { m_completionCallback = std::move(callback); }
    void SetProgressCallback(ProgressCallback callback) { m_progressCallback = std::move(callback); }
    void SetSizeCallback(SizeCallback callback) { m_sizeCallback = std::move(callback); }
    // A body longer than this many bytes stops the transfer, which then ends failed; 0 (the
    // default) sets no limit. For addresses that peers hand over. Set before RunRequest.
    void SetMaxBodyBytes(uint64_t bytes) { m_maxBodyBytes = bytes; }
    uint64_t GetMaxBodyBytes() const { return m_maxBodyBytes; }
    // A transfer still running this many seconds after it started is stopped and ends
    // failed; 0 (the default) sets no limit. For requests whose answer is small (reports, a
    // few texts), so that a server sending a byte now and then cannot hold a connection of
    // the pool. Set before RunRequest.
    void SetMaxSeconds(int seconds) { m_maxSeconds = seconds > 0 ? seconds : 0; }
    int GetMaxSeconds() const { return m_maxSeconds; }
    // Body bytes received by the latest run so far (0 when a run starts); any thread may
    // read it while the transfer runs, to tell a transfer that moves from one that stalls.
    uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }
    // Used by the connection as the body arrives.
    void AddBytesReceived(uint64_t bytes) { m_bytesReceived.fetch_add(bytes); }
    const CompletionCallback& GetCallback() const { return m_completionCallback; }
    const ProgressCallback& GetProgressCallback() const { return m_progressCallback; }
    const SizeCallback& GetSizeCallback() const { return m_sizeCallback; }

    std::string GetURL() const;
    int GetMethod() const;
    std::string GetData() const;

    // Used by the pool: claims a ready request for a transfer on a libcurl easy handle (URL,
    // method, data, headers) and marks it running. False, with "Request is not initialized
    // properly", when the request is not ready.
    bool Apply(void* curlHandle);
    // Used by the pool once its transfer has ended: sets the final state and allows changes
    // again, in one step, so that a SetURL right after a cancel is never undone.
    void EndTransfer(int finalState);
    // Atomic exchange; returns the previous state.
    int SetState(int state) { return m_state.exchange(state); }
    int GetState() const { return m_state.load(); }

private:
    URLRequest() = default;
    // REQUIRES: m_mutex held. Logs the refusal when a transfer uses the request.
    bool RefuseWhileRunning(const char* message) const;

    mutable std::mutex m_mutex;
    std::string m_url;
    std::string m_data;
    std::string m_bodyDestination;
    int m_method = METHOD_NONE;
    std::atomic<int> m_state{STATE_READY};
    bool m_inTransfer = false; // guarded by m_mutex
    curl_slist* m_headers = nullptr;
    CompletionCallback m_completionCallback;
    ProgressCallback m_progressCallback;
    SizeCallback m_sizeCallback;
    uint64_t m_maxBodyBytes = 0;
    int m_maxSeconds = 0;
    std::atomic<uint64_t> m_bytesReceived{0};
};

// Percent-encodes text for URLs and form data: ASCII letters, digits and "$-_.+!*'()," stay,
// every other byte becomes "%" and two upper-case hexadecimal digits. Always true.
bool EscapeURL(const std::string& input, std::string& output);
