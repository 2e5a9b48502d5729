#include "foundation/voxels/dvidgrabber.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "libs/lowtis/fetchconfig.h"
#include "libs/lowtis/slicefetcher.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"
#include "taskmanager/taskmanager.h"

#define DVID_GRABBER_LOG_LOCATION() PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__)

namespace
{

// Uploads a width x height R8 image read as tightly packed rows into the texture bound to
// the active unit; the caller's unpack alignment is kept.
void SpecifyImage(int32_t width, int32_t height, const uint8_t* pixels)
{
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

bool FitsInt32(float value)
{
    return std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f;
}

} // namespace

// Gray bytes, blocks kept until evicted, block-list requests (so every block keeps the encoding
// it was sent in).
lowtis::DVIDFetchConfig DVIDGrabber::FetchConfig(const std::string& server, const std::string& uuid,
                                                 const std::string& dataName)
{
    lowtis::DVIDFetchConfig config;
    config.userName = "anonymous";
    config.server = server;
    config.uuid = uuid;
    config.dataName = dataName;
    config.bytesPerVoxel = 1;
    config.refreshSeconds = 0;
    config.cacheMegabytes = 1000;
    config.decodedCacheMegabytes = 1000;
    config.emptyValue = 0;
    config.centerCutSize = 0;
    config.prefetch = false;
    config.specificBlocks = true;
    return config;
}

std::shared_ptr<DVIDGrabber> DVIDGrabber::Create()
{
    return std::make_shared<DVIDGrabber>();
}

DVIDGrabber::DVIDGrabber()
    : m_mesh(std::make_unique<SB::Mesh>()), m_database(std::make_unique<ProjectIO::DBAccessor>()),
      m_tasks(std::make_unique<TaskManager>(1u))
{
    // A project may be built where no GL entry points are loaded (tools, tests of the
    // project alone); it then has no picture to show, but its slice source still works.
    if (glTexImage2D == nullptr || glGenTextures == nullptr)
        return;
    m_program = SB::ShaderManager::GetInstance().GetShader("DvidSlice.fs", "DvidSlice.vs", "GeometryPlane.gs");
    m_texture = SB::Texture::Create();
    m_texture->Bind(0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Linear filtering at the slice's rim would otherwise blend in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const uint8_t zeros[16] = {};
    SpecifyImage(4, 4, zeros);
    m_texture->Unbind();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
}

DVIDGrabber::~DVIDGrabber()
{
    // Joins the worker first: the fetch it runs reads nothing of ours but its own copies, and
    // the image of a finished fetch is dropped unshown.
    m_tasks->Stop();
}

void DVIDGrabber::Init(const ProjectIO::DBAccessor& database)
{
    *m_database = database;
    try
    {
        const std::string server = m_database->GetPrefixedString("dvid_server");
        const std::string uuid = m_database->GetPrefixedString("dvid_uuid");
        const std::string dataName = m_database->GetPrefixedString("dvid_datatypename");
        if (server.empty() && uuid.empty() && dataName.empty())
            return;
        m_hasSource = true;
        // The previous fetcher belongs to the former source: it goes also when the new one
        // cannot be built. A fetch still running keeps its own reference.
        m_client.reset();
        m_client = std::make_shared<lowtis::SliceFetcher>(FetchConfig(server, uuid, dataName));
    }
    catch (const std::exception& error)
    {
        m_client.reset();
        Print(LOG_ERROR, "DVID slice view: no access to the DVID source: %s", error.what());
        DVID_GRABBER_LOG_LOCATION();
    }
    catch (...)
    {
        m_client.reset();
        Print(LOG_ERROR, "DVID slice view: no access to the DVID source");
        DVID_GRABBER_LOG_LOCATION();
    }
}

void DVIDGrabber::RequestSlice(const DVIDSliceParams& params)
{
    if (params.width <= 0 || params.height <= 0 || !m_client)
        return;
    if (m_maxTextureSize > 0 && (params.width > m_maxTextureSize || params.height > m_maxTextureSize))
    {
        Print(LOG_WARNING, "DVID slice view: a slice of %d x %d pixels exceeds the texture limit of %d", params.width,
              params.height, int(m_maxTextureSize));
        DVID_GRABBER_LOG_LOCATION();
        return;
    }
    if (!FitsInt32(params.centre.x) || !FitsInt32(params.centre.y) || !FitsInt32(params.centre.z))
    {
        Print(LOG_WARNING, "DVID slice view: a slice centre outside the volume's coordinate range");
        DVID_GRABBER_LOG_LOCATION();
        return;
    }

    m_requested = params;
    // The job holds the fetcher, not the grabber: the completion runs only inside this
    // grabber's Update, and destroying the grabber joins the worker first.
    std::shared_ptr<lowtis::SliceFetcher> client = m_client;
    auto work = [this, client, params](TaskManager::CompletionFunction& completion) {
        // Rows of whole 4-byte words, as the slice images of the engine are laid out.
        const size_t bytes = (size_t(params.width) * size_t(params.height) + 3) & ~size_t(3);
        std::vector<uint8_t> pixels;
        try
        {
            pixels.resize(bytes);
            const std::vector<int> offset = {int(params.centre.x), int(params.centre.y), int(params.centre.z)};
            const std::vector<double> first = {params.axisU.x, params.axisU.y, params.axisU.z};
            const std::vector<double> second = {params.axisV.x, params.axisV.y, params.axisV.z};
            client->FetchSlice(unsigned(params.width), unsigned(params.height), offset, first, second, pixels.data(),
                               0, false);
        }
        catch (const std::exception& error)
        {
            Print(LOG_ERROR, "DVID slice view: the slice of %d x %d pixels was not fetched: %s", params.width,
                  params.height, error.what());
            DVID_GRABBER_LOG_LOCATION();
            return;
        }
        catch (...)
        {
            Print(LOG_ERROR, "DVID slice view: the slice of %d x %d pixels was not fetched", params.width,
                  params.height);
            DVID_GRABBER_LOG_LOCATION();
            return;
        }
        completion = [this, params, pixels = std::move(pixels)] { ShowSlice(params, pixels.data()); };
    };
    m_tasks->ClearQueue();
    m_tasks->AddTask(std::make_unique<TaskManager::Task>(std::move(work)));
}

void DVIDGrabber::StepSlice(int32_t steps)
{
    DVIDSliceParams params = Stored();
    params.centre += float(steps) * params.normal;
    RequestSlice(params);
}

void DVIDGrabber::Update(double)
{
    m_tasks->Update();
}

void DVIDGrabber::WaitForFetches()
{
    m_tasks->WaitUntilIdle();
}

void DVIDGrabber::ShowSlice(const DVIDSliceParams& params, const uint8_t* pixels)
{
    m_current = params;
    RebuildMesh();
    if (!m_texture)
        return;
    m_texture->Bind(0);
    SpecifyImage(params.width, params.height, pixels);
    m_texture->Unbind();
}

void DVIDGrabber::RebuildMesh()
{
    const glm::vec3 hu = float(m_current.width) * m_current.axisU * 0.5f;
    const glm::vec3 hv = float(m_current.height) * m_current.axisV * 0.5f;
    const glm::vec3 corners[3] = {m_current.centre - hu - hv, m_current.centre + hu - hv, m_current.centre - hu + hv};
    m_mesh->m_rawVertices = std::make_unique<uint8_t[]>(sizeof(corners));
    std::memcpy(m_mesh->m_rawVertices.get(), corners, sizeof(corners));
    m_mesh->m_rawShortIndices = std::make_unique<uint16_t[]>(3);
    for (uint16_t i = 0; i < 3; ++i)
        m_mesh->m_rawShortIndices[i] = i;
    m_mesh->m_verticesCount = 3;
    m_mesh->m_indicesCount = 3;
    m_mesh->m_stride = SB::Mesh::POSITION_BYTES;
    m_mesh->m_positionOffset = 0;
    if (m_texture)
        m_mesh->Upload(false);
}

void DVIDGrabber::Draw(const SB::Camera& camera, BaseProject* project)
{
    if (!m_visible || !m_program || m_program->GetProgram() == SB::Shader::NO_PROGRAM || !m_texture)
        return;
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    const glm::mat4 model = project ? project->GetTransformation()->GetTransform() : glm::mat4(1.0f);
    m_program->Use();
    SB::SetUniform(m_program->u_WV.location, camera.GetViewMatrix() * model);
    SB::SetUniform(m_program->u_P.location, camera.GetProjectionMatrix());
    SB::SetUniform(m_program, "u_texture", 0);
    SB::SetUniform(m_program, "u_textureTransform",
                   glm::vec4(float(m_current.width), float(m_current.height), float(m_current.width / 2),
                             float(m_current.height / 2)));
    m_texture->Bind(0);
    m_mesh->Draw(*m_program);
    m_texture->Unbind();
}
