#pragma once
// URLConnection is one HTTP connection of the pool: a libcurl easy handle, created with the
// connection and reused for every request it runs, with the state of the run in progress.
// URLTransfer is the state of one run, handed to libcurl's callbacks as their user data.
// URLConnectionSettings configure every connection of the pool.
//
// Thread safety: a connection belongs to one pool worker, which calls Claim, Run and Finish
// in turn. Abort and CancelIfCurrent may be called from any thread: they take the
// connection's mutex and only set the transfer's atomic cancel flag, which the callbacks
// read on the worker while Finish runs without the mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/system.h>

#include "sbframework/sbfilesystem/filehandle.h"

class URLRequest;
class URLResponse;
namespace SB
{
class ReplacingFile;
}

struct URLConnectionSettings
{
    // A transfer that receives no byte for longer than this many seconds is aborted.
    int timeoutSeconds = 20;
    bool followRedirects = true;
    // Limit for establishing the connection.
    int connectTimeoutSeconds = 5;
    // Value of the "User-Agent" header of every request.
    std::string userAgent = "Lumivox";
    // Ask for every content encoding libcurl can decode.
    bool acceptEncoding = true;
    // libcurl's trace of every transfer on the standard error stream. It shows the request
    // headers, authorisation included, so it stays off unless a setting asks for it.
    bool verbose = false;
};

// The state of one run.
struct URLTransfer
{
    URLTransfer();
    ~URLTransfer();

    // Back to the state of a new run: no header lines, cancel clear, no sink and no body
    // file, no bytes (none too many), 0 %, inactivity limit 600000 ms, last activity now.
    void Reset();

    // Header lines of the latest response received (a redirect or an interim response
    // restarts the list).
    std::vector<std::string> headerLines;
    std::atomic<bool> cancel{false};
    uint64_t lastActivityMs = 0;
    // 0: none.
    uint64_t inactivityLimitMs = 600000;
    SB::FileHandle bodySink;
    // The part file of a request with a body destination; the body goes there, not to the
    // sink. Present from the start of the transfer until its outcome is known.
    std::unique_ptr<SB::ReplacingFile> bodyFile;
    uint64_t bytesReceived = 0;
    // The body went past the request's limit, which ended the transfer.
    bool bodyTooLong = false;
    // Nothing arrived for longer than the inactivity limit, which ended the transfer.
    bool stalled = false;
    int percent = 0;
    std::shared_ptr<URLRequest> request;
};

class URLConnection
{
public:
    enum State
    {
        STATE_IDLE = 0,     // idle, or the last run failed
        STATE_FINISHED = 1, // the last run completed a transfer (whatever the HTTP status)
        STATE_RUNNING = 2,
    };

    // What a failed transfer was, for diagnostics; nothing else reads it.
    enum FailureKind
    {
        FAILURE_NONE = 0,
        FAILURE_UNSUPPORTED_PROTOCOL = 1,
        FAILURE_MALFORMED_URL = 2,
        FAILURE_TOO_MANY_REDIRECTS = 3,
        FAILURE_HOST_NOT_RESOLVED = 4,
        FAILURE_CONNECTION_FAILED = 5,
        FAILURE_TIMED_OUT = 6,
        FAILURE_TLS_CONNECT = 7,
        FAILURE_ABORTED = 8,
    };

    explicit URLConnection(const URLConnectionSettings& settings);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Marks the request as taken by this connection before Run, so that a cancel arriving in
    // between is not lost. Called by the pool under its queue mutex.
    void Claim(const std::shared_ptr<URLRequest>& request);
    // Prepares the handle for the request. False when the run is refused (request not
    // ready, cancelled since Claim, connection busy); request and response are then failed.
    bool Run(const std::shared_ptr<URLRequest>& request, const std::shared_ptr<URLResponse>& response);
    // Performs the transfer (blocking, without the connection's mutex) and records its
    // outcome in the request and the response.
    void Finish();
    // Tells a running transfer to stop at its next libcurl callback; its request is marked
    // failed at once. True when a transfer was running.
    bool Abort();
    // Cancels the request when this connection has claimed or is running it: a claimed one
    // is refused by Run, a running one aborted. True when it was this connection's request.
    bool CancelIfCurrent(const std::shared_ptr<URLRequest>& request);

    int GetState() const;
    FailureKind GetLastFailure() const;

    // libcurl's write, header and progress functions; user data: the URLTransfer.
    static size_t WriteCallback(char* data, size_t size, size_t count, void* transfer);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* transfer);
    static int ProgressCallback(void* transfer, curl_off_t downloadTotal, curl_off_t downloadNow,
                                curl_off_t uploadTotal, curl_off_t uploadNow);

private:
    // REQUIRES: m_mutex held.
    bool AbortLocked();
    void SetFailed(const std::shared_ptr<URLRequest>& request, const std::shared_ptr<URLResponse>& response);

    mutable std::mutex m_mutex;
    int m_state = STATE_IDLE;
    std::shared_ptr<URLRequest> m_claimed; // taken from the queue, Run not yet called
    bool m_claimCancelled = false;
    std::shared_ptr<URLRequest> m_request;
    std::shared_ptr<URLResponse> m_response;
    void* m_handle;
    char m_errorBuffer[256] = {};
    std::unique_ptr<URLTransfer> m_transfer;
    URLConnectionSettings m_settings;
    FailureKind m_lastFailure = FAILURE_NONE;
};
