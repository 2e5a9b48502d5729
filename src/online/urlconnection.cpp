#include "online/urlconnection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include <curl/curl.h>

#include "online/onlinelog.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/framestats.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"

namespace
{

// libcurl's header bytes are judged as signed 8-bit values: control characters, blanks and
// every byte from 128 up count as blank.
bool IsBlank(char c)
{
    return static_cast<signed char>(c) < 33;
}

URLConnection::FailureKind Classify(CURLcode result, URLConnection::FailureKind previous)
{
    switch (result)
    {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLConnection::FAILURE_UNSUPPORTED_PROTOCOL;
    case CURLE_URL_MALFORMAT:
        return URLConnection::FAILURE_MALFORMED_URL;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLConnection::FAILURE_TOO_MANY_REDIRECTS;
    case CURLE_COULDNT_RESOLVE_HOST:
        return URLConnection::FAILURE_HOST_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return URLConnection::FAILURE_CONNECTION_FAILED;
    case CURLE_OPERATION_TIMEDOUT:
        return URLConnection::FAILURE_TIMED_OUT;
    case CURLE_SSL_CONNECT_ERROR:
        return URLConnection::FAILURE_TLS_CONNECT;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLConnection::FAILURE_ABORTED;
    default:
        return previous;
    }
}

// "Name: value" lines of the final response into the response's headers; a later line with
// the same name replaces the earlier value.
void StoreHeaders(const std::vector<std::string>& lines, URLResponse& response)
{
    for (const std::string& line : lines)
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // the status line, the empty line
        size_t nameEnd = colon;
        while (nameEnd > 0 && (line[nameEnd - 1] == ':' || IsBlank(line[nameEnd - 1])))
            --nameEnd;
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && (line[valueStart] == ':' || IsBlank(line[valueStart])))
            ++valueStart;
        if (valueStart >= line.size())
            continue; // an empty value gives no header
        response.AddHeader(line.substr(0, nameEnd), line.substr(valueStart));
    }
}

void ReportWriteFailure(const SB::ReplacingFile& file, const std::string& url)
{
    Print(LOG_ERROR, "The answer of %s could not be written to %s: %s", url.c_str(),
          file.GetTemporaryPath().string().c_str(), std::strerror(file.GetError()));
}

// The part file of a run that succeeded replaces its destination; any other is removed.
// Returns whether the destination now holds the body.
bool KeepBodyFile(SB::ReplacingFile& file, bool succeeded, const std::string& url)
{
    if (!succeeded)
    {
        file.Abandon();
        return false;
    }
    if (!file.Finish())
    {
        ReportWriteFailure(file, url);
        return false;
    }
    std::error_code error;
    if (!file.Replace(error))
    {
        Print(LOG_ERROR, "The download's destination %s cannot be replaced: %s", file.GetTarget().string().c_str(),
              error.message().c_str());
        return false;
    }
    return true;
}

// Longest redirect chain followed before the transfer fails.
constexpr long kMaxRedirects = 30;

} // namespace

URLTransfer::URLTransfer() = default;
URLTransfer::~URLTransfer() = default;

void URLTransfer::Reset()
{
    headerLines.clear();
    cancel.store(false);
    bodySink = SB::FileHandle();
    bodyFile.reset();
    bytesReceived = 0;
    bodyTooLong = false;
    stalled = false;
    percent = 0;
    inactivityLimitMs = 600000;
    lastActivityMs = GetTimeMilliseconds();
}

URLConnection::URLConnection(const URLConnectionSettings& settings)
    : m_handle(curl_easy_init()), m_transfer(std::make_unique<URLTransfer>()), m_settings(settings)
{
    if (m_handle)
        curl_easy_setopt(m_handle, CURLOPT_VERBOSE, m_settings.verbose ? 1L : 0L);
}

URLConnection::~URLConnection()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

void URLConnection::Claim(const std::shared_ptr<URLRequest>& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_claimed = request;
    m_claimCancelled = false;
}

void URLConnection::SetFailed(const std::shared_ptr<URLRequest>& request, const std::shared_ptr<URLResponse>& response)
{
    request->SetState(URLRequest::STATE_FAILED);
    response->SetState(URLResponse::STATE_FAILED);
}

bool URLConnection::Run(const std::shared_ptr<URLRequest>& request, const std::shared_ptr<URLResponse>& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request.reset();
    m_response.reset();
    const bool cancelledSinceClaim = m_claimCancelled && m_claimed == request;
    m_claimed.reset();
    m_claimCancelled = false;
    if (cancelledSinceClaim)
    {
        SetFailed(request, response);
        return false;
    }
    if (m_state == STATE_RUNNING)
    {
        Print(LOG_WARNING, "Cannot run request, as connection still running");
        LV_ONLINE_LOG_LOCATION();
        m_state = STATE_IDLE;
        SetFailed(request, response);
        return false;
    }

    m_request = request;
    m_response = response;
    m_transfer = std::make_unique<URLTransfer>();
    m_transfer->request = request;
    m_transfer->Reset();

    // Apply claims the request (state running, changes refused) when it is ready.
    if (!m_handle || !request->Apply(m_handle))
    {
        Print(LOG_WARNING, "failed to run request");
        LV_ONLINE_LOG_LOCATION();
        m_state = STATE_IDLE;
        SetFailed(request, response);
        m_request.reset();
        m_response.reset();
        return false;
    }

    m_transfer->Reset();
    m_transfer->bodySink = response->GetBodyHandle();
    m_transfer->inactivityLimitMs = static_cast<uint64_t>(std::max(m_settings.timeoutSeconds, 0)) * 1000;

    URLTransfer* transfer = m_transfer.get();
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &URLConnection::ProgressCallback);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, transfer);
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    if (m_settings.followRedirects)
    {
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &URLConnection::WriteCallback);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &URLConnection::HeaderCallback);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, transfer);
    const CURLcode verifyPeer = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    LVASSERT(verifyPeer == CURLE_OK, "Curl peer verification failed.");
    const CURLcode verifyHost = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    LVASSERT(verifyHost == CURLE_OK, "Curl host verification failed.");
    if (m_settings.acceptEncoding)
        curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connectTimeoutSeconds));
    // The user agent goes out once per request as an option of the handle; it is not added
    // to the request's own header lines, which would grow by one line with every run. A
    // "User-Agent" line that the caller added takes precedence.
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, m_settings.userAgent.c_str());

    response->SetState(URLResponse::STATE_RUNNING);
    m_state = STATE_RUNNING;
    return true;
}

void URLConnection::Finish()
{
    std::shared_ptr<URLRequest> request;
    std::shared_ptr<URLResponse> response;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        request = m_request;
        response = m_response;
    }
    if (!request || !response)
        return;

    // A body destination: the part file is created before anything is asked of the server,
    // so that a destination that cannot be written costs no transfer.
    const std::string destination = request->GetBodyDestination();
    if (!destination.empty())
        m_transfer->bodyFile = std::make_unique<SB::ReplacingFile>(destination);
    const bool writable = !m_transfer->bodyFile || m_transfer->bodyFile->Good();
    const CURLcode result = writable ? curl_easy_perform(m_handle) : CURLE_WRITE_ERROR;

    bool succeeded = false;
    if (!writable)
    {
        Print(LOG_ERROR, "The download's destination %s cannot be written: %s", destination.c_str(),
              std::strerror(m_transfer->bodyFile->GetError()));
    }
    else if (result != CURLE_OK && m_transfer->bodyTooLong)
    {
        Print(LOG_WARNING, "The answer of %s was refused: it is longer than %llu bytes.", request->GetURL().c_str(),
              static_cast<unsigned long long>(request->GetMaxBodyBytes()));
    }
    else if (result != CURLE_OK && m_transfer->stalled)
    {
        Print(LOG_WARNING, "The answer of %s was refused: nothing arrived for %llu s.", request->GetURL().c_str(),
              static_cast<unsigned long long>(m_transfer->inactivityLimitMs / 1000));
    }
    else if (result != CURLE_OK && m_transfer->bodyFile && m_transfer->bodyFile->GetError() != 0)
    {
        ReportWriteFailure(*m_transfer->bodyFile, request->GetURL());
    }
    else if (result == CURLE_ABORTED_BY_CALLBACK && m_transfer->cancel.load())
    {
        // Whoever cancelled has said why; the end of the transfer adds nothing.
    }
    else if (result == CURLE_OPERATION_TIMEDOUT && request->GetMaxSeconds() != 0)
    {
        Print(LOG_WARNING, "The answer of %s was refused: it did not end within %d s.", request->GetURL().c_str(),
              request->GetMaxSeconds());
    }
    else if (result != CURLE_OK)
    {
        Print(LOG_WARNING, "Request ended with error : [%d] %s", static_cast<int>(result), curl_easy_strerror(result));
        LV_ONLINE_LOG_LOCATION();
    }
    else
    {
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        response->SetStatusCode(static_cast<int>(status));
        StoreHeaders(m_transfer->headerLines, *response);
        if (status < 400)
        {
            succeeded = true;
        }
        else
        {
            Print(LOG_WARNING, "Server returned error: [%ld]", status);
            LV_ONLINE_LOG_LOCATION();
            for (const std::string& line : m_transfer->headerLines)
                Print(LOG_INFO, "%s", line.c_str());
        }
    }

    bool cancelled = false;
    {
        // The connection lets go of the request before its final state is published, so a
        // cancel from a caller who has seen the end cannot mark a finished request failed.
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelled = m_transfer->cancel.load();
        m_state = result == CURLE_OK ? STATE_FINISHED : STATE_IDLE;
        if (result != CURLE_OK)
            m_lastFailure = Classify(result, m_lastFailure);
        m_request.reset();
        m_response.reset();
    }
    // A cancel that came after the last callback still fails the request: whoever
    // cancelled was told that it stopped.
    if (cancelled && succeeded)
    {
        succeeded = false;
        Print(LOG_WARNING, "Request was cancelled [%s]", request->GetURL().c_str());
    }
    // Only now, with every reason to fail known and no cancel able to reach the request any
    // more, may the body take the destination's place.
    if (m_transfer->bodyFile)
        succeeded = KeepBodyFile(*m_transfer->bodyFile, succeeded, request->GetURL());
    m_transfer->bodyFile.reset();
    const int finalState = succeeded ? URLRequest::STATE_SUCCEEDED : URLRequest::STATE_FAILED;
    request->EndTransfer(finalState);
    response->SetState(finalState);
}

bool URLConnection::AbortLocked()
{
    if (m_state != STATE_RUNNING)
        return false;
    m_transfer->cancel.store(true);
    if (m_request)
        m_request->SetState(URLRequest::STATE_FAILED);
    m_state = STATE_IDLE;
    return true;
}

bool URLConnection::Abort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A request taken from the queue but not yet started is refused by Run.
    if (m_claimed)
    {
        m_claimCancelled = true;
        m_claimed->SetState(URLRequest::STATE_FAILED);
    }
    return AbortLocked();
}

bool URLConnection::CancelIfCurrent(const std::shared_ptr<URLRequest>& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_claimed && m_claimed == request)
    {
        m_claimCancelled = true;
        request->SetState(URLRequest::STATE_FAILED);
        return true;
    }
    if (m_request && m_request == request)
        return AbortLocked();
    return false;
}

int URLConnection::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

URLConnection::FailureKind URLConnection::GetLastFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFailure;
}

size_t URLConnection::WriteCallback(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<URLTransfer*>(userData);
    if (!transfer)
        return 0;
    transfer->lastActivityMs = GetTimeMilliseconds();
    if (transfer->cancel.load())
        return 0;
    if (!transfer->bodyFile && !transfer->bodySink.Valid())
        return 0;
    const size_t bytes = size * count;
    // Returning less than offered makes libcurl end the transfer with a write error.
    URLRequest* request = transfer->request.get();
    if (request != nullptr && request->GetMaxBodyBytes() != 0 &&
        transfer->bytesReceived + bytes > request->GetMaxBodyBytes())
    {
        transfer->bodyTooLong = true;
        return 0;
    }
    if (transfer->bodyFile ? !transfer->bodyFile->Write(data, bytes) : !transfer->bodySink.Write(data, bytes))
        return 0;
    transfer->bytesReceived += bytes;
    if (request != nullptr)
        request->AddBytesReceived(bytes);
    return bytes;
}

size_t URLConnection::HeaderCallback(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<URLTransfer*>(userData);
    if (!transfer)
        return 0;
    transfer->lastActivityMs = GetTimeMilliseconds();
    const size_t length = size * count;
    if (!data || length == 0)
        return 0;
    if (transfer->cancel.load())
        return 0;

    size_t begin = 0, end = length;
    while (begin < end && IsBlank(data[begin]))
        ++begin;
    while (end > begin && IsBlank(data[end - 1]))
        --end;
    std::string line(data + begin, end - begin);
    // Each response (after a redirection or an interim response) starts the list anew.
    if (line.compare(0, 4, "HTTP") == 0)
        transfer->headerLines.clear();
    transfer->headerLines.push_back(std::move(line));
    return length;
}

int URLConnection::ProgressCallback(void* userData, curl_off_t downloadTotal, curl_off_t downloadNow,
                                    curl_off_t uploadTotal, curl_off_t uploadNow)
{
    auto* transfer = static_cast<URLTransfer*>(userData);
    if (!transfer)
        return 0;
    if (transfer->cancel.load())
        return 1;

    const int percent = downloadTotal != 0 ? static_cast<int>(std::llround(static_cast<double>(downloadNow) * 100.0 /
                                                                           static_cast<double>(downloadTotal)))
                                           : 0;
    transfer->percent = percent;
    URLRequest* request = transfer->request.get();
    if (request && request->GetProgressCallback())
        request->GetProgressCallback()(percent);
    // A size probe: once the total is known, report it and stop.
    if (downloadTotal != 0 && request && request->GetSizeCallback())
    {
        request->GetSizeCallback()(static_cast<double>(downloadTotal));
        return 1;
    }
    if (transfer->inactivityLimitMs != 0)
    {
        const uint64_t now = GetTimeMilliseconds();
        if (now > transfer->lastActivityMs && now - transfer->lastActivityMs > transfer->inactivityLimitMs)
        {
            transfer->stalled = true;
            return 1;
        }
    }
    return 0;
}
