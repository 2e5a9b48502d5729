// The room's world state as the client receives it: 'g' datagrams joined by version, complete
// states and binary deltas against a kept version, the history later deltas may refer to, and
// the copy into the engine's shared world state.

#include <cstdlib>
#include <cstring>

#include "multiplayer/bdelta.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbserialise.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;

// An older 'g' that arrives after a newer one was applied is stale within this distance;
// farther back it is taken for a restarted room.
constexpr uint32_t kStaleVersions = 32;

// The bytes a delta produced, released on every path.
struct DeltaResult
{
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    ~DeltaResult() { std::free(bytes); }
};

// A bounds-checked reader over one joined message.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t position;
    bool U32(uint32_t& value)
    {
        if (size - position < 4)
            return false;
        std::memcpy(&value, data + position, 4);
        position += 4;
        return true;
    }
    // A length-prefixed block: its start, within the bytes present.
    bool Block(const uint8_t*& start, uint32_t& length)
    {
        if (!U32(length) || size - position < length)
            return false;
        start = data + position;
        position += length;
        return true;
    }
};

} // namespace

void MultiplayerClient::ResetReceivedState()
{
    m_last.version = 0;
    m_last.state = std::make_unique<WS>();
    m_last.state->Reset();
    SB::FileHandle table = WS::NewMemoryFile();
    m_last.state->Write(table);
    m_last.table = table.ReadWholeFile();
}

bool MultiplayerClient::ProcessWorldState(const Network::UDPPacketHeader& header, const uint8_t* payload, size_t size)
{
    // payload: [u32 slot][u32 version][rest]
    if (size < 8)
        return false;
    uint32_t version = 0;
    std::memcpy(&version, payload + 4, 4);
    if (version != m_last.version && m_last.version - version <= kStaleVersions)
        return false;
    if (header.groupSize > 1)
    {
        if (header.groupSize > STREAM_BUFFER_SIZE / Network::kMaxPayloadSize + 1)
            return false;
        std::string joined;
        if (!m_worldStateFragments.Add({version, 0, 0}, header, payload, size, 8, joined))
            return false;
        if (joined.size() > STREAM_BUFFER_SIZE)
            return false;
        return ApplyWorldState(version, reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
    }
    return ApplyWorldState(version, payload, size);
}

bool MultiplayerClient::ApplyWorldState(uint32_t version, const uint8_t* message, size_t size)
{
    Reader reader{message, size, 8};
    uint32_t base = 0;
    const uint8_t* block = nullptr;
    uint32_t blockLength = 0;
    const uint8_t* table = nullptr;
    uint32_t tableLength = 0;
    if (!reader.U32(base) || !reader.Block(block, blockLength) || !reader.Block(table, tableLength))
        return false;

    KeptState next;
    next.version = version;
    next.state = std::make_unique<WS>();
    if (base == 0)
    {
        if (blockLength != WS::StateBlock::SIZE)
            return false;
        next.state->SetStateBlockBytes(block);
        next.table.assign(reinterpret_cast<const char*>(table), tableLength);
    }
    else
    {
        if (version == m_last.version)
            return true;
        const KeptState* from = base == m_last.version ? &m_last : nullptr;
        for (auto kept = m_history.begin(); from == nullptr && kept != m_history.end(); ++kept)
            if (kept->version == base)
                from = &*kept;
        if (from == nullptr || from->state->GetStateBlock() == nullptr)
            return false;
        DeltaResult newBlock;
        if (ApplyBinaryDelta(from->state->GetStateBlock(), WS::StateBlock::SIZE, block, blockLength, &newBlock.bytes,
                             &newBlock.size) != BinaryDelta::RESULT_OK ||
            newBlock.size != WS::StateBlock::SIZE)
            return false;
        DeltaResult newTable;
        if (ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(from->table.data()), from->table.size(), table,
                             tableLength, &newTable.bytes, &newTable.size) != BinaryDelta::RESULT_OK)
            return false;
        next.state->SetStateBlockBytes(newBlock.bytes);
        next.table.assign(reinterpret_cast<const char*>(newTable.bytes), size_t(newTable.size));
    }
    SB::FileHandle tableFile = WS::ViewOf(next.table.data(), next.table.size());
    if (!next.state->Read(tableFile))
        return false;

    m_history.push_back(std::move(m_last));
    m_last = std::move(next);
    PublishReceivedState();

    // Strokes drawn between two states of one frame live only in the older state's list.
    if (base != 0 && !m_firstDatagramOfUpdate && m_worldState != nullptr)
    {
        std::vector<WhiteboardStroke> older;
        m_history.back().state->GetSection(WS::SECTION_WHITEBOARD_STROKES, older);
        if (!older.empty())
        {
            std::vector<WhiteboardStroke> strokes;
            m_worldState->GetSection(WS::SECTION_WHITEBOARD_STROKES, strokes);
            strokes.insert(strokes.end(), older.begin(), older.end());
            m_worldState->SetSection(WS::SECTION_WHITEBOARD_STROKES, strokes);
        }
    }
    return true;
}

void MultiplayerClient::PublishReceivedState()
{
    if (m_worldState == nullptr)
        return;
    if (m_worldState->GetStateBlock() == nullptr)
        m_worldState->Reset();
    std::memcpy(m_worldState->GetStateBlock(), m_last.state->GetStateBlock(), WS::StateBlock::SIZE);
    m_worldState->GetSections() = m_last.state->GetSections();
    m_worldState->SetChanged(true);
}
