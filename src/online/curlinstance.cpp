/*
 * Ties libcurl's global set-up and clean-up to a mutex-guarded count of instances, acting when the
 * count leaves 0 and when it returns there.
 */
#include "online/curlinstance.h"

#include <mutex>

#include <curl/curl.h>

#include "online/onlinelog.h"

namespace
{

std::mutex g_curlMutex;
int g_curlUsers = 0; // live instances that initialised libcurl
bool g_curlInitialised = false;

} // namespace

CurlInstance::CurlInstance()
{
    std::lock_guard<std::mutex> lock(g_curlMutex);
    if (g_curlUsers == 0)
    {
        Print(LOG_INFO, "Initialize Curl");
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        {
            Print(LOG_ERROR, "Curl initialization failed");
            LV_ONLINE_LOG_LOCATION();
            curl_global_cleanup();
            g_curlInitialised = false;
            // Returning before the increment leaves m_counted false, so this object's destructor
            // does not lower a count it never raised.
            return;
        }
        g_curlInitialised = true;
    }
    ++g_curlUsers;
    m_counted = true;
}

CurlInstance::~CurlInstance()
{
    std::lock_guard<std::mutex> lock(g_curlMutex);
    if (!m_counted || !g_curlInitialised)
        return;
    // With two counted instances, the first destructor goes from 2 to 1 and leaves libcurl up.
    if (--g_curlUsers == 0)
    {
        Print(LOG_INFO, "Destroy Curl");
        curl_global_cleanup();
        g_curlInitialised = false;
    }
}
