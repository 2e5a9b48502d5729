#pragma once
// Shared pieces of the counting point tests: a real project store in a temporary folder, raw
// views of the stored points, and a manager loaded from it without the engine.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "metastoretesting.h"
#include "testsupport.h"

namespace LvTest
{

class CountingStoreTest : public ::testing::Test
{
protected:
    using ColorPoint = CountingPointManager::ColorPoint;

    void SetUp() override
    {
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        ConfigManager::m_variables.SetBoolVariable("showLastCountResult", true);
    }

    // Every stored point by the number in its key (experiment "default"), in key order.
    std::vector<std::pair<std::string, ColorPoint>> StoredPoints() const
    {
        std::vector<std::pair<std::string, ColorPoint>> points;
        m_db.VisitPrefix("default::countingPoints::",
                         [&](const std::string& key, SB::FileHandle value)
                         {
                             ColorPoint p;
                             SB::Deserialise(value, p);
                             points.emplace_back(key.substr(25), p);
                         });
        return points;
    }
    std::string Raw(const std::string& entry) const
    {
        std::string bytes;
        m_db.GetRaw("default::" + entry, bytes);
        return bytes;
    }
    bool Has(const std::string& entry) const
    {
        std::string bytes;
        return m_db.GetRaw("default::" + entry, bytes);
    }
    void PutPoint(int32_t key, ColorPoint p) { m_db.SetValue("default::countingPoints::" + std::to_string(key), p); }
    std::unique_ptr<CountingPointManager> Loaded() const
    {
        auto manager = std::make_unique<CountingPointManager>();
        manager->InjectDB(m_db);
        return manager;
    }

    TempDir m_dir;
    ProjectIO::DBAccessor m_db = OpenStore(m_dir / "meta");
};

} // namespace LvTest
