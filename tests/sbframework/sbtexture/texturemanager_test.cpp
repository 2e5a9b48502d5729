// The texture cache over real files in a resource folder.

#include <gtest/gtest.h>

#include "glcontext.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "testsupport.h"

namespace
{

using SB::TextureManager;
using SB::TexturePtr;

class TextureManagerTest : public LvTest::GLTest
{
protected:
    // A skip in the base SetUp, for instance without a GL context, does not end this function, so
    // it has to be asked for before the manager is touched.
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_TEST_TEXTURES_DIR);
        TextureManager::GetInstance().SetTexturePath("Textures/");
    }
};

// Asks GL and not the Texture object, and leaves no texture bound afterwards.
GLint InternalFormat(const TexturePtr& texture)
{
    texture->Bind(0);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    texture->Unbind();
    return format;
}

TEST_F(TextureManagerTest, HoldersShareOneTextureAndAReleasedOneIsLoadedAgain)
{
    TextureManager& manager = TextureManager::GetInstance();
    std::weak_ptr<SB::Texture> watched;
    {
        TexturePtr first = manager.GetTexture("rgba8.pvr", false);
        TexturePtr second = manager.GetTexture("rgba8.pvr", true);
        EXPECT_EQ(first, second);
        // The flag is not part of the key: the texture stays linear while it is alive.
        EXPECT_EQ(InternalFormat(second), GL_RGBA8);
        // LoadTexture goes past the cache and makes a texture of its own.
        EXPECT_NE(manager.LoadTexture("rgba8.pvr", false), first);
        // A weak pointer does not keep the texture alive. That it expires after the block shows
        // that the cache holds no owning reference either.
        watched = first;
    }
    EXPECT_TRUE(watched.expired());
    // With the old texture gone the file is read again, and this time the sRGB flag takes effect.
    TexturePtr third = manager.GetTexture("rgba8.pvr", true);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->GetWidth(), 64u);
    EXPECT_EQ(InternalFormat(third), GL_SRGB8_ALPHA8);
}

// The assertion counts stay at 1 after the second request, which shows that the file was not
// looked for again.
TEST_F(TextureManagerTest, MissingFileRaisesTheAssertionAndGivesAnEmptyTexture)
{
    LvTest::ScopedDialogRecorder recorder;
    TexturePtr texture = TextureManager::GetInstance().GetTexture("missing.pvr", true);
    EXPECT_EQ(recorder->CountAssertions("file.Valid()"), 1u);
    EXPECT_EQ(recorder->CountAssertions("Texture 'missing.pvr' can not be found."), 1u);
    ASSERT_TRUE(texture);
    EXPECT_NE(texture->GetName(), SB::Texture::NO_TEXTURE);
    EXPECT_EQ(texture->GetWidth(), 0u);
    // The empty texture is cached like any other.
    EXPECT_EQ(TextureManager::GetInstance().GetTexture("missing.pvr", true), texture);
    EXPECT_EQ(recorder->CountAssertions("file.Valid()"), 1u);
}

} // namespace
