#pragma once
// ScreenSaver runs an unattended exhibit (Core::GetScreenSaver): at a stand where visitors put
// the headset on and take it off again, a headset that has not moved for 15 s (summed frame
// times, moving no more than 0.005 from the reference point, while a headset is in use) turns
// the saver on: the project goes back to its default place, the key-frame intro plays, the
// studio camera and foveated rendering are switched off. While on, it opens the next suitable
// project of the volume library every 38 s (at once when no project is open); the first head
// movement of more than 0.05 from the reference turns it off. Putting the headset on resets
// the key-frame camera. While it is on the volumes draw without head clipping, since the
// animation's camera is not a head inside the volume.
//
// Exhibit projects: the library entries whose notes contain one of the comma-separated
// keywords of "exhibitModeKeywords" (empty: every entry), taken round-robin in library order
// after the open project, never reopening it. Opening goes through the card manager (a main
// thread task); only one request is made at a time: after a request that left no project
// open, the next one waits for the 38 s turn, so a project that cannot open is not retried
// every frame.
//
// Callers: the front end switches exhibit mode (SetIsExhibitMode) and the application hands
// over the tool chain (SetToolchain) and calls Update every frame while exhibit mode is on.
//
// Thread safety: none; engine thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class Core;
class Toolchain;

class ScreenSaver
{
public:
    static constexpr float IDLE_MOVEMENT = 0.005f;
    static constexpr float WAKE_MOVEMENT = 0.05f;
    static constexpr float IDLE_TIME = 15.0f;
    static constexpr float PROJECT_TIME = 38.0f;

    // One library entry as the exhibit scan sees it.
    struct Entry
    {
        std::string name;
        std::string path;
        std::string notes;
    };

    // core is not owned; may be null (then only the flags work).
    explicit ScreenSaver(Core* core = nullptr);
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    // Turning it on selects the default tools.
    void SetIsExhibitMode(bool on);
    bool GetIsExhibitMode() const { return m_exhibitMode; }
    bool GetIsScreenSaverOn() const { return m_on; }
    // Direct switch of the on flag (the volumes' head clipping follows it).
    void SetIsScreenSaverOn(bool on) { m_on = on; }
    void Update(float seconds);
    // |stored head position - the active device's head position|; 0 without a device.
    float GetHeadMovement() const;
    void OpenNextExhibitProject();

    // The keywords of a "exhibitModeKeywords" value: split at runs of commas, each trimmed; an
    // empty value gives one empty keyword.
    static std::vector<std::string> SplitKeywords(const std::string& value);
    // The name of the next exhibit project after current (empty and projectOpen false: none
    // open), or "" when there is none. isProjectFile tells whether an entry's path opens.
    static std::string ChooseNextProject(const std::vector<Entry>& entries, const std::string& current,
                                         bool projectOpen, const std::vector<std::string>& keywords,
                                         const std::function<bool(const std::string&)>& isProjectFile);

    // The project the last OpenNextExhibitProject asked to open ("" before any).
    const std::string& GetLastRequestedProject() const { return m_lastRequested; }
    int GetRequestCount() const { return m_requests; }

private:
    glm::vec3 CurrentHeadPosition() const;
    bool ProjectOpen() const;
    void TurnOn();
    void TurnOff();

    Core* m_core;
    glm::vec3 m_headPosition{0.0f};
    float m_exhibitTimer = 0.0f;
    float m_idleTimer = 0.0f;
    std::shared_ptr<Toolchain> m_toolchain;
    bool m_on = false;
    bool m_exhibitMode = false;
    bool m_headsetWorn = false;
    // A request was made while no project was open and none has opened since.
    bool m_awaitingProject = false;
    std::string m_lastRequested;
    int m_requests = 0;
};
