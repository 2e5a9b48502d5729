#pragma once
// What the annotation managers of a project share about its key/value store: the store
// gate (edits are written only while the setting "demoMode" is off and the multiplayer
// client neither connected nor recording), the project's voxel size that stored positions
// are divided by, and a prefix read that skips records too short for their type.
//
// Thread safety: engine thread (the gate reads the settings and the Core's client).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbserialise.h"

class Core;

namespace Annotations
{

// "demoMode" is off and the core's client (none without a core) is not active.
bool StoreWritable(const Core* core);
// Whether the core's multiplayer client is connected or recording.
bool ClientActive(const Core* core);
// The bare "voxelSize" of the store, (1, 1, 1) when missing or not positive on an axis.
glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db);
// Logs one record skipped for its size (warning level).
void LogShortRecord(const std::string& key, uint64_t size, uint64_t needed);

// The records under the full prefix, in key order. A value shorter than T's encoded size is
// skipped and logged instead of being read half.
template <typename T>
std::vector<std::pair<std::string, T>> ReadRecords(const ProjectIO::DBAccessor& db, const std::string& fullPrefix)
{
    std::vector<std::pair<std::string, T>> out;
    const uint64_t needed = SB::Detail::EncodedMinBytes<T>::value;
    db.VisitPrefix(fullPrefix,
                   [&](const std::string& key, SB::FileHandle file)
                   {
                       if (file.GetSize() < needed)
                       {
                           LogShortRecord(key, file.GetSize(), needed);
                           return;
                       }
                       T value{};
                       Deserialise(file, value);
                       out.emplace_back(key, std::move(value));
                   });
    return out;
}

// One record under a full key; false when missing or shorter than T (logged).
template <typename T> bool ReadRecord(const ProjectIO::DBAccessor& db, const std::string& fullKey, T& value)
{
    std::string bytes;
    if (!db.GetRaw(fullKey, bytes) || bytes.empty())
        return false;
    if (bytes.size() < SB::Detail::EncodedMinBytes<T>::value)
    {
        LogShortRecord(fullKey, bytes.size(), SB::Detail::EncodedMinBytes<T>::value);
        return false;
    }
    return db.GetValue(fullKey, value);
}

} // namespace Annotations
