#pragma once
// SplashScreen shows the picture "SplashScreen.png" from the resources while the engine
// initialises: the execution driver makes and shows it at the start of its initialisation
// and hides and destroys it at the first frame. The picture must be an 8-bit RGB or RGBA
// PNG; its pixels are turned into the byte order of a layered window (B, G, R and, for RGBA,
// A with the colours premultiplied by alpha), rows top first, each row starting at a
// multiple of 4 bytes. A missing or unsuitable picture only means that no splash is shown:
// the object then stays not loaded, nothing is logged, and every operation does nothing.
//
// Thread safety: one thread (the engine thread) makes, shows, hides and destroys it.

#include <cstdint>
#include <string>
#include <vector>

class SplashScreen
{
public:
    // Reads "SplashScreen.png" from the resources and makes the (hidden) splash window.
    SplashScreen();
    // Reads the named resource instead.
    explicit SplashScreen(const std::string& resource);
    // Hide.
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    // Loaded and hidden: logs "Show SplashScreen" and shows the window.
    void Show();
    // Loaded and shown: logs "Hide SplashScreen" and destroys the window.
    void Hide();

    bool IsLoaded() const { return m_loaded; }
    bool IsHidden() const { return m_hidden; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // 4 (BGRA) or 3 (BGR).
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    int GetRowStride() const { return m_rowStride; }
    // The converted picture (GetRowStride bytes a row, top row first).
    const std::vector<uint8_t>& GetPixels() const { return m_pixels; }

    // Converts decoded rows (RGBA or RGB, tightly packed) into the window's form: premultiplied
    // BGRA or BGR, each row padded to a multiple of 4 bytes.
    static std::vector<uint8_t> ConvertPixels(const uint8_t* pixels, int width, int height, bool alpha);

private:
    void Load(const std::string& resource);

    bool m_loaded = false;
    bool m_hidden = true;
    void* m_window = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerPixel = 0;
    int m_rowStride = 0;
    std::vector<uint8_t> m_pixels;
};
