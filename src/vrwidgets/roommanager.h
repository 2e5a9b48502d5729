#pragma once
// RoomManager is the virtual room around the viewer. So far it is the least the frame needs:
// the room's text board, which collects the status lines (with inline markup) that features
// push during a frame; Update hands the frame's lines to the board and starts the next
// frame's list empty. The room's geometry, furniture, windows and table mode join with the
// room itself.
//
// Thread safety: none; engine thread.

#include <string>
#include <vector>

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

private:
    bool m_visible = true;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_board;
};
