#include "projects/annotationstore.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sblog.h"

namespace Annotations
{

bool ClientActive(const Core* core)
{
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    return client != nullptr && client->IsActiveState();
}

bool StoreWritable(const Core* core)
{
    return !ConfigManager::GetBoolVariable("demoMode") && !ClientActive(core);
}

glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db)
{
    glm::vec3 size = db.GetValue("voxelSize", glm::vec3(1.0f));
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
