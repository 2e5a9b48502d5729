// The web services in a whole engine run: made by the application and the Core, silent while
// no address is set (every request of the process goes through a proxy that records it), and
// heard from once an address is set.

#include <gtest/gtest.h>

#include <filesystem>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "localhttpserver.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbshader/shadermanager.h"
#include "scopedenv.h"
#include "taskmanager/taskmanager.h"
#include "usagereporter/usagereporter.h"
#include "versionchecker/versionchecker.h"
#include "webservicetesting.h"

namespace
{

class WebServicesEngineTest : public LvTest::EngineGLTest
{
protected:
    // A run of a few seconds of engine time; returns what the proxy saw.
    std::vector<std::string> Run(const std::string& reportAddress)
    {
        ConfigManager::m_variables.SetStringVariable(UsageReporter::ADDRESS_SETTING, reportAddress);
        lvApplication app;
        app.SetHasGlfw(true);
        app.SetDPI(72, 72);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        EXPECT_EQ(app.Init(), 0);
        const Core& core = app.GetCore();
        EXPECT_NE(core.GetDataCoveRelay(), nullptr);
        EXPECT_NE(core.GetViewDataSupplier(), nullptr);
        EXPECT_NE(core.GetPresentationsDataSupplier(), nullptr);
        EXPECT_NE(app.GetVersionChecker(), nullptr);
        EXPECT_NE(app.GetUsageReporter(), nullptr);
        for (int frame = 0; frame < 40; ++frame)
            app.Update(1.0f);
        if (!reportAddress.empty())
            LvTest::WaitUntil([this] { return !proxy.Arrivals().empty(); });
        EXPECT_EQ(app.GetVersionChecker()->IsUpdateAvailable() == 0, reportAddress.empty());
        app.Free();
        ConfigManager::m_variables.SetStringVariable(UsageReporter::ADDRESS_SETTING, "");
        TaskManager::GetInstance().WaitUntilIdle();
        return proxy.Arrivals();
    }

    LvTest::ScopedLumivoxRoot root;
    LvTest::LocalHttpServer proxy;
    LvTest::ScopedEnvironmentVariable httpProxy{"http_proxy", proxy.Url("")};
    LvTest::ScopedEnvironmentVariable noProxy{"no_proxy", std::nullopt};
};

TEST_F(WebServicesEngineTest, NoAddressNoRequestAndTheUsageLogIsKept)
{
    EXPECT_TRUE(Run("").empty());
    EXPECT_TRUE(std::filesystem::exists(SB::FileSystem::GetAbsolutePath(UsageReporter::LOG_FILE, SB::Location::ProgramData)));
    // The proxy does hear the engine once the update check's address is set.
    EXPECT_FALSE(Run("http://services.lumivox.invalid").empty());
}

} // namespace
