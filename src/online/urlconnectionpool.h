#pragma once
// URLConnectionPool runs every HTTP request of the engine: a first-in first-out queue served
// by a fixed number of worker threads, each owning one URLConnection (one reused libcurl
// easy handle). RunRequest queues a request and returns its URLResponse at once; the end of
// the transfer is reported by the request's completion callback, which runs on the worker,
// and by the response's state.
//
// The engine uses the process-wide pool (GetInstance), which the application starts with
// Init once; tests and tools may run a pool of their own.
//
// Thread safety: RunRequest and CancelRequest may be called from any thread. Completion,
// progress and size callbacks run on a worker thread. A caller that must block waits,
// sleeping between checks, for the response's state or for a flag set by its callback.

#include <atomic>
#include <deque>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "online/curlinstance.h"
#include "online/urlconnection.h"

class URLRequest;
class URLResponse;

class URLConnectionPool
{
public:
    // The process-wide pool, constructed on first use (thread-safe); destroyed at exit.
    static URLConnectionPool* GetInstance();

    URLConnectionPool();
    // Drops queued requests (marked failed; their callbacks never run, since at exit they may
    // refer to objects already destroyed), stops running transfers at their next libcurl
    // callback and joins the workers.
    ~URLConnectionPool();
    URLConnectionPool(const URLConnectionPool&) = delete;
    URLConnectionPool& operator=(const URLConnectionPool&) = delete;

    // Creates count connections, each with a copy of the settings, and one worker for each.
    // A second call is refused with a warning. REQUIRES: called once, by the owner, before
    // the pool is shared with other threads' RunRequest and CancelRequest.
    void Init(int count, const URLConnectionSettings& settings);

    // Queues the request and returns its response (queued, status 0, empty body); never
    // blocks on the network. Requests queued before Init wait until workers exist.
    std::shared_ptr<URLResponse> RunRequest(const std::shared_ptr<URLRequest>& request);

    // Stops the request: a queued one is removed, marked failed (request and response) and
    // its completion callback runs once, on this thread, before CancelRequest returns; a
    // running one is told to stop at its next libcurl callback and ends failed, with its
    // completion callback on the worker as usual. True when the request was queued or
    // running; false when it had already ended or was never queued.
    bool CancelRequest(const std::shared_ptr<URLRequest>& request);

    // Number of connections (the count given to Init, 0 before).
    int GetConnectionCount() const { return m_connectionCount; }

private:
    struct Entry
    {
        std::shared_ptr<URLRequest> request;
        std::shared_ptr<URLResponse> response;
    };

    void WorkerLoop(size_t index);

    std::atomic<int> m_stop{0};
    std::vector<std::thread> m_workers;
    std::vector<std::shared_ptr<URLConnection>> m_connections;
    std::deque<Entry> m_queue;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    int m_connectionCount = 0;
    CurlInstance m_curl;
};
