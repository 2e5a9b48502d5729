/*
 * Runs blocking HTTP transfers one after another on a single libcurl easy handle. Options stay on
 * such a handle between transfers, so send_request sets everything that varies again for each
 * request and afterwards detaches the lists and the error buffer that end with the call. The body
 * flows through AppendBody into the caller's payload under a size bound. Once a transfer has
 * reached a server, its numeric address is kept and steers the later ones.
 */
#include "libs/libdvid-cpp/dvidconnection.h"

#include <algorithm>
#include <map>
#include <memory>

#include <curl/curl.h>

#include "libs/libdvid-cpp/dvidexception.h"

namespace libdvid
{

namespace
{

const std::map<int, std::string>& CodeNames()
{
    static const std::map<int, std::string> names = []
    {
        // The position in the table is the libcurl code. The null at 8 marks a code without a
        // name; it is left out of the map, so CurlCodeName(8) gives "CURLE_UNKNOWN_8", as happens
        // for codes above 91.
        static const char* const table[92] = {
            "OK", "UNSUPPORTED_PROTOCOL", "FAILED_INIT", "URL_MALFORMAT", "NOT_BUILT_IN", "COULDNT_RESOLVE_PROXY",
            "COULDNT_RESOLVE_HOST", "COULDNT_CONNECT", nullptr, "REMOTE_ACCESS_DENIED", "FTP_ACCEPT_FAILED",
            "FTP_WEIRD_PASS_REPLY", "FTP_ACCEPT_TIMEOUT", "FTP_WEIRD_PASV_REPLY", "FTP_WEIRD_227_FORMAT",
            "FTP_CANT_GET_HOST", "HTTP2", "FTP_COULDNT_SET_TYPE", "PARTIAL_FILE", "FTP_COULDNT_RETR_FILE",
            "OBSOLETE20", "QUOTE_ERROR", "HTTP_RETURNED_ERROR", "WRITE_ERROR", "OBSOLETE24", "UPLOAD_FAILED",
            "READ_ERROR", "OUT_OF_MEMORY", "OPERATION_TIMEDOUT", "OBSOLETE29", "FTP_PORT_FAILED",
            "FTP_COULDNT_USE_REST", "OBSOLETE32", "RANGE_ERROR", "HTTP_POST_ERROR", "SSL_CONNECT_ERROR",
            "BAD_DOWNLOAD_RESUME", "FILE_COULDNT_READ_FILE", "LDAP_CANNOT_BIND", "LDAP_SEARCH_FAILED", "OBSOLETE40",
            "FUNCTION_NOT_FOUND", "ABORTED_BY_CALLBACK", "BAD_FUNCTION_ARGUMENT", "OBSOLETE44", "INTERFACE_FAILED",
            "OBSOLETE46", "TOO_MANY_REDIRECTS", "UNKNOWN_OPTION", "TELNET_OPTION_SYNTAX", "OBSOLETE50",
            "PEER_FAILED_VERIFICATION", "GOT_NOTHING", "SSL_ENGINE_NOTFOUND", "SSL_ENGINE_SETFAILED", "SEND_ERROR",
            "RECV_ERROR", "OBSOLETE57", "SSL_CERTPROBLEM", "SSL_CIPHER", "SSL_CACERT", "BAD_CONTENT_ENCODING",
            "LDAP_INVALID_URL", "FILESIZE_EXCEEDED", "USE_SSL_FAILED", "SEND_FAIL_REWIND", "SSL_ENGINE_INITFAILED",
            "LOGIN_DENIED", "TFTP_NOTFOUND", "TFTP_PERM", "REMOTE_DISK_FULL", "TFTP_ILLEGAL", "TFTP_UNKNOWNID",
            "REMOTE_FILE_EXISTS", "TFTP_NOSUCHUSER", "CONV_FAILED", "CONV_REQD", "SSL_CACERT_BADFILE",
            "REMOTE_FILE_NOT_FOUND", "SSH", "SSL_SHUTDOWN_FAILED", "AGAIN", "SSL_CRL_BADFILE", "SSL_ISSUER_ERROR",
            "FTP_PRET_FAILED", "RTSP_CSEQ_ERROR", "RTSP_SESSION_ERROR", "FTP_BAD_FILE_LIST", "CHUNK_FAILED",
            "NO_CONNECTION_AVAILABLE", "SSL_PINNEDPUBKEYNOTMATCH", "SSL_INVALIDCERTSTATUS"};
        std::map<int, std::string> built;
        for (int code = 0; code < 92; ++code)
            if (table[code])
                built[code] = std::string("CURLE_") + table[code];
        return built;
    }();
    return names;
}

// Built before main so that the table is only read once threads exist.
const bool kNamesBuilt = !CodeNames().empty();

// Where a transfer's body goes, and how much of it may come.
struct BodySink
{
    BinaryData* results;
    // Bounds the total size of the results in bytes, counting what they already held before the
    // transfer.
    uint64_t limit;
    // Set by AppendBody and read after the transfer: libcurl itself reports a refused piece only
    // as a general write error.
    bool overflowed = false;
};

// libcurl calls this for each piece of the body as it arrives, in order, so a long answer takes
// many calls and an empty one none.
size_t AppendBody(char* bytes, size_t size, size_t count, void* sink)
{
    BodySink& body = *static_cast<BodySink*>(sink);
    std::string& data = body.results->get_data();
    // Compares the piece with the room left, so no sum can overflow. With a limit of 100 and 90
    // bytes held, a piece of 10 is taken and one of 11 refused. The min keeps the room at 0, not
    // wrapped around, when the data is already past the limit.
    if (size * count > body.limit - std::min<uint64_t>(data.size(), body.limit))
    {
        // Fewer bytes taken than given end the transfer.
        body.overflowed = true;
        return 0;
    }
    data.append(bytes, size * count);
    return size * count;
}

std::string Escape(CURL* handle, const std::string& text)
{
    // Percent-encodes the text, so a space becomes "%20" and an "&" cannot start a new query
    // parameter. A null result means failure and becomes an empty string. The memory belongs to
    // libcurl and must go back through curl_free, which accepts null.
    char* escaped = curl_easy_escape(handle, text.data(), int(text.size()));
    std::string result = escaped ? escaped : "";
    curl_free(escaped);
    return result;
}

// Owns a curl_slist and frees it when the scope ends, also when an exception leaves it; a null
// list is fine. The connect-to list uses it as well as the headers.
struct HeaderList
{
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

} // namespace

std::string CurlCodeName(int code)
{
    (void)kNamesBuilt;
    const auto& names = CodeNames();
    const auto found = names.find(code);
    return found != names.end() ? found->second : "CURLE_UNKNOWN_" + std::to_string(code);
}

DVIDConnection::DVIDConnection(std::string address, std::string user, std::string application)
    : m_address(std::move(address)), m_user(std::move(user)), m_application(std::move(application))
{
    // send_request appends "/api", which would otherwise follow a doubled slash.
    while (!m_address.empty() && m_address.back() == '/')
        m_address.pop_back();
    // A failure here is not raised at once: the handle stays null and send_request reports it.
    // m_curlGlobal is declared before the handle, so it is constructed before this call and
    // destroyed only after the destructor has cleaned the handle up.
    m_handle = curl_easy_init();
}

DVIDConnection::~DVIDConnection()
{
    // The handle is null when its creation failed. The cleanup also closes the connection it kept
    // open.
    if (m_handle)
        curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

void DVIDConnection::set_transfer_limits(int connect_seconds, int stall_seconds)
{
    // Only stored here; send_request hands both to libcurl at its next call. Zero is special
    // there: a connect time-out of 0 selects libcurl's default, and a stall time of 0 switches the
    // no-progress check off.
    m_connectSeconds = connect_seconds;
    m_stallSeconds = stall_seconds;
}

// Sets the options, performs the transfer, detaches the call's own memory, pins the server and
// only then judges the outcome. Because of this order a raised error leaves the handle ready for
// the next request, and a server that answered with an error status is pinned too.
int DVIDConnection::send_request(std::string endpoint, ConnectionMethod method, BinaryDataPtr payload,
                                 BinaryDataPtr results, std::string& error_message, PayloadKind payload_kind,
                                 int timeout_seconds, bool check_status, uint64_t max_answer_bytes)
{
    CURL* handle = static_cast<CURL*>(m_handle);
    if (!handle)
        throw DVIDException("DVIDConnection error (" + CurlCodeName(CURLE_FAILED_INIT) + "): " + m_address, 0);
    if (!results)
        throw ErrMsg("DVIDConnection needs a results payload");

    // Must outlive the transfer, since libcurl reads the list without copying it.
    HeaderList headers;
    if (payload_kind == JSON)
        headers.list = curl_slist_append(nullptr, "Content-Type: application/json");
    else if (payload_kind == OCTET_STREAM)
        headers.list = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // For UNSPECIFIED the list is null, which leaves libcurl's own default headers.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process where
    // several threads each run a connection.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

    // The separator depends on whether the endpoint already has a query: "/info" gets "?u=",
    // "/blocks?scale=1" gets "&u=". The endpoint itself grows, so the status error below shows it
    // with both names.
    endpoint += (endpoint.find('?') != std::string::npos ? "&u=" : "?u=") + Escape(handle, m_user) + "&app=" +
                Escape(handle, m_application);
    const std::string url = m_address + "/api" + endpoint;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    // The server found by the first transfer serves every later one, without resolving
    // its name again; the URL itself keeps scheme, host name and brackets.
    HeaderList connectTo;
    if (!m_connectTo.empty())
        connectTo.list = curl_slist_append(nullptr, m_connectTo.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.list);

    // The order must follow the values of ConnectionMethod, which index this table; the range
    // check below guards that index against a number cast to the enum.
    static const char* const methods[] = {"HEAD", "GET", "POST", "PUT", "DELETE"};
    if (method < HEAD || method > DELETE)
        throw ErrMsg("Unknown HTTP method " + std::to_string(int(method)));
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, methods[method]);
    // CUSTOMREQUEST changes only the method word. Without NOBODY a HEAD request would wait for a
    // body that the server does not send.
    curl_easy_setopt(handle, CURLOPT_NOBODY, method == HEAD ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, long(timeout_seconds));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, long(m_connectSeconds));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(m_stallSeconds));

    if (payload)
    {
        // libcurl keeps this pointer without copying the bytes; the payload parameter holds them
        // alive until the call returns. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload->get_data().data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(payload->length()));
    }
    else
    {
        // Replaces the pointer left by an earlier request, whose payload may be gone by now.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    }

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
    BodySink body{results.get(), max_answer_bytes};
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    // Zero-filled, so it reads as an empty text if libcurl writes no message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);

    // Blocks until the transfer ends. An HTTP error status is no failure at this level: a 404
    // gives CURLE_OK here and 404 in status, which stays 0 when no response arrived.
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The buffer lives on this stack: libcurl must not keep it.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // Both lists are freed on return, so the handle must not go on pointing at them.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));

    if (m_directAddress.empty())
    {
        // The text belongs to the handle and holds only until its next transfer, hence the copy
        // below.
        char* ip = nullptr;
        long port = 0;
        curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port);
        // A transfer that reached no server leaves nothing to pin.
        if (ip && *ip && port > 0)
        {
            const std::string address = ip;
            m_directAddress = address + ":" + std::to_string(port);
            const bool ipv6 = address.find(':') != std::string::npos;
            // The form is host:port:new host:new port. The two empty fields in front match every
            // request, and an IPv6 address needs brackets to set its colons apart from the
            // separators.
            m_connectTo = "::" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
        }
    }

    // Tested before the result code, because the refused piece also makes the transfer fail and
    // the general message would hide the bound.
    if (body.overflowed)
    {
        // Drops the partial body so that it cannot be taken for an answer.
        results->get_data().clear();
        throw DVIDException("DVIDConnection error: the answer of " + url + " passed its bound of " +
                                std::to_string(max_answer_bytes) + " bytes",
                            int(status));
    }
    // The status can be nonzero here, such as 200 when the connection broke in the middle of the
    // body.
    if (result != CURLE_OK)
        throw DVIDException("DVIDConnection error (" + CurlCodeName(result) + "): " + url, int(status));

    error_message = errorBuffer;
    // Accepts 200 alone, so a caller that can use a 206 must pass false and check the returned
    // status. The answer's body joins the message because servers explain their errors there.
    if (check_status && status != 200)
        throw DVIDException("DVIDException for " + endpoint + "\n" + error_message + "\n" + results->get_data(),
                            int(status));
    return int(status);
}

} // namespace libdvid
