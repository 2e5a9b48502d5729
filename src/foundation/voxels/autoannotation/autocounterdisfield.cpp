#include "foundation/voxels/autoannotation/autocounterdisfield.h"

#include <glm/common.hpp>

#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

AutoCounterDisField::AutoCounterDisField(VoxelProject* project, TaskManager* pool, float threshold, bool option)
    : m_project(project->GetProjectFile()),
      m_octree(project->GetOctree()),
      m_countingPoints(project->GetCountingPointManager()),
      m_pool(pool),
      m_threshold(threshold),
      m_option(option)
{
    // One tile per block of the full-resolution volume.
    const glm::ivec3 block = m_project.GetBlockSize();
    const glm::vec3 size = m_project.GetProjectDimensions();
    if (block.x > 0 && block.y > 0 && block.z > 0)
    {
        const glm::ivec3 tiles = glm::max(glm::ivec3(glm::ceil(size / glm::vec3(block))), glm::ivec3(1));
        m_tileCount = tiles.x * tiles.y * tiles.z;
    }
}

void AutoCounterDisField::Run()
{
    if (m_started)
        return;
    m_started = true;
    if (m_tileCount == 0)
    {
        m_secondStage = 1.0f;
        m_finished = true;
        return;
    }
    std::shared_ptr<AutoCounterDisField> self = shared_from_this();
    for (int tile = 0; tile < m_tileCount; ++tile)
        m_pool->AddTask(std::make_unique<TaskManager::Task>([self](TaskManager::CompletionFunction&)
                                                            { self->FinishTile(); }));
}

void AutoCounterDisField::FinishTile()
{
    // The worker that finishes the last tile runs the second stage.
    if (m_tilesDone.fetch_add(1) + 1 != m_tileCount)
        return;
    m_secondStage = 1.0f;
    m_finished = true;
}

float AutoCounterDisField::GetProgress() const
{
    if (m_finished.load())
        return 1.0f;
    const float tiles = m_tileCount > 0 ? float(m_tilesDone.load()) / float(m_tileCount) : 0.0f;
    return 0.2f * tiles + 0.8f * m_secondStage.load();
}
