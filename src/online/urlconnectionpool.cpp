#include "online/urlconnectionpool.h"

#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sblog.h"

URLConnectionPool* URLConnectionPool::GetInstance()
{
    static URLConnectionPool pool;
    return &pool;
}

URLConnectionPool::URLConnectionPool() = default;

URLConnectionPool::~URLConnectionPool()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Callbacks may refer to objects already gone at exit, so they do not run; the states
        // still say that these requests will not complete, for anyone polling them.
        for (const Entry& entry : m_queue)
        {
            entry.request->SetState(URLRequest::STATE_FAILED);
            entry.response->SetState(URLResponse::STATE_FAILED);
        }
        m_queue.clear();
        // Set with the queue emptied, so that no worker takes a new entry afterwards.
        m_stop.store(1);
    }
    for (const auto& connection : m_connections)
        connection->Abort();
    m_queueCondition.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    m_connections.clear();
}

void URLConnectionPool::Init(int count, const URLConnectionSettings& settings)
{
    if (m_connectionCount != 0)
    {
        Print(LOG_WARNING, "The URL connection pool is already running; Init is ignored");
        return;
    }
    if (count <= 0)
    {
        Print(LOG_WARNING, "The URL connection pool needs at least one connection, not %d", count);
        return;
    }
    {
        // CancelRequest walks the connections under the queue mutex.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop.store(0);
        m_connectionCount = count;
        for (int i = 0; i < count; ++i)
            m_connections.push_back(std::make_shared<URLConnection>(settings));
    }
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back(&URLConnectionPool::WorkerLoop, this, static_cast<size_t>(i));
}

std::shared_ptr<URLResponse> URLConnectionPool::RunRequest(const std::shared_ptr<URLRequest>& request)
{
    std::shared_ptr<URLResponse> response;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        response = std::make_shared<URLResponse>();
        m_queue.push_back(Entry{request, response});
    }
    m_queueCondition.notify_one();
    return response;
}

bool URLConnectionPool::CancelRequest(const std::shared_ptr<URLRequest>& request)
{
    Entry removed;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        {
            if (it->request == request)
            {
                removed = std::move(*it);
                m_queue.erase(it);
                break;
            }
        }
        // Workers claim an entry under the queue mutex, so a request is always either in
        // the queue or known to its connection here.
        if (!removed.request)
        {
            for (const auto& connection : m_connections)
            {
                if (connection->CancelIfCurrent(request))
                    return true;
            }
            return false;
        }
    }
    // A queued request ends failed like any other, and its caller hears of it once.
    removed.request->SetState(URLRequest::STATE_FAILED);
    removed.response->SetState(URLResponse::STATE_FAILED);
    if (const URLRequest::CompletionCallback& callback = removed.request->GetCallback())
        callback(removed.response);
    return true;
}

void URLConnectionPool::WorkerLoop(size_t index)
{
    URLConnection& connection = *m_connections[index];
    for (;;)
    {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueCondition.wait(lock, [this] { return m_stop.load() != 0 || !m_queue.empty(); });
            if (m_stop.load() != 0)
                break;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            connection.Claim(entry.request);
        }
        if (connection.Run(entry.request, entry.response))
            connection.Finish();
        // Also after a refused run: the caller always hears of the end.
        if (const URLRequest::CompletionCallback& callback = entry.request->GetCallback())
            callback(entry.response);
    }
}
