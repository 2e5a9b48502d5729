#pragma once
// ElastixRegistration aligns up to four image series (each a list of image files read as one
// volume) to the first of them and writes the aligned volumes as 16-bit unsigned files
// stretched over the full range: the reference itself to the first target path, every other
// series after registration onto the reference to its own path. The work runs as one task of
// the program-wide TaskManager; the caller polls GetProgress: 0.1 after the reference is
// written, then equal steps up to 1 after the last series. A failed run (an unreadable
// volume, a failed registration, an unwritable path) is logged naming the series or path and
// ends with progress 1 and HasFailed true.
//
// A 16-bit signed reference is shifted by 32768 into the unsigned range on a copy, and the
// others are registered against that copy; the series read stay unchanged, so a second run
// writes the same files.
//
// Thread safety: construction, AddImageSeries, WriteRegisteredFiles, GetProgress, HasFailed and
// destruction on the caller's thread; the task runs on a worker. A run in progress refuses
// further series and a second run, and destruction waits for it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/voxels/imageprocessing/registration/registrationbackend.h"

class ElastixRegistration
{
public:
    static constexpr size_t MAX_IMAGES = 4;

    ElastixRegistration();
    // Over another backend (tests, other libraries).
    explicit ElastixRegistration(std::unique_ptr<RegistrationBackend> backend);
    ~ElastixRegistration();
    ElastixRegistration(const ElastixRegistration&) = delete;
    ElastixRegistration& operator=(const ElastixRegistration&) = delete;

    // Reads one series and appends it. False (logged) with four series held, during a run,
    // or when the series cannot be read.
    bool AddImageSeries(const std::vector<std::string>& fileNames);
    // One target path per series. False (logged, progress unchanged) when the counts differ or
    // a run is in progress; else resets progress, queues the task and returns true.
    bool WriteRegisteredFiles(const std::vector<std::string>& targetPaths);
    float GetProgress() const;
    // Whether the last run failed (it still ends at progress 1).
    bool HasFailed() const;
    size_t GetImageCount() const { return m_images.size(); }

private:
    void RegisterWorker(const std::vector<std::string>& targetPaths);
    void AddProgress(float step);

    std::unique_ptr<RegistrationBackend> m_backend;
    std::vector<RegistrationImagePtr> m_images;
    float m_progress = 0.0f;
    bool m_failed = false;
    bool m_running = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
};
