#pragma once
// UserGeometrySync shares the geometry a user draws for others (pointer rays, measurement
// lines, trace points, markers) with the other users of a room, as text, and replays the
// presenter's geometry while a narration plays.
//
// The vertices the local user adds to the shared geometry renderer are written as one
// record per vertex, "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;" (position, size, colour r, g, b, a),
// and each closed run as its tag and ":" ("p" points, "l" lines, "c" cylinders, "s"
// skeleton spheres). Send publishes the text once per frame as the user's UserGeometry item;
// Update parses the other users' texts back into the same renderer, so remote geometry is
// drawn like local geometry for one frame.
//
// A sharing client closes a run in this order: GeometryRenderer::AddVertex for each vertex,
// the matching End of this class, then the renderer's own End (which moves its pending
// start, after which nothing would be left to write).
//
// Peers' texts are untrusted: a record that is not eight numbers is logged ("Bad vertex
// while parsing user geometry string.") and the rest of its run is dropped (the run's
// earlier vertices are still closed by its tag); vertices left open by an unknown tag join
// the next run of the same text only, never another user's or the local user's geometry.
//
// The instance works on the objects it is given (the application's root object will hand
// them over): the renderer (null makes an inert instance whose End operations only append
// the tag to a text that is never sent), and the multiplayer client, world state and
// narration player, each of which may be null while its subsystem is absent.
//
// Thread safety: none; main (render) thread only, inside the application's frame.

#include <string>
#include <string_view>

class GeometryRenderer;
class MultiplayerClient;
class NarrationPlayer;

namespace StateSync
{
class WorldState;
}

class UserGeometrySync
{
public:
    // An inert instance: nothing is written but tags, nothing is sent or parsed.
    UserGeometrySync() = default;
    // The shared instance over the renderer the application draws every frame.
    UserGeometrySync(GeometryRenderer* renderer, MultiplayerClient* client, StateSync::WorldState* worldState,
                     NarrationPlayer* narrationPlayer);

    // Replaces the session objects (any may be null).
    void SetServices(MultiplayerClient* client, StateSync::WorldState* worldState, NarrationPlayer* narrationPlayer);

    // Writes each pending vertex of the renderer as one record (nothing when inert).
    void AppendPendingVertices();
    // AppendPendingVertices, then the tag "p", "l", "c" or "s" and ":".
    void EndPoints();
    void EndLines();
    void EndCylinders();
    void EndSpheres();

    // Publishes the text while the client is connected or recording; empties it always.
    void Send();
    // Parses the texts of the other occupied slots while connected or paused, and slot 0
    // (the recorded presenter) while a narration plays or is paused.
    void Update();
    // Parses one user's text into the renderer.
    void ParseGeometryString(std::string_view text);

    // The text written since the last Send.
    const std::string& GetText() const { return m_text; }

private:
    void AppendTag(char tag);
    void ParseRun(std::string_view run);

    GeometryRenderer* m_renderer = nullptr;
    MultiplayerClient* m_client = nullptr;
    StateSync::WorldState* m_worldState = nullptr;
    NarrationPlayer* m_narrationPlayer = nullptr;
    std::string m_text;
};
