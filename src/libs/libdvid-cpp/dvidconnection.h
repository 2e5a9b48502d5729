#pragma once
// DVIDConnection: one DVID server, reached through one libcurl easy handle that is reused
// (and with it the open HTTP connection) for every transfer. send_request turns an endpoint
// below the server's "/api" root, a method, an optional body and a content kind into one
// transfer, appends the answer's body to the caller's results and returns the HTTP status;
// it raises DVIDException when the transfer fails or, on request, when the status is not 200.
//
// Every request carries the user and application names in its query ("u", "app"). After the
// first transfer the server's numeric address and port are pinned for later transfers
// (libcurl's connect-to), while the URL keeps the address as given: the scheme, the host
// name the server sees and IPv6 brackets stay intact and the name is not resolved again.
//
// Every transfer is bounded: a connect time-out and a no-progress limit (a transfer that
// moves fewer than one byte per second for that long fails with CURLE_OPERATION_TIMEDOUT),
// besides the caller's optional whole-transfer time-out, and the size of its answer: a body
// growing past the caller's bound ends the transfer at once and raises DVIDException.
//
// Thread safety: none; one thread at a time per connection (parallel fetching takes one
// connection per thread).

#include <cstdint>
#include <string>

#include "libs/libdvid-cpp/binarydata.h"
#include "online/curlinstance.h"

namespace libdvid
{

enum ConnectionMethod : int32_t
{
    HEAD = 0,
    GET = 1,
    POST = 2,
    PUT = 3,
    DELETE = 4,
};
using HttpMethod = ConnectionMethod;

enum PayloadKind : int32_t
{
    UNSPECIFIED = 0,
    JSON = 1,
    OCTET_STREAM = 2,
};

// The enumerator name of a libcurl result code ("CURLE_COULDNT_CONNECT"); codes without a
// name get "CURLE_UNKNOWN_<code>".
std::string CurlCodeName(int code);

class DVIDConnection
{
public:
    // Keeps the address without its trailing "/"s; sends nothing.
    DVIDConnection(std::string address, std::string user, std::string application);
    ~DVIDConnection();
    DVIDConnection(const DVIDConnection&) = delete;
    DVIDConnection& operator=(const DVIDConnection&) = delete;

    // The most answer bytes a request takes unless its caller knows better.
    static constexpr uint64_t DEFAULT_ANSWER_LIMIT = uint64_t(1) << 30;

    // REQUIRES: results non-null and empty. timeout_seconds bounds the whole transfer
    // (0: no bound beyond the connect time-out and the no-progress limit); an answer's body
    // longer than max_answer_bytes raises DVIDException ("... passed its bound of N bytes").
    int send_request(std::string endpoint, ConnectionMethod method, BinaryDataPtr payload, BinaryDataPtr results,
                     std::string& error_message, PayloadKind payload_kind, int timeout_seconds, bool check_status,
                     uint64_t max_answer_bytes = DEFAULT_ANSWER_LIMIT);

    const std::string& get_addr() const { return m_address; }
    // "<ip>:<port>" of the first transfer's server; empty before.
    const std::string& get_direct_addr() const { return m_directAddress; }

    // Bounds of every later transfer, in seconds (defaults 10 and 60).
    void set_transfer_limits(int connect_seconds, int stall_seconds);

private:
    CurlInstance m_curlGlobal;
    void* m_handle = nullptr;
    std::string m_address;
    std::string m_directAddress;
    std::string m_connectTo;
    std::string m_user;
    std::string m_application;
    int m_connectSeconds = 10;
    int m_stallSeconds = 60;
};

} // namespace libdvid
