/*
 * Decodes a PNG resource, converts it to the pixel layout handed to the splash window and controls
 * that window's life. Both constructors go through Load, which creates the window without showing
 * it; any failure on the way returns early and leaves the object without a picture. Show and Hide
 * act only once m_loaded is set, and m_hidden keeps a repeated call from acting twice.
 */
#include "splashscreen/splashscreen.h"

#include <png.h>

#include <cstring>

#include "platform/splashwindow.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr const char* SPLASH_PICTURE = "SplashScreen.png";

// The bit depth and colour type from the header chunk, which must come first: signature (8),
// length (4), "IHDR" (4), width (4), height (4), then depth and colour type.
bool ReadHeader(const std::string& bytes, int& depth, int& colourType)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 33 bytes are the signature (8) and the whole header chunk: length (4), type (4), data
    // (13) and checksum (4). Testing the size first keeps the reads at offsets 12, 24 and 25 in
    // range.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), signature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    depth = static_cast<unsigned char>(bytes[24]);
    colourType = static_cast<unsigned char>(bytes[25]);
    return true;
}

} // namespace

SplashScreen::SplashScreen()
{
    Load(SPLASH_PICTURE);
}

SplashScreen::SplashScreen(const std::string& resource)
{
    Load(resource);
}

SplashScreen::~SplashScreen()
{
    // Hide clears m_window after destroying a shown window, so the call below does not get the
    // same window twice.
    Hide();
    // A splash that was never shown still has its window.
    SB::Platform::DestroySplashWindow(m_window);
}

// Expects tightly packed RGB or RGBA rows and returns BGR or BGRA rows, with colours multiplied by
// alpha where there is one.
std::vector<uint8_t> SplashScreen::ConvertPixels(const uint8_t* pixels, int width, int height, bool alpha)
{
    const int bytesPerPixel = alpha ? 4 : 3;
    // Rounds a row up to a multiple of 4 bytes: 5 RGB pixels take 15 bytes and get 16. The padding
    // stays zero from the vector's initialisation.
    const size_t stride = (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    std::vector<uint8_t> converted(stride * size_t(height), 0);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* in = pixels + size_t(y) * size_t(width) * size_t(bytesPerPixel);
        uint8_t* out = converted.data() + size_t(y) * stride;
        for (int x = 0; x < width; ++x, in += bytesPerPixel, out += bytesPerPixel)
        {
            if (alpha)
            {
                const unsigned a = in[3];
                // Integer division rounds down: RGBA 200, 100, 50, 128 becomes 25, 50, 100, 128 in
                // output order. Alpha 255 keeps the colours and alpha 0 makes them zero.
                out[0] = uint8_t(unsigned(in[2]) * a / 255u);
                out[1] = uint8_t(unsigned(in[1]) * a / 255u);
                out[2] = uint8_t(unsigned(in[0]) * a / 255u);
                out[3] = uint8_t(a);
            }
            else
            {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
    return converted;
}

void SplashScreen::Load(const std::string& resource)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(resource, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    const std::string bytes = file.ReadWholeFile();
    int depth = 0;
    int colourType = 0;
    // Only 8-bit true colour, with or without alpha; grey, palette and 16-bit pictures show
    // no splash.
    if (!ReadHeader(bytes, depth, colourType) || depth != 8 ||
        (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGBA))
        return;
    // libpng requires the structure to be zeroed and its version set before reading begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return;
    const bool alpha = colourType == PNG_COLOR_TYPE_RGBA;
    // Set after the header is read, because that call fills in a format of its own, and before
    // PNG_IMAGE_SIZE, which works from the format.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for rows without padding, the input layout ConvertPixels
    // relies on.
    if (png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr) == 0)
    {
        png_image_free(&image);
        return;
    }
    const int width = int(image.width);
    const int height = int(image.height);
    m_width = width;
    m_height = height;
    m_bytesPerPixel = alpha ? 4 : 3;
    // Must round exactly as ConvertPixels does, since the window is told this stride for that
    // buffer.
    m_rowStride = int((size_t(width) * size_t(m_bytesPerPixel) + 3) & ~size_t(3));
    // Kept in a member, so the buffer passed to the window outlives it: the destructor's body
    // destroys the window before members go.
    m_pixels = ConvertPixels(decoded.data(), width, height, alpha);
    m_window = SB::Platform::CreateSplashWindow(m_pixels.data(), width, height, m_bytesPerPixel, m_rowStride);
    m_loaded = m_window != nullptr;
}

void SplashScreen::Show()
{
    if (!m_loaded || !m_hidden)
        return;
    Print(LOG_INFO, "Show SplashScreen");
    SB::Platform::ShowSplashWindow(m_window);
    m_hidden = false;
}

void SplashScreen::Hide()
{
    if (!m_loaded || m_hidden)
        return;
    Print(LOG_INFO, "Hide SplashScreen");
    SB::Platform::DestroySplashWindow(m_window);
    m_window = nullptr;
    m_hidden = true;
}
