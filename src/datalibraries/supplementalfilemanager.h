#pragma once
// SupplementalFileManager puts one supplemental item at a time on the room's TV screen: a
// picture (".png") or the picture stored in a saved card (".lvc"), taken from the supplemental
// library (or from the shared item of a session or a narration's playback). It steps through
// the active slide show by slide index, shares the shown item with a session's peers, notes it
// in a recording, follows the shared item while a narration plays or a session is connected,
// and opens (launches) the scene stored in a card.
//
// Every item is shown on a 3:2 canvas, the picture centred and the rest zero (MakeCanvas).
//
// Neighbours, all reached through the Core and each skipped when absent: the supplemental
// library, the card manager, the room (RoomManager::DisplayRaster, SetDisplayState), the
// multiplayer client (session state, publishing, the shared item), the narration player
// (state, RequireSupplementalFile). A playing presentation and the podium's thumbnail source
// do not exist yet: pictures always come from the library or the shared bytes.
//
// Scratch files in the library root: "_supplementalImage.png" (shared bytes to be shown) and
// "_lvcThumbnail.png" (a card's picture to be shown), written on the engine thread only; the
// card-sharing task decodes the card's picture in memory, so the two threads never share a file.
//
// Thread safety: every operation runs on the engine thread; the two sharing tasks run on
// task-pool workers and publish through the client's lock. The destructor waits for them.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

class Core;
class Raster;

namespace SB
{
class FileHandle;
}

class SupplementalFileManager
{
public:
    using Path = std::filesystem::path;
    static constexpr const char* SHARED_SCRATCH = "_supplementalImage.png";
    static constexpr const char* CARD_SCRATCH = "_lvcThumbnail.png";
    // The size a card's picture is shared at.
    static constexpr int SHARED_CARD_WIDTH = 640;
    static constexpr int SHARED_CARD_HEIGHT = 360;

    // core may be null (nothing is then shown or shared). The slide index starts at the
    // length of the active list (no slide selected).
    explicit SupplementalFileManager(Core* core);
    ~SupplementalFileManager();
    SupplementalFileManager(const SupplementalFileManager&) = delete;
    SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

    // Shows (alone, recording, during playback) or shares (connected) the item, a library path
    // below "supplemental"; an empty path clears the screen. A missing file shows nothing.
    void SetDisplayImage(const Path& image);
    // The file name of the item shown now; empty when nothing is shown.
    std::string GetDisplayImageName() const { return m_displayImageName; }
    // Shows slide index of the active list: past the end wraps to slide 0, below 0 or at the
    // end clears the screen (the index then is the list's length).
    void SetSlideIndex(int index);
    int GetSlideIndex() const { return m_slideIndex; }
    // Restores the scene stored in the card item (a library path).
    void LaunchLVC(const Path& item);
    // Once per frame: follows the shared item; resets the slide index when the active slide
    // show changed.
    void Update(float seconds);

    // The 3:2 canvas of a picture (w x h): w x int(w * 2/3) when w / h >= 1.5, else
    // int(h * 1.5) x h; the picture centred, the rest zero.
    static Raster MakeCanvas(const Raster& picture);

private:
    void SelectImage(const Path& image);
    void ClearDisplay();
    void ShowImage(const std::string& name);
    void ShowCardImage(const std::string& item);
    // Shows the picture file (absolute) and, while recording, publishes the name without bytes.
    void ShowPicture(const Path& source, const std::string& publishedName);
    // The bytes written to the scratch file: those given, else the shared ones; an empty
    // path when there are none.
    Path BytesSource(const SB::FileHandle& carried);
    // While a presentation plays, its files stand in for the library's: true, with the file
    // of that name it carries (a handle without a file when it carries none). False when no
    // presentation plays.
    bool PresentationFileNamed(const std::string& name, SB::FileHandle& file) const;
    void QueueSharing(const Path& image, bool card);
    void ShareWork(const Path& image, bool card);
    // The absolute path of a library path below "supplemental"; false when it leaves it.
    static bool ResolveItem(const Path& image, Path& libraryPath);

    Core* m_core;
    std::string m_lastSharedImageName;
    std::string m_displayImageName;
    int m_slideIndex = 0;
    std::mutex m_tasksMutex;
    std::condition_variable m_tasksDone;
    int m_pendingTasks = 0;
};
