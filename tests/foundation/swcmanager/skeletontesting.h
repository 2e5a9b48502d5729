#pragma once
// Shared pieces of the skeleton tests: the settings read from the shipped defaults, a real
// project store in a temporary folder, and raw views of the stored records.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcrecords.h"
#include "metastoretesting.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace LvTest
{

// The shipped defaults answer the settings the skeleton reads.
inline void UseShippedSettings()
{
    static const bool added = []
    {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        return true;
    }();
    (void)added;
    for (const char* name : {"demoMode", "loopControl", "componentColoring", "cutSWC"})
        ConfigManager::m_variables.SetBoolVariable(name, false);
    ConfigManager::m_variables.SetStringVariable(
        "swcTypes", "0:undefined;1:soma;2:axon;3:dendrite;4:apical;5:fork;6:end;7:custom");
}

// A project store in a temporary folder, with a manager loaded from it.
class SkeletonStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { UseShippedSettings(); }

    // Every stored node record by key (experiment "default").
    std::map<std::string, SWCP::Vertex> StoredNodes() const
    {
        std::map<std::string, SWCP::Vertex> nodes;
        m_db.VisitPrefix("default::swcVertices::",
                         [&nodes](const std::string& key, SB::FileHandle value)
                         {
                             SWCP::Vertex v;
                             SB::Deserialise(value, v);
                             nodes[key.substr(22)] = v;
                         });
        return nodes;
    }
    // The stored keys under a prefix of the default experiment, without the prefix.
    std::vector<std::string> StoredKeys(const std::string& prefix) const
    {
        std::vector<std::string> keys;
        m_db.VisitPrefix("default::" + prefix, [&](const std::string& key, SB::FileHandle)
                         { keys.push_back(key.substr(9 + prefix.size())); });
        return keys;
    }
    std::unique_ptr<SWCManager> Loaded() const
    {
        auto manager = std::make_unique<SWCManager>();
        manager->InjectDB(m_db);
        return manager;
    }

    TempDir m_dir;
    ProjectIO::DBAccessor m_db = OpenStore(m_dir / "meta");
};

inline std::string Text(const std::vector<int64_t>& ids)
{
    std::string text;
    for (int64_t id : ids)
        text += std::to_string(id) + " ";
    return text;
}

} // namespace LvTest
