/*
 * Turns a trigger hold and release into a reviewed picture, step by step over several updates. The
 * button handlers record progress in flags; Update tests these in a fixed order and takes at most
 * one branch per call: aim, request a capture, collect the frame, or review it. The capture
 * callback fills a Delivery, which TakeDeliveredPicture moves into m_picture for the texture, the
 * card or file, and the TV. All instances share s_pendingOwner: reviewing sets it; Save, Discard
 * or the owner's destructor clears it. Configure must run before aiming, because the frustum is
 * computed from the corners and matrix it fills.
 */
#include "toolchain/components/cameratool/cameratoollogic.h"

#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "foundation/voxels/pixelrows.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// The instance whose picture waits for Save or Discard (null: none). One for the process, so
// that a picture taken with one hand blocks the other hand's camera.
CameraToolLogic* s_pendingOwner = nullptr;

} // namespace

const char* const CameraToolLogic::REFUSAL_TEXT = "Picture already taken with other camera hand";

CameraToolLogic::CameraToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
}

CameraToolLogic::~CameraToolLogic()
{
    // A tool that goes away while its picture waits must not block the cameras for good.
    if (s_pendingOwner == this)
        s_pendingOwner = nullptr;
}

// Becomes true at the first review update, not at the shutter release: until then a new trigger
// press starts aiming again instead of being refused.
bool CameraToolLogic::IsPicturePending()
{
    return s_pendingOwner != nullptr;
}

glm::mat4 CameraToolLogic::InversePictureProjection()
{
    return glm::inverse(glm::perspective(glm::radians(60.0f), 1.6f, 0.07f, 100.0f));
}

// Also serves as a reset of the flags, but leaves s_pendingOwner, m_delivery and m_picture as they
// are.
void CameraToolLogic::Configure(const pugi::xml_node&)
{
    m_shutterReleased = false;
    m_aiming = false;
    m_captureRequested = false;
    m_pictureShown = false;
    m_ready = true;
    m_waitingTime = 0.0f;
    m_flashIcon = SB::TextureManager::GetInstance().GetTexture("cameraFlash.pvr", false);
    m_tvIcon = SB::TextureManager::GetInstance().GetTexture("tvIcon.pvr", true);
    // x changes fastest, then y, then z, so corner 5 is (1, -1, 1) and corner i + 4 lies behind
    // corner i. DrawFrustum's index lists depend on this order.
    m_cubeCorners = {glm::vec3(-1, -1, -1), glm::vec3(1, -1, -1), glm::vec3(-1, 1, -1), glm::vec3(1, 1, -1),
                     glm::vec3(-1, -1, 1),  glm::vec3(1, -1, 1),  glm::vec3(-1, 1, 1),  glm::vec3(1, 1, 1)};
    m_inverseProjection = InversePictureProjection();
}

bool CameraToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TRIGGER)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    if (prompt != nullptr && prompt->GetIsOpen())
        return false; // the trigger serves the prompt's buttons
    if (IsPicturePending())
    {
        if (HUD* hud = core != nullptr ? core->GetHUD() : nullptr)
            hud->ShowMessage(REFUSAL_TEXT, REFUSAL_MILLISECONDS);
        // Consumed although nothing starts: m_aiming stays false, so the matching release takes no
        // picture.
        return true;
    }
    m_aiming = true;
    // Clearing these two keeps Update out of the collecting and reviewing branches until the next
    // release.
    m_shutterReleased = false;
    m_pictureShown = false;
    return true;
}

// Shared by the release event and by Update's polling. Clearing m_aiming makes the shutter fire
// once per press: if polling got here first, a release event that still arrives finds no aiming to
// end. m_ready stays false until Save or Discard and is what keeps the review branch running.
void CameraToolLogic::Release()
{
    m_shutterReleased = true;
    m_aiming = false;
    m_captureRequested = true;
    m_ready = false;
}

bool CameraToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    const bool promptOpen = prompt != nullptr && prompt->GetIsOpen();
    if (button == TRIGGER)
    {
        // Only a release that ends this tool's own aiming takes a picture.
        if (promptOpen || IsPicturePending() || !m_aiming)
            return false;
        if (controller != nullptr)
            controller->Vibrate(2.0f, 0);
        Release();
        return true;
    }
    if (button == GRIP && promptOpen)
    {
        // Closing is no answer: s_pendingOwner and m_ready keep their values, so the picture still
        // waits.
        prompt->Close();
        return true;
    }
    return false;
}

// False before any request and again as soon as the frame has arrived, even if Update has not
// collected it yet.
bool CameraToolLogic::IsWaitingForPicture() const
{
    return m_delivery != nullptr && !m_delivery->arrived;
}

void CameraToolLogic::RequestCapture()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr)
        return;
    // The card is made when the picture is requested, and Save later fills this same card.
    if (core->GetProject() != nullptr)
        if (CardManager* cards = core->GetCardManager())
            m_card = cards->CreateCard();
    // Each request has its own delivery: a picture of an earlier request that arrives late
    // finds its delivery dropped and is not taken for this one.
    m_delivery = std::make_shared<Delivery>();
    // m_delivery is the only lasting owner, so replacing it, resetting it or destroying the tool
    // makes lock() fail in the callback. Capturing this or a shared_ptr instead would lose that
    // protection.
    std::weak_ptr<Delivery> delivery = m_delivery;
    if (CaptureManager* capture = core->GetCaptureManager())
        capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(
            glm::ivec2(PICTURE_WIDTH, PICTURE_HEIGHT), false,
            [delivery](const Raster& frame)
            {
                if (std::shared_ptr<Delivery> target = delivery.lock())
                {
                    target->picture = frame;
                    target->arrived = true;
                }
            }));
}

// Hands over a frame at most once: the delivery is dropped before the frame is checked, so a
// rejected one cannot be looked at again. m_picture changes only on success; on rejection
// m_captureRequested sends the next update back to RequestCapture.
bool CameraToolLogic::TakeDeliveredPicture()
{
    if (m_delivery == nullptr || !m_delivery->arrived)
        return false;
    Raster picture = std::move(m_delivery->picture);
    m_delivery.reset();
    // The type and size test upholds what MakePictureTexture requires and what DrawReview assumes
    // when it passes the fixed picture size.
    if (!picture.Valid() || picture.GetDataType() != Raster::RGB8 ||
        picture.GetSize() != glm::ivec3(PICTURE_WIDTH, PICTURE_HEIGHT, 1))
    {
        // A skipped frame: ask again.
        m_captureRequested = true;
        return false;
    }
    m_picture = std::move(picture);
    return true;
}

void CameraToolLogic::UploadPicture()
{
    m_pictureTexture = MakePictureTexture(m_picture);
}

std::shared_ptr<SB::Texture> CameraToolLogic::MakePictureTexture(const Raster& picture)
{
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    const glm::ivec3 size = picture.GetSize();
    // Widened here to opaque RGBA, which the driver stores as it comes: handed RGB, it widens
    // every pixel itself, several times slower. Sampled, the texels are the picture's with an
    // alpha of one either way. Kept between pictures (per thread, as GL contexts are): fresh
    // pages for every picture cost more than the widening.
    thread_local std::vector<uint8_t> rgba;
    const size_t width = size_t(size.x);
    // Four bytes per texel, rows packed without gaps: 2560 x 1440 needs 14,745,600 bytes. Each row
    // length is a multiple of 4, which fits GL's default unpack alignment.
    rgba.resize(width * size_t(size.y) * 4);
    for (int y = 0; y < size.y; ++y)
        Voxels::WidenRgbToOpaqueRgba(picture.GetScanLinePtr(y, 0), width, rgba.data() + size_t(y) * width * 4);
    // GL copies the pixels before this call returns, so the next picture may overwrite the buffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    texture->SetSize(uint32_t(size.x), uint32_t(size.y));
    texture->Unbind();
    return texture;
}

// Typical course: aiming updates while the trigger is held, one update that installs the request,
// some that find no frame yet, one that uploads it, then review updates until an answer. After
// Save or Discard m_shutterReleased is still true, so the collecting branch runs on but finds no
// delivery and does nothing.
void CameraToolLogic::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // The virtual display may swallow the trigger's release event.
    if (core != nullptr && m_aiming && core->GetVRSelector() != nullptr &&
        core->GetVRSelector()->ShouldUseVirtualDisplay())
    {
        DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
        const SB::VR::IControllerPtr controller = devices != nullptr ? devices->GetOwnController() : nullptr;
        if (controller != nullptr)
        {
            const std::vector<int32_t>& states = controller->GetButtonStates();
            // The size test comes first because a controller may report fewer buttons than TRIGGER
            // needs.
            if (states.size() > size_t(TRIGGER) && states[TRIGGER] < SB::VR::IController::BUTTON_PRESSED)
            {
                controller->Vibrate(2.0f, 0);
                // m_aiming is now false, so this same call goes on to install the capture request
                // below.
                Release();
            }
        }
    }

    if (m_aiming)
    {
        // Held at zero while aiming so that the review's flash starts from the beginning.
        m_waitingTime = 0.0f;
        DrawFrustum();
    }
    else if (m_captureRequested && !m_pictureShown)
    {
        // Tested before the collecting branch: a frame left over from an earlier shot is replaced
        // along with its delivery, never shown.
        RequestCapture();
        m_captureRequested = false;
    }
    else if (m_shutterReleased && !m_pictureShown)
    {
        if (TakeDeliveredPicture())
        {
            m_pictureShown = true;
            UploadPicture();
        }
    }
    else if (m_shutterReleased && !m_ready)
    {
        // Claimed again at each review update, before the prompt opens, so presses on either hand
        // are refused from here on.
        s_pendingOwner = this;
        SetUpPrompt();
        if (ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr)
            prompt->Show(false);
        m_waitingTime += dt;
        DrawReview(dt);
    }
}

// Runs at each review update, so the buttons act on the instance whose picture is under review,
// whatever was bound to them before.
void CameraToolLogic::SetUpPrompt()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    if (prompt == nullptr)
        return;
    prompt->BindFirstButton([this] { Save(); });
    prompt->BindSecondButton([this] { Discard(); });
    prompt->BindThirdButton([this] { ShowOnTV(); });
    prompt->SetThirdIcon(m_tvIcon);
    prompt->SetThirdText("Show on TV");
    prompt->SetFirstText("Save");
    prompt->SetSecondText("Discard");
}

// Takes the clip cube's corners back through the inverse projection and places them at the user's
// head. Corner 0 lands near (-0.065, -0.040, -0.07) in view space. Without a world transform the
// frustum sits at the origin, unrotated.
std::array<glm::vec3, 8> CameraToolLogic::FrustumCorners() const
{
    std::array<glm::vec3, 8> corners{};
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const glm::mat4 eye = world != nullptr ? world->GetWorldEyeMatrix() : glm::mat4(1.0f);
    const glm::vec3 head = world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    const glm::mat4 toScene = glm::translate(glm::mat4(1.0f), head) * eye;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        // The inverse projection yields homogeneous points; dividing by w makes them real
        // positions before the scene transform.
        const glm::vec4 view = m_inverseProjection * glm::vec4(m_cubeCorners[i], 1.0f);
        corners[i] = glm::vec3(toScene * glm::vec4(glm::vec3(view) / view.w, 1.0f));
    }
    return corners;
}

void CameraToolLogic::DrawFrustum()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    const std::array<glm::vec3, 8> k = FrustumCorners();
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    const int r = int(accent.r * 255.0f), g = int(accent.g * 255.0f), b = int(accent.b * 255.0f),
              a = int(accent.a * 255.0f);
    // 3 comes before 2 because the corners are numbered row by row; 0, 1, 2, 3 would draw the
    // diagonals. The repeated 0 closes the near rectangle.
    for (const int i : {0, 1, 3, 2, 0})
        renderer->AddVertex(k[size_t(i)], 0.001f, r, g, b, a);
    renderer->EndLines();
    // The four edges from near to far, each ended as a line of its own so that they are not joined
    // together.
    for (const auto& [from, to] : {std::pair{0, 4}, std::pair{1, 5}, std::pair{3, 7}, std::pair{2, 6}})
    {
        renderer->AddVertex(k[size_t(from)], 0.001f, r, g, b, a);
        renderer->AddVertex(k[size_t(to)], 0.001f, r, g, b, a);
        renderer->EndLines();
    }
}

void CameraToolLogic::DrawReview(float dt)
{
    // Reset first, so that an early return is reported as nothing drawn.
    m_lastDrawing = DREW_NOTHING;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (renderer == nullptr || world == nullptr)
        return;
    const glm::mat4 eye = world->GetWorldEyeMatrix();
    const glm::vec3 x(eye[0]), y(eye[1]), z(eye[2]);
    // The eyes look along -z, so this point is 0.525 in front of the head.
    const glm::vec3 centre = world->GetWorldHeadPosition() - 0.525f * z;
    // Three corners of a 16:9 rectangle of half-diagonal 0.25 facing the eyes.
    const glm::vec3 a = -0.8715758f * x - 0.4902608f * y;
    const glm::vec3 b = 0.8715758f * x - 0.4902608f * y;
    // Update adds dt before calling, so at a steady frame rate the waiting time reads dt, 2dt,
    // 3dt, 4dt during the flash: about four frames.
    const bool flash = m_waitingTime < 5.0f * dt;
    if (!flash && !m_pictureShown)
        return;
    // Lower left, lower right and upper left, since -b is the corner opposite b. The rectangle is
    // about 0.436 wide and 0.245 high.
    for (const glm::vec3& corner : {centre + 0.25f * a, centre + 0.25f * b, centre - 0.25f * b})
        renderer->AddVertex(corner, 0.001f, 255, 255, 255, 255);
    if (flash)
    {
        renderer->SetTexture(m_flashIcon, 16, 16, 8, 8);
        m_lastDrawing = DREW_FLASH;
    }
    else
    {
        renderer->SetTexture(m_pictureTexture, PICTURE_WIDTH, PICTURE_HEIGHT, PICTURE_WIDTH / 2, PICTURE_HEIGHT / 2);
        m_lastDrawing = DREW_PICTURE;
    }
    renderer->EndBillboardsAlpha();
}

// Ends the review before checking for a core and a picture, so even a save that writes nothing
// frees the cameras and returns the tool to ready.
void CameraToolLogic::Save()
{
    m_pictureShown = false;
    if (s_pendingOwner == this)
        s_pendingOwner = nullptr;
    m_ready = true;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || !m_picture.Valid())
        return; // never a file of no picture
    CardManager* cards = core->GetCardManager();
    if (core->GetCurrentProject() != nullptr && cards != nullptr)
        cards->SaveCard(m_card, m_picture);
    else
        WritePngFile(m_picture,
                     SB::FileSystem::ReserveFreeFileName(SB::FileSystem::GenDateTimeSecStr(), ".png",
                                                         SB::Location::UserPictures),
                     SB::Location::UserPictures, true);
}

// m_picture keeps its pixels until the next accepted frame replaces them; only the review state
// ends.
void CameraToolLogic::Discard()
{
    if (s_pendingOwner == this)
        s_pendingOwner = nullptr;
    m_ready = true;
    m_pictureShown = false;
}

// Leaves s_pendingOwner, m_ready and m_pictureShown alone, so the review goes on and Save or
// Discard is still needed.
void CameraToolLogic::ShowOnTV()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || !m_picture.Valid())
        return;
    if (RoomManager* room = core->GetRoom())
        room->DisplayRaster(m_picture, false);
    const std::vector<uint8_t> png = Raster2PNG(m_picture);
    SB::FileHandle image = StateSync::WorldState::NewMemoryFile();
    image.Write(png.data(), png.size());
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateSupplementalImage("TVImage.png", image);
}
