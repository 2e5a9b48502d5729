// Off-screen pictures: one view into the application's own framebuffers, the stereo
// panorama made of cube faces, the read-back of a texture, and the cube-map views of the
// room. Objects the Core did not build are skipped where a step needs them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/pixelrows.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterbuffer.h"
#include "lvapplication/lvapplication.h"
#include "lvapplication/panoramasampling.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"

namespace
{

constexpr int CUBE_MAP_SIZE = 512;

// GL's pack alignment of 4 is the raster's row padding; both are set explicitly so that a
// caller's pixel-store state cannot shift the rows.
void SetPackAlignment()
{
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

// Whether the texture bound to GL_TEXTURE_2D keeps four bytes of RGBA a pixel. Reading such
// a texture as GL_RGBA is a straight copy, while GL_RGB makes the driver (Mesa among others)
// convert every pixel on the calling thread, several times the copy at picture sizes.
bool StoresRgbaBytes()
{
    GLint internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    return internalFormat == GL_RGBA8 || internalFormat == GL_SRGB8_ALPHA8;
}

// Zeroes the bytes that pad each row of a raster to four bytes.
void ClearRowPadding(Raster& raster)
{
    const size_t used = size_t(raster.GetScanLineSize());
    const size_t padding = size_t(raster.GetScanLineSizeAligned()) - used;
    if (padding == 0)
        return;
    for (int y = 0; y < raster.GetSize().y; ++y)
        std::memset(raster.GetScanLinePtr(y, 0) + used, 0, padding);
}

// Writes an uncompressed true-colour TGA (bottom-left origin) of RGB rows, bottom row first.
bool WriteTga(const char* path, const std::vector<uint8_t>& rgb, int width, int height)
{
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = uint8_t(width & 0xFF);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height & 0xFF);
    header[15] = uint8_t(height >> 8);
    header[16] = 24;
    std::vector<uint8_t> bgr(rgb.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    bgr.insert(bgr.begin(), header, header + sizeof(header));
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bgr.data(), bgr.size());
}

// Switches a volume's foveated drawing off while it lives and back on at Restore or at the
// latest when it goes, so that an early return or an exception cannot leave it off.
class FoveationPause
{
public:
    explicit FoveationPause(VoxelProject* project)
        : m_project(project != nullptr && project->GetIsFoveatedEnabled() ? project : nullptr)
    {
        if (m_project != nullptr)
            m_project->SetFoveated(false);
    }
    FoveationPause(const FoveationPause&) = delete;
    FoveationPause& operator=(const FoveationPause&) = delete;
    ~FoveationPause() { Restore(); }
    void Restore()
    {
        if (m_project != nullptr)
            m_project->SetFoveated(true);
        m_project = nullptr;
    }

private:
    VoxelProject* m_project;
};

// The octree drivers of the main and the attached volume, those that exist.
std::vector<OctreeDriver*> VolumeOctrees(const Core& core)
{
    std::vector<OctreeDriver*> octrees;
    for (VoxelProject* volume : {BaseProject::ToVoxelProject(core.GetProject()), core.GetAttachedProject()})
        if (volume != nullptr && volume->GetOctree() != nullptr)
            octrees.push_back(volume->GetOctree());
    return octrees;
}

void SetHeadClipping(const Core& core, bool on)
{
    for (OctreeDriver* octree : VolumeOctrees(core))
        octree->SetUseHeadClipping(on);
}

} // namespace

Raster lvApplication::OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView)
{
    if (m_core == nullptr || m_core->GetCamera() == nullptr || size.x <= 0 || size.y <= 0)
        return Raster();
    // Foveated drawing would distort the picture: off for the render.
    FoveationPause mainFoveation(BaseProject::ToVoxelProject(m_core->GetProject()));
    FoveationPause attachedFoveation(m_core->GetAttachedProject());
    // The studio camera films from outside the viewer's head: nothing is clipped at the head.
    const DroneCamera* drone = m_core->GetDroneCamera();
    const bool studioCamera = drone != nullptr && drone->GetIsDroneEnabled();
    const bool headClippingOff = studioCamera && m_core->GetProject() != nullptr;
    if (headClippingOff)
        SetHeadClipping(*m_core, false);
    const bool msaa = ConfigManager::GetBoolVariable("useMSAA");

    if (m_offscreenFBO == nullptr)
    {
        m_offscreenFBO = std::make_unique<SB::FBO>();
        m_offscreenFBO->Init(size.x, size.y, true, false, true, true);
    }
    m_offscreenFBO->Resize(size.x, size.y);
    m_offscreenFBO->Bind();
    const bool multisampled = !studioCamera && msaa;
    if (multisampled)
    {
        SB::FBO::Unbind();
        if (m_multisampledOffscreenFBO == nullptr)
        {
            m_multisampledOffscreenFBO = std::make_unique<SB::FBO>();
            m_multisampledOffscreenFBO->InitMultisample(size.x, size.y, true, false, true, true);
        }
        m_multisampledOffscreenFBO->ResizeMultisample(size.x, size.y);
        m_multisampledOffscreenFBO->Bind();
    }

    SB::Camera* camera = m_core->GetCamera();
    camera->SetFieldOfView(fieldOfView, float(size.x) / float(size.y));
    camera->SetPixelsPerRadian(float(size.y) * 0.95492965f);
    SetVRViewportSize(SB::ScreenBufferSizes{size.x, size.y, size.x, size.y});

    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool capture = studioCamera || (keyFrames != nullptr && keyFrames->GetIsCapturing());
    if (studioCamera)
    {
        const SB::TexturePtr depth = m_offscreenFBO->GetDepthTexture();
        NonGUIDraw(depth != nullptr ? int(depth->GetName()) : 0, false, true, true, capture, fieldOfView);
        // The studio camera's picture is also what the window shows (a context without a
        // window has no default framebuffer to show it in).
        const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_FRAMEBUFFER_SRGB);
        m_offscreenFBO->BindRead();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        {
            // The window's rectangle, as far as the render covers it (reading past the
            // render's own size would read outside its target).
            const int width = std::min(m_screenSizes.m_framebufferWidth, size.x);
            const int height = std::min(m_screenSizes.m_framebufferHeight, size.y);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (srgb == GL_TRUE)
            glEnable(GL_FRAMEBUFFER_SRGB);
        if (headClippingOff)
            SetHeadClipping(*m_core, true);
    }
    else if (multisampled)
    {
        const SB::TexturePtr depth = m_multisampledOffscreenFBO->GetDepthTexture();
        NonGUIDraw(depth != nullptr ? int(depth->GetName()) : 0, true, true, true, capture, fieldOfView);
        m_multisampledOffscreenFBO->BindRead();
        m_offscreenFBO->BindDraw();
        // The resolve covers the render's own size: a rectangle past the targets' bounds
        // would read and write outside them.
        glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        const SB::TexturePtr depth = m_offscreenFBO->GetDepthTexture();
        NonGUIDraw(depth != nullptr ? int(depth->GetName()) : 0, false, true, true, capture, fieldOfView);
    }

    SB::FBO::Unbind();
    m_offscreenFBO->BindColorTexture(0);
    attachedFoveation.Restore();
    return GrabScreen(size, withAlpha);
}

Raster lvApplication::GrabScreen(glm::ivec2 size, bool withAlpha)
{
    if (size.x <= 0 || size.y <= 0)
        return Raster();
    const Raster::DataType type = withAlpha ? Raster::RGBA8 : Raster::RGB8;
    const glm::ivec3 rasterSize(size.x, size.y, 1);
    const GLenum format = withAlpha ? GL_RGBA : GL_RGB;

    GLint textureWidth = 0;
    GLint textureHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    if (textureWidth <= 0 || textureHeight <= 0)
        return Raster::ConstructEmpty(type, rasterSize);
    // A texture of the asked size fills every pixel of the raster, so its bytes need no
    // clearing first (zeroing a picture-sized buffer costs as much as reading it back); only
    // the rows' padding, which no read writes, is cleared. Other sizes leave a part unread:
    // zero.
    const bool fillsRaster = textureWidth == size.x && textureHeight == size.y;
    Raster raster =
        fillsRaster ? Raster::ConstructFromData(type, rasterSize,
                                                Voxels::AllocateUninitialised(Raster::GetPaddedDataSize(type, rasterSize)))
                    : Raster::ConstructEmpty(type, rasterSize);
    if (fillsRaster)
        ClearRowPadding(raster);
    SetPackAlignment();
    const bool packHere = !withAlpha && StoresRgbaBytes();
    if (fillsRaster && !packHere)
    {
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, raster.GetData());
        return raster;
    }
    // The texture's level 0 comes back whole: read it into a buffer of its own size and
    // copy the part that both share, so that a larger texture cannot write past the raster.
    const Raster::DataType whole = packHere ? Raster::RGBA8 : type;
    const glm::ivec3 wholeSize(textureWidth, textureHeight, 1);
    const size_t wholeBytes = size_t(Raster::GetPaddedDataSize(whole, wholeSize));
    // Kept between pictures (per thread, as GL contexts are): fresh pages for every picture
    // cost more than the copy itself.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < wholeBytes)
        buffer.resize(wholeBytes);
    glGetTexImage(GL_TEXTURE_2D, 0, packHere ? GL_RGBA : format, GL_UNSIGNED_BYTE, buffer.data());
    const size_t wholeRowBytes = wholeBytes / size_t(textureHeight);
    const int rows = std::min(size.y, textureHeight);
    const int columns = std::min(size.x, textureWidth);
    for (int y = 0; y < rows; ++y)
    {
        const uint8_t* row = buffer.data() + size_t(y) * wholeRowBytes;
        if (packHere)
            Voxels::PackRgbaAsRgb(row, size_t(columns), raster.GetScanLinePtr(y, 0));
        else
            std::memcpy(raster.GetScanLinePtr(y, 0), row, size_t(columns) * size_t(raster.GetBytesPerVoxel()));
    }
    return raster;
}

Raster lvApplication::OffScreenRenderStereoVR(glm::ivec2 size, bool unused)
{
    const int outputSize = std::max(size.x, 0);
    const bool phone = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo for Phone";
    const int n = phone ? outputSize / 2 : outputSize / 4;
    Raster result = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(outputSize, outputSize, 1));
    if (outputSize == 0)
        return result;
    const PanoramaTable table = BuildPanoramaTable(n, phone);
    const int eyeWidth = table.width;
    const int eyeRows = phone ? table.height / 2 : table.height;
    SB::Camera* camera = m_core != nullptr ? m_core->GetCamera() : nullptr;
    if (camera == nullptr || n <= 0)
        return result;

    glm::vec3 position = camera->GetPosition();
    glm::vec3 forward = camera->GetDirection();
    // A key-frame capture of a playing narration films from where the narration puts its
    // viewer: the recorded viewer in third person, else the presenter's head (user slot 0).
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const StateSync::WorldState* world = m_core->GetWorldState();
    if (keyFrames != nullptr && keyFrames->GetIsCapturing() && narration != nullptr && narration->GetState() == 2 &&
        world != nullptr)
    {
        using Block = StateSync::WorldState::StateBlock;
        if (narration->GetIsThirdPerson())
        {
            position = world->GetBlockValue<glm::vec3>(Block::NARRATION_VIEWER_POSITION);
            forward = world->GetBlockValue<glm::vec3>(Block::NARRATION_VIEWER_LOOK_DIRECTION);
        }
        else
        {
            const glm::mat4 head = world->GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS);
            position = glm::vec3(head[3]);
            forward = -glm::vec3(head[2]);
        }
    }
    glm::vec2 horizontal(forward.x, forward.y);
    const float length = std::sqrt(horizontal.x * horizontal.x + horizontal.y * horizontal.y);
    // Looking straight up or down leaves no horizontal heading: take the world's.
    if (length > 0.0f)
        horizontal /= length;
    else if (const SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform())
        horizontal = glm::vec2(std::cos(worldTransform->GetRotation()), std::sin(worldTransform->GetRotation()));
    else
        horizontal = glm::vec2(0.0f, 1.0f);
    const glm::vec3 f(horizontal.x, horizontal.y, 0.0f);
    const glm::vec3 r(horizontal.y, -horizontal.x, 0.0f);
    // The up and down faces look a hair forward of vertical, so that their pictures have
    // the viewer's heading as a definite "up" (behind the viewer above, ahead below), which
    // is what the sampling table expects.
    const glm::vec3 tilt(1e-5f * f.x, 1e-5f * f.y, 1.0f);

    for (int eye = 0; eye < 2; ++eye)
    {
        const float offset = eye == 0 ? 0.016f : -0.016f;
        const glm::vec3 p = position + offset * r;
        camera->SetPosition(p);
        // Each eye's faces choose and clip their bricks from that eye's place.
        for (OctreeDriver* octree : VolumeOctrees(*m_core))
            octree->SetFakeHeadPosition(p);
        // Faces in the order the sampling table numbers them: 1 left, 3 right, 2 front,
        // 4 back, 5 up, 0 down.
        const struct
        {
            int face;
            glm::vec3 target;
        } views[6] = {{1, p - r}, {3, p + r}, {2, p + f}, {4, p - f}, {5, p + tilt}, {0, p + glm::vec3(tilt.x, tilt.y, -1.0f)}};
        Raster faces[6];
        for (const auto& view : views)
        {
            camera->LookAt(view.target);
            faces[view.face] = OffScreenRender(glm::ivec2(n, n), false, 90.0f);
        }
        Raster eyeRaster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(eyeWidth, eyeRows, 1));
        // Row pointers and strides once, not per pixel. An override may hand back a face of
        // another size or type: its pixels are skipped rather than read outside it.
        const uint8_t* faceData[6] = {};
        size_t faceStride[6] = {};
        glm::ivec2 faceSize[6] = {};
        for (int face = 0; face < 6; ++face)
        {
            if (faces[face].GetDataType() != Raster::RGB8 || !faces[face].Valid())
                continue;
            faceData[face] = faces[face].GetData();
            faceStride[face] = faces[face].GetScanLineSizeAligned();
            faceSize[face] = glm::ivec2(faces[face].GetSize());
        }
        uint8_t* eyeData = eyeRaster.GetData();
        const size_t eyeStride = eyeRaster.GetScanLineSizeAligned();
        for (int j = 0; j < eyeWidth; ++j)
        {
            for (int k = 0; k < eyeRows; ++k)
            {
                const PanoramaSample& sample = table.At(j, phone ? 2 * k : k);
                const int face = sample.face;
                const int u = int(sample.u);
                const int v = int(sample.v);
                if (faceData[face] == nullptr || u >= faceSize[face].x || v >= faceSize[face].y)
                    continue;
                const uint8_t* from = faceData[face] + size_t(v) * faceStride[face] + size_t(u) * 3;
                uint8_t* to = eyeData + size_t(k) * eyeStride + size_t(j) * 3;
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        result.Place(eyeRaster, glm::ivec3(0, eye == 0 ? 0 : (phone ? n : 2 * n), 0));
    }
    camera->SetPosition(glm::vec3(0.0f, 1.0f, 2.0f));
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    return result;
}

void lvApplication::GenerateCubeMap()
{
    if (m_core == nullptr || m_core->GetCamera() == nullptr)
        return;
    SB::FBO target;
    target.Init(CUBE_MAP_SIZE, CUBE_MAP_SIZE, true, false, false, true);
    glViewport(0, 0, CUBE_MAP_SIZE, CUBE_MAP_SIZE);
    SB::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    const struct
    {
        const char* file;
        glm::vec3 up;
        glm::vec3 direction;
    } faces[6] = {{"xp.tga", {0, 1, 0}, {1, 0, 0}},  {"xn.tga", {0, 1, 0}, {-1, 0, 0}}, {"yp.tga", {0, 0, -1}, {0, -1, 0}},
                  {"yn.tga", {0, 0, 1}, {0, 1, 0}},  {"zp.tga", {0, 1, 0}, {0, 0, 1}},  {"zn.tga", {0, 1, 0}, {0, 0, -1}}};
    const int sky = ConfigManager::GetIntVariable("skyboxID");
    const RoomManager* room = m_core->GetRoom();
    SB::SceneNode* roomNode = room != nullptr ? room->GetNode() : nullptr;
    std::vector<uint8_t> pixels(size_t(CUBE_MAP_SIZE) * CUBE_MAP_SIZE * 3);
    for (const auto& face : faces)
    {
        camera->SetUp(face.up);
        camera->SetFieldOfView(90.0f, 1.0f);
        camera->SetDirection(face.direction);
        camera->UpdateProjection();
        target.Bind();
        glViewport(0, 0, CUBE_MAP_SIZE, CUBE_MAP_SIZE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        // The room is what surrounds the viewer; with the room switched off, its sky does.
        if (m_skyRenderer != nullptr && roomNode != nullptr)
        {
            m_skyRenderer->ClearProxies();
            m_skyRenderer->AddNode(*roomNode);
            m_skyRenderer->Draw(*camera);
        }
        else if (m_skyRenderer != nullptr)
            m_skyRenderer->DrawSkybox(*camera, sky);
        SB::FBO::Unbind();
        target.BindColorTexture(0);
        SetPackAlignment();
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!WriteTga(face.file, pixels, CUBE_MAP_SIZE, CUBE_MAP_SIZE))
            Print(LOG_ERROR, "GenerateCubeMap: could not write '%s'", face.file);
    }
}
