// The splash picture: which PNG files give a splash, the premultiplied window pixels with
// their row padding, and when the window is shown and destroyed.

#include <gtest/gtest.h>

#include <png.h>

#include <vector>

#include "platform/splashwindow.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "splashscreen/splashscreen.h"
#include "testsupport.h"

namespace
{

// A PNG written by libpng's own writer: format is one of PNG_FORMAT_*.
void WritePng(const std::filesystem::path& path, int width, int height, uint32_t format, const std::vector<uint8_t>& pixels)
{
    // Zero initialisation matters: libpng's simplified API expects the opaque pointer to be null
    // and the version to be set before the image is used.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = format;
    // The first 0 turns off conversion to 8 bits, so linear formats are written with 16 bits a
    // channel. The second 0 is the row stride and means tightly packed rows. The call returns 0 on
    // failure and leaves the reason in image.message.
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

class SplashScreenTest : public ::testing::Test
{
protected:
    // Makes the temporary folder searchable, so the tests can open their pictures by bare file
    // name.
    void SetUp() override { SB::FileSystem::AddResourcesSearchPath(m_folder.Path()); }
    LvTest::TempDir m_folder;
};

} // namespace

TEST_F(SplashScreenTest, RgbaPixelsArePremultipliedIntoBgra)
{
    // Row 0: (200, 100, 50, 128), (10, 20, 30, 255); row 1: (255, 255, 255, 0), (255, 0, 128, 1).
    WritePng(m_folder / "splash.png", 2, 2, PNG_FORMAT_RGBA,
             {200, 100, 50, 128, 10, 20, 30, 255, 255, 255, 255, 0, 255, 0, 128, 1});
    // Window counts are compared with a starting value, so the test does not depend on windows
    // that may exist already.
    const int before = SB::Platform::GetLiveSplashWindowCount();
    SplashScreen splash("splash.png");
    ASSERT_TRUE(splash.IsLoaded());
    EXPECT_TRUE(splash.IsHidden());
    EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before + 1);
    EXPECT_EQ(splash.GetBytesPerPixel(), 4);
    // Two pixels of 4 bytes give 8, already a multiple of four, so there is no padding here.
    EXPECT_EQ(splash.GetRowStride(), 8);
    // 50 * 128 / 255 = 25.1, 100 * 128 / 255 = 50.2, 200 * 128 / 255 = 100.4, truncated.
    EXPECT_EQ(splash.GetPixels(), (std::vector<uint8_t>{25, 50, 100, 128, 30, 20, 10, 255, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(SplashScreenTest, RgbRowsStartAtMultiplesOfFourBytes)
{
    // 301 x 201: 903 bytes of pixels a row, padded to 904.
    const int width = 301;
    const int height = 201;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
            // The casts wrap at 256, so column 300 stores 44. The expectations below use the same
            // casts.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x + y);
        }
    WritePng(m_folder / "wide.png", width, height, PNG_FORMAT_RGB, pixels);
    SplashScreen splash("wide.png");
    ASSERT_TRUE(splash.IsLoaded());
    EXPECT_EQ(splash.GetWidth(), width);
    EXPECT_EQ(splash.GetHeight(), height);
    ASSERT_EQ(splash.GetRowStride(), 904);
    const std::vector<uint8_t>& out = splash.GetPixels();
    ASSERT_EQ(out.size(), size_t(904) * height);
    // The first pixel, the last of row 0, one inside, and the very last. An error in the stride
    // would shift the pixels of the later rows.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{300, 0}, std::pair{17, 100}, std::pair{300, 200}})
    {
        const uint8_t* p = &out[size_t(y) * 904 + size_t(x) * 3];
        EXPECT_EQ(p[0], uint8_t(x + y)) << x << "," << y; // blue first
        EXPECT_EQ(p[1], uint8_t(y));
        EXPECT_EQ(p[2], uint8_t(x));
    }
    // The pixels of row 0 fill bytes 0 to 902, since 301 * 3 = 903.
    EXPECT_EQ(out[903], 0); // the padding byte of row 0
}

TEST_F(SplashScreenTest, UnsuitablePicturesShowNoSplashAndLogNothing)
{
    WritePng(m_folder / "grey.png", 4, 4, PNG_FORMAT_GRAY, std::vector<uint8_t>(16, 90));
    // The linear format takes 16 bits for each of three channels, hence 6 bytes a pixel and a PNG
    // of 16-bit depth.
    WritePng(m_folder / "deep.png", 4, 4, PNG_FORMAT_LINEAR_RGB, std::vector<uint8_t>(4 * 4 * 6, 7));
    // A correct 8-byte PNG signature followed by text, so the file passes a signature check and
    // fails only when its chunks are read.
    LvTest::WriteWholeFile(m_folder / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really");
    const int before = SB::Platform::GetLiveSplashWindowCount();
    for (const char* name : {"grey.png", "deep.png", "broken.png", "missing.png"})
    {
        LvTest::ScopedLogCapture log;
        SplashScreen splash(name);
        EXPECT_FALSE(splash.IsLoaded()) << name;
        // Show and Hide must be harmless without a loaded picture, and must not write their usual
        // log lines.
        splash.Show();
        splash.Hide();
        EXPECT_TRUE(log.Calls().empty()) << name << ": " << log.Text();
    }
    EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before);
}

TEST_F(SplashScreenTest, ShownOnceAndDestroyedOnce)
{
    WritePng(m_folder / "splash.png", 1, 1, PNG_FORMAT_RGBA, {1, 2, 3, 255});
    const int before = SB::Platform::GetLiveSplashWindowCount();
    {
        LvTest::ScopedLogCapture log;
        SplashScreen splash("splash.png");
        // Hide before Show does nothing.
        splash.Hide();
        EXPECT_TRUE(log.Calls().empty());
        // The window exists from construction on, still hidden; Show does not create it.
        EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before + 1);
        splash.Show();
        splash.Show();
        EXPECT_FALSE(splash.IsHidden());
        splash.Hide();
        splash.Hide();
        EXPECT_TRUE(splash.IsHidden());
        // The count drops while the splash object is still alive, so it is Hide that destroys the
        // window and not the destructor.
        EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before);
        // One line each, in this order.
        const std::string text = log.Text();
        const size_t show = text.find("Show SplashScreen");
        const size_t hide = text.find("Hide SplashScreen");
        ASSERT_NE(show, std::string::npos) << text;
        ASSERT_NE(hide, std::string::npos) << text;
        EXPECT_LT(show, hide);
        // Searching from one past the first match finds a second line if the repeated Show or Hide
        // had logged again.
        EXPECT_EQ(text.find("Show SplashScreen", show + 1), std::string::npos);
        EXPECT_EQ(text.find("Hide SplashScreen", hide + 1), std::string::npos);
    }
    {
        // A splash that is never shown still takes its window with it.
        SplashScreen unshown("splash.png");
        EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before + 1);
    }
    // Checked after both scopes: the destructor releases the window of the unshown splash, and the
    // first splash does not release its window a second time.
    EXPECT_EQ(SB::Platform::GetLiveSplashWindowCount(), before);
}

TEST(SplashScreenResource, TheShippedPictureIsAnRgbaSplash)
{
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_BUILT_RESOURCES_DIR);
    // No name is passed, so the constructor's default picture is looked up in the resources folder
    // added above.
    SplashScreen splash;
    ASSERT_TRUE(splash.IsLoaded());
    EXPECT_EQ(splash.GetBytesPerPixel(), 4);
    EXPECT_EQ(splash.GetWidth(), 480);
    EXPECT_EQ(splash.GetHeight(), 270);
    // Transparent corners, an opaque-ish body.
    EXPECT_EQ(splash.GetPixels()[3], 0);
    // Row 135, column 240 is the middle of the 480 x 270 picture; adding 3 selects the alpha byte
    // of that pixel.
    EXPECT_GT(splash.GetPixels()[size_t(135) * splash.GetRowStride() + size_t(240) * 4 + 3], 200);
}
