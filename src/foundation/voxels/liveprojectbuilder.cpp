/*
 * Adds time points to a project while its images are still being acquired, from TIFF files
 * appearing in a folder or from frames handed over in memory. Update compares the listed files
 * with the project's frame count and either repeats the previous time point for groups it has
 * fallen behind on or queues the newest complete group. Both sources end up in one queue, which a
 * single background task drains in order, so conversions do not overlap. Builder copies and queued
 * jobs share one State, whose pending count tells Update and IsBusy whether work is outstanding.
 */
#include "foundation/voxels/liveprojectbuilder.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerdecorators.h"
#include "foundation/voxels/tiffreader.h"
#include "platform/filestate.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

// Must be owned by a shared_ptr, since queued work calls shared_from_this. Each job and the drain
// task hold a reference, so the state outlives a builder that is destroyed while conversions are
// still running.
struct LiveProjectBuilder::State : std::enable_shared_from_this<LiveProjectBuilder::State>
{
    ProjectIO::Project project;
    std::function<void()> clearCache;
    std::string liveDirectory;
    int32_t filesPerImage = 0;
    std::atomic<int> pending{0}; // queued or running conversions
    // Set while the project has no block size yet; the first group of files that opens then
    // decides the layout.
    std::atomic<bool> headerPending{false};
    std::atomic<int> droppedFrames{0};
    // Stays at -1 until a conversion has been timed.
    std::atomic<float> lastFrameSeconds{-1.0f};
    std::atomic<bool> warnedFilesPerImage{false};

    // The queue: one drain task at a time runs the work in order.
    std::mutex queueMutex;
    std::deque<std::function<void()>> work; // guarded by queueMutex
    bool draining = false;                  // guarded by queueMutex
    // The last group whose files did not open: not retried at every poll; once newer groups
    // arrive it is passed over (repeated) like any skipped group.
    std::vector<std::string> failedGroup; // guarded by queueMutex

    // Gives null when the project's implementation is of another type, so callers must check
    // before using it.
    std::shared_ptr<ProjectIO::ProjectImplStandard> Native() const
    {
        return std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImplementation());
    }

    // The count rises before the job enters the queue, so pending never reads 0 while a job waits.
    // A drain task is started only if none is active; otherwise the active one picks the job up,
    // because it checks for emptiness under the same lock.
    void Queue(std::function<void()> job)
    {
        pending.fetch_add(1);
        std::lock_guard<std::mutex> lock(queueMutex);
        work.push_back(std::move(job));
        if (draining)
            return;
        draining = true;
        TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
            [self = shared_from_this()](TaskManager::CompletionFunction&) { self->Drain(); }));
    }

    void Drain()
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                if (work.empty())
                {
                    // Cleared under the lock that found the queue empty. Were the lock released in
                    // between, a job queued at that moment would see draining still true, start no
                    // task and stay stranded.
                    draining = false;
                    return;
                }
                job = std::move(work.front());
                work.pop_front();
            }
            try
            {
                // Runs without the lock, so other threads can queue work during a long conversion.
                // An exception must not leave the loop: pending would never return to 0 and
                // draining would stay true, which stops Update and all later jobs.
                job();
            }
            catch (const std::exception& e)
            {
                Print(LOG_ERROR, "Live acquisition: a time point failed: %s", e.what());
            }
            catch (...)
            {
                Print(LOG_ERROR, "Live acquisition: a time point failed.");
            }
            pending.fetch_sub(1);
        }
    }

    void AddTimepoint(std::vector<std::string> files);
    void AddDummyTimepoint(int t);
    void ConvertFiles(const std::vector<std::string>& files);
    void ConvertFrame(const DataFrame& frame, bool* done);
};

namespace
{

// Takes the text from the last dot and lowers ASCII letters only, independent of the locale:
// "scan.ome.TIF" gives ".tif". A name without a dot gives an empty string.
std::string LowerExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Writes the caller's plain bool atomically. The release order makes everything done before the
// store visible to a thread that reads true with acquire order.
void SetDone(bool* done, bool value)
{
    std::atomic_ref<bool>(*done).store(value, std::memory_order_release);
}

} // namespace

LiveProjectBuilder::LiveProjectBuilder(ProjectIO::Project project, std::function<void()> clearCache)
    : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    s.project = std::move(project);
    s.clearCache = std::move(clearCache);
    // The folder is joined with names as text, so it always ends in a separator; a lone
    // separator means no folder is configured.
    s.liveDirectory = s.project.GetLiveAcquisitionDirectory() + "/";
    s.filesPerImage = s.project.GetLiveFilesPerImage();
    // A zero block size marks a project whose layout is still unset. Its frame count starts at 0
    // and the layout waits for the first input.
    if (s.project.GetBlockSize() == glm::ivec3(0))
    {
        s.headerPending.store(true);
        if (auto native = s.Native())
            native->SetLiveFrameCount(0);
    }
}

LiveProjectBuilder::LiveProjectBuilder(const LiveProjectBuilder& other) = default;
LiveProjectBuilder::LiveProjectBuilder(LiveProjectBuilder&& other) noexcept = default;
LiveProjectBuilder& LiveProjectBuilder::operator=(const LiveProjectBuilder& other) = default;
LiveProjectBuilder& LiveProjectBuilder::operator=(LiveProjectBuilder&& other) noexcept = default;
LiveProjectBuilder::~LiveProjectBuilder() = default;

void LiveProjectBuilder::Update()
{
    if (!m_state)
        return;
    State& s = *m_state;
    // The frame count below tells which files are already used, and a running conversion may not
    // have raised it yet. Going on now could queue the same group twice.
    if (s.pending.load() > 0 || s.liveDirectory == "/")
        return;
    const int k = s.filesPerImage;
    // A group size below 1 would divide by zero or keep the loop below from advancing. The
    // exchange logs the warning once rather than at every poll.
    if (k < 1)
    {
        if (!s.warnedFilesPerImage.exchange(true))
            Print(LOG_WARNING, "Live acquisition: %d files per image cannot form time points; nothing is converted.",
                  k);
        return;
    }

    // Oldest first; files the acquisition still writes are not listed.
    std::vector<std::string> listed;
    SB::FileSystem::GetFileList(s.liveDirectory + "*", listed, true);
    std::vector<std::string> names;
    for (const std::string& name : listed)
    {
        const std::string extension = LowerExtension(name);
        if (extension == ".tif" || extension == ".tiff")
            names.push_back(name);
    }

    const int n = static_cast<int>(names.size());
    const int f = s.project.GetFrameCount();
    // Files belong to time points by position: names[t] to names[t + k - 1] form time point t / k,
    // so the first k * f files are done. The bound n - n % k - k is where the newest complete
    // group starts. With k = 2, n = 7 and f = 1, the bound is 4: t = 2 is repeated as time point
    // 1, t = 4 is converted, and the seventh file waits for its partner. Group 0 is never passed
    // over, as it has no predecessor to repeat.
    for (int t = k * f; t < n; t += k)
    {
        if (t > 0 && t < n - n % k - k)
        {
            // A complete group, but not the newest: the time point repeats the previous one.
            s.AddDummyTimepoint(t / k);
            continue;
        }
        if (t + k > n)
            return;
        std::vector<std::string> paths;
        for (int i = 0; i < k; ++i)
        {
            paths.push_back(s.liveDirectory + names[static_cast<size_t>(t + i)]);
            if (SB::Platform::IsFileBeingWritten(paths.back()))
                return; // a later Update takes the group
        }
        {
            std::lock_guard<std::mutex> lock(s.queueMutex);
            if (paths == s.failedGroup)
                return;
        }
        s.AddTimepoint(std::move(paths));
        return;
    }
}

void LiveProjectBuilder::State::AddTimepoint(std::vector<std::string> files)
{
    Queue([self = shared_from_this(), files = std::move(files)] { self->ConvertFiles(files); });
}

// Opens every file of the group before touching the project, so an unreadable file leaves no
// partly written time point. The group is remembered in failedGroup, which Update compares with
// its next candidate.
void LiveProjectBuilder::State::ConvertFiles(const std::vector<std::string>& files)
{
    std::vector<DataProvider> providers;
    for (const std::string& path : files)
    {
        try
        {
            providers.push_back(OpenTIFF(path));
        }
        catch (const std::exception& e)
        {
            Print(LOG_ERROR, "Live acquisition: %s cannot be read (%s); the time point is skipped.", path.c_str(),
                  e.what());
            std::lock_guard<std::mutex> lock(queueMutex);
            failedGroup = files;
            return;
        }
    }
    DataProvider input = providers.front();
    if (providers.size() == 2)
        input = Combine2(providers[0], providers[1]);
    else if (providers.size() == 3)
        input = Combine3(providers[0], providers[1], providers[2]);
    else if (providers.size() == 4)
        input = Combine4(providers[0], providers[1], providers[2], providers[3]);

    if (headerPending.load())
    {
        ConversionDriver sizing;
        int height = 0;
        const glm::ivec3 blockSize = ConversionDriver::ComputeBlockSize(input.GetSize(), sizing.GetMaxBlockSize(), height);
        auto native = Native();
        if (!native || !native->SetLiveLayout(blockSize, height, input.GetChannelsCount(), input.GetDataType()))
        {
            Print(LOG_ERROR, "Live acquisition: the project's layout cannot be set; the time point is skipped.");
            return;
        }
        // Reached only after the layout was accepted; after a failure the flag stays set and the
        // next conversion tries again.
        headerPending.store(false);
    }

    ConversionDriver driver(false);
    driver.SetInput(input);
    driver.SetOutput(project);
    driver.AddTimepoint();
    if (!driver.GetError().empty())
        Print(LOG_ERROR, "Live acquisition: adding the time point of %s failed: %s", files.front().c_str(),
              driver.GetError().c_str());
    lastFrameSeconds.store(driver.GetElapsedTime());
}

// Here t is a time point index, not a file index. A repeat counts as dropped only if the copy
// succeeded.
void LiveProjectBuilder::State::AddDummyTimepoint(int t)
{
    auto native = Native();
    if (!native || !native->CopyPreviousTimepoint(t))
    {
        Print(LOG_ERROR, "Live acquisition: time point %d cannot repeat the previous one.", t);
        return;
    }
    droppedFrames.fetch_add(1);
}

void LiveProjectBuilder::AddDataFrame(const DataFrame& frame, bool* done)
{
    if (!m_state || !done)
        return;
    // Must precede queueing, or a fast worker could report true and have it overwritten with
    // false. The job copies the frame but not the voxels it points to, so both the voxels and the
    // flag must stay alive until the flag turns true.
    SetDone(done, false);
    m_state->Queue([self = m_state, frame, done] { self->ConvertFrame(frame, done); });
}

void LiveProjectBuilder::State::ConvertFrame(const DataFrame& frame, bool* done)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    Raster raster = Raster::ConstructEmpty(type, frame.dataSize);
    const int projectChannels = static_cast<int>(project.GetChannelCount());
    const int frameChannels = static_cast<int>(frame.channels.size());
    // Also rejects a project with no channels, since the frame needs at least one and no more than
    // the project has; the division below therefore never sees zero.
    if (!raster.Valid() || !frame.data || frameChannels < 1 || frameChannels > projectChannels)
    {
        // A rejected frame is reported as done too, so that a caller waiting on the flag is
        // released.
        SetDone(done, true);
        Print(LOG_ERROR, "Live acquisition: a frame of %d x %d x %d voxels and %d channels does not fit the project.",
              frame.dataSize.x, frame.dataSize.y, frame.dataSize.z, frameChannels);
        return;
    }
    const uint64_t voxelBytes = raster.GetBytesPerVoxel();
    // Bytes of one channel's sample. With 2 project channels and 4 bytes per voxel, d is 2; a
    // frame holding only channel 1 then has 2 bytes per voxel, and its sample at x = 3 moves from
    // byte 6 of the source row to byte 3 * 4 + 2 = 14 of the target row.
    const uint64_t d = voxelBytes / static_cast<uint64_t>(projectChannels);
    const uint64_t frameVoxelBytes = d * static_cast<uint64_t>(frameChannels);
    const uint64_t width = static_cast<uint64_t>(frame.dataSize.x);
    const uint8_t* source = frame.data;
    // Frames are packed rows; the raster's rows are padded. Both are walked row by row.
    for (int z = 0; z < frame.dataSize.z; ++z)
        for (int y = 0; y < frame.dataSize.y; ++y, source += width * frameVoxelBytes)
        {
            uint8_t* target = raster.GetScanLinePtr(y, z);
            // With equal channel counts whole rows are copied and frame.channels is not consulted,
            // so the samples must already be in the project's channel order.
            if (frameChannels == projectChannels)
            {
                std::memcpy(target, source, width * voxelBytes);
                continue;
            }
            for (int i = 0; i < frameChannels; ++i)
            {
                const int channel = frame.channels[static_cast<size_t>(i)];
                if (channel < 0 || channel >= projectChannels)
                    continue;
                for (uint64_t x = 0; x < width; ++x)
                    std::memcpy(target + x * voxelBytes + static_cast<uint64_t>(channel) * d,
                                source + x * frameVoxelBytes + static_cast<uint64_t>(i) * d, d);
            }
        }
    // The raster now holds its own copy, so the caller gets its buffer back before the slower
    // conversion begins. Neither frame.data nor done may be touched after this.
    SetDone(done, true);

    ConversionDriver driver(false);
    driver.SetOutput(project);
    const auto start = std::chrono::steady_clock::now();
    driver.AddImageFragment(raster, frame.transformation, frame.timepointIndex);
    const std::chrono::duration<float> seconds = std::chrono::steady_clock::now() - start;
    if (!driver.GetError().empty())
        Print(LOG_ERROR, "Live acquisition: the frame for time point %d failed: %s", frame.timepointIndex,
              driver.GetError().c_str());
    lastFrameSeconds.store(seconds.count());
    // Handed to the main thread instead of being called on the worker, after the fragment has been
    // processed.
    if (clearCache)
        TaskManager::GetInstance().AddMainThreadTask(clearCache);
}

int LiveProjectBuilder::GetDroppedFramesCount() const
{
    return m_state ? m_state->droppedFrames.load() : 0;
}

float LiveProjectBuilder::GetLastFrameSeconds() const
{
    return m_state ? m_state->lastFrameSeconds.load() : -1.0f;
}

// Counts the running job as well as waiting ones, because pending drops only after a job has
// ended.
bool LiveProjectBuilder::IsBusy() const
{
    return m_state && m_state->pending.load() > 0;
}
