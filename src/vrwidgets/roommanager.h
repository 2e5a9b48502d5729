#pragma once
// RoomManager is the virtual room around the viewer. So far it is the least the frame needs:
// the room's text board, which collects the status lines (with inline markup) that features
// push during a frame; Update hands the frame's lines to the board and starts the next
// frame's list empty; the progress bar of long work (caption and percentage); and moving a
// project in front of the user's chair. The room's geometry, furniture, windows and table
// mode join with the room itself. The room's TV screen keeps the raster it shows and its
// display state (drawn with the room); the supplemental file manager puts slides on it.
//
// Thread safety: none; engine thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

class ITransformation;
class Raster;

class RoomManager
{
public:
    RoomManager() = default;
    virtual ~RoomManager() = default;
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Adds one line, formatted printf-style, to this frame's board.
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines pushed since the last Update, in order.
    const std::vector<std::string>& GetPendingTextlines() const { return m_pending; }
    // The lines the board shows: those of the last frame that ran Update.
    const std::vector<std::string>& GetBoardTextlines() const { return m_board; }

    virtual void Update(float elapsedSeconds);

    // Whether the room is shown (it is at first).
    void SetRoomVisibleState(bool visible) { m_visible = visible; }
    bool GetRoomVisibilityState() const { return m_visible; }

    // The chair the user sits on; projects are placed in front of it in mirror mode.
    void SetSelectedChairTransform(const glm::mat4& chair) { m_selectedChair = chair; }
    // Moves the transformation to the place in front of the selected chair, facing it;
    // nothing while no chair is selected. Counts the moves made.
    void MoveTransformToFrontOfChair(ITransformation* transformation);
    int GetFrontOfChairMoveCount() const { return m_frontOfChairMoves; }

    // The progress bar: shown with a caption; a fraction is shown as a percentage, and one
    // that is not finite or is 1 or more is ignored.
    bool HasProgressBar() const { return m_hasProgressBar; }
    void OpenProgressBar(const std::string& caption);
    void UpdateProgressBar(float fraction);
    void CloseProgressBar() { m_hasProgressBar = false; }
    const std::string& GetProgressCaption() const { return m_progressCaption; }
    float GetProgressPercent() const { return m_progressPercent; }

    // The TV screen: shows an 8-bit grey, RGB or RGBA raster (one slice, last row first) and
    // switches the screen on; the flag is kept for the screen's drawing. A display state of 0
    // hides the screen's content.
    void DisplayRaster(const Raster& raster, bool flag);
    void SetDisplayState(int state) { m_displayState = state; }
    int GetDisplayState() const { return m_displayState; }
    // The raster last shown (null before the first); kept while the screen is hidden.
    std::shared_ptr<const Raster> GetDisplayRaster() const { return m_displayRaster; }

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
    std::map<std::string, glm::mat4> m_nodes;
    bool m_visible = true;
    std::shared_ptr<const Raster> m_displayRaster;
    int m_displayState = 0;
    bool m_displayFlag = false;
    std::optional<glm::mat4> m_selectedChair;
    int m_frontOfChairMoves = 0;
    bool m_hasProgressBar = false;
    std::string m_progressCaption;
    float m_progressPercent = 0.0f;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_board;
};
