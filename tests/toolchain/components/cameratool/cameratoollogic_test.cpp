// The camera tool in a whole application, driven through the scripted headset: the frustum
// while aiming, the 2560 x 1440 picture the release takes through the off-screen capture, the
// review (flash icon, then the picture), and the prompt's answers: a picture card of the open
// project, a PNG file without one, nothing on Discard, the room's TV and the shared
// "TVImage.png" on Show on TV. Also the other hand's refusal, the grip, the release the
// virtual display swallows, and the pictures that must never be reviewed or saved.

#include <cstring>
#include <fstream>
#include <iterator>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "datalibraries/cardmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "interactiveobject/interactiveobject.h"
#include "misc/base64.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/cameratool/cameratoollogic.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/roommanager.h"

#include "../presentationtesting.h"

namespace
{

using PresentationTesting::fs::path;
constexpr int TRIGGER = 4;
constexpr int GRIP = 2;

class CameraToolTest : public PresentationTesting::PresentationAppTest
{
protected:
    void SetUp() override
    {
        PresentationAppTest::SetUp();
        if (IsSkipped())
            return;
        Select(true, "cameraTool");
        Select(false, "cameraTool");
    }
    CameraToolLogic& Camera(bool right) { return Component<CameraToolLogic>(right); }
    ConfirmationPrompt& Prompt() { return *m_core->GetConfirmationPrompt(); }
    // Trigger pressed and released on the hand, then frames until the review shows the picture.
    void TakePicture(bool right)
    {
        Button(right, TRIGGER, true);
        Frame();
        ASSERT_TRUE(Camera(right).IsAiming());
        Button(right, TRIGGER, false);
        for (int i = 0; i < 6 && !Camera(right).IsPictureShown(); ++i)
            Frame();
        ASSERT_TRUE(Camera(right).IsPictureShown());
        Frame();
        ASSERT_TRUE(Prompt().GetIsOpen());
    }
    // Answers the prompt as its button's release does.
    void Answer(int option) { Prompt().GetButton(option).m_onRelease(); }
    path Pictures() const { return SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures); }
};

std::string FileBytes(const path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Width and height from a PNG's IHDR chunk.
glm::ivec2 PngSize(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return glm::ivec2(0);
    auto be32 = [&](size_t at)
    {
        return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8 |
               int(uint8_t(bytes[at + 3]));
    };
    return glm::ivec2(be32(16), be32(20));
}

TEST_F(CameraToolTest, AimingDrawsTheFrustumFromTheEyesInTheAccentColour)
{
    Button(true, TRIGGER, true);
    Frame();
    ASSERT_TRUE(Camera(true).IsAiming());
    m_app.Update(0.1f); // the frame's drawings, before DrawAll empties the batches
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::mat4 toScene = glm::translate(glm::mat4(1.0f), world.GetWorldHeadPosition()) * world.GetWorldEyeMatrix();
    // The near plane 0.07 ahead: half-height 0.07 tan 30 degrees, half-width 1.6 times that.
    const float h = 0.0404145f, w = 1.6f * h;
    const glm::vec3 nearCorners[4] = {{-w, -h, -0.07f}, {w, -h, -0.07f}, {-w, h, -0.07f}, {w, h, -0.07f}};
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    size_t matched = 0;
    size_t accentVertices = 0;
    for (const GeometryRenderer::Vertex& v : m_core->GetGeometryRenderer()->GetVertices())
    {
        if (v.color[0] != int(accent.r * 255.0f) || v.color[1] != int(accent.g * 255.0f) ||
            v.color[2] != int(accent.b * 255.0f) || v.size != 0.001f)
            continue;
        ++accentVertices;
        for (const glm::vec3& corner : nearCorners)
            matched += glm::length(v.position - glm::vec3(toScene * glm::vec4(corner, 1.0f))) < 1e-4f ? 1 : 0;
    }
    // The near rectangle (5 vertices) and the four edges (8 vertices), 4 of them near corners.
    EXPECT_EQ(accentVertices, 13u);
    EXPECT_EQ(matched, 9u);
    const std::array<glm::vec3, 8> corners = Camera(true).FrustumCorners();
    for (int i = 0; i < 4; ++i)
    {
        // Each far corner lies on the ray from the eye through its near corner, 100 ahead.
        const glm::vec3 eye = world.GetWorldHeadPosition();
        const glm::vec3 nearDir = glm::normalize(corners[size_t(i)] - eye);
        const glm::vec3 farDir = glm::normalize(corners[size_t(i + 4)] - eye);
        EXPECT_GT(glm::dot(nearDir, farDir), 0.99999f) << i;
        EXPECT_NEAR(glm::length(corners[size_t(i + 4)] - eye) / glm::length(corners[size_t(i)] - eye), 100.0f / 0.07f,
                    1.0f);
    }
    m_app.DrawAll();
}

TEST_F(CameraToolTest, ReleaseTakesAPictureReviewedWithTheFlashFirstThenSavedAsAPngWithoutAProject)
{
    Button(true, TRIGGER, true);
    Frame();
    Button(true, TRIGGER, false);
    Frame();
    EXPECT_EQ(PulsesOf(2000, true), 1u) << "the shutter's click";
    EXPECT_FALSE(Camera(true).IsReady());
    // The next update installs the capture; the drawing of that frame takes the picture.
    Frame();
    EXPECT_TRUE(Camera(true).IsWaitingForPicture() || Camera(true).IsPictureShown());
    for (int i = 0; i < 3 && !Camera(true).IsPictureShown(); ++i)
        Frame();
    ASSERT_TRUE(Camera(true).IsPictureShown());
    const Raster& picture = Camera(true).GetPicture();
    EXPECT_EQ(picture.GetSize(), glm::ivec3(2560, 1440, 1));
    EXPECT_EQ(picture.GetDataType(), Raster::RGB8);
    ASSERT_NE(Camera(true).GetPictureTexture(), nullptr);
    EXPECT_EQ(Camera(true).GetPictureTexture()->GetWidth(), 2560u);

    // Review frames at a steady 0.1 s: the flash while the waiting time is below 0.5 s.
    std::vector<int> drawn;
    for (int i = 0; i < 6; ++i)
    {
        Frame();
        drawn.push_back(Camera(true).GetLastReviewDrawing());
    }
    EXPECT_EQ(drawn, (std::vector<int>{1, 1, 1, 1, 2, 2}));
    EXPECT_TRUE(CameraToolLogic::IsPicturePending());
    ASSERT_TRUE(Prompt().GetIsOpen());
    EXPECT_TRUE(Prompt().GetHasThreeOptions());
    EXPECT_EQ(Prompt().GetText(0), "Save");
    EXPECT_EQ(Prompt().GetText(1), "Discard");
    EXPECT_EQ(Prompt().GetText(2), "Show on TV");

    const Raster taken = Camera(true).GetPicture();
    Answer(0);
    EXPECT_FALSE(CameraToolLogic::IsPicturePending());
    EXPECT_TRUE(Camera(true).IsReady());
    TaskManager::GetInstance().WaitUntilIdle();
    const std::vector<std::string> files = FilesBelow(Pictures());
    ASSERT_EQ(files.size(), 1u);
    // The local date and time, as the file system's time stamps read.
    EXPECT_EQ(files[0].size(), std::string("2026-12-13_08-00-00.png").size()) << files[0];
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".png");
    const std::string bytes = FileBytes(Pictures() / files[0]);
    EXPECT_EQ(PngSize(bytes), glm::ivec2(2560, 1440));
    const std::vector<uint8_t> expected = Raster2PNG(taken);
    EXPECT_TRUE(bytes.size() == expected.size() && std::memcmp(bytes.data(), expected.data(), bytes.size()) == 0)
        << "the file holds the captured picture";
    Frame();
    EXPECT_FALSE(Prompt().GetIsOpen()) << "nothing waits any more";
}

// The texels of a picture texture, RGBA, bottom row first and unpadded.
std::vector<uint8_t> Texels(const SB::Texture& texture)
{
    std::vector<uint8_t> texels(size_t(texture.GetWidth()) * texture.GetHeight() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// The first pixel (x, y) where the texels are not the picture's colour with an opaque alpha,
// or (-1, -1).
glm::ivec2 FirstTexelApart(const Raster& picture, const std::vector<uint8_t>& texels)
{
    const glm::ivec3 size = picture.GetSize();
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            const uint8_t* rgb = picture.GetScanLinePtr(y, 0) + size_t(x) * 3;
            const uint8_t* rgba = texels.data() + (size_t(y) * size_t(size.x) + size_t(x)) * 4;
            if (std::memcmp(rgb, rgba, 3) != 0 || rgba[3] != 255)
                return {x, y};
        }
    return {-1, -1};
}

TEST_F(CameraToolTest, ThePictureTextureHoldsThePicturesPixels)
{
    TakePicture(true);
    const std::shared_ptr<SB::Texture>& shown = Camera(true).GetPictureTexture();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(FirstTexelApart(Camera(true).GetPicture(), Texels(*shown)), glm::ivec2(-1, -1));
    // Widths of every remainder by four pixels, rows padded or not, every byte value.
    for (const glm::ivec2 size : {glm::ivec2(1, 1), glm::ivec2(2, 3), glm::ivec2(3, 2), glm::ivec2(4, 4),
                                  glm::ivec2(13, 5), glm::ivec2(64, 7)})
    {
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1));
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x * 3; ++x)
                picture.GetScanLinePtr(y, 0)[x] = uint8_t(y * 97 + x * 31 + 5);
        const std::shared_ptr<SB::Texture> texture = CameraToolLogic::MakePictureTexture(picture);
        EXPECT_EQ(FirstTexelApart(picture, Texels(*texture)), glm::ivec2(-1, -1)) << size.x << " x " << size.y;
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(CameraToolTest, TwoPicturesSavedWithinOneSecondKeepBothFiles)
{
    for (int i = 0; i < 2; ++i)
    {
        TakePicture(true);
        Answer(0);
    }
    TaskManager::GetInstance().WaitUntilIdle();
    const std::vector<std::string> files = FilesBelow(Pictures());
    ASSERT_EQ(files.size(), 2u);
    const std::string first = files[0].substr(0, files[0].size() - 4);
    // Either both in one second ("_2" on the second) or the seconds differ.
    if (files[1].find("_2.png") != std::string::npos)
        EXPECT_EQ(files[1], first + "_2.png");
    else
        EXPECT_NE(files[0], files[1]);
}

TEST_F(CameraToolTest, WithAProjectSaveStoresAPictureCardOfIt)
{
    OpenProject("cells");
    TakePicture(true);
    const Raster taken = Camera(true).GetPicture();
    Answer(0);
    CardManager& cards = *m_core->GetCardManager();
    cards.WaitForPendingSaves();
    TaskManager::GetInstance().WaitUntilIdle();
    const CardManager::ProjectCards stored = cards.GetProjectCards("cells");
    ASSERT_EQ(stored.size(), 1u);
    const CardRecord& card = stored.begin()->second;
    EXPECT_EQ(card.m_projectName, "cells");
    const std::string png = Base64Decode(card.m_imageDataFull);
    EXPECT_EQ(PngSize(png), glm::ivec2(2560, 1440));
    const std::vector<uint8_t> expected = Raster2PNG(taken);
    EXPECT_EQ(png, std::string(expected.begin(), expected.end()));
    const std::vector<std::string> files = FilesBelow(Pictures());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(0, 6), "cells/");
    m_core->SetProject(nullptr);
}

TEST_F(CameraToolTest, DiscardWritesNothingAndShowOnTvSharesThePictureAndAsksAgain)
{
    TakePicture(true);
    const Raster taken = Camera(true).GetPicture();
    Answer(2);
    EXPECT_FALSE(Prompt().GetIsOpen()) << "the button closes it";
    const std::shared_ptr<const Raster> shown = m_core->GetRoom()->GetDisplayRaster();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetSize(), glm::ivec3(2560, 1440, 1));
    EXPECT_EQ(std::memcmp(shown->GetData(), taken.GetData(), taken.GetDataSize()), 0);
    const StateSync::WorldState& state = *m_core->GetWorldState();
    EXPECT_EQ(state.GetSupplementalImageName(), "TVImage.png");
    SB::FileHandle image = state.GetSupplementalImage();
    ASSERT_TRUE(image.Valid());
    const std::vector<uint8_t> expected = Raster2PNG(taken);
    ASSERT_EQ(image.GetSize(), expected.size());
    EXPECT_EQ(std::memcmp(image.GetPointerConst(), expected.data(), expected.size()), 0);
    // The choice stays open: the prompt returns, Discard ends the review.
    Frame();
    EXPECT_TRUE(Prompt().GetIsOpen());
    EXPECT_TRUE(CameraToolLogic::IsPicturePending());
    Answer(1);
    EXPECT_FALSE(CameraToolLogic::IsPicturePending());
    TaskManager::GetInstance().WaitUntilIdle();
    Frame();
    EXPECT_TRUE(FilesBelow(Pictures()).empty());
    EXPECT_FALSE(Prompt().GetIsOpen());
}

TEST_F(CameraToolTest, ThePromptTheGripAndTheOtherHand)
{
    TakePicture(true);
    // The other hand's camera is refused while the picture waits (with the prompt put away:
    // the review opens it again at every update, before the frame's input).
    m_core->GetConfirmationPrompt()->Close();
    EXPECT_TRUE(Camera(false).OnButtonPress(Controller(false), nullptr, TRIGGER));
    EXPECT_FALSE(Camera(false).IsAiming());
    EXPECT_EQ(m_core->GetHUD()->GetLastMessageText(), "Picture already taken with other camera hand");
    EXPECT_FALSE(Camera(false).OnButtonUnpress(Controller(false), nullptr, TRIGGER)) << "no picture";
    Frame();
    EXPECT_TRUE(Prompt().GetIsOpen()) << "the review opens it again";

    // A trigger press while the prompt is open is left to the prompt.
    EXPECT_FALSE(Camera(true).OnButtonPress(Controller(true), nullptr, TRIGGER));
    EXPECT_FALSE(Camera(true).IsAiming());
    // The grip's release closes the prompt; the next update opens it again.
    EXPECT_TRUE(Camera(true).OnButtonUnpress(Controller(true), nullptr, GRIP));
    EXPECT_FALSE(Prompt().GetIsOpen());
    EXPECT_FALSE(Camera(true).OnButtonUnpress(Controller(true), nullptr, GRIP)) << "closed: not consumed";
    Frame();
    EXPECT_TRUE(Prompt().GetIsOpen());
    Answer(1);
    // After the answer the trigger's release (the button pressed on the prompt) takes nothing.
    EXPECT_FALSE(Camera(true).OnButtonUnpress(Controller(true), nullptr, TRIGGER));
    EXPECT_TRUE(Camera(true).IsReady());
    // Now the left hand may aim.
    Button(false, TRIGGER, true);
    Frame();
    EXPECT_TRUE(Camera(false).IsAiming());
    Button(false, TRIGGER, false);
    Frame();
}

TEST_F(CameraToolTest, ATriggerThatStopsReadingPressedTakesThePictureWithoutAReleaseEvent)
{
    // The press reaches the tool, but the trigger reads released (the virtual display took the
    // release): the next update takes the picture.
    ASSERT_TRUE(m_core->GetVRSelector()->ShouldUseVirtualDisplay());
    ASSERT_TRUE(Camera(true).OnButtonPress(Controller(true), nullptr, TRIGGER));
    ASSERT_LT(Controller(true)->GetButtonStates()[TRIGGER], 2);
    Frame();
    EXPECT_FALSE(Camera(true).IsAiming());
    EXPECT_EQ(PulsesOf(2000, true), 1u);
    for (int i = 0; i < 4 && !Camera(true).IsPictureShown(); ++i)
        Frame();
    EXPECT_TRUE(Camera(true).IsPictureShown());
}

TEST_F(CameraToolTest, WithoutItsOwnCaptureNothingIsReviewedOrSaved)
{
    // An earlier capture of another size is the capture manager's last picture.
    CaptureManager& capture = *m_core->GetCaptureManager();
    capture.SetReciever(std::make_shared<FunctionCaptureReceiver>(glm::ivec2(32, 18), false, nullptr));
    Frame();
    ASSERT_TRUE(capture.GetLastRaster().Valid());

    // The window stops drawing: updates only.
    Button(true, TRIGGER, true);
    m_app.Update(0.1f);
    Button(true, TRIGGER, false);
    for (int i = 0; i < 6; ++i)
        m_app.Update(0.1f);
    EXPECT_TRUE(Camera(true).IsWaitingForPicture());
    EXPECT_FALSE(Camera(true).IsPictureShown());
    EXPECT_FALSE(Prompt().GetIsOpen());
    EXPECT_FALSE(CameraToolLogic::IsPicturePending());
    // A Save reaching the tool now writes nothing.
    Camera(true).Save();
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_TRUE(FilesBelow(Pictures()).empty());

    // A skipped (empty) picture makes the tool ask again; the next real one is reviewed.
    // (The request installed above waits still; a new aim makes a new request.)
    Button(true, TRIGGER, true);
    m_app.Update(0.1f);
    Button(true, TRIGGER, false);
    m_app.Update(0.1f);
    m_app.Update(0.1f); // the new request is installed
    const std::shared_ptr<ICaptureReceiver> request = capture.GetCaptureReceiver();
    ASSERT_NE(request, nullptr);
    request->OnFrame(Raster());
    m_app.Update(0.1f);
    EXPECT_FALSE(Camera(true).IsPictureShown());
    EXPECT_NE(capture.GetCaptureReceiver(), request) << "asked again";
    for (int i = 0; i < 4 && !Camera(true).IsPictureShown(); ++i)
        Frame();
    EXPECT_TRUE(Camera(true).IsPictureShown());
    EXPECT_EQ(Camera(true).GetPicture().GetSize(), glm::ivec3(2560, 1440, 1));
}

} // namespace
