/*
 * Carries a user's runs of auxiliary geometry to other users as text, and turns the texts received
 * back into renderer runs. On the way out, each End call appends the renderer's pending vertices
 * and a one-letter tag to a text that grows until Send hands it to the client and empties it.
 * These calls must come before the renderer's own End for the same run, which takes the pending
 * vertices. On the way in, Update picks the user slots to show, and their texts are split into
 * runs at colons, into vertices at semicolons and into eight fields at commas. Malformed input
 * costs vertices but does not stop the rest of the text.
 */
#include "geometryrenderer/usergeometrysync.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sblog.h"
#include "statesync/worldstate.h"

namespace
{

// Appends a number as printf's "%.3f" (or "%d") would write it, without a locale.
template <typename T> void AppendNumber(std::string& text, T value)
{
    // Three decimals limit what survives the trip: 1 is written as 1.000, and 0.0004 becomes
    // 0.000.
    char buffer[64];
    std::to_chars_result result;
    if constexpr (std::is_floating_point_v<T>)
        result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 3);
    else
        result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    // 64 characters hold every float with three decimals (at most 39 digits before the point).
    text.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

// The standard conversion's leniency: leading blanks and one plus sign are skipped, and
// characters after the number are ignored.
const char* SkipLead(const char* first, const char* last)
{
    while (first != last && (*first == ' ' || (*first >= '\t' && *first <= '\r')))
        ++first;
    // from_chars accepts no plus sign itself. A plus before a minus is left in place, so "+-5"
    // fails to parse instead of reading as -5.
    if (first != last && *first == '+' && (first + 1 == last || first[1] != '-'))
        ++first;
    return first;
}

bool ParseFloat(std::string_view field, float& value)
{
    const char* first = SkipLead(field.data(), field.data() + field.size());
    const std::from_chars_result result = std::from_chars(first, field.data() + field.size(), value);
    // A coordinate that is not a finite number would only poison the drawing.
    return result.ec == std::errc() && std::isfinite(value);
}

// Reads "12.7" as 12, since parsing stops at the point; an empty field or a number too large for
// int fails.
bool ParseInt(std::string_view field, int& value)
{
    const char* first = SkipLead(field.data(), field.data() + field.size());
    return std::from_chars(first, field.data() + field.size(), value).ec == std::errc();
}

// Splits a vertex record into exactly eight fields; false for any other count.
bool SplitRecord(std::string_view record, std::string_view (&fields)[8])
{
    size_t count = 0;
    size_t start = 0;
    while (true)
    {
        const size_t comma = record.find(',', start);
        // Checked before the store, so a ninth field is refused without writing past the array.
        // Empty fields count too, which makes a trailing comma after eight fields a ninth.
        if (count == 8)
            return false;
        fields[count++] =
            record.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos)
            return count == 8;
        start = comma + 1;
    }
}

} // namespace

UserGeometrySync::UserGeometrySync(GeometryRenderer* renderer, MultiplayerClient* client,
                                   StateSync::WorldState* worldState, NarrationPlayer* narrationPlayer)
    : m_renderer(renderer), m_client(client), m_worldState(worldState), m_narrationPlayer(narrationPlayer)
{
}

// Each service may be null, as Send and Update test for it before use. The renderer stays the one
// given at construction.
void UserGeometrySync::SetServices(MultiplayerClient* client, StateSync::WorldState* worldState,
                                   NarrationPlayer* narrationPlayer)
{
    m_client = client;
    m_worldState = worldState;
    m_narrationPlayer = narrationPlayer;
}

// Only reads the pending run and leaves it pending, so two End calls here before the renderer's
// End write the same vertices twice, once under each tag. A vertex at (1, 2, 0.5) of size 0.1 in
// opaque red becomes "1.000,2.000,0.500,0.100,255,0,0,255;".
void UserGeometrySync::AppendPendingVertices()
{
    if (m_renderer == nullptr)
        return;
    const std::vector<GeometryRenderer::Vertex>& vertices = m_renderer->GetVertices();
    for (size_t i = size_t(m_renderer->GetPendingStart()); i < vertices.size(); ++i)
    {
        const GeometryRenderer::Vertex& v = vertices[i];
        AppendNumber(m_text, v.position.x);
        m_text += ',';
        AppendNumber(m_text, v.position.y);
        m_text += ',';
        AppendNumber(m_text, v.position.z);
        m_text += ',';
        AppendNumber(m_text, v.size);
        for (uint8_t component : v.color)
        {
            m_text += ',';
            AppendNumber(m_text, int(component));
        }
        m_text += ';';
    }
}

// With nothing pending the tag is still written, and the reader then closes an empty run, which
// adds nothing. The letters must match those ParseRun compares.
void UserGeometrySync::AppendTag(char tag)
{
    AppendPendingVertices();
    m_text += tag;
    m_text += ':';
}

void UserGeometrySync::EndPoints()
{
    AppendTag('p');
}

void UserGeometrySync::EndLines()
{
    AppendTag('l');
}

void UserGeometrySync::EndCylinders()
{
    AppendTag('c');
}

// Read back as skeleton spheres, so the size travels as a radius.
void UserGeometrySync::EndSpheres()
{
    AppendTag('s');
}

void UserGeometrySync::Send()
{
    if (m_client != nullptr && m_client->IsActiveState())
        m_client->UpdateUserGeometry(m_text);
    // Cleared even when nothing was sent, so runs recorded while the client is inactive do not
    // pile up.
    m_text.clear();
}

void UserGeometrySync::Update()
{
    const bool playback = m_narrationPlayer != nullptr && m_narrationPlayer->IsInPlayback();
    const int32_t state = m_client != nullptr ? m_client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    // Playback is enough on its own, without a connection.
    if (state != MultiplayerClient::STATE_CONNECTED && state != MultiplayerClient::STATE_PAUSED && !playback)
        return;
    if (m_worldState == nullptr || m_renderer == nullptr)
        return;

    // Without a client, -1 matches no slot and the empty mask names no peer, which leaves only the
    // presenter of a playback.
    const int32_t ownSlot = m_client != nullptr ? m_client->GetUserId() : -1;
    const uint32_t slots = m_client != nullptr ? m_client->GetClientSlots() : 0;
    std::vector<std::string> texts;
    if (!m_worldState->GetUserGeometry(texts))
        return;
    // A short list (a damaged or partial section) has no text for the slots past its end.
    const size_t count = std::min(texts.size(), size_t(StateSync::WorldState::USER_SLOT_COUNT));
    for (size_t i = 0; i < count; ++i)
    {
        const bool presenter = playback && i == 0;
        // Bit i of the mask stands for slot i: with mask 1011 in binary and own slot 1, slots 0
        // and 3 are drawn. During playback slot 0 is drawn whatever the mask or the own slot says.
        const bool peer = int32_t(i) != ownSlot && ((slots >> i) & 1u) != 0;
        if (presenter || peer)
            ParseGeometryString(texts[i]);
    }
}

// Call this with no vertices pending, because the first run closed here takes everything from the
// pending start. A text ending in a colon yields one last empty piece, which has neither vertices
// nor tag.
void UserGeometrySync::ParseGeometryString(std::string_view text)
{
    if (m_renderer == nullptr)
        return;
    const int firstVertex = int(m_renderer->GetVertices().size());
    size_t start = 0;
    while (true)
    {
        const size_t colon = text.find(':', start);
        ParseRun(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    // Vertices this text left open (an unknown tag, a missing last tag) must not join the
    // next user's geometry or the local user's next run.
    m_renderer->DiscardPendingVertices(firstVertex);
}

void UserGeometrySync::ParseRun(std::string_view run)
{
    const size_t lastSemicolon = run.rfind(';');
    const std::string_view tag = lastSemicolon == std::string_view::npos ? run : run.substr(lastSemicolon + 1);
    // Keeps the final semicolon, so the search in the loop below finds an end for every record.
    const std::string_view records =
        lastSemicolon == std::string_view::npos ? std::string_view() : run.substr(0, lastSemicolon + 1);

    size_t start = 0;
    while (start < records.size())
    {
        const size_t semicolon = records.find(';', start);
        const std::string_view record = records.substr(start, semicolon - start);
        start = semicolon + 1;

        std::string_view fields[8];
        glm::vec3 position(0.0f);
        float size = 0.0f;
        int color[4] = {0, 0, 0, 0};
        bool valid = SplitRecord(record, fields);
        for (int i = 0; valid && i < 3; ++i)
            valid = ParseFloat(fields[i], position[i]);
        valid = valid && ParseFloat(fields[3], size);
        // Colours are not range-checked here; AddVertex keeps the low byte, so 256 becomes 0.
        for (int i = 0; valid && i < 4; ++i)
            valid = ParseInt(fields[4 + i], color[i]);
        if (!valid)
        {
            Print(LOG_ERROR, "Bad vertex while parsing user geometry string.");
            PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
            // Gives up the rest of this run only. The vertices before the bad one stay, and the
            // tag below still closes them.
            break;
        }
        m_renderer->AddVertex(position, size, color[0], color[1], color[2], color[3]);
    }

    // An unknown tag closes nothing: its vertices join the next run of this text that has a known
    // tag, or are discarded at the end of the text.
    if (tag == "l")
        m_renderer->EndLines();
    else if (tag == "p")
        m_renderer->EndPoints();
    else if (tag == "c")
        m_renderer->EndCylinders();
    else if (tag == "s")
        m_renderer->EndSWCSpheres();
}
