#pragma once
// AutoCounterDisField is a volume project's automatic point counter: it walks the volume tile
// by tile (first stage, a fifth of the progress) and then lets its climbers settle on the
// counted points (second stage, the rest); the points reach the project's counting-point
// manager as temporary points. It keeps the project's octree driver, a copy of the project
// and its counting-point manager, and the threshold and option it was started with.
//
// So far it is the least the volume project needs: Run walks the tiles of the full-resolution
// volume (one block each) on the given task pool and reports its progress; the detection
// inside a tile and the climbers join with automatic annotation, so it finds no points yet.
//
// Life: the project holds the counter while it runs and drops it in ResetAutoCounter; every
// queued task holds it too, so it goes when the last of them lets go.
//
// Thread safety: Run on the engine thread; the tasks run on the pool's workers; GetProgress
// from any thread (atomic counters).

#include <atomic>
#include <memory>

#include "projectfileio/project.h"

class CountingPointManager;
class OctreeDriver;
class TaskManager;
class VoxelProject;

class AutoCounterDisField : public std::enable_shared_from_this<AutoCounterDisField>
{
public:
    // project and pool (not owned) must outlive the tasks Run queues; the project's pool is
    // stopped before the project goes.
    AutoCounterDisField(VoxelProject* project, TaskManager* pool, float threshold, bool option);
    AutoCounterDisField(const AutoCounterDisField&) = delete;
    AutoCounterDisField& operator=(const AutoCounterDisField&) = delete;

    // Queues the tiles; a second call does nothing.
    void Run();
    // 0.2 x (tiles done / tile count) + 0.8 x the second stage's progress; 1 when finished.
    float GetProgress() const;
    bool IsFinished() const { return m_finished.load(); }
    int GetTileCount() const { return m_tileCount; }
    float GetThreshold() const { return m_threshold; }
    bool GetOption() const { return m_option; }

private:
    void FinishTile();

    ProjectIO::Project m_project;
    OctreeDriver* m_octree;
    CountingPointManager* m_countingPoints;
    TaskManager* m_pool;
    float m_threshold;
    bool m_option;
    int m_tileCount = 0;
    bool m_started = false;
    std::atomic<int> m_tilesDone{0};
    std::atomic<float> m_secondStage{0.0f};
    std::atomic<bool> m_finished{false};
};
