#pragma once
// The state shared by every copy of one ProjectIO::DBAccessor, and the few LevelDB helpers
// that the accessor and its iterator share. Private to the metadata store's sources: nothing
// outside src/projectfileio includes LevelDB's headers.
//
// LevelDB is used only through its own objects (DB, Iterator, WriteBatch, Options); no class
// of it is derived from here, so the engine does not depend on how the library was built
// (with or without run-time type information).
//
// Thread safety: see dbaccessor.h.

#include <filesystem>
#include <memory>
#include <string>

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>

namespace ProjectIO
{

struct DBAccessorState
{
    // The open store; null while closed. Shared with the live prefix walks, so that a walk
    // never outlives the database it reads (LevelDB requires iterators to go first).
    std::shared_ptr<leveldb::DB> db;
    leveldb::Options options;
    std::string experiment = "default";
    std::filesystem::path folder;
};

// Whether the key begins with the prefix (byte comparison).
inline bool KeyHasPrefix(const leveldb::Slice& key, const std::string& prefix)
{
    return key.size() >= prefix.size() &&
           std::char_traits<char>::compare(key.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace ProjectIO
