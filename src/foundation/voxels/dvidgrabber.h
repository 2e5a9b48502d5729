#pragma once
// DVIDGrabber is a project's view of a volume held on a remote DVID server: one oblique
// greyscale slice of it, shown as a textured parallelogram in the project's space. The
// project's database names the source (the experiment-scoped keys "dvid_server",
// "dvid_uuid" and "dvid_datatypename"); Init reads them and builds the slice fetcher. The
// slice tool asks for a plane with RequestSlice or StepSlice; the grabber fetches its image
// on its own worker thread, and the next Update on the main thread puts it into the texture
// and the three-corner mesh that Draw hands to the plane program ("GeometryPlane.gs",
// "DvidSlice.vs", "DvidSlice.fs").
//
// Requests: one fetch at a time; a new request discards every request still waiting, so only
// the newest survives; results are shown in request order; the current slice (GetCurrentSlice)
// always describes the image in the texture. Requests without a fetcher or with a width or
// height not above 0 are dropped.
//
// Failures never leave the grabber: an error while the fetcher is built is logged (the
// grabber then has a source but no fetcher, and drops requests); a fetch that raises is
// logged and dropped, and the slice shown stays. A server that cannot be reached answers
// the fetcher's error pattern, which is shown like any image.
//
// Lifetime: the worker is joined when the grabber is destroyed (after the fetch it runs, whose
// transfers are bounded by the fetcher's time-outs); a finished fetch whose image was not yet
// taken by Update is dropped then. Fetches hold the fetcher, not the grabber, so the grabber
// is always destroyed by its owner on the main thread, never by its own worker.
//
// Thread safety: every member function belongs to the main thread, which owns the GL
// context; the worker only runs the fetch, reading its copy of the request and the fetcher.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

class BaseProject;
class TaskManager;

namespace SB
{
class Camera;
class Mesh;
class Shader;
class Texture;
} // namespace SB

namespace ProjectIO
{
class DBAccessor;
}

namespace lowtis
{
class SliceFetcher;
struct DVIDFetchConfig;
}

// One slice plane, copied by value into requests and results.
struct DVIDSliceParams
{
    // Centre of the slice in the project's volume coordinates.
    glm::vec3 centre{0.0f};
    // Unit normal; StepSlice moves the centre along it.
    glm::vec3 normal{0.0f};
    // Image size in pixels, one voxel per pixel.
    int32_t width = 0;
    int32_t height = 0;
    // Unit directions of the image rows (DVID's first axis) and columns (the second axis);
    // they must be orthogonal.
    glm::vec3 axisU{0.0f};
    glm::vec3 axisV{0.0f};
};

class DVIDGrabber
{
public:
    // The grabber of a project, held shared by its owner.
    // REQUIRES: main thread; a current context when the slice is to be drawn.
    static std::shared_ptr<DVIDGrabber> Create();

    // Builds the program, an empty mesh, the 4 x 4 zero R8 texture (linear filtering) and the
    // one-worker queue. Without loaded GL entry points the GL objects are left out, and the
    // grabber can still be configured and fetch.
    DVIDGrabber();
    // Joins the worker, then releases the mesh, the fetcher, the database and the texture.
    ~DVIDGrabber();
    DVIDGrabber(const DVIDGrabber&) = delete;
    DVIDGrabber& operator=(const DVIDGrabber&) = delete;

    // The fetcher settings of a slice view of that source (user "anonymous", 1 byte per voxel,
    // refresh 0, both caches 1000 MB, block lists on); also what a direct fetch of the same
    // slices should use.
    static lowtis::DVIDFetchConfig FetchConfig(const std::string& server, const std::string& uuid,
                                               const std::string& dataName);

    // Keeps the database and reads the three DVID keys of its current experiment (missing:
    // empty). When one of them is not empty the grabber has a source from now on and a new
    // fetcher for it replaces the previous one (user "anonymous", 1 byte per voxel, refresh
    // 0, both caches 1000 MB, block lists on). Blocks while the fetcher reads the instance's
    // description from the server.
    void Init(const ProjectIO::DBAccessor& database);

    // Queues the fetch of the slice, discarding the requests still waiting.
    void RequestSlice(const DVIDSliceParams& params);
    // Requests the stored slice (the newest accepted request, else the one shown) moved by
    // steps normals; steps taken before the previous step's image arrived add up.
    void StepSlice(int32_t steps);
    // Shows the images of the fetches finished since the last call.
    void Update(double dt);
    // Draws the slice in the project's space (its transformation's model matrix) while it is
    // visible. project may be null: then the slice is drawn in scene coordinates.
    // REQUIRES: a current context, a framebuffer bound.
    void Draw(const SB::Camera& camera, BaseProject* project);

    void SetSliceVisible(bool visible) { m_visible = visible; }
    bool IsSliceVisible() const { return m_visible; }
    void SetSliceLocked(bool locked) { m_locked = locked; }
    bool IsSliceLocked() const { return m_locked; }
    bool HasDVIDSource() const { return m_hasSource; }
    glm::vec3 GetSliceNormal() const { return m_current.normal; }
    // The displacement of one step of the stored slice (its unit normal).
    glm::vec3 GetStepVector() const { return Stored().normal; }

    // The slice that is shown (all zero before the first image).
    const DVIDSliceParams& GetCurrentSlice() const { return m_current; }
    bool HasFetcher() const { return m_client != nullptr; }
    // The slice geometry (three corners, indices 0, 1, 2 after the first image), the image's
    // texture and the program.
    const SB::Mesh& GetMesh() const { return *m_mesh; }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    SB::Shader* GetProgram() const { return m_program; }
    // Blocks until every queued fetch has run (its image then waits for Update).
    void WaitForFetches();

private:
    // Main thread: the finished fetch's image and params become the slice shown.
    void ShowSlice(const DVIDSliceParams& params, const uint8_t* pixels);
    void RebuildMesh();
    const DVIDSliceParams& Stored() const { return m_requested.width > 0 ? m_requested : m_current; }

    std::unique_ptr<SB::Mesh> m_mesh;
    SB::Shader* m_program = nullptr;
    std::shared_ptr<SB::Texture> m_texture;
    DVIDSliceParams m_current;
    // The newest request accepted (all zero before the first).
    DVIDSliceParams m_requested;
    std::unique_ptr<ProjectIO::DBAccessor> m_database;
    std::shared_ptr<lowtis::SliceFetcher> m_client;
    bool m_visible = false;
    bool m_locked = false;
    bool m_hasSource = false;
    // GL's limit on each side of the image (0: unknown, no GL).
    int32_t m_maxTextureSize = 0;
    // Last: destroyed first, so no fetch or finished image outlives the members above.
    std::unique_ptr<TaskManager> m_tasks;
};
