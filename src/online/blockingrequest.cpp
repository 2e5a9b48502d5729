#include "online/blockingrequest.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sblog.h"

namespace
{

constexpr auto POLL_STEP = std::chrono::milliseconds(10);
// After a cancel a running transfer stops at its next libcurl callback.
constexpr auto CANCEL_GRACE = std::chrono::seconds(5);

struct Finish
{
    std::atomic<bool> done{false};
    std::shared_ptr<URLResponse> response;
};

} // namespace

std::shared_ptr<URLResponse> RunRequestAndWait(URLConnectionPool& pool, const std::shared_ptr<URLRequest>& request,
                                               int limitSeconds, const std::atomic<int64_t>* progress)
{
    if (pool.GetConnectionCount() == 0)
    {
        Print(LOG_ERROR, "%s: the HTTP connection pool has not been started.", request->GetURL().c_str());
        return nullptr;
    }
    auto finish = std::make_shared<Finish>();
    request->SetCallback(
        [finish](std::shared_ptr<URLResponse> response)
        {
            finish->response = std::move(response);
            finish->done.store(true, std::memory_order_release);
        });
    pool.RunRequest(request);

    const auto limit = std::chrono::seconds(std::max(limitSeconds, 1));
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Progress: the caller's counter, or body bytes arriving (a body without a stated length
    // moves no percentage).
    const auto moved = [&] { return (progress != nullptr ? uint64_t(progress->load()) : 0) + request->GetBytesReceived(); };
    uint64_t seen = moved();
    while (!finish->done.load(std::memory_order_acquire))
    {
        const auto now = std::chrono::steady_clock::now();
        if (moved() != seen)
        {
            seen = moved();
            deadline = now + limit;
        }
        if (now > deadline)
        {
            Print(LOG_WARNING, "%s: no answer within %d s; the request is cancelled.", request->GetURL().c_str(),
                  int(limit.count()));
            const bool cancelled = pool.CancelRequest(request);
            const auto grace = std::chrono::steady_clock::now() + CANCEL_GRACE;
            while (!finish->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < grace)
                std::this_thread::sleep_for(POLL_STEP);
            // A request that had already left its connection was not stopped: its outcome
            // stands (a download may already have replaced its destination).
            if (!cancelled && finish->done.load(std::memory_order_acquire))
                return finish->response;
            return nullptr;
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
    return finish->response;
}
