#pragma once
// A CPU ray caster for the volume-drawing tests: the same rays, sample lattice, cut planes,
// transfer function, opacity correction and front-to-back compositing as the engine's own
// volume program (resources/shaders/DVR/rayCast.fs), computed here in plain float arithmetic
// over the whole volume at once, with nearest sampling of the finest voxels. The result is the
// picture that program leaves on a framebuffer cleared to transparent black when the
// composite blends with (ONE, ONE_MINUS_SRC_ALPHA): premultiplied colour and coverage, RGBA8,
// bottom row first (as glReadPixels returns it).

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
    float step = 0.5f;
    float opacityReference = 1.0f;
    // Jitter texture (first channel, 0..255), tiled over the pixels; empty: no jitter.
    std::vector<uint8_t> noise;
    int noiseWidth = 0;
    int noiseHeight = 0;
    // Transfer function rows, first row the highest value, each RGBA in [0, 1].
    std::vector<glm::vec4> transfer;
    // Cut planes in local coordinates: a x + b y + c z + d < 0 is removed.
    std::vector<glm::vec4> cutPlanes;
    // Per pixel, the distance along the ray from its near-plane point (local units) to the
    // scene; empty: nothing in the way.
    std::vector<float> sceneDistance;
};

inline std::vector<uint8_t> RenderVolumeReference(const VolumeReferenceScene& s)
{
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 4, 0);
    const glm::mat4 inverse = glm::inverse(s.projection * s.view * s.model);
    const glm::vec3 extent = s.boxMax - s.boxMin;
    const int rows = static_cast<int>(s.transfer.size());
    const float exponent = s.step / s.opacityReference;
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
            for (int i = 0; dst.a < 0.996f; ++i)
            {
                const float t = (first + float(i) + jitter) * s.step;
                if (!(t < exit))
                    break;
                const glm::vec3 p = origin + dir * t;
                bool removed = false;
                for (const glm::vec4& plane : s.cutPlanes)
                    removed = removed || glm::dot(glm::vec3(plane), p) + plane.w < 0.0f;
                if (removed)
                    continue;
                glm::ivec3 v;
                for (int a = 0; a < 3; ++a)
                    v[a] = std::clamp(int(std::floor((p[a] - s.boxMin[a]) / extent[a] * float(s.voxels[a]))), 0,
                                      s.voxels[a] - 1);
                const float value = std::clamp(s.value(v.x, v.y, v.z), 0.0f, 1.0f);
                const int index = int(value * float(rows - 1) + 0.5f);
                const glm::vec4 tf = s.transfer[static_cast<size_t>(rows - 1 - index)];
                const float alpha = 1.0f - std::pow(1.0f - tf.a, exponent);
                dst = glm::vec4(glm::vec3(dst) + (1.0f - dst.a) * alpha * glm::vec3(tf), dst.a + (1.0f - dst.a) * alpha);
            }
            uint8_t* pixel = &out[(static_cast<size_t>(py) * s.width + px) * 4];
            for (int c = 0; c < 4; ++c)
                pixel[c] = static_cast<uint8_t>(std::clamp(std::lround(dst[c] * 255.0f), 0L, 255L));
        }
    }
    return out;
}

} // namespace LvTest
