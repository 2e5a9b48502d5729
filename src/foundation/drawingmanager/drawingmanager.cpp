#include "foundation/drawingmanager/drawingmanager.h"

#include "multiplayer/multiplayerclient.h"

void DrawingManager::SyncLocalStrokes(MultiplayerClient* client)
{
    const int userId = client != nullptr ? client->GetUserId() : -1;
    if (userId < 0 || userId >= USER_SLOT_COUNT)
    {
        m_localStrokes = m_userStrokes[0];
        for (std::vector<DrawingNode>& strokes : m_userStrokes)
            strokes.clear();
        return;
    }
    m_userStrokes[size_t(userId)].clear();
    DrawingNode clear;
    clear.action = ACTION_CLEAR;
    client->UpdateDrawingPoints(clear);
}

std::vector<DrawingManager::DrawingNode>* DrawingManager::GetUserStrokes(int slot)
{
    return slot >= 0 && slot < USER_SLOT_COUNT ? &m_userStrokes[size_t(slot)] : nullptr;
}
