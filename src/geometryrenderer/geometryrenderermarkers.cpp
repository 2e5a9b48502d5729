// The head markers of other users: a frame with an optional face, built from the
// renderer's own runs.

#include <algorithm>

#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// Depth of the face features in front of the frame, and of the arc eyes in front of them.
constexpr float FEATURE_DEPTH = 0.0072f;
constexpr float ARC_DEPTH = 0.0144f;
constexpr float FRAME_SIZE = 0.006f;
constexpr float STROKE_SIZE = 0.0032f;

// An offset from the head along the pose's axes, which AddMarkerVertex subtracts: positive a goes
// along the negative x axis, and negative b, where the eyes, brows and hat sit, along the positive
// y axis.
struct MarkerPoint
{
    float a;
    float b;
};

} // namespace

// Subtracts the offsets along the pose's three axes from its translation, so positive a, b and c
// run against those axes: with an identity pose (0.18, 0.12, 0) lands at (-0.18, -0.12, 0). A
// scale in the pose stretches the offsets but not size. The vertex stays pending until the caller
// closes the run.
void GeometryRenderer::AddMarkerVertex(const glm::mat4& pose, float a, float b, float c, float size,
                                       const uint8_t color[3])
{
    const glm::vec3 head(pose[3]);
    const glm::vec3 point = head - (a * glm::vec3(pose[0]) + b * glm::vec3(pose[1]) + c * glm::vec3(pose[2]));
    AddVertex(point, size, color[0], color[1], color[2], 255);
}

// k sets both the sideways place of the base and the lean, as the tip lies at 1.55 k: 0 stands
// upright, while 0.125 puts the base at 0.125 and the tip at 0.19375.
void GeometryRenderer::AddHat(const glm::mat4& pose, float k, const uint8_t color[3])
{
    const MarkerPoint tip{1.55f * k, -0.225f};
    AddMarkerVertex(pose, tip.a, tip.b, FEATURE_DEPTH, STROKE_SIZE, color);
    AddMarkerVertex(pose, k, -0.075f, FEATURE_DEPTH, 0.0632f, color);
    // Closed as a cylinder alone, the two radii taper into a cone; EndSWC would also put a sphere
    // of radius 0.0632 at the base.
    EndSWCCylinders();
    const MarkerPoint strokes[3] = {{1.5f * k, -0.255f}, {1.5f * k - 0.008f, -0.245f}, {1.5f * k + 0.02f, -0.245f}};
    for (const MarkerPoint& end : strokes)
    {
        // Each stroke adds the tip again, because EndSWC has already taken the vertex used by the
        // one before.
        AddMarkerVertex(pose, tip.a, tip.b, FEATURE_DEPTH, STROKE_SIZE, color);
        AddMarkerVertex(pose, end.a, end.b, FEATURE_DEPTH, STROKE_SIZE, color);
        EndSWC();
    }
}

// Each part is closed as its own run, so nothing may be pending on entry or it would join the
// frame. With showFace the call also replaces the renderer's current texture and sub-rectangle, so
// later textured runs must set their own. An emotion outside 1 to 5 gets round eyes, no brows and
// the plain mouth.
void GeometryRenderer::DrawUserMarker(int r, int g, int b, const glm::mat4& pose, float activity, bool showFace,
                                      int emotion)
{
    // Integer division: 255 becomes 127 here and 25 in the dark shade.
    const uint8_t color[3] = {uint8_t(r / 2), uint8_t(g / 2), uint8_t(b / 2)};
    const uint8_t dark[3] = {uint8_t(color[0] / 5), uint8_t(color[1] / 5), uint8_t(color[2] / 5)};

    // The frame: the outer rectangle, its corners joined to a smaller, deeper rectangle.
    const MarkerPoint outer[4] = {{0.18f, 0.12f}, {0.18f, -0.12f}, {-0.18f, -0.12f}, {-0.18f, 0.12f}};
    const MarkerPoint inner[4] = {{0.12f, 0.06f}, {0.12f, -0.06f}, {-0.12f, -0.06f}, {-0.12f, 0.06f}};
    // Five vertices for four corners: the index wraps to 0, so the last segment closes the
    // rectangle.
    for (int i = 0; i <= 4; ++i)
        AddMarkerVertex(pose, outer[i % 4].a, outer[i % 4].b, 0.0f, FRAME_SIZE, color);
    EndSWC();
    for (int i = 0; i < 4; ++i)
    {
        AddMarkerVertex(pose, outer[i].a, outer[i].b, 0.0f, FRAME_SIZE, color);
        // The negative depth moves the inner corner along the positive z axis, opposite to the
        // features.
        AddMarkerVertex(pose, inner[i].a, inner[i].b, -0.12f, FRAME_SIZE, dark);
        EndSWC();
    }
    for (int i = 0; i <= 4; ++i)
        AddMarkerVertex(pose, inner[i % 4].a, inner[i % 4].b, -0.12f, FRAME_SIZE, dark);
    EndSWC();

    if (!showFace)
        return;

    // The face fills the outer rectangle, in the frame's plane behind the features, and shows
    // the texture as it is (white vertices).
    if (!m_faceTexture)
        m_faceTexture = SB::TextureManager::GetInstance().GetTexture(FACE_TEXTURE, false);
    SetTexture(m_faceTexture, 0, 0, 0, 0);
    const uint8_t white[3] = {255, 255, 255};
    // In the plane's order of lower-left, upper-left, lower-right; the fourth corner follows as
    // (-0.18, -0.12).
    AddMarkerVertex(pose, 0.18f, 0.12f, 0.0f, FRAME_SIZE, white);
    AddMarkerVertex(pose, 0.18f, -0.12f, 0.0f, FRAME_SIZE, white);
    AddMarkerVertex(pose, -0.18f, 0.12f, 0.0f, FRAME_SIZE, white);
    EndTexturedTriangles();

    const float level = std::clamp(activity, 0.0f, 1.0f);
    // Height of the lower lip: 0.03 at rest, level with the middle of the upper lip, and 0.09 at
    // full activity.
    const float L = 0.03f + 0.06f * level;
    // Height of the brows, sinking from 0.05 to about 0.045 as the mouth opens.
    const float s = 0.05f - level * 0.004999999f;
    const float eyes[2] = {0.033f, -0.033f};

    // Eyes.
    if (emotion == 4)
    {
        // The points centre on 0.033 like the other eyes, (0.019667 + 0.046333) / 2, and the
        // middle ones lie higher. The second eye negates a.
        const MarkerPoint arc[4] = {
            {0.019667f, -0.0325f}, {0.026333f, -0.04f}, {0.039667f, -0.04f}, {0.046333f, -0.0325f}};
        for (int i = 0; i < 4; ++i)
            AddMarkerVertex(pose, arc[i].a, arc[i].b, ARC_DEPTH, STROKE_SIZE, color);
        EndSWC();
        for (int i = 3; i >= 0; --i)
            AddMarkerVertex(pose, -arc[i].a, arc[i].b, ARC_DEPTH, STROKE_SIZE, color);
        EndSWC();
    }
    else if (emotion == 5)
    {
        // The two strokes of a cross are closed separately; in one run a third segment would join
        // them.
        for (float x : eyes)
        {
            AddMarkerVertex(pose, x + 0.012f, -0.018f, FEATURE_DEPTH, 0.003f, color);
            AddMarkerVertex(pose, x - 0.012f, -0.042f, FEATURE_DEPTH, 0.003f, color);
            EndSWC();
            AddMarkerVertex(pose, x - 0.012f, -0.018f, FEATURE_DEPTH, 0.003f, color);
            AddMarkerVertex(pose, x + 0.012f, -0.042f, FEATURE_DEPTH, 0.003f, color);
            EndSWC();
        }
    }
    else
    {
        for (float x : eyes)
            AddMarkerVertex(pose, x, -0.03f, FEATURE_DEPTH, 0.012f, color);
        // Spheres only, since EndSWC would draw a bar from eye to eye.
        EndSWCSpheres();
    }

    // Brows: worried (2) lifts the inner ends, angry (3) the outer ones.
    if (emotion == 2 || emotion == 3)
    {
        // Negative b is up, so the factor 1.25 marks the higher end: at rest emotion 2 has its
        // outer ends at 0.05 and its inner ends at 0.0625.
        const float outerHeight = emotion == 2 ? -s : -1.25f * s;
        const float innerHeight = emotion == 2 ? -1.25f * s : -s;
        for (float side : {1.0f, -1.0f})
        {
            AddMarkerVertex(pose, side * 0.0495f, outerHeight, FEATURE_DEPTH, STROKE_SIZE, color);
            AddMarkerVertex(pose, side * 0.0165f, innerHeight, FEATURE_DEPTH, STROKE_SIZE, color);
            EndSWC();
        }
    }

    // Mouth.
    if (emotion == 1 || emotion == 4)
    {
        const MarkerPoint mouth[7] = {{-0.048f, 0.0225f}, {-0.024f, 0.03f}, {0.024f, 0.03f},   {0.048f, 0.0225f},
                                      {0.024f, L},        {-0.024f, L},     {-0.048f, 0.0225f}};
        for (const MarkerPoint& p : mouth)
            AddMarkerVertex(pose, p.a, p.b, FEATURE_DEPTH, STROKE_SIZE, color);
    }
    else if (emotion == 2 || emotion == 3)
    {
        const MarkerPoint mouth[7] = {{-0.048f, 0.0375f}, {-0.024f, 0.03f}, {0.024f, 0.03f},   {0.048f, 0.0375f},
                                      {0.048f, L},        {-0.048f, L},     {-0.048f, 0.0375f}};
        // At level 0.1 L is 0.036, still higher on the face than the mouth's corners at 0.0375, so
        // up to there only the four points of the upper lip are drawn.
        const int count = level > 0.1f ? 7 : 4;
        for (int i = 0; i < count; ++i)
            AddMarkerVertex(pose, mouth[i].a, mouth[i].b, FEATURE_DEPTH, STROKE_SIZE, color);
    }
    else
    {
        const MarkerPoint mouth[5] = {{-0.036f, 0.03f}, {0.036f, 0.03f}, {0.024f, L}, {-0.024f, L}, {-0.036f, 0.03f}};
        for (const MarkerPoint& p : mouth)
            AddMarkerVertex(pose, p.a, p.b, FEATURE_DEPTH, STROKE_SIZE, color);
    }
    EndSWC();

    if (emotion == 4)
        AddHat(pose, 0.125f, color);
}

void GeometryRenderer::DrawUserHat(int r, int g, int b, const glm::mat4& pose)
{
    // With k at 0 below, the base sits 0.075 above the pose's origin and the tip 0.15 above the
    // base.
    const uint8_t color[3] = {uint8_t(r / 2), uint8_t(g / 2), uint8_t(b / 2)};
    AddHat(pose, 0.0f, color);
}
