// The thumbnail sources in a real engine on the headless GL context: slide pictures of the
// loaded presentation (the default picture for a slide without one) and picking a slide;
// supplemental pictures from 8- and 16-bit PNG files and a card, checked by their texels;
// the selection cycle; reloading; uploads of every component type and refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "misc/base64.h"
#include "narrationtesting.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "presentations/preview.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "testsupport.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/imagerender.h"

namespace fs = std::filesystem;

namespace
{

// The texels of a texture's level 0 as RGBA floats.
std::vector<float> Texels(const SB::Texture& texture, glm::ivec2 size)
{
    std::vector<float> texels(size_t(size.x) * size_t(size.y) * 4);
    glBindTexture(GL_TEXTURE_2D, texture.GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// A small RGB8 picture whose texel (x, y) is (40 x, 30 y, 200), row 0 first.
Raster Gradient(int width, int height)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = raster.GetScanLinePtr(y, 0) + x * 3;
            p[0] = uint8_t(40 * x);
            p[1] = uint8_t(30 * y);
            p[2] = 200;
        }
    return raster;
}

} // namespace

class PreviewTest : public LvTest::EngineCoreTest
{
protected:
    ImageRender& Images() { return *m_core->GetImageRender(); }
    int LayerCount(int kind) { return int(Images().GetLayersOfKind(kind).size()); }
};

TEST_F(PreviewTest, SlidesShowTheirThumbnailsOrTheDefaultPictureAndPickingOnePlaysFromIt)
{
    // Slides 0 and 2 carry a thumbnail (stored top row first, as the recorder keeps it);
    // slide 1 has none.
    const Raster picture = Gradient(4, 3);
    std::vector<PresentationFile::Narration> slides = LvTest::Slides(3, 1, "n");
    for (int i : {0, 2})
        slides[size_t(i)].narrationThumbnail = LibraryFiles::MakePreview(picture.MirrorY());
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile("Deck", "Ann", "", 1, {}, {}, slides));
    ASSERT_TRUE(Manager().PlayPresentation("Deck"));
    Preview* preview = m_core->GetPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->GetIsProjectPreview());
    EXPECT_TRUE(preview->GetRepopulate());
    // Nothing is rebuilt while the source is not shown.
    preview->RepopulateIfNeeded();
    EXPECT_EQ(LayerCount(1), 0);
    preview->SetIsVisible(true);
    preview->RepopulateIfNeeded();
    EXPECT_FALSE(preview->GetRepopulate());

    const auto layers = Images().GetLayersOfKind(1);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].second->GetTextureSize(), glm::vec2(160.0f, 90.0f));
    EXPECT_EQ(layers[1].second->GetTextureSize(), glm::vec2(106.0f, 106.0f));
    EXPECT_EQ(layers[1].second->GetTexture(),
              SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true));
    // Upright again: texel (x, y) of the texture is the picture's (x, y) (read back as
    // stored, without sRGB decoding).
    const std::vector<float> texels = Texels(*layers[2].second->GetTexture(), glm::ivec2(4, 3));
    for (const glm::ivec2 at : {glm::ivec2(0, 0), glm::ivec2(3, 0), glm::ivec2(1, 2)})
    {
        const float* t = &texels[size_t(at.y * 4 + at.x) * 4];
        EXPECT_NEAR(t[0], 40.0f * at.x / 255.0f, 0.01f);
        EXPECT_NEAR(t[1], 30.0f * at.y / 255.0f, 0.01f);
    }

    // A release that is no tap picks nothing; a tap on slide 2 plays from slide 2.
    Player().StopPlaying();
    Manager().StopPlaying();
    layers[2].second->GetInteractiveObject()->m_onRelease();
    EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_IDLE);
    layers[2].second->SetIsTap(true);
    layers[2].second->GetInteractiveObject()->m_onRelease();
    EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_PLAYING);
    EXPECT_EQ(Player().GetPlayingNarrationName(), "n2");

    // An empty presentation removes every active layer and adds none.
    Manager().StopPlaying();
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile("Empty", "Ann", "", 1, {}, {}, {}));
    Manager().PlayPresentation("Empty");
    m_core->GetPreview()->RepopulateIfNeeded();
    EXPECT_EQ(LayerCount(1), 0);
}

TEST_F(PreviewTest, SupplementalPicturesFromPngFilesAndACardTheCycleAndReloading)
{
    const fs::path folder = SB::FileSystem::GetAbsolutePath("supplemental", SB::Location::ProgramData);
    fs::create_directories(folder);
    // An 8-bit grey 3 x 2 PNG (odd width), a 16-bit RGB 2 x 2 PNG, written by Python's zlib.
    const std::string script = R"(
import struct, sys, zlib
def png(path, width, height, depth, colour, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = b''.join(b'\0' + row for row in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
folder = sys.argv[1]
png(folder + '/a_grey.png', 3, 2, 8, 0, [bytes([10, 20, 30]), bytes([40, 50, 60])])
png(folder + '/b_deep.png', 2, 2, 16, 2, [struct.pack('>6H', 65535, 0, 0, 0, 32768, 0),
                                          struct.pack('>6H', 0, 0, 65535, 1000, 1000, 1000)])
png(folder + '/card.png', 1, 1, 8, 2, [bytes([255, 128, 0])])
)";
    LvTest::TempDir scratch;
    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(scratch.Path(), script, "'" + scratch.Path().string() + "'", output), 0) << output;
    // Each file is placed and registered in turn, as the library numbers them.
    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    library->ReloadLibrary();
    for (const char* name : {"a_grey.png", "b_deep.png"})
    {
        fs::copy_file(scratch / name, folder / name);
        ASSERT_TRUE(library->AddPath(fs::path("supplemental") / name));
    }
    CardRecord card;
    const std::string cardPng = LvTest::ReadWholeFile(scratch / "card.png");
    card.m_imageDataThumbnail =
        Base64Encode(reinterpret_cast<const unsigned char*>(cardPng.data()), uint32_t(cardPng.size()));
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (folder / "c_card.lvc").string()));
    ASSERT_TRUE(library->AddPath("supplemental/c_card.lvc"));
    library->SetActiveFilesList("");
    ASSERT_EQ(library->GetActiveFilesList().size(), 3u);

    Preview* preview = m_core->GetPreview();
    ASSERT_TRUE(preview->GetIsProjectPreview());
    preview->Reload();
    preview->Reload();
    const auto layers = Images().GetLayersOfKind(0);
    ASSERT_EQ(layers.size(), 3u);
    struct Expected
    {
        glm::ivec2 size;
        glm::ivec2 at;
        glm::vec3 value;
    };
    const Expected expected[] = {
        {{3, 2}, {2, 1}, {60.0f / 255.0f, 0.0f, 0.0f}},  // grey in the red channel, row 1
        {{2, 2}, {1, 0}, {0.0f, 32768.0f / 65535.0f, 0.0f}}, // 16-bit kept
        {{1, 1}, {0, 0}, {1.0f, 128.0f / 255.0f, 0.0f}}, // the card's preview
    };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(layers[i].second->GetName());
        const Expected& e = expected[i];
        EXPECT_EQ(layers[i].second->GetTextureSize(), glm::vec2(e.size));
        const std::vector<float> texels = Texels(*layers[i].second->GetTexture(), e.size);
        const float* t = &texels[size_t(e.at.y * e.size.x + e.at.x) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(t[c], e.value[c], 0.01f) << c;
    }

    // The cycle through n + 1 positions.
    SupplementalFileManager* files = m_core->GetSupplementalFileManager();
    files->SetSlideIndex(2);
    preview->SelectNext();
    EXPECT_EQ(files->GetSlideIndex(), 3);
    preview->SelectNext();
    EXPECT_EQ(files->GetSlideIndex(), 0);
    preview->SelectPrevious();
    EXPECT_EQ(files->GetSlideIndex(), 3);

    // A tap on a picture shows that slide and highlights its layer alone.
    layers[1].second->SetIsTap(true);
    layers[1].second->GetInteractiveObject()->m_onRelease();
    EXPECT_EQ(files->GetSlideIndex(), 1);
    EXPECT_FALSE(layers[0].second->GetHighlighted());
    EXPECT_TRUE(layers[1].second->GetHighlighted());
}

TEST_F(PreviewTest, ThumbnailsUploadInTheirOwnComponentTypeAndUnknownTypesAreRefused)
{
    // The texture a raster uploads into; null when refused.
    const auto upload = [](Raster raster) {
        SB::TexturePtr texture = SB::Texture::Create();
        texture->Bind(0);
        const bool ok = Preview::SetThumbnail(std::move(raster));
        texture->Unbind();
        return ok ? texture : nullptr;
    };
    const auto single = [](Raster::DataType type, const void* bytes, size_t count) {
        Raster raster = Raster::ConstructEmpty(type, glm::ivec3(1, 1, 1));
        std::memcpy(raster.GetData(), bytes, count);
        return raster;
    };
    const uint16_t deep[3] = {65535, 16384, 0};
    const float real[3] = {0.25f, 2.5f, -1.0f};
    const uint16_t half = 0x3C00; // 1.0
    const struct
    {
        const char* name;
        Raster raster;
        glm::vec3 value;
    } cases[] = {
        {"RGB16", single(Raster::RGB16, deep, sizeof(deep)), {1.0f, 16384.0f / 65535.0f, 0.0f}},
        {"RGBF", single(Raster::RGBF, real, sizeof(real)), {0.25f, 2.5f, -1.0f}},
        {"RHF", single(Raster::RHF, &half, sizeof(half)), {1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SB::TexturePtr texture = upload(c.raster);
        ASSERT_NE(texture, nullptr);
        const std::vector<float> texel = Texels(*texture, glm::ivec2(1, 1));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(texel[size_t(i)], c.value[i], 0.002f) << i;
    }
    // Integer pictures upload as integer textures (no error), unknown types and empty
    // rasters not at all.
    const uint32_t whole[1] = {7};
    EXPECT_NE(upload(single(Raster::R32, whole, sizeof(whole))), nullptr);
    EXPECT_TRUE(DrainGLErrors().empty());
    Raster odd = single(Raster::R8, whole, 1);
    odd.SetDataType(Raster::DataType(42));
    EXPECT_EQ(upload(odd), nullptr);
    EXPECT_EQ(upload(Raster()), nullptr);
}

// Choosing another supplemental folder makes the podium's thumbnails rebuild from it, once.
TEST_F(PreviewTest, AnotherSupplementalFolderRebuildsThePodiumsThumbnails)
{
    ASSERT_NE(m_core->GetPodium(), nullptr);
    Preview* thumbnails = m_core->GetPodium()->GetPresentationThumbnailSource();
    ASSERT_NE(thumbnails, nullptr);
    SupplementalLibrary& library = *m_core->GetSupplementalLibrary();
    SupplementalFileManager& files = *m_core->GetSupplementalFileManager();
    files.Update(0.0f);
    thumbnails->SetRepopulate(false);
    files.Update(0.0f);
    EXPECT_FALSE(thumbnails->GetRepopulate()) << "no change, no rebuild";
    ASSERT_TRUE(library.SetActiveFilesList(""));
    ASSERT_TRUE(library.GetIsActiveDirectoryDirty());
    files.Update(0.0f);
    EXPECT_TRUE(thumbnails->GetRepopulate());
    EXPECT_FALSE(library.GetIsActiveDirectoryDirty());
}
