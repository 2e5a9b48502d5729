#pragma once
// SB::SceneRenderer draws scene nodes and the sky. Clients queue the nodes of a view
// (AddNode copies the proxies of a node and of its visible descendants, with the node's world
// matrix) and then draw the queue with a camera, either with each proxy's material (Draw) or
// with one program for all (DrawWithShader); drawing empties the queue.
//
// The sky: InitSkybox (with geometry) builds the sky cube and its program ("skybox.vs",
// "skybox.fs") once; DrawSkybox draws the cube map "skybox_<id>.pvr" around the viewer (it
// moves with the viewer at a fortieth of the scene's parallax), clears to the configured
// green-screen colour for id -2, or does nothing for -1. Without the sky geometry nothing is
// drawn. The cube map is bound on texture unit 0.
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{

class Camera;
class SceneNode;
class Shader;
class Texture;

class SceneRenderer
{
public:
    // Sky ids that are not cube maps.
    static constexpr int32_t SKY_GREEN_SCREEN = -2;
    static constexpr int32_t SKY_NONE = -1;
    // Vertices of the sky cube.
    static constexpr int32_t SKY_VERTEX_COUNT = 36;

    SceneRenderer();
    // Deletes the sky buffer (when the entry points are still loaded).
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Queues the node's proxies (whatever its own visible flag) and those of its visible
    // descendants, each copy carrying the node's world matrix (once per local matrix).
    SceneRenderer& AddNode(SceneNode& node);
    // Draws the queue with each proxy's material, then empties it.
    void Draw(const Camera& camera);
    // Draws the queue with one program the caller made current; empties it when clear.
    void DrawWithShader(const Camera& camera, Shader& shader, bool clear);
    // Empties the queue. The copies' storage is kept for the next frame's copies: a node with
    // thousands of instances would otherwise allocate and free its matrices every frame, and
    // the heap then gives memory back that the driver's next draw faults in again.
    void ClearProxies();
    const std::vector<RenderProxy>& GetQueue() const { return m_queue; }
    // Adds the seconds since the previous call (or construction) to the time.
    void UpdateTime();
    float GetTime() const { return m_time; }

    // With createGeometry, builds the sky program and cube; then makes id the sky (a cube map
    // is loaded for ids 0 and above).
    void InitSkybox(bool createGeometry, int32_t id);
    // Draws the sky of id (switching to it first when it differs).
    void DrawSkybox(const Camera& camera, int32_t id);
    int32_t GetSkyboxId() const { return m_skyIndex; }
    const std::shared_ptr<Texture>& GetSkyTexture() const { return m_skyTexture; }

    // The 36 vertices (x, y, z) of the sky cube: faces +X, -X, +Y, -Y, +Z, -Z.
    static const float SkyVertices[SKY_VERTEX_COUNT * 3];

private:
    void DrawQueue(const Camera& camera, Shader* shader);

    std::vector<RenderProxy> m_queue;
    // Emptied copies (no mesh, no material) whose vectors keep their capacity.
    std::vector<RenderProxy> m_spare;
    float m_time = 0.0f;
    double m_lastTime = 0.0;
    Shader* m_skyShader = nullptr;
    std::shared_ptr<Texture> m_skyTexture;
    uint32_t m_skyBuffer = 0;
    int32_t m_skyIndex = SKY_NONE;
};

} // namespace SB
