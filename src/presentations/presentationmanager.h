#pragma once
// PresentationManager plays a presentation (a PresentationFile) slide by slide: each slide is
// one narration handed to the narration player (NarrationPlayer::PlayPresentation); when the
// player falls idle, Update starts the next slide, and after the last one the presentation
// ends. It also checks a presentation before it is shown (the build that made it, missing
// projects) and reports durations and progress. The Core builds one after the multiplayer
// client; the application calls Update once per frame, after the narration player's update.
//
// State 0 not playing, 1 playing. A presentation from a build newer than the running one is
// refused with the head-up display's warning "Update Required" (a build number of 0 accepts
// every file). A slide index outside the slides is refused. Files come from other machines:
// they are read through PresentationFile::Read, which refuses a damaged file whole, and a file
// whose slide stream could not be played to its end (CheckNarrationStream) is refused whole
// too; names are plain file names inside the "presentation" folder.
//
// Neighbours through the Core, all optional: the presentation and project libraries, the
// narration player, the head-up display, the supplemental file manager, the key-frame and
// capture managers (a video being captured ends with the presentation), the preview source.
// Errors are logged at error level followed by the source-position line.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/filesystem.h"

class Core;
class CSharpCallback;

class PresentationManager
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_PLAYING = 1,
    };

    // core (not owned, may be null) reaches the neighbours.
    explicit PresentationManager(Core* core = nullptr);
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // Plays the library presentation whose file name without extension is name, from slide
    // index. Not in the library: elapsed 0, the play callback, false. Refused (false): a file
    // from a newer build ("Update Required", no callback), a slide index outside the slides.
    bool PlayPresentation(const std::string& name, int32_t index);
    bool PlayPresentation(const std::string& name) { return PlayPresentation(name, 0); }
    // A text literal names a library presentation, not a path.
    bool PlayPresentation(const char* name) { return PlayPresentation(std::string(name), 0); }
    // Plays a file of the resources (the tutorials) from slide 0; no callback.
    bool PlayPresentation(const std::filesystem::path& path);
    // State 0, index 0, the slide show hidden, the stop callback. The caller stops the player.
    void StopPlaying();
    // Prepares the MP4 export of the current presentation, named after its title, as
    // NarrationPlayer::RecordVideo does ("Recording Presentation Video"); the caller then
    // starts the presentation, whose end ends the video. False (logged) for a title that is
    // no plain file name.
    bool RecordVideo();
    // Starts the next slide once the player is idle; ends the presentation after the last.
    void Update(float dt);

    // The file at path in location, checked whole, slide streams included; an empty record
    // (logged) when it cannot be opened or is refused ("Refused presentation file '<absolute
    // path>': slide <index> '<name>': <fault>" for a damaged stream).
    PresentationFile ReadPresentationFile(const std::filesystem::path& path,
                                          SB::Location::Type location = SB::Location::Resources) const;
    // The names of the projects of the library presentation that the project library lacks
    // (a warning shows when there are any); empty when name is not in the library.
    std::vector<std::string> CheckProjects(const std::string& name) const;
    // Sum of the slides' whole seconds of "presentation/<name>.lvp"; 0 when unreadable.
    uint32_t GetPresentationDuration(const std::string& name) const;
    uint32_t GetCurrentPlayingPresentationDuration() const;
    // Seconds of the slides before the first slide named narrationName (all slides when no
    // slide has that name).
    float GetElapsedPresentationTime(const std::string& narrationName) const;

    int32_t GetState() const { return m_state; }
    PresentationFile GetCurrentPresentation() const { return m_currentPresentation; }
    std::filesystem::path GetCurrentPresentationFilePath() const { return m_currentPath; }
    int32_t GetCurrentNarrationsSize() const { return int32_t(m_currentPresentation.narrations.size()); }
    int32_t GetNarrationIndex() const { return m_narrationIndex; }
    // Makes slide i the next one: i < 0 ends after the current slide, i >= the slide count
    // restarts at slide 0; nothing without slides.
    void SetNarrationIndex(int32_t i);
    float GetElapsedSeconds() const { return m_elapsedSeconds; }
    void SetElapsedSeconds(float seconds) { m_elapsedSeconds = seconds; }
    void SetPlayPresentationCallback(CSharpCallback* callback) { m_playCallback = callback; }
    void SetStopPresentationCallback(CSharpCallback* callback) { m_stopCallback = callback; }
    void SetUpdateHighlightedNarrationCallback(CSharpCallback* callback) { m_highlightCallback = callback; }

private:
    // The library path of the presentation named name; empty when none.
    std::filesystem::path FindInLibrary(const std::string& name) const;
    // False (warning shown) when the current presentation needs a newer build.
    bool AcceptsBuild() const;
    bool StartSlide(int32_t index);

    Core* m_core;
    PresentationFile m_currentPresentation;
    std::filesystem::path m_currentPath;
    int32_t m_narrationIndex = 0;
    float m_elapsedSeconds = 0.0f;
    int32_t m_state = STATE_IDLE;
    CSharpCallback* m_highlightCallback = nullptr;
    CSharpCallback* m_playCallback = nullptr;
    CSharpCallback* m_stopCallback = nullptr;
};
