/*
 * Runs a floating camera that films the scene, aims it at the presenter's head or the project, and
 * shows what it captured. SwitchOn hands a receiver to the capture manager; from then on Update
 * works in a fixed order: capture size, focus point, held values, camera frame, camera and model,
 * presenter, preview. Position and focus point are the shared state from which ComputeFrame
 * derives the axes, and a held copy of both freezes the shot during a recording. While the camera
 * is off, Update only refreshes visibility, clears the avatar flag and looks for a switch-on
 * request.
 */
#include "vrwidgets/dronecamera.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "capture/dronecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/teleprompter.h"

namespace
{

constexpr const char* MODEL = "models/DroneCamera/CameraModel.bdae";
constexpr int PREVIEW_KIND = 2;

bool IsCapturing(Core* core)
{
    const KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    return keyFrames != nullptr && keyFrames->GetIsCapturing();
}

// The frame (a, f, d) that SetDronePosition carries the teleprompter's bearing in: f towards
// the focus, a = normalize(f x Z), d = normalize(f x a). False without a horizontal heading.
bool BearingFrame(const glm::vec3& position, const glm::vec3& focus, glm::mat3& frame)
{
    const glm::vec3 toFocus = focus - position;
    if (glm::length(glm::vec2(toFocus)) < 1e-6f)
        return false;
    // The three axes are unit length and at right angles, so transposing the matrix inverts it.
    // Position (0,0,0) and focus (0,2,0) give f (0,1,0), a (1,0,0) and d (0,0,-1); a and d point
    // opposite to ComputeFrame's side and up.
    const glm::vec3 f = glm::normalize(toFocus);
    const glm::vec3 a = glm::normalize(glm::vec3(f.y, -f.x, 0.0f));
    const glm::vec3 d = glm::normalize(glm::cross(f, a));
    frame = glm::mat3(a, f, d);
    return true;
}

} // namespace

DroneCamera::DroneCamera(Core* core) : m_core(core), m_previewFrameBuffer(std::make_unique<SB::FBO>())
{
    if (core == nullptr)
        return;
    m_position = ConfigManager::GetVec3Variable("lastDronePosition");
    if (core->GetMaterialFactory() != nullptr)
    {
        SB::Scene scene;
        scene.SetMaterialFactory(core->GetMaterialFactory());
        m_model.reset(scene.LoadModel(MODEL, false));
        if (m_model != nullptr)
        {
            m_model->PropagateRenderFlag(true);
            m_model->UploadMeshes(true);
            m_model->SetVisible(false);
        }
    }
    if (ImageRender* images = core->GetImageRender())
    {
        auto layer = std::make_shared<ImageLayer>();
        layer->SetKind(PREVIEW_KIND);
        // The layer has a new texture of size zero until UpdatePreview gets a frame. No member
        // keeps the layer: GetPreviewLayer finds it again by its kind.
        layer->SetTexture(SB::Texture::Create(), glm::vec2(0.0f));
        layer->CreateInteractiveObject(false);
        layer->SetVisible(false);
        images->AddLayer(layer);
    }
    // If the saved position has no heading to the default focus point, the axes keep the values
    // from their declarations.
    ComputeFrame(m_position, m_focusPoint, m_side, m_up, m_forward);
}

DroneCamera::~DroneCamera()
{
    // A camera built without a core never read the saved position, so it does not overwrite it
    // either.
    if (m_core == nullptr)
        return;
    ConfigManager::SetVec3Variable("lastDronePosition", m_position);
    ConfigManager::SaveConfig();
}

// The outputs are written only on success, so callers can pass in their last valid axes and ignore
// the result. Position (0,0,0) and focus (0,2,0) give forward (0,1,0), side (-1,0,0) and up
// (0,0,1).
bool DroneCamera::ComputeFrame(const glm::vec3& position, const glm::vec3& focus, glm::vec3& side, glm::vec3& up,
                               glm::vec3& forward)
{
    const glm::vec3 toFocus = focus - position;
    // The side axis needs a horizontal heading; a focus on the camera's vertical has none.
    if (glm::length(glm::vec2(toFocus)) < 1e-6f * std::max(1.0f, glm::length(toFocus)))
        return false;
    forward = glm::normalize(toFocus);
    side = glm::normalize(glm::vec3(-forward.y, forward.x, 0.0f));
    up = glm::normalize(glm::normalize(glm::cross(forward, side)));
    return true;
}

glm::mat4 DroneCamera::GetTransform() const
{
    // The stored axes are only the fallback. The frame is computed anew, so a move shows here
    // before the next Update.
    glm::vec3 side = m_side, up = m_up, forward = m_forward;
    ComputeFrame(m_position, m_focusPoint, side, up, forward);
    return glm::mat4(glm::vec4(side, 0.0f), glm::vec4(up, 0.0f), glm::vec4(forward, 0.0f), glm::vec4(m_position, 1.0f));
}

std::shared_ptr<ImageLayer> DroneCamera::GetPreviewLayer() const
{
    const ImageRender* images = m_core != nullptr ? m_core->GetImageRender() : nullptr;
    if (images == nullptr)
        return nullptr;
    const auto layers = images->GetLayersOfKind(PREVIEW_KIND);
    return layers.empty() ? nullptr : layers.front().second;
}

void DroneCamera::SwitchOn()
{
    if (m_enabled || IsCapturing(m_core))
        return;
    m_receiver = std::make_shared<DroneCaptureReceiver>(
        DroneCaptureReceiver::PackSize(m_captureSize.m_framebufferWidth, m_captureSize.m_framebufferHeight));
    if (CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr)
        capture->SetReciever(m_receiver);
    m_enabled = true;
}

void DroneCamera::SetDroneEnabled(bool enabled)
{
    if (enabled)
    {
        SwitchOn();
        return;
    }
    // A camera that is already off leaves the capture manager alone, so a receiver installed from
    // elsewhere is not removed.
    if (!m_enabled)
        return;
    m_enabled = false;
    if (CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr)
        capture->SetReciever(nullptr);
}

// Any mode other than 1 follows the head. The focus point changes at once, so GetTransform and
// SetDronePosition use it before the next Update; without a project or world transform the old
// point stays.
void DroneCamera::SetFocusMode(int mode)
{
    m_focusMode = mode;
    if (mode == 1)
    {
        VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
        if (project != nullptr)
            m_focusPoint = glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4(0, 0, 0, 1));
        return;
    }
    if (const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr)
        m_focusPoint = world->GetWorldEyePosition();
}

void DroneCamera::SetCaptureSize(const SB::ScreenBufferSizes& sizes)
{
    m_captureSize = sizes;
    m_captureSizeChanged = true;
}

void DroneCamera::SetDronePosition(const glm::vec3& position)
{
    // The board is moved before m_position changes, because its offset and the old frame are
    // measured from the old position.
    Teleprompter* teleprompter = m_core != nullptr ? m_core->GetTeleprompter() : nullptr;
    if (teleprompter != nullptr)
    {
        const glm::vec3 v = teleprompter->GetPosition() - m_position;
        glm::mat3 before, after;
        if (glm::length(v) < 1e-6f)
            // A board right at the camera has no bearing: it stays at the camera.
            teleprompter->SetPosition(position);
        else if (BearingFrame(m_position, m_focusPoint, before) && BearingFrame(position, m_focusPoint, after))
        {
            // The transpose gives v along the old axes, and after lays those amounts along the new
            // ones. With focus (0,2,0), camera going from (0,0,0) to (2,2,0) and board at
            // (0.5,0,0), the new a axis is (0,1,0) and the board lands at (2,2.5,0).
            const glm::vec3 l = after * (glm::transpose(before) * v);
            teleprompter->SetPosition(position + glm::normalize(l) * glm::length(v));
        }
        else
            // Without a heading at either place the board keeps its offset to the camera.
            teleprompter->SetPosition(position + v);
    }
    m_position = position;
}

void DroneCamera::Update()
{
    const bool capturing = IsCapturing(m_core);
    // This is the previous frame's m_headTooClose; the new value is computed near the end of
    // Update.
    if (m_model != nullptr)
        m_model->SetVisible(m_enabled && !m_headTooClose);
    const std::shared_ptr<ImageLayer> preview = GetPreviewLayer();
    if (preview != nullptr)
        preview->SetVisible(m_enabled && !capturing);
    m_drawAvatarMesh = false;
    if (m_enableRequested)
    {
        // The request is used up by this one attempt, whether or not SwitchOn accepts it. The
        // per-frame work starts with the next Update.
        SwitchOn();
        m_enableRequested = false;
        return;
    }
    if (!m_enabled || m_core == nullptr)
        return;

    if (VoxelProject* project = m_core->GetCurrentProject())
        project->GetOctree()->SetFakeHeadPosition(m_position);
    // A size change waits until the camera is on, because Update returns earlier while it is off.
    // A width or height of 0 is replaced by 870 x 546 before the receiver gets the size.
    if (m_captureSizeChanged)
    {
        if (m_captureSize.m_framebufferWidth == 0 || m_captureSize.m_framebufferHeight == 0)
            m_captureSize = SB::ScreenBufferSizes{DEFAULT_CAPTURE_WIDTH, DEFAULT_CAPTURE_HEIGHT, DEFAULT_CAPTURE_WIDTH,
                                                  DEFAULT_CAPTURE_HEIGHT};
        if (m_receiver != nullptr)
            m_receiver->SetCaptureSize(m_captureSize.m_framebufferWidth, m_captureSize.m_framebufferHeight);
        m_captureSizeChanged = false;
    }

    const NarrationPlayer* player = m_core->GetNarrationPlayer();
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int narration = player != nullptr ? player->GetState() : NarrationPlayer::STATE_IDLE;
    const bool playing = narration == NarrationPlayer::STATE_PLAYING;
    const bool recording = narration == NarrationPlayer::STATE_RECORDING;
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const StateSync::WorldState* worldState = m_core->GetWorldState();
    // Without a world state the identity is used, whose last column puts the recorded head at the
    // origin.
    const glm::mat4 recordedHead =
        worldState != nullptr
            ? worldState->GetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS)
            : glm::mat4(1.0f);
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::vec3 liveHead = world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f);

    // The focus point is rewritten each frame, so a SetFocusPoint value lasts only until here,
    // except in mode 1 without a project. A narration played outside a room follows the recorded
    // head, otherwise the live one counts.
    if (m_focusMode == 1)
    {
        if (VoxelProject* project = m_core->GetCurrentProject())
            m_focusPoint = glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4(0, 0, 0, 1));
    }
    else
        m_focusPoint = (!playing || connected) ? liveHead : glm::vec3(recordedHead[3]);
    // Outside a recording the held pair tracks the current values, so a recording starts with
    // those of the frame before it. During the recording a SetDronePosition is undone here, while
    // m_focusPoint keeps being updated and only its held copy stays.
    if (recording)
        m_position = m_heldPosition;
    else
    {
        m_heldFocusPoint = m_focusPoint;
        m_heldPosition = m_position;
    }
    // A focus on the camera's vertical has no frame: the last one stays.
    ComputeFrame(m_position, m_focusPoint, m_side, m_up, m_forward);

    SB::Camera* camera = m_core->GetCamera();
    // This branch aims from the held pair. In a capture without a recording the pair was refreshed
    // just above and equals the current values; in a recording it is frozen. The model's matrix is
    // left as it was.
    if ((!playing || connected) && (capturing || recording))
    {
        if (camera != nullptr)
        {
            camera->SetPosition(m_heldPosition);
            // Only a direction is needed here, so a focus straight above the camera works too;
            // just a focus at the camera itself is skipped.
            const glm::vec3 held = m_heldFocusPoint - m_heldPosition;
            if (glm::length(held) > 1e-6f)
                camera->SetDirection(glm::normalize(held));
        }
    }
    else
    {
        if (camera != nullptr)
        {
            camera->SetPosition(m_position);
            camera->SetDirection(m_forward);
        }
        if (m_model != nullptr)
        {
            m_model->GetLocalMatrices()[0] = glm::mat4(glm::vec4(m_side, 0.0f), glm::vec4(m_up, 0.0f),
                                                       glm::vec4(m_forward, 0.0f), glm::vec4(m_position, 1.0f));
            m_model->MarkDirty();
        }
    }
    // In a playback outside a room the recorded head is the one measured. At a distance of 0.3,
    // below the limit of 0.4, the preview is hidden in this frame and the model in the next.
    const glm::vec3 viewer = (playing && !connected) ? glm::vec3(recordedHead[3]) : liveHead;
    m_headTooClose = glm::distance(viewer, m_position) < HEAD_PROXIMITY;
    DrawPresenter(playing, recording, connected, capturing, recordedHead);
    UpdatePreview(m_side, m_up, m_forward, recording);
}

void DroneCamera::DrawPresenter(bool playing, bool recording, bool connected, bool capturing,
                                const glm::mat4& recordedHead)
{
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (geometry == nullptr || world == nullptr)
        return;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    glm::ivec3 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f));
    if (connected || (playing && capturing) || recording)
    {
        // The setting packs one byte per channel: 0xFF336699 gives 51, 102 and 153, and the top
        // byte is ignored.
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
        colour = glm::ivec3(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF));
    }
    // The mouth follows the presenter's voice: the recorded one while a narration plays, the
    // microphone while in a room.
    m_avatarMouthOpen = 0.0f;
    if (const AudioScene* audio = m_core->GetAudioScene())
    {
        // An amplitude of 8192 gives 8192 / 16384 = 0.5. While the client is connected or paused,
        // the capture amplitude below replaces this value.
        if (!playing || capturing)
            m_avatarMouthOpen = float(audio->GetUserAmplitude(0)) / 16384.0f;
        const MultiplayerClient* client = m_core->GetMultiplayerClient();
        const int state = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
        if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_PAUSED)
            m_avatarMouthOpen = float(audio->GetCaptureAmplitude()) / 16384.0f;
    }
    const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
    // The pose takes its rotation from the eye and its position from the head; in a captured
    // playback the recorded head replaces both. It is stored before the early return below, so
    // GetAvatarPose is current for the figure as well as for the marker.
    glm::mat4 pose = world->GetWorldEyeMatrix();
    pose[3] = glm::vec4(world->GetWorldHeadPosition(), pose[3].w);
    if (playing && capturing)
        pose = recordedHead;
    m_avatarPose = pose;
    // With the presenter's own figure loaded the application draws it in the capture pass.
    const AvatarManager* avatars = m_core->GetAvatarManager();
    if (avatars != nullptr && avatars->HasUserAvatar(-1))
    {
        m_drawAvatarMesh = true;
        return;
    }
    geometry->DrawUserMarker(colour.r, colour.g, colour.b, pose, m_avatarMouthOpen, true, emotion);
}

void DroneCamera::UpdatePreview(const glm::vec3& side, const glm::vec3& up, const glm::vec3& forward, bool recording)
{
    const std::shared_ptr<ImageLayer> layer = GetPreviewLayer();
    if (layer == nullptr)
        return;
    layer->SetVisible(!m_headTooClose);
    const CaptureManager* capture = m_core->GetCaptureManager();
    // Without a usable frame the layer keeps its last picture and is still placed below.
    Raster frame = capture != nullptr ? capture->GetLastRaster() : Raster();
    // Only 8-bit grey, RGB and RGBA frames are uploaded: any other layout would be read as
    // 8-bit RGB past the end of a 16-bit or float raster.
    const Raster::DataType type = frame.GetDataType();
    if (frame.Valid() && (type == Raster::R8 || type == Raster::RGB8 || type == Raster::RGBA8))
    {
        // A grey frame is tripled into three channels to fit the RGB upload. For RGBA both values
        // change together, because format has to describe the bytes in the raster.
        GLenum internalFormat = GL_SRGB8;
        GLenum format = GL_RGB;
        if (type == Raster::R8)
            frame = Raster::Combine(frame, frame, frame);
        else if (type == Raster::RGBA8)
        {
            internalFormat = GL_SRGB8_ALPHA8;
            format = GL_RGBA;
        }
        const glm::ivec3 size = frame.GetSize();
        if (m_previewFrameBuffer->GetColorTexture() == nullptr)
            m_previewFrameBuffer->Init(size.x, size.y, false, true, false, true);
        else
            m_previewFrameBuffer->Resize(size.x, size.y);
        // glTexImage2D fills the texture bound at that moment, so the bind comes first. With
        // alignment 4, GL expects each row to start on a multiple of 4 bytes: an 870 pixel RGB row
        // of 2610 bytes takes 2612, and the raster's rows need the same padding.
        m_previewFrameBuffer->BindColorTexture(0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), size.x, size.y, 0, format, GL_UNSIGNED_BYTE,
                     frame.GetData());
        m_previewFrameBuffer->GetColorTexture()->Unbind();
        layer->SetTexture(m_previewFrameBuffer->GetColorTexture(), glm::vec2(float(size.x), float(size.y)));
        layer->SetScale(ConfigManager::GetFloatVariable("mirrorSize"));
    }
    // During a recording the picture is still refreshed, but the layer keeps its rotation and
    // position, like the held camera.
    if (recording)
        return;
    // side x forward is -up, so these columns have determinant -1: the matrix mirrors the layer as
    // well as turning it.
    layer->SetRotation(glm::mat4(glm::vec4(side, 0.0f), glm::vec4(forward, 0.0f), glm::vec4(up, 0.0f),
                                 glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
    const glm::vec3 h = layer->GetHeightVector();
    // The offsets run along the camera's axes: with h.z = 0.2 the layer sits 0.19 against up and
    // 0.075 behind the camera.
    layer->SetPosition(m_position + up * (0.01f - h.z) - 0.075f * forward);
}
