#pragma once
// HTTP servers of the online tests, on 127.0.0.1 with a port picked by the system.
//
// LocalHttpServer answers, stalls, drops connections and returns errors on demand:
//   /echo (GET, POST, DELETE)  JSON of the method, raw target, body, content type and the
//                              number of "User-Agent" lines received
//   /bytes/N                   N bytes with a Content-Length
//   /chunked/N                 N bytes in chunks, no length
//   /slow                      ten chunks with short pauses
//   /stall                     answers only once released (or after a long safety bound)
//   /announce                  announces 500000 bytes, sends 10 and waits until released
//   /drop                      announces 1000 bytes, sends 10 and closes the connection
//   /status/N                  status N with a body and an "X-Reason" header
//   /redirect                  302 to /echo, with an "X-First" header
//   /json                      a JSON body typed "application/json; charset=utf-8"
//   /endless, /trickle         an answer that never ends, fast or a byte at a time (see Reply)
//   /serverApp/...             a room directory (GET, POST): every request is recorded with its
//                              method, path and body; the reply is the one set for the
//                              path's first segment after /serverApp/ (404 until one is set;
//                              it may stall until released)
//   /svc/...                   a scripted stand-in of the web services (any method): every
//                              request is recorded with its method, raw target, body and
//                              "Authorization" and "x-amz-acl" headers; the reply is the one
//                              set for the method and the decoded path (exactly, or a prefix
//                              set with a trailing "*"), else the services' own behaviour:
//                              GET /svc/api/getUrlUpload/<folder>/<file>/<size>/ answers
//                              {"url": <this server>/svc/bucket/<folder>/<file>?X-Signature=a%2Fb},
//                              a PUT stores its body under its decoded path and answers 200,
//                              anything else 404. A reply may stall until released.
// It records the path of every request in arrival order.
//
// RawHttpServer writes fixed bytes to every connection (or closes it at once), for header
// layouts and failures that a real server library will not produce.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
struct Response;
}

namespace LvTest
{

// Starts serving on a port of 127.0.0.1 from a thread of its own and returns the port. The
// server answers one request a connection (stopping it otherwise waits out an idle keep-alive
// of five seconds) and is accepting when this returns (a stop before its accept loop runs
// would be lost, and the thread would wait in accept for ever).
int ServeInBackground(httplib::Server& server, std::thread& thread);

class LocalHttpServer
{
public:
    struct Recorded
    {
        std::string method;
        std::string path; // as sent, not decoded
        std::string body;
    };
    struct Reply
    {
        int status = 404;
        std::string body;
        std::string contentType = "text/plain";
        // Answer only once ReleaseStalls was called (or after the safety bound).
        bool stall = false;
        // The body, in chunks without a stated length, sent again and again until the client
        // leaves (or the server stops, or the safety bound): an answer that never ends.
        bool endless = false;
        // Like endless, but one byte every 20 ms: an answer that moves yet never ends (with a
        // text type the server library compresses, which holds the bytes back).
        bool trickle = false;
    };
    struct ServiceRequest
    {
        std::string method;
        std::string target; // as sent, not decoded
        std::string body;
        std::string authorization;
        bool hasAuthorization = false;
        std::string acl;
    };

    LocalHttpServer();
    ~LocalHttpServer();

    std::string Url(const std::string& path) const;
    // Lets every stalled request (present and future) answer.
    void ReleaseStalls();
    int StalledCount() const { return m_stalled.load(); }
    std::vector<std::string> Arrivals() const;
    // The directory's reply to the function (e.g. "findPrivateInstance"), and its requests.
    void SetServerAppReply(const std::string& function, const Reply& reply);
    std::vector<Recorded> ServerAppRequests() const;
    // The services' stand-in under /svc/.
    void SetServiceReply(const std::string& method, const std::string& path, const Reply& reply);
    std::vector<ServiceRequest> ServiceRequests() const;
    // Back to the services' own behaviour, with no request recorded.
    void ClearServiceReplies();
    // The body of the last PUT to the decoded path; empty when none came.
    std::string StoredUpload(const std::string& path) const;
    // Keep only the sizes of PUT bodies (large uploads of benchmarks).
    void SetStoreUploads(bool store);

private:
    // Sets the reply's status and body into the response, endless or trickling as it asks.
    // Counts a stalled request and holds it until ReleaseStalls (or the safety bound).
    void WaitForRelease();
    void Deliver(const Reply& reply, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_stalled{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releaseStalls = false;
    std::vector<std::string> m_arrivals;
    std::map<std::string, Reply> m_serverAppReplies;
    std::vector<Recorded> m_serverAppRequests;
    std::map<std::string, Reply> m_serviceReplies;
    std::vector<ServiceRequest> m_serviceRequests;
    std::map<std::string, std::string> m_uploads;
    bool m_storeUploads = true;
};

class RawHttpServer
{
public:
    // An empty reply closes each connection as soon as it is accepted.
    explicit RawHttpServer(std::string reply);
    ~RawHttpServer();

    std::string Url(const std::string& path) const;
    // The head (request line and header lines) of the last request read, as sent.
    std::string LastRequestHead() const;

private:
    void Serve();

    mutable std::mutex m_headMutex;
    std::string m_lastHead;
    std::string m_reply;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace LvTest
