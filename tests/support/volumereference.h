#pragma once
// A CPU ray caster for the volume-drawing tests: the same rays, sample lattice, cut planes,
// intensity shaping, transfer-function lookup (linear between rows, as the palette textures
// are filtered), opacity correction and front-to-back compositing as the composite and slice
// renders of the shared volume program (resources/shaders/DVR/raycast.fs.in), computed here in
// plain float arithmetic over the whole volume at once, with nearest sampling of the finest
// voxels. The result is the picture the program leaves on a framebuffer cleared to transparent
// black when the composite blends with (ONE, ONE_MINUS_SRC_ALPHA): premultiplied colour and
// coverage, RGBA8, bottom row first (as glReadPixels returns it).

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace LvTest
{

struct VolumeReferenceScene
{
    int width = 0;
    int height = 0;
    glm::mat4 view = glm::mat4(1.0f);
    glm::mat4 projection = glm::mat4(1.0f);
    // Local (volume) coordinates to world.
    glm::mat4 model = glm::mat4(1.0f);
    glm::vec3 boxMin = glm::vec3(-1.0f);
    glm::vec3 boxMax = glm::vec3(1.0f);
    // Finest voxels per axis, and the value of each in [0, 1] (after the colour matrix, the
    // largest component).
    glm::ivec3 voxels = glm::ivec3(1);
    std::function<float(int x, int y, int z)> value;
    // Colour channels instead (the "COLORRGB" renders): up to four values per voxel in [0, 1],
    // each shaped alike; the colour is the colour matrix times the shaped channels, the
    // opacity the transfer function's at the largest of them.
    std::function<glm::vec4(int x, int y, int z)> channels;
    glm::mat4 colorMatrix = glm::mat4(1.0f);
    // The sample spacing (stride times the finest voxel) and the opacity correction's exponent
    // (stride times opacity).
    float step = 1.0f;
    float opacityExponent = 1.0f;
    // Shaping of the value: zero outside [thresholdLow, thresholdHigh], the window mapped to
    // 0..1, raised to the contrast, times the intensity.
    float thresholdLow = 0.0f;
    float thresholdHigh = 1.0f;
    float windowLow = 0.0f;
    float windowHigh = 1.0f;
    float contrast = 1.0f;
    float intensity = 1.0f;
    // The slice render: the first visible sample is drawn opaque.
    bool firstVisibleOpaque = false;
    // Jitter texture (first channel, 0..255), tiled over the pixels; empty: no jitter.
    std::vector<uint8_t> noise;
    int noiseWidth = 0;
    int noiseHeight = 0;
    // Transfer function rows, first row the highest value, each RGBA in [0, 1]; looked up at
    // 1 - s - 0.5 / rows with linear filtering between rows.
    std::vector<glm::vec4> transfer;
    // Cut planes in local coordinates: a x + b y + c z + d < 0 is removed.
    std::vector<glm::vec4> cutPlanes;
    // Head clipping: samples closer than the radius to the head (local coordinates and units)
    // are removed; a radius of 0 removes nothing.
    glm::vec3 headCentre = glm::vec3(0.0f);
    float headRadius = 0.0f;
    // Per pixel, the distance along the ray from its near-plane point (local units) to the
    // scene; empty: nothing in the way.
    std::vector<float> sceneDistance;
    // Masks: the mask texel of each finest voxel (empty: no mask). The selected mask (exclusive:
    // the texel is selectedMaskId; overlapping: it shares a bit with overlapMaskId) is tinted
    // towards (1, 0.35, 0.2) by 0.4 x pulse; with fillCarved every masked sample is at least
    // half opaque.
    std::function<uint32_t(int x, int y, int z)> mask;
    bool overlapMask = false;
    uint32_t selectedMaskId = 0;
    uint32_t overlapMaskId = 0;
    float pulse = 0.75f;
    bool fillCarved = false;
};

inline std::vector<uint8_t> RenderVolumeReference(const VolumeReferenceScene& s)
{
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 4, 0);
    const glm::mat4 inverse = glm::inverse(s.projection * s.view * s.model);
    const glm::vec3 extent = s.boxMax - s.boxMin;
    const int rows = static_cast<int>(s.transfer.size());
    // GL_LINEAR between rows, clamped to the edge rows.
    auto Lookup = [&](float value)
    {
        const float y = 1.0f - std::clamp(value, 0.0f, 1.0f) - 0.5f / float(rows);
        const float u = y * float(rows) - 0.5f;
        const float below = std::floor(u);
        const float f = u - below;
        const int r0 = std::clamp(int(below), 0, rows - 1);
        const int r1 = std::clamp(int(below) + 1, 0, rows - 1);
        return s.transfer[static_cast<size_t>(r0)] * (1.0f - f) + s.transfer[static_cast<size_t>(r1)] * f;
    };
    for (int py = 0; py < s.height; ++py)
    {
        for (int px = 0; px < s.width; ++px)
        {
            const glm::vec2 ndc((float(px) + 0.5f) / float(s.width) * 2.0f - 1.0f,
                                (float(py) + 0.5f) / float(s.height) * 2.0f - 1.0f);
            const glm::vec4 nearPoint = inverse * glm::vec4(ndc, -1.0f, 1.0f);
            const glm::vec4 farPoint = inverse * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 origin = glm::vec3(nearPoint) / nearPoint.w;
            const glm::vec3 span = glm::vec3(farPoint) / farPoint.w - origin;
            const glm::vec3 dir = glm::normalize(span);
            float entry = 0.0f;
            float exit = glm::length(span);
            for (int a = 0; a < 3; ++a)
            {
                const float ta = (s.boxMin[a] - origin[a]) / dir[a];
                const float tb = (s.boxMax[a] - origin[a]) / dir[a];
                entry = std::max(entry, std::min(ta, tb));
                exit = std::min(exit, std::max(ta, tb));
            }
            if (!s.sceneDistance.empty())
                exit = std::min(exit, s.sceneDistance[static_cast<size_t>(py) * s.width + px]);
            float jitter = 0.0f;
            if (!s.noise.empty())
                jitter = float(s.noise[static_cast<size_t>(py % s.noiseHeight) * s.noiseWidth + px % s.noiseWidth]) /
                         255.0f;
            const float first = std::ceil(entry / s.step - jitter);
            glm::vec4 dst(0.0f);
            for (int i = 0;; ++i)
            {
                const float t = (first + float(i) + jitter) * s.step;
                if (!(t < exit))
                    break;
                const glm::vec3 p = origin + dir * t;
                bool removed = false;
                for (const glm::vec4& plane : s.cutPlanes)
                    removed = removed || glm::dot(glm::vec3(plane), p) + plane.w < 0.0f;
                removed = removed || glm::distance(p, s.headCentre) < s.headRadius;
                if (removed)
                    continue;
                glm::ivec3 v;
                for (int a = 0; a < 3; ++a)
                    v[a] = std::clamp(int(std::floor((p[a] - s.boxMin[a]) / extent[a] * float(s.voxels[a]))), 0,
                                      s.voxels[a] - 1);
                auto shape = [&](float raw)
                {
                    if (raw < s.thresholdLow || raw > s.thresholdHigh)
                        return 0.0f;
                    const float w =
                        std::clamp((raw - s.windowLow) / std::max(s.windowHigh - s.windowLow, 1e-6f), 0.0f, 1.0f);
                    return std::pow(w, s.contrast) * s.intensity;
                };
                glm::vec4 shapedChannels(0.0f);
                if (s.channels)
                {
                    const glm::vec4 raw = s.channels(v.x, v.y, v.z);
                    for (int c = 0; c < 4; ++c)
                        shapedChannels[c] = shape(raw[c]);
                }
                else
                    shapedChannels.x = shape(s.value(v.x, v.y, v.z));
                const float shaped =
                    std::max(std::max(shapedChannels.x, shapedChannels.y), std::max(shapedChannels.z, shapedChannels.w));
                glm::vec4 tf = Lookup(shaped);
                if (s.channels)
                    tf = glm::vec4(glm::vec3(s.colorMatrix * glm::min(shapedChannels, glm::vec4(1.0f))), tf.a);
                float density = shaped > 1.0f / 65535.0f ? tf.a : 0.0f;
                if (s.mask)
                {
                    const uint32_t id = s.mask(v.x, v.y, v.z);
                    const bool selected = s.overlapMask ? (id & s.overlapMaskId) != 0
                                                        : (id != 0 && id == s.selectedMaskId);
                    if (selected)
                        tf = glm::vec4(glm::mix(glm::vec3(tf), glm::vec3(1.0f, 0.35f, 0.2f), 0.4f * s.pulse), tf.a);
                    if (s.fillCarved && id != 0)
                        density = std::max(density, 0.5f);
                }
                if (s.firstVisibleOpaque)
                {
                    if (shaped <= 1.0f / 65535.0f || density <= 0.0f)
                        continue;
                    dst = glm::vec4(glm::vec3(tf), 1.0f);
                    break;
                }
                const float alpha = 1.0f - std::pow(1.0f - std::min(density, 0.999f), s.opacityExponent);
                dst = glm::vec4(glm::vec3(dst) + (1.0f - dst.a) * alpha * glm::vec3(tf), dst.a + (1.0f - dst.a) * alpha);
                if (dst.a > 0.995f)
                    break;
            }
            uint8_t* pixel = &out[(static_cast<size_t>(py) * s.width + px) * 4];
            for (int c = 0; c < 4; ++c)
                pixel[c] = static_cast<uint8_t>(std::clamp(std::lround(dst[c] * 255.0f), 0L, 255L));
        }
    }
    return out;
}

} // namespace LvTest
