#pragma once
// What the benchmarks that open a volume project and draw it share: a reader of a synthetic
// 16-bit single-channel volume given by a function of the voxel, its conversion into a project, a camera looking from the
// eye towards a point at the eye's height, a VoxelProject opened on a project file with its
// first frame asked for and the head held at the eye, and a view (frame and camera) that
// updates and draws it. Used from the main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace Bench
{

class FunctionReader : public IReader
{
public:
    FunctionReader(int edge, std::function<uint16_t(glm::ivec3)> value) : m_edge(edge), m_value(std::move(value)) {}
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                auto* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    row[x] = m_value(offset + glm::ivec3(x, y, z));
            }
        return raster;
    }
    glm::ivec3 GetSize() const override { return glm::ivec3(m_edge); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }

private:
    int m_edge;
    std::function<uint16_t(glm::ivec3)> m_value;
};

// The reader's volume converted into a new project `name` in folder, in blocks of at most
// maxBlockVoxels voxels.
inline void ConvertProject(const std::filesystem::path& folder, const std::string& name, int maxBlockVoxels,
                           std::shared_ptr<IReader> reader)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
    ConversionDriver driver;
    driver.SetMaxBlockSize(maxBlockVoxels);
    driver.SetInput(DataProvider(std::move(reader)));
    driver.SetOutput(project);
    driver.Start();
}

// A 50-degree camera at eye, up along z, looking at (0, 0, eye.z).
inline void AimCamera(SB::Camera& camera, const glm::vec3& eye, int width, int height)
{
    camera.SetFieldOfView(50.0f, float(width) / float(height));
    camera.SetNearFar(0.05f, 10.0f);
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(eye);
    camera.LookAt(glm::vec3(0.0f, 0.0f, eye.z));
    camera.UpdateProjection();
    camera.SetPixelsPerRadian(float(height) / 0.87266f);
}

inline void OpenVolumeProject(VoxelProject& project, const std::string& lvg, const glm::vec3& eye)
{
    project.Init();
    project.OpenProjectFile(lvg, false, false);
    project.ResetPositionInRoom();
    project.GetOctree()->SetUseFakeHeadPosition(true);
    project.GetOctree()->SetFakeHeadPosition(eye);
    project.LoadFirstFrame();
}

// An off-screen frame with depth and a camera aimed from the eye, in which a project is
// updated and drawn as a frame of the engine would.
struct View
{
    SB::FBO frame;
    SB::Camera camera;
    const glm::vec3 eye = glm::vec3(0.0f, -2.0f, 1.2f);
    const int width;
    const int height;

    View(int w, int h) : width(w), height(h)
    {
        frame.Init(width, height, true, false, true, false);
        AimCamera(camera, eye, width, height);
    }
    void Draw(VoxelProject& project)
    {
        project.Update(0.016f);
        frame.Bind();
        glViewport(0, 0, width, height);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(frame.GetDepthTexture()->GetName(), false, &camera);
    }
};

} // namespace Bench
