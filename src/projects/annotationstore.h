#pragma once
// What the annotation managers of a project share about its key/value store: the store
// gate (edits are written only while the setting "demoMode" is off and the multiplayer
// client neither connected nor recording), the project's voxel size that stored positions
// are divided by, a prefix read that skips records too short for their type, and the
// publishing of a long list once per frame.
//
// Thread safety: engine thread (the gate reads the settings and the Core's client); the
// pending publishes are kept under a lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbserialise.h"

class Core;
class MultiplayerClient;

namespace Annotations
{

// "demoMode" is off and the core's client (none without a core) is not active.
bool StoreWritable(const Core* core);
// The core's multiplayer client; none without a core.
MultiplayerClient* Client(const Core* core);
// Whether the core's multiplayer client is connected or recording.
bool ClientActive(const Core* core);
// The bare "voxelSize" of the store, (1, 1, 1) when missing or not positive on an axis.
glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db);
// Logs one record skipped for its size (warning level).
void LogShortRecord(const std::string& key, uint64_t size, uint64_t needed);

// Publishing an annotation list copies it whole, so publishing it after every edit would
// copy n^2 / 2 records for n edits (a script, a test, a long session). An edit of a list of
// EDIT_PUBLISH_LIMIT records or more marks the list instead; its manager publishes it at
// the start of its next Update, before it takes over a received list, so that the local
// edits reach the room and the shared state first. Whoever reads the shared state between
// frames (a key frame's copy of it) calls PublishPending first. The limit holds the
// published copy of a list of arrows, boxes or measurements (40 to 90 bytes a record) to a
// few kilobytes, as the counting points' limit of 256 points of 20 bytes does.
constexpr size_t EDIT_PUBLISH_LIMIT = 64;
// Marks the list (any address that names it), keeping its publishing.
void MarkPublishPending(const void* list, std::function<void()> publish);
bool IsPublishPending(const void* list);
// Publishes the list now when it is marked (the kept publishing unmarks it).
void PublishIfPending(const void* list);
// Unmarks the list: its owner publishes it now, or is going away.
void ForgetPendingPublish(const void* list);
// Publishes every marked list now.
void PublishPending();

// True, with the list marked (publish kept unless it already was), when its size reaches the
// limit; false, nothing marked, when the caller is to publish now.
template <typename Publish> bool DeferPublish(const void* list, size_t size, size_t limit, Publish publish)
{
    if (size < limit)
        return false;
    if (!IsPublishPending(list))
        MarkPublishPending(list, std::move(publish));
    return true;
}

// Publishes the list now with publish(list), unmarking it; an edit of a list of
// EDIT_PUBLISH_LIMIT elements or more marks it with that publishing instead.
template <typename List, typename Publish> void ShareList(const List& list, bool edit, Publish publish)
{
    if (edit &&
        DeferPublish(&list, list.size(), EDIT_PUBLISH_LIMIT, [&list, publish] { ShareList(list, false, publish); }))
        return;
    ForgetPendingPublish(&list);
    publish(list);
}

// ShareList through the core's client (nothing without one) and its update for the list.
template <typename T>
void ShareList(const Core* core, const std::vector<T>& list, void (MultiplayerClient::*update)(const std::vector<T>&),
               bool edit)
{
    ShareList(list, edit,
              [core, update](const std::vector<T>& shared)
              {
                  if (MultiplayerClient* client = Client(core))
                      (client->*update)(shared);
              });
}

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
