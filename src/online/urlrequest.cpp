/*
 * Guards one HTTP request's settings with a mutex and puts them on a reused libcurl handle when a
 * worker runs it. The setters here first ask RefuseWhileRunning, so the settings stay fixed from
 * Apply, which marks the request running, until EndTransfer stores the final state. Of these
 * setters only SetURL makes an ended request ready again. EscapeURL stands apart from this path
 * and works on plain strings.
 */
#include "online/urlrequest.h"

#include <curl/curl.h>

#include "online/onlinelog.h"

std::shared_ptr<URLRequest> URLRequest::Create()
{
    return std::shared_ptr<URLRequest>(new URLRequest());
}

URLRequest::~URLRequest()
{
    curl_slist_free_all(m_headers);
}

bool URLRequest::RefuseWhileRunning(const char* message) const
{
    // SetState takes no lock and can move the state off running while libcurl still uses the
    // request, so the flag keeps refusing until EndTransfer.
    if (!m_inTransfer && m_state.load() != STATE_RUNNING)
        return false;
    Print(LOG_WARNING, message, m_url.c_str());
    LV_ONLINE_LOG_LOCATION();
    return true;
}

void URLRequest::SetURL(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify url of a running request"))
        return;
    // Replaces the end state of an earlier run; changing only the data or headers would leave that
    // state, and Apply would refuse the request.
    m_state.exchange(STATE_READY);
    m_url = url;
}

void URLRequest::SetMethod(int method)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify method of a running request [%s]"))
        return;
    m_method = method;
}

void URLRequest::SetData(const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify data of a running request [%s]"))
        return;
    m_data = data;
}

void URLRequest::AddData(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify data of a running request [%s]"))
        return;
    // Adding a=1 and then b=2 gives "a=1&b=2"; text from SetData is joined in the same way.
    if (!m_data.empty())
        m_data += '&';
    m_data += key;
    m_data += '=';
    m_data += value;
}

void URLRequest::ClearData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify data of a running request [%s]"))
        return;
    m_data.clear();
}

void URLRequest::AddHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify headers of a running request [%s]"))
        return;
    const std::string line = name + ": " + value;
    // On failure libcurl returns null and leaves the old list intact, so m_headers changes only on
    // success; a direct assignment would lose the list.
    if (curl_slist* appended = curl_slist_append(m_headers, line.c_str()))
        m_headers = appended;
    else
        Print(LOG_WARNING, "Out of memory adding a header to request [%s]", m_url.c_str());
}

void URLRequest::ClearHeaders()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify headers of a running request [%s]"))
        return;
    curl_slist_free_all(m_headers);
    // libcurl takes null as an empty list, so AddHeader can start afresh and the destructor does
    // not free the old list again.
    m_headers = nullptr;
}

void URLRequest::SetBodyDestination(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RefuseWhileRunning("Cannot modify body destination of a running request [%s]"))
        return;
    m_bodyDestination = path;
}

std::string URLRequest::GetBodyDestination() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned by value, since a reference would be read after the lock is gone.
    return m_bodyDestination;
}

std::string URLRequest::GetURL() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_url;
}

int URLRequest::GetMethod() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_method;
}

std::string URLRequest::GetData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

bool URLRequest::Apply(void* curlHandle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check and the change to running share one lock, so a request queued twice cannot be
    // claimed by two workers at once.
    if (m_state.load() != STATE_READY || m_inTransfer)
    {
        Print(LOG_WARNING, "Request is not initialized properly");
        LV_ONLINE_LOG_LOCATION();
        return false;
    }
    CURL* handle = curlHandle;

    // Data "a=1" turns URL "u" into "u?a=1"; empty data adds no question mark.
    const std::string url = (m_method == METHOD_GET && !m_data.empty()) ? m_url + "?" + m_data : m_url;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Clears a DELETE left by an earlier run, which would otherwise replace the verb of this one.
    // It comes before the switch because the DELETE case sets it again.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    switch (m_method)
    {
    case METHOD_POST:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // Set before the copy below, which takes this many bytes; without it libcurl would stop at
        // the first zero byte.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_data.size()));
        // libcurl keeps its own copy, so no earlier request's bytes stay referenced by the
        // handle, which is reused for every request of the connection.
        curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, m_data.c_str());
        break;
    case METHOD_DELETE:
        // Takes the handle out of an earlier POST, so no body is sent.
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        // A GET, and also a request whose method was never set: the reused handle must not
        // keep the previous request's method.
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    }
    // Always set, also to none: the handle must never point at an earlier request's list.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers);
    // Likewise the whole-transfer limit: 0 lifts an earlier request's.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_maxSeconds));
    m_bytesReceived.store(0);

    // The handle holds m_headers by pointer, so from here ClearHeaders must be refused.
    m_inTransfer = true;
    m_state.exchange(STATE_RUNNING);
    return true;
}

void URLRequest::EndTransfer(int finalState)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inTransfer = false;
    m_state.exchange(finalState);
}

bool EscapeURL(const std::string& input, std::string& output)
{
    static const char kHex[] = "0123456789ABCDEF";
    static const std::string kUnreserved = "$-_.+!*'(),";
    output.clear();
    for (const char c : input)
    {
        // Plain char may be negative above 127, and shifting it would index outside kHex.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool letterOrDigit =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (letterOrDigit || kUnreserved.find(c) != std::string::npos)
        {
            output += c;
        }
        else
        {
            // A space, 0x20, becomes "%20". The percent sign is escaped too, so escaping twice
            // turns that into "%2520".
            output += '%';
            output += kHex[byte >> 4];
            output += kHex[byte & 0x0F];
        }
    }
    return true;
}
