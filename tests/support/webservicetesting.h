#pragma once
// The fixture of the web-service client tests: a private root for every known folder, the
// loopback server with its scripted services (/svc/...), a connection pool of the test's own
// and the settings that point the clients at the server. Settings are stored without saving.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "localhttpserver.h"
#include "online/urlconnectionpool.h"
#include "scopedenv.h"

namespace LvTest
{

// Waits (bounded) until the condition holds.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// "%XY" sequences decoded.
inline std::string PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            decoded += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
            decoded += text[i];
    }
    return decoded;
}

class WebServiceTest : public ::testing::Test
{
protected:
    WebServiceTest()
    {
        setenv("no_proxy", "127.0.0.1", 1);
        URLConnectionSettings settings;
        settings.timeoutSeconds = 10;
        pool.Init(2, settings);
        ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 10);
    }
    ~WebServiceTest() override
    {
        server.ReleaseStalls();
        for (const char* name : {"dataCoveApiAddress", "dataCoveFrontEndAddress", "usageReportAddress",
                                 "presentationPublishingAddress", "projectPublishingAddress",
                                 "presentationPublishingToken", "projectPublishingToken", "supportEmail"})
            SetString(name, "");
    }

    static void SetString(const char* name, const std::string& value)
    {
        ConfigManager::m_variables.SetStringVariable(name, value);
    }

    ScopedLumivoxRoot root;
    LocalHttpServer server;
    URLConnectionPool pool;
};

} // namespace LvTest
