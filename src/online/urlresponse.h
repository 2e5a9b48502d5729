#pragma once
// URLResponse receives what came back for one run of a URLRequest: its state, the HTTP
// status, the header fields of the final response and the body, which grows in memory. The
// body is offered as bytes, as a string or as JSON.
//
// Thread safety: held through std::shared_ptr. A pool worker fills status, headers and body
// before it sets the final state; callers read them once Succeeded or Failed is true, or
// inside the completion callback. The state is atomic and readable from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

#include "sbframework/sbfilesystem/filehandle.h"

class URLResponse
{
public:
    // The same numbers as URLRequest::State, with 1 meaning queued.
    enum State
    {
        STATE_FAILED = 0,
        STATE_QUEUED = 1,
        STATE_RUNNING = 2,
        STATE_SUCCEEDED = 3,
    };

    // Queued, status 0, no headers, an empty growable in-memory body.
    URLResponse();

    bool Succeeded() const { return m_state.load() == STATE_SUCCEEDED; }
    bool Failed() const { return m_state.load() == STATE_FAILED; }
    int GetState() const { return m_state.load(); }
    // Used by the pool: atomic exchange; returns the previous state.
    int SetState(int state) { return m_state.exchange(state); }

    // The HTTP status; 0 until a transfer has completed.
    int GetStatusCode() const { return m_status; }
    void SetStatusCode(int status) { m_status = status; }

    // The body in memory, not copied; valid while the response lives and does not change.
    // Null and 0 when the body could not be allocated.
    void GetBody(const uint8_t*& bytes, uint64_t& count) const;
    // A copy of the whole body, zero bytes included.
    void GetBodyAsString(std::string& body) const;
    // The body parsed as JSON when the response says "Content-type" or "Content-Type" (in
    // that order, spelled exactly so) with a value beginning "application/json" or
    // "application/vnd.api+json"; otherwise, or when the body is not valid JSON, a null value.
    Json::Value GetBodyAsJson() const;
    // The handle the transfer appends the body to (shares the response's in-memory file).
    SB::FileHandle GetBodyHandle() const { return m_body; }

    // The value stored under exactly that name (case-sensitive), or null. Valid until the
    // response changes or dies.
    const char* GetHeader(const char* name) const;
    // Used by the pool: stores the value under the name, replacing an earlier one.
    void AddHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }

private:
    SB::FileHandle m_body;
    int m_status = 0;
    std::map<std::string, std::string> m_headers;
    std::atomic<int> m_state{STATE_QUEUED};
};
