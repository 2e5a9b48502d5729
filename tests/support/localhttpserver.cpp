/*
 * Runs in-process HTTP servers for client tests. One is built on httplib, with routes that echo,
 * delay, cut short or script their answers; the other uses plain sockets and sends fixed bytes.
 * Handlers run on the library's threads while the test thread sets replies and reads recordings,
 * so the shared maps, lists and release flag are guarded by one mutex. The scripted routes record
 * the request, copy the chosen reply under that mutex, then deliver it with the mutex free.
 * Shutdown has to wake held handlers before it stops the server and joins its thread.
 */
#include "localhttpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <httplib.h>

namespace LvTest
{

namespace
{

// No handler may outlive a test by much, whatever happens to the client.
constexpr auto kStallBound = std::chrono::seconds(15);

// Wraps the text in quotes and puts a backslash before each quote or backslash, so a"b comes out
// as "a\"b" and an empty text as two quotes.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Binding happens on the calling thread, so the port is known before the accept loop starts. The
// new thread holds only a reference to the server: the caller has to stop the server and join the
// thread before destroying it.
int ServeInBackground(httplib::Server& server, std::thread& thread)
{
    server.set_keep_alive_max_count(1);
    const int port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    // The wait polls every millisecond and gives up after five seconds, so a server that does not
    // start cannot hang the caller here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

LocalHttpServer::LocalHttpServer() : m_server(std::make_unique<httplib::Server>())
{
    httplib::Server& server = *m_server;
    // Runs before any route is matched, so requests that end in a 404 are logged too. The path has
    // no query: /echo?redirected=1 is logged as /echo. Returning Unhandled passes the request on
    // to the routes.
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response&)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.push_back(request.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });

    // Only userAgents is a JSON number; the other fields are strings, contentLength included. A
    // header that was not sent shows as an empty string, and the count tells a single User-Agent
    // line from a duplicated one.
    const auto echo = [](const httplib::Request& request, httplib::Response& response)
    {
        const std::string json = "{\"method\":" + JsonString(request.method) +
                                 ",\"target\":" + JsonString(request.target) + ",\"body\":" + JsonString(request.body) +
                                 ",\"contentType\":" + JsonString(request.get_header_value("Content-Type")) +
                                 ",\"contentLength\":" + JsonString(request.get_header_value("Content-Length")) +
                                 ",\"userAgents\":" + std::to_string(request.get_header_value_count("User-Agent")) +
                                 ",\"userAgent\":" + JsonString(request.get_header_value("User-Agent")) +
                                 ",\"token\":" + JsonString(request.get_header_value("X-Token")) + "}";
        response.set_content(json, "application/json");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    server.Delete("/echo", echo);

    server.Get(R"(/bytes/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   const size_t size = std::stoul(request.matches[1]);
                   response.set_content(std::string(size, 'b'), "application/octet-stream");
               });
    server.Get(R"(/chunked/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   const size_t size = std::stoul(request.matches[1]);
                   // The library calls the provider repeatedly, with offset being the bytes
                   // already written. A size of 2500 gives chunks of 1000, 1000 and 500, the last
                   // one also calling done; a size of 0 writes nothing and is done at once.
                   response.set_chunked_content_provider("application/octet-stream",
                                                         [size](size_t offset, httplib::DataSink& sink)
                                                         {
                                                             const std::string chunk(
                                                                 std::min<size_t>(size - offset, 1000), 'c');
                                                             if (!chunk.empty())
                                                                 sink.write(chunk.data(), chunk.size());
                                                             if (offset + chunk.size() >= size)
                                                                 sink.done();
                                                             return true;
                                                         });
               });
    server.Get("/slow",
               [](const httplib::Request&, httplib::Response& response)
               {
                   response.set_chunked_content_provider("text/plain",
                                                         [](size_t offset, httplib::DataSink& sink)
                                                         {
                                                             std::this_thread::sleep_for(std::chrono::milliseconds(3));
                                                             sink.write("0123456789", 10);
                                                             // The test looks ahead by the chunk just written:
                                                             // the tenth call has offset 90, and 90 + 10 reaches
                                                             // 100, so it ends the body.
                                                             if (offset + 10 >= 100)
                                                                 sink.done();
                                                             return true;
                                                         });
               });
    server.Get("/stall",
               [this](const httplib::Request&, httplib::Response& response)
               {
                   // Holds this handler's thread before any part of the response exists, so the
                   // client sees not even a status line until the release.
                   WaitForRelease();
                   response.set_content("late", "text/plain");
               });
    server.Get("/drop",
               [](const httplib::Request&, httplib::Response& response)
               {
                   // The first call sends 10 of the 1000 announced bytes; the second arrives with
                   // offset 10 and aborts, leaving the client with a body shorter than its
                   // Content-Length.
                   response.set_content_provider(1000, "application/octet-stream",
                                                 [](size_t offset, size_t length, httplib::DataSink& sink)
                                                 {
                                                     if (offset > 0)
                                                         return false; // closes the connection mid-body
                                                     sink.write("0123456789", 10);
                                                     return true;
                                                 });
               });
    server.Get("/announce",
               [this](const httplib::Request&, httplib::Response& response)
               {
                   response.set_content_provider(500000, "application/octet-stream",
                                                 [this](size_t offset, size_t length, httplib::DataSink& sink)
                                                 {
                                                     if (offset == 0)
                                                     {
                                                         sink.write("0123456789", 10);
                                                         return true;
                                                     }
                                                     // Waits here directly instead of through
                                                     // WaitForRelease, so this route does not show in
                                                     // StalledCount. Released or timed out, it then
                                                     // returns false: the connection closes and the rest
                                                     // of the announced bytes never come.
                                                     std::unique_lock<std::mutex> lock(m_mutex);
                                                     m_released.wait_for(lock, kStallBound,
                                                                         [this] { return m_releaseStalls; });
                                                     return false;
                                                 });
               });
    server.Get(R"(/status/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   response.status = std::stoi(request.matches[1]);
                   response.set_header("X-Reason", "asked for");
                   response.set_content("error body", "text/plain");
               });
    server.Get("/redirect",
               [](const httplib::Request&, httplib::Response& response)
               {
                   response.set_header("X-First", "yes");
                   response.set_redirect("/echo?redirected=1");
               });
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& response)
               { Deliver(Reply{200, std::string(4096, 'e'), "application/octet-stream", false, true}, response); });
    server.Get("/trickle", [this](const httplib::Request&, httplib::Response& response)
               { Deliver(Reply{200, "t", "application/octet-stream", false, false, true}, response); });
    server.Get("/json",
               [](const httplib::Request&, httplib::Response& response) {
                   response.set_content("{\"name\": \"cell\", \"size\": [1, 2, 3]}", "application/json; charset=utf-8");
               });

    // The reply is copied inside the locked block and delivered after it. Deliver may wait in
    // WaitForRelease, which locks the same non-recursive mutex, so calling it with the lock held
    // would deadlock.
    const auto serverApp = [this](const httplib::Request& request, httplib::Response& response)
    {
        // The first path segment selects the reply: /serverApp/findPrivateInstance/abc looks up
        // "findPrivateInstance". With no entry, the default Reply goes out.
        const std::string function = request.matches[1];
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_serverAppRequests.push_back({request.method, request.target, request.body});
            auto found = m_serverAppReplies.find(function);
            if (found != m_serverAppReplies.end())
                reply = found->second;
        }
        // Clients of the directory keep no connection open: the server stops at once.
        response.set_header("Connection", "close");
        Deliver(reply, response);
    };
    server.Get(R"(/serverApp/([^/]+).*)", serverApp);
    server.Post(R"(/serverApp/([^/]+).*)", serverApp);

    // Picks a reply in a fixed order: exact key, longest matching prefix, built-in PUT storage,
    // built-in upload address, and last the default 404. As in the directory handler, the mutex is
    // released before Deliver.
    const auto service = [this](const httplib::Request& request, httplib::Response& response)
    {
        Reply reply;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // With upload storage off the body is recorded as empty, whatever the method. The
            // separate has_header flag tells a missing Authorization header from one sent empty.
            ServiceRequest recorded{request.method, request.target, m_storeUploads ? request.body : std::string(),
                                    request.get_header_value("Authorization"), request.has_header("Authorization"),
                                    request.get_header_value("x-amz-acl")};
            m_serviceRequests.push_back(recorded);
            const std::string key = request.method + " " + request.path;
            auto exact = m_serviceReplies.find(key);
            if (exact != m_serviceReplies.end())
            {
                reply = exact->second;
                found = true;
            }
            else
            {
                size_t longest = 0;
                for (const auto& [pattern, candidate] : m_serviceReplies)
                    if (!pattern.empty() && pattern.back() == '*' && pattern.size() > longest &&
                        key.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0)
                    {
                        reply = candidate;
                        longest = pattern.size();
                        found = true;
                    }
            }
            // Reached only when no scripted reply matched, so a scripted answer to a PUT, such as
            // an error, leaves m_uploads unchanged.
            if (!found && request.method == "PUT")
            {
                m_uploads[request.path] = m_storeUploads ? request.body : std::string();
                reply = Reply{200, "", "text/plain"};
                found = true;
            }
        }
        const std::string uploadAddress = "/svc/api/getUrlUpload/";
        if (!found && request.method == "GET" && request.path.compare(0, uploadAddress.size(), uploadAddress) == 0)
        {
            // <folder>/<file>/<size>/: the file keeps its escaped form in the address.
            std::string rest = request.target.substr(uploadAddress.size());
            // For a target ending in f/a%20b.ims/10/, rest is "f/a%20b.ims/10/", folderEnd is 1
            // and fileEnd is 11, so the address ends in /svc/bucket/f/a%20b.ims plus the query. A
            // PUT there comes back to this handler and is stored under the decoded path. Without a
            // slash after the file name the reply stays 404.
            const size_t folderEnd = rest.find('/');
            const size_t fileEnd = folderEnd == std::string::npos ? std::string::npos : rest.find('/', folderEnd + 1);
            if (fileEnd != std::string::npos)
                reply = Reply{200,
                              "{\"url\": " + JsonString(Url("/svc/bucket/" + rest.substr(0, fileEnd)) +
                                                        "?X-Signature=a%2Fb&X-Expires=60") + "}",
                              "application/json"};
        }
        Deliver(reply, response);
    };
    server.Get(R"(/svc/.*)", service);
    server.Post(R"(/svc/.*)", service);
    server.Put(R"(/svc/.*)", service);
    server.Delete(R"(/svc/.*)", service);

    // Comes last so that every route is registered before the accept loop runs. Clients learn the
    // port through Url, hence only after m_port is set.
    m_port = ServeInBackground(server, m_thread);
}

// The count goes up before the wait and never comes down, so a test can poll StalledCount to learn
// that a request has arrived and is being held. Once the release flag is set, later calls pass
// straight through.
void LocalHttpServer::WaitForRelease()
{
    ++m_stalled;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait_for(lock, kStallBound, [this] { return m_releaseStalls; });
}

// Any stall comes first, so the time limit of an endless answer starts only after the release.
void LocalHttpServer::Deliver(const Reply& reply, httplib::Response& response)
{
    if (reply.stall)
        WaitForRelease();
    response.status = reply.status;
    // An empty body is sent as a plain response even when endless or trickle is set; the trickle
    // branch below takes a remainder by the body's size, which must not be zero.
    if (!(reply.endless || reply.trickle) || reply.body.empty())
    {
        response.set_content(reply.body, reply.contentType);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kStallBound;
    // The provider runs after the handler has returned, when the caller's Reply is gone, so it
    // captures its own copy of the body.
    response.set_chunked_content_provider(
        reply.contentType,
        [this, body = reply.body, trickle = reply.trickle, until](size_t offset, httplib::DataSink& sink)
        {
            // Checked on each call, so a stopping server, an expired limit or a departed client
            // ends the stream at the next piece.
            if (m_stopping.load() || std::chrono::steady_clock::now() > until || !sink.is_writable())
                return false; // closes the connection
            if (!trickle)
                return sink.write(body.data(), body.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The offset wraps around the body: with "abc", offset 4 sends 'b'.
            return sink.write(body.data() + offset % body.size(), 1);
        });
}

// The order matters. The stop flag and the release free handlers that are streaming or waiting;
// otherwise the join could last until their time limit. The join comes before the members are
// destroyed, because handlers use the mutex, the condition variable and the maps.
LocalHttpServer::~LocalHttpServer()
{
    m_stopping.store(true);
    ReleaseStalls();
    m_server->stop();
    m_thread.join();
}

std::string LocalHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LocalHttpServer::ReleaseStalls()
{
    {
        // Setting the flag under the mutex keeps a handler from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releaseStalls = true;
    }
    m_released.notify_all();
}

// Returns a copy made under the lock, since handler threads may be appending meanwhile; later
// arrivals do not show in it.
std::vector<std::string> LocalHttpServer::Arrivals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

// Replaces any earlier reply for the function. A request already being answered keeps the copy it
// took.
void LocalHttpServer::SetServerAppReply(const std::string& function, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverAppReplies[function] = reply;
}

std::vector<LocalHttpServer::Recorded> LocalHttpServer::ServerAppRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverAppRequests;
}

// The method and path are joined by one space, the same key the handler builds from a request, so
// the method must be given in capitals as sent.
void LocalHttpServer::SetServiceReply(const std::string& method, const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceReplies[method + " " + path] = reply;
}

std::vector<LocalHttpServer::ServiceRequest> LocalHttpServer::ServiceRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceRequests;
}

// Stored uploads, the arrival log and the directory's replies and requests are kept.
void LocalHttpServer::ClearServiceReplies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceReplies.clear();
    m_serviceRequests.clear();
}

// An empty result can also mean an empty body, or a PUT received while storage was off.
std::string LocalHttpServer::StoredUpload(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_uploads.find(path);
    return found != m_uploads.end() ? found->second : std::string();
}

void LocalHttpServer::SetStoreUploads(bool store)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeUploads = store;
}

// Port 0 lets the system choose, and getsockname reads the choice back. The socket is already
// listening when the thread starts, so a client may connect as soon as the constructor returns.
// The close-on-exec flag keeps child processes from inheriting the socket.
RawHttpServer::RawHttpServer(std::string reply) : m_reply(std::move(reply))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listener, 16);
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

// The thread polls and accepts on m_listener, so the socket is closed only after the join. A
// connection whose head is still being read can delay the join until that read's deadline.
RawHttpServer::~RawHttpServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::string RawHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string RawHttpServer::LastRequestHead() const
{
    std::lock_guard<std::mutex> lock(m_headMutex);
    return m_lastHead;
}

// Handles one connection at a time on this single thread; others wait in the listen queue
// meanwhile.
void RawHttpServer::Serve()
{
    while (!m_stop)
    {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms limit on the poll lets the loop notice m_stop when no client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (!m_reply.empty())
        {
            // Read the request head (bounded in time), then answer.
            std::string head;
            char buffer[4096];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Searches all the bytes gathered so far, so a blank line split between two reads is
            // still found. If the client closes early or the deadline passes, the partial head is
            // kept and the reply is still sent.
            while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                // Stored before the reply goes out, so a client that has its answer can already
                // read this head. MSG_NOSIGNAL on the send below keeps a client that has left from
                // raising SIGPIPE, which would end the test process.
                std::lock_guard<std::mutex> lock(m_headMutex);
                m_lastHead = head;
            }
            ::send(connection, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }
}

} // namespace LvTest
