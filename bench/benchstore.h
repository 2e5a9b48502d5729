#pragma once
// A project metadata store for a benchmark, created in the given folder; a store that does
// not open ends the program with the reason, since no figure could be measured without it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <leveldb/options.h>

#include "projectfileio/dbaccessor.h"

namespace Bench
{

inline ProjectIO::DBAccessor OpenStore(const std::filesystem::path& folder)
{
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    if (!db.Open(options, error))
    {
        std::fprintf(stderr, "Cannot open the bench store: %s\n", error.c_str());
        std::exit(1);
    }
    return db;
}

} // namespace Bench
