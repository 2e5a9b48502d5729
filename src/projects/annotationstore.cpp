/*
 * Keeps, under one mutex, at most one waiting publish per list, keyed by the list's address. An
 * entry leaves the map before its function runs, so a publish may call back into these functions.
 * The rest are small lookups over the Core, the settings and the store that accept a null Core.
 */
#include "projects/annotationstore.h"

#include <map>
#include <mutex>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sblog.h"

namespace Annotations
{

namespace
{

std::mutex g_pendingMutex;
std::map<const void*, std::function<void()>> g_pendingPublish;

// The kept publishing of the list, unmarked; empty when it was not marked.
std::function<void()> TakePending(const void* list)
{
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    const auto found = g_pendingPublish.find(list);
    if (found == g_pendingPublish.end())
        return {};
    // Moved out before the erase destroys the entry; the caller then holds the only copy and can
    // run it with the mutex free.
    std::function<void()> publish = std::move(found->second);
    g_pendingPublish.erase(found);
    return publish;
}

} // namespace

void MarkPublishPending(const void* list, std::function<void()> publish)
{
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    // A list already marked keeps its first function and the new one is dropped.
    g_pendingPublish.try_emplace(list, std::move(publish));
}

bool IsPublishPending(const void* list)
{
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return g_pendingPublish.count(list) != 0;
}

void PublishIfPending(const void* list)
{
    // Called outside the lock: publishing unmarks the list again.
    if (const std::function<void()> publish = TakePending(list))
        publish();
}

void ForgetPendingPublish(const void* list)
{
    // The returned function is discarded without being called.
    TakePending(list);
}

void PublishPending()
{
    // Only the addresses are copied: a list unmarked by an earlier publish in the loop is then
    // skipped.
    std::vector<const void*> lists;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        for (const auto& [list, publish] : g_pendingPublish)
            lists.push_back(list);
    }
    for (const void* list : lists)
        PublishIfPending(list);
}

MultiplayerClient* Client(const Core* core)
{
    return core != nullptr ? core->GetMultiplayerClient() : nullptr;
}

bool ClientActive(const Core* core)
{
    const MultiplayerClient* client = Client(core);
    return client != nullptr && client->IsActiveState();
}

bool StoreWritable(const Core* core)
{
    return !ConfigManager::GetBoolVariable("demoMode") && !ClientActive(core);
}

glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db)
{
    glm::vec3 size = db.GetValue("voxelSize", glm::vec3(1.0f));
    // Written as a negated test so that NaN fails too: (4, 0, NaN) becomes (4, 1, 1).
    for (int axis = 0; axis < 3; ++axis)
        if (!(size[axis] > 0.0f))
            size[axis] = 1.0f;
    return size;
}

void LogShortRecord(const std::string& key, uint64_t size, uint64_t needed)
{
    Print(1, "Skipped the record \"%s\": %llu bytes, %llu needed", key.c_str(),
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed));
}

} // namespace Annotations
