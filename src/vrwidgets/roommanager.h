#pragma once
// RoomManager is the virtual meeting room around the users: the room model with its walls,
// floor and window walls, the furniture (a conference table, a round table and an office
// chair drawn once per seat), the television on the wall, the room's brightness, the walking
// area, the progress bar of long jobs and the table and chair layout that places the users'
// seats. Free functions below derive a user's seat from the layout.
//
// Every frame Update dims the room while a project is open (from 1 to 0.4 over 3 s, back up
// when it closes; a manual brightness while auto brightness is off), lays out the chairs for
// the table mode and chair count (shared ones in a session or while a narration plays), and
// draws the text pushed during the frame onto the television, then empties it. The
// television shows an 8-bit grey, RGB or RGBA raster instead (other pixel types are refused:
// they are not 8-bit channels the screen can take). The progress bar reports to the host's
// callbacks (percentages) and the head-up display.
//
// The room's models ("models/room/room_0_windows.bdae", the two tables and the chair) load in
// Init when present; a room without them still lays out, dims and reports (nothing is
// drawn). The chairs are drawn instanced: every mesh of the chair model once per chair laid
// out, whatever the count (a shared count reaches 255), each chair white. Highlighted chairs
// (SetHighlightedChair, the teleport's pointer) are drawn first with the highlight program
// ("HighlightedSurface.vs"/".fs"): an outline in the GUI colour "GreenTeleport" ("Accent" in
// colour-blind mode) over everything in front, then the chair seen through what hides it.
//
// The shared SkyboxID packs the sky id and the keep-television-and-floor flag as
// id XOR (keep * 8); DecodeSkybox splits it again (-9 is sky -1 with keep set).
//
// Thread safety: none; engine thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;
class CSharpCallback;
class ITransformation;
class Raster;

namespace SB
{
class Camera;
class SceneNode;
class Shader;
class SceneRenderer;
class FBO;
} // namespace SB

class RoomManager
{
public:
    enum TableMode : uint8_t
    {
        TABLE_NONE = 0,
        TABLE_CONFERENCE = 1,
        TABLE_ROUND = 2,
        TABLE_TWO_CHAIRS = 3,
    };
    enum BrightnessState
    {
        BRIGHT = 0,
        DIMMING = 1,
        DIM = 2,
        BRIGHTENING = 3,
        MANUAL = 4,
    };
    static constexpr float DIM_LEVEL = 0.4f;
    static constexpr float DIM_SECONDS = 3.0f;
    static constexpr int SCREEN_WIDTH = 640;
    static constexpr int SCREEN_HEIGHT = 420;
    // Longest formatted text line, bytes (longer output is cut).
    static constexpr size_t LINE_BUFFER = 1024;

    RoomManager();
    virtual ~RoomManager();
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Keeps the core and loads the room's models, program and screen when present.
    // REQUIRES: a current context with the entry points loaded, when core is not null.
    void Init(Core* core);

    // Adds one line, formatted printf-style, to this frame's television text.
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines pushed since the last Update, in order.
    const std::vector<std::string>& GetPendingTextlines() const { return m_pending; }
    // The lines the board shows: those of the last frame that ran Update.
    const std::vector<std::string>& GetBoardTextlines() const { return m_board; }
    // The television's text of the last Update: "\n" before each line.
    std::string GetScreenText() const;

    virtual void Update(float elapsedSeconds);

    // The room node to draw, or null (no room, or the room hidden).
    SB::SceneNode* GetNode() const;
    // Draws the visible tables and one chair per seat laid out (highlighted chairs first),
    // with the core's camera into the bound framebuffer.
    void RenderNodes(SB::SceneRenderer& renderer);
    SB::SceneNode* GetTable() const { return m_conferenceTable; }
    SB::SceneNode* GetRoundTable() const { return m_roundTable; }
    SB::SceneNode* GetChair() const { return m_chair; }

    uint8_t GetTableMode() const { return m_tableMode; }
    void SetTableSeating(uint8_t mode) { m_tableMode = mode; }
    int GetChairCount() const { return m_chairCount; }
    void SetChairCount(int count) { m_chairCount = count; }
    std::vector<glm::mat4> GetChairTransforms() const { return m_chairTransforms; }
    // Whether the two tables and the chair show (after the last layout).
    bool IsConferenceTableVisible() const { return m_conferenceVisible; }
    bool IsRoundTableVisible() const { return m_roundVisible; }
    bool IsChairVisible() const { return m_chairVisible; }
    // On: adds the chair (a chair transform) to those drawn highlighted, once however often it
    // is asked for; off: none is.
    void SetHighlightedChair(bool on, const glm::mat4& chair);
    const std::vector<glm::mat4>& GetHighlightedChairs() const { return m_highlightedChairs; }

    // The chair the user sits on; projects are placed in front of it in mirror mode.
    void SetSelectedChairTransform(const glm::mat4& chair) { m_selectedChair = chair; }
    // Moves the transformation one unit in front of the selected chair, turned 90 degrees
    // about z from it; nothing while no chair is selected. Counts the moves made.
    void MoveTransformToFrontOfChair(ITransformation* transformation);
    int GetFrontOfChairMoveCount() const { return m_frontOfChairMoves; }

    glm::vec3 GetMinWalkingArea() const { return m_walkingMin; }
    glm::vec3 GetMaxWalkingArea() const { return m_walkingMax; }

    // Whether the room is shown (it is at first).
    void SetRoomVisibleState(bool visible);
    bool GetRoomVisibilityState() const { return m_visible; }
    bool GetKeepTVandFloor() const { return m_keepTVAndFloor; }
    // Hides every room piece but the floor and the television when keep is set and the room
    // is hidden (or the sky is -2).
    void KeepFloorAndTV(bool keep);
    // Shows the window wall without windows when noSky.
    void HideWindows(bool noSky);

    // Applies the brightness to the room (the television keeps full brightness).
    void SetBrightness(float brightness);
    float GetBrightness() const { return m_brightness; }
    int GetBrightnessState() const { return m_brightnessState; }

    // The television: shows an 8-bit grey, RGB or RGBA raster (one slice, last row first);
    // with keep it becomes the slide shown again by DisplaySlideRaster. Other pixel types
    // are refused (false, logged) and change nothing.
    bool DisplayRaster(const Raster& raster, bool keep = false);
    void DisplaySlideRaster();
    // A capture's frame on the television, reporting the progress (finite and below 1) to
    // the host's update callback in percent and to the head-up display; the display state
    // is kept. An empty raster (no frame captured yet) leaves the screen as it is.
    void DisplayOffscreenCapture(const Raster& raster, float progress = -1.0f);
    // 0 text (redrawn every Update), 1 an image.
    void SetDisplayState(int state);
    int GetDisplayState() const { return m_displayState; }
    // The raster last shown (null before the first); kept while the screen shows text.
    std::shared_ptr<const Raster> GetDisplayRaster() const { return m_displayRaster; }
    // Draws the text onto the television's screen (with a context and the room loaded).
    void UpdateDisplayContent();
    void ClearFrameBuffer();

    // The progress bar; each operation does nothing without its host callback.
    void SetProgressBarCallback(CSharpCallback* callback) { m_openCallback = callback; }
    void SetUpdateProgressBarCallback(CSharpCallback* callback) { m_updateCallback = callback; }
    void SetCloseProgressBarCallback(CSharpCallback* callback) { m_closeCallback = callback; }
    bool HasProgressBar() const { return m_hasProgressBar; }
    void OpenProgressBar(const std::string& caption);
    // A fraction that is not finite or is 1 or more is not reported.
    void UpdateProgressBar(float fraction);
    void CloseProgressBar();
    const std::string& GetProgressCaption() const { return m_progressCaption; }
    float GetProgressPercent() const { return m_progressPercent; }

    // The sky id and keep flag packed in a shared SkyboxID.
    static void DecodeSkybox(int32_t shared, int& skyId, bool& keep);

    // World poses of the room model's named nodes (the intro fly-through's "Camera_000" to
    // "Camera_008"), set as the model loads. False, leaving transform as it was, for a node
    // the model lacks.
    void SetNodeWorldTransform(const std::string& name, const glm::mat4& transform) { m_nodes[name] = transform; }
    bool GetNodeWorldTransform(const std::string& name, glm::mat4& transform) const
    {
        const auto it = m_nodes.find(name);
        if (it == m_nodes.end())
            return false;
        transform = it->second;
        return true;
    }

private:
    bool IsShared() const;
    bool HasProject() const;
    void UpdateBrightness(float seconds);
    void LayOutChairs();
    void AddChair(const glm::mat4& chair);
    int SkyId() const;
    void ShowOnScreen(const Raster& raster);
    void SetTelevisionLit(bool lit);
    // Puts the screen's colour texture into texture slot 0 of the televisions.
    void ShowScreenTexture();
    // Gives every proxy of the chair model one instance per chair (chair x the node's
    // transform down the tree).
    void SetChairInstances(const std::vector<glm::mat4>& chairs);
    void DrawHighlightedChairs(SB::SceneRenderer& renderer, const SB::Camera& camera);

    Core* m_core = nullptr;
    SB::SceneNode* m_room = nullptr;
    SB::SceneNode* m_conferenceTable = nullptr;
    SB::SceneNode* m_roundTable = nullptr;
    SB::SceneNode* m_chair = nullptr;
    SB::Shader* m_highlightProgram = nullptr;
    std::vector<SB::SceneNode*> m_televisions;
    std::vector<glm::mat4> m_chairTransforms;
    std::vector<glm::mat4> m_highlightedChairs;
    std::map<std::string, glm::mat4> m_nodes;
    std::optional<glm::mat4> m_selectedChair;
    glm::vec3 m_walkingMin{0.0f};
    glm::vec3 m_walkingMax{0.0f};
    bool m_visible = true;
    bool m_keepTVAndFloor = false;
    bool m_manualLastFrame = false;
    bool m_highlight = false;
    bool m_conferenceVisible = false;
    bool m_roundVisible = false;
    bool m_chairVisible = false;
    uint8_t m_tableMode = TABLE_NONE;
    int m_chairCount = 0;
    int m_screenFontStyle = -1;
    std::shared_ptr<const Raster> m_displayRaster;
    std::shared_ptr<const Raster> m_slideRaster;
    float m_brightnessTimer = 0.0f;
    float m_brightness = 1.0f;
    int m_brightnessState = BRIGHT;
    int m_displayState = 0;
    std::unique_ptr<SB::FBO> m_screen;
    int m_frontOfChairMoves = 0;
    CSharpCallback* m_openCallback = nullptr;
    CSharpCallback* m_updateCallback = nullptr;
    CSharpCallback* m_closeCallback = nullptr;
    bool m_hasProgressBar = false;
    std::string m_progressCaption;
    float m_progressPercent = 0.0f;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_board;
};

// The seat of a user: seats 0 to 9 at chairs 2, 8, 6, 9, 5, 7, 4, 0, 3, 1 (any other seat:
// chair 2), 1.1 above the chair; (0, 0, 0) unless exactly 10 chairs are laid out.
glm::vec3 GetUserSeatPosition(int seat, const RoomManager& room);
// The point every seat faces: (0, -0.9, 1.3).
glm::vec3 GetSeatFocusPoint();
// The seat of user (seat user - 1 above the own user, who takes none) turned toward the
// focus point: m = rotation(yaw) * m with its translation replaced by the seat.
void GetUserSeatTransform(glm::mat4& m, int user, int ownUser, const RoomManager& room);
// The same yaw, then m = translation(seat) * m (the old translation is rotated and moved).
void ApplyUserSeatTransform(glm::mat4& m, int user, int ownUser, const RoomManager& room);
