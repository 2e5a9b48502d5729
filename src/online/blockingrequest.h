#pragma once
// RunRequestAndWait runs one request on a connection pool and blocks the calling thread,
// checking every 10 ms, until the request has ended: the way the web clients that need an
// answer before they return (data-sharing relay, publishing clients) wait. The wait is
// bounded: when the request has shown no sign of progress for the given number of seconds
// it is cancelled and the call reports failure instead of waiting for ever.
//
// The request's completion callback is replaced by the helper's own; progress and size
// callbacks set by the caller stay and run on the pool's worker. Callbacks that write the
// caller's state must keep that state alive by shared ownership: after a time-out the
// helper waits a bounded while for the cancelled transfer to end, not without end.
//
// Thread safety: any thread except a worker of the same pool (it would wait for itself).

#include <atomic>
#include <cstdint>
#include <memory>

class URLConnectionPool;
class URLRequest;
class URLResponse;

// Returns the ended request's response (check Succeeded and the status), or null when the
// pool has no connections or the wait ran out: no progress for limitSeconds (at least 1);
// a request that had already left its connection when the wait ran out cannot be stopped
// any more, and its response comes back once it has ended.
// Body bytes arriving count as progress, and so does a change of progress, when given: a
// counter the caller's callbacks advance; each sign starts the limit anew, so a long
// transfer that keeps moving is not cut.
std::shared_ptr<URLResponse> RunRequestAndWait(URLConnectionPool& pool, const std::shared_ptr<URLRequest>& request,
                                               int limitSeconds, const std::atomic<int64_t>* progress = nullptr);
