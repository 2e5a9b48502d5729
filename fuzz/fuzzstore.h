#pragma once
// A real LevelDB project store in the scratch folder, for the readers that import into a
// project's store (header only: the entries that need it link the store's library anyway).

#include <string>

#include <leveldb/options.h>

#include "fuzzsupport.h"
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

} // namespace FuzzSupport
