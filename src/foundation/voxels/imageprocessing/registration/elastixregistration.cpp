/*
 * Collects image series on the caller's thread, then registers and writes them in one background
 * task. The order of the AddImageSeries calls matters: the first series is the reference, and
 * series i goes to target path i. m_mutex guards the progress and the two flags; m_images is read
 * by the task without the lock, which works because m_running makes AddImageSeries refuse while
 * the task runs.
 */
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"

#include <exception>

#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

ElastixRegistration::ElastixRegistration() : ElastixRegistration(MakeElastixBackend()) {}

ElastixRegistration::ElastixRegistration(std::unique_ptr<RegistrationBackend> backend) : m_backend(std::move(backend))
{
}

ElastixRegistration::~ElastixRegistration()
{
    // The queued task uses this object through its captured pointer, so the members must outlive
    // it. The wait releases the mutex while it sleeps, which lets the worker finish; with no run
    // in progress it returns at once.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return !m_running; });
}

bool ElastixRegistration::AddImageSeries(const std::vector<std::string>& fileNames)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
        {
            Print(LOG_ERROR, "Cannot add an image series while a registration runs.");
            return false;
        }
    }
    if (m_images.size() >= MAX_IMAGES)
    {
        Print(LOG_ERROR, "Cannot register more than four images.");
        return false;
    }
    const std::string first = fileNames.empty() ? std::string("(no files)") : fileNames.front();
    try
    {
        if (fileNames.empty())
            throw std::runtime_error("the series has no files");
        // The series is appended only after the read has succeeded, so a failed one leaves the
        // list and its pairing with target paths unchanged.
        m_images.push_back(m_backend->ReadSeries(fileNames));
        return true;
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "Could not read the image series starting with %s: %s", first.c_str(), error.what());
        return false;
    }
}

bool ElastixRegistration::WriteRegisteredFiles(const std::vector<std::string>& targetPaths)
{
    if (targetPaths.size() != m_images.size())
    {
        Print(LOG_ERROR,
              "Number of target paths given for registration must match number of images for registration.\n%s:%d",
              __FILE__, __LINE__);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
        {
            Print(LOG_ERROR, "A registration is already running.");
            return false;
        }
        // Set under the same lock as the check and before the task is queued, so the destructor
        // already waits for a task that has not started yet.
        m_running = true;
        m_failed = false;
        m_progress = 0.0f;
    }
    // The paths are copied into the task because the caller's vector may be gone by the time it
    // runs.
    TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
        [this, targetPaths](TaskManager::CompletionFunction&) { RegisterWorker(targetPaths); }));
    return true;
}

float ElastixRegistration::GetProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

bool ElastixRegistration::HasFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

void ElastixRegistration::AddProgress(float step)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress += step;
}

void ElastixRegistration::RegisterWorker(const std::vector<std::string>& targetPaths)
{
    const size_t n = m_images.size();
    bool failed = false;
    // Index of the series being worked on, kept outside the try so that the handler can name it.
    // It is 0 while the reference is prepared in the first pass, and the log counts from 1.
    size_t step = 0;
    try
    {
        RegistrationImagePtr fixed;
        for (size_t i = 1; i < n; ++i)
        {
            step = i;
            if (i == 1)
            {
                step = 0;
                // The shift works on a copy: the series read stay as they are for the next run.
                fixed = m_backend->GetPixelType(*m_images[0]) == RegistrationBackend::Int16
                            ? m_backend->ShiftSigned(*m_images[0])
                            : m_images[0];
                m_backend->WriteRescaled(*fixed, targetPaths[0]);
                AddProgress(0.1f);
                step = i;
            }
            const RegistrationImagePtr result = m_backend->Register(*fixed, *m_images[i]);
            m_backend->WriteRescaled(*result, targetPaths[i]);
            // With three series the progress goes 0.1, 0.55, 1.
            AddProgress(0.9f / float(n - 1));
        }
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "Registration of image series %zu (target %s) failed: %s", step + 1,
              targetPaths[step].c_str(), error.what());
        failed = true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sets the end value exactly, whatever the float steps summed to or wherever a failure stopped
    // them.
    m_progress = 1.0f;
    m_failed = failed;
    m_running = false;
    // Notified with the mutex still held, so a waiting destructor cannot go on and destroy
    // m_finished during this call.
    m_finished.notify_all();
}
