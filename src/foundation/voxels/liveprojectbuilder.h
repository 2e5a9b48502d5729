#pragma once
// LiveProjectBuilder grows an opened native project while an acquisition is still running,
// one time point after another. Time points arrive in two ways:
//   - File mode: the acquisition writes TIFF files into the project's "liveDirectory",
//     "liveFilesPerImage" files per time point (one per channel). Update, called once per
//     engine frame, lists the folder (oldest first, leaving out files still being written),
//     converts the newest complete group as the next time point, and fills the time points it
//     skips with copies of the previous one (they count as dropped frames).
//   - Push mode: AddDataFrame places a frame from memory into a given time point with a given
//     transformation. A frame is packed rows: width x the frame's bytes per voxel, row after
//     row, slice after slice.
// Conversions run in order, one at a time, on the process-wide TaskManager; the builder is
// busy from the moment one is queued until the last queued one has ended, and Update starts
// nothing while it is busy. Nothing is reported to the caller: failures (a file that does not
// open, a conversion error, a "liveFilesPerImage" below 1) are logged and the builder goes on.
//
// The view's block cache: a pushed frame changes blocks the view may hold, so after each
// pushed frame the clear-cache callback (nullable; the volume renderer's cache clearing) runs
// on the main thread through TaskManager::Update.
//
// Copies share one state (project, statistics, queue). Queued work holds that state, so a
// builder may be destroyed or replaced while work runs; the work then ends on its own.
//
// Thread safety: construction, Update and AddDataFrame belong to the main thread. The
// statistics and IsBusy may be read from any thread (atomics). The conversions run on
// workers and write the project through its own locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace ProjectIO
{
class Project;
}

class LiveProjectBuilder
{
public:
    // One pushed frame: `data` (not owned) holds dataSize.x * dataSize.y * dataSize.z voxels
    // of channels.size() channels of the project's element type, rows packed; channel i of
    // the frame goes to project channel channels[i].
    struct DataFrame
    {
        const uint8_t* data = nullptr;
        glm::ivec3 dataSize = glm::ivec3(0);
        int32_t timepointIndex = 0;
        std::vector<int32_t> channels;
        glm::mat4 transformation = glm::mat4(1.0f);
    };

    // Reads "liveDirectory" and "liveFilesPerImage" from the project. A project without block
    // size gets frame count 0 written, and its first file-mode time point sets its layout.
    LiveProjectBuilder(ProjectIO::Project project, std::function<void()> clearCache);
    LiveProjectBuilder(const LiveProjectBuilder& other);
    LiveProjectBuilder(LiveProjectBuilder&& other) noexcept;
    LiveProjectBuilder& operator=(const LiveProjectBuilder& other);
    LiveProjectBuilder& operator=(LiveProjectBuilder&& other) noexcept;
    ~LiveProjectBuilder();

    // The file-mode poll; does nothing while busy or when no folder is configured.
    void Update();
    // Queues the frame; *done becomes true (stored atomically) once its bytes are copied, after
    // which the caller may reuse its buffer. REQUIRES: done not null; the buffer stays valid
    // until then.
    void AddDataFrame(const DataFrame& frame, bool* done);

    // Time points filled by copying.
    int GetDroppedFramesCount() const;
    // Seconds the last time point took; -1 before the first.
    float GetLastFrameSeconds() const;
    // Whether a conversion is queued or running.
    bool IsBusy() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
