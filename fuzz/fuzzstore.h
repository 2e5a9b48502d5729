#pragma once
// A real LevelDB project store in the scratch folder, for the readers that import into a
// project's store (header only: the entries that need it link the store's library anyway).

#include <cstddef>
#include <cstdint>
#include <string>

#include <leveldb/options.h>

#include "configsettings/configmanager.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

namespace FuzzSupport
{

// Opens (creating) the store of that name below the scratch folder; a store that cannot be
// opened stops the run, since no input could be read into it.
inline ProjectIO::DBAccessor ScratchStore(const std::string& name)
{
    ProjectIO::DBAccessor accessor;
    accessor.SetPath(ScratchFolder() / name);
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    if (!accessor.Open(options, error))
        Fail(error.c_str(), __FILE__, __LINE__);
    return accessor;
}

// What every importer into a store shares: a manager of the given kind on the run's one store
// (each import replaces the records of the one before), outside demonstration mode, with the
// frame of a 100-voxel volume of 0.5 x 0.5 x 2 voxels. The first byte chooses the file's form;
// `import(manager, frame, first byte, file bytes, file size)` reads the rest.
template <class Manager, class Import>
int ImportIntoScratchStore(const char* storeName, const uint8_t* data, size_t size, Import import)
{
    Quiet();
    if (size == 0)
        return 0;
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    Manager manager;
    static const ProjectIO::DBAccessor store = ScratchStore(storeName);
    manager.InjectDB(store);
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(100.0f));
    import(manager, frame, data[0], data + 1, size - 1);
    return 0;
}

} // namespace FuzzSupport
