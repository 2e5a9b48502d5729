#include "foundation/voxels/renderschemes/transferfunction.h"

#include <algorithm>
#include <cmath>

#include <glm/vec4.hpp>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

// One channel's curve, in 0..255 units, sampled with a cursor that only moves forward.
// Points are sorted by position (stable, so coincident points keep their stored order).
class CurveWalker
{
public:
    CurveWalker(std::vector<float> positions, std::vector<glm::vec4> values)
        : m_positions(std::move(positions)), m_values(std::move(values))
    {
    }

    // The value at v; samples must come in increasing order.
    glm::vec4 Sample(float v)
    {
        const size_t count = m_positions.size();
        if (count == 0)
            return glm::vec4(255.0f);
        if (count == 1)
            return m_values[0];
        // Advance past every point that lies before the sample, so points closer together
        // than one sample are all passed at once.
        while (m_cursor + 1 < count && v > m_positions[m_cursor])
            ++m_cursor;
        const float before = m_positions[m_cursor - 1];
        const float at = m_positions[m_cursor];
        float weight = 0.0f;
        if (v > m_positions[0])
        {
            const float span = at - before;
            // A zero span means the sample is past both coincident points (or before both):
            // take the later point's value when past it.
            weight = span > 0.0f ? (v - before) / span : (v > at ? 1.0f : 0.0f);
            weight = std::clamp(weight, 0.0f, 1.0f);
        }
        return m_values[m_cursor - 1] * (1.0f - weight) + m_values[m_cursor] * weight;
    }

private:
    std::vector<float> m_positions;
    std::vector<glm::vec4> m_values;
    size_t m_cursor = 1;
};

uint8_t ToByte(float value)
{
    // Truncation toward zero, then clamped: colours outside 0..1 saturate instead of wrapping.
    const float truncated = std::trunc(value);
    if (!(truncated > 0.0f))
        return 0;
    return truncated >= 255.0f ? uint8_t(255) : uint8_t(truncated);
}

} // namespace

TransferFunction::TransferFunction()
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, IMAGE_HEIGHT, 1)))
{
}

TransferFunction::TransferFunction(std::vector<ColorPoint> colorPoints, std::vector<OpacityPoint> opacityPoints)
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, IMAGE_HEIGHT, 1))),
      m_colorPoints(std::move(colorPoints)), m_opacityPoints(std::move(opacityPoints))
{
    Rebuild();
}

void TransferFunction::AddColorPoint(const glm::vec3& color)
{
    m_colorPoints.emplace_back(1.0f, color);
    Rebuild();
}

void TransferFunction::AddOpacityPoint(float opacity, float position)
{
    m_opacityPoints.emplace_back(position, opacity);
    Rebuild();
}

void TransferFunction::RemoveColorPoint(int index)
{
    if (index >= 0 && size_t(index) < m_colorPoints.size())
        m_colorPoints.erase(m_colorPoints.begin() + index);
    Rebuild();
}

void TransferFunction::RemoveOpacityPoint(int index)
{
    if (index >= 0 && size_t(index) < m_opacityPoints.size())
        m_opacityPoints.erase(m_opacityPoints.begin() + index);
    Rebuild();
}

void TransferFunction::SetColor(int index, const glm::vec3& color)
{
    if (index >= 0 && size_t(index) < m_colorPoints.size())
        m_colorPoints[index].second = color;
    Rebuild();
}

void TransferFunction::SetColorPosition(int index, float position)
{
    if (index >= 0 && size_t(index) < m_colorPoints.size())
        m_colorPoints[index].first = position;
    Rebuild();
}

void TransferFunction::SetOpacityValue(int index, float opacity)
{
    if (index >= 0 && size_t(index) < m_opacityPoints.size())
        m_opacityPoints[index].second = opacity;
    Rebuild();
}

void TransferFunction::SetOpacityPosition(int index, float position)
{
    if (index >= 0 && size_t(index) < m_opacityPoints.size())
        m_opacityPoints[index].first = position;
    Rebuild();
}

void TransferFunction::SetPoints(std::vector<ColorPoint> colorPoints, std::vector<OpacityPoint> opacityPoints)
{
    if (m_locked)
        return;
    m_colorPoints = std::move(colorPoints);
    m_opacityPoints = std::move(opacityPoints);
    Rebuild();
}

void TransferFunction::Rebuild()
{
    std::vector<ColorPoint> colors = m_colorPoints;
    std::vector<OpacityPoint> opacities = m_opacityPoints;
    std::stable_sort(colors.begin(), colors.end(),
                     [](const ColorPoint& a, const ColorPoint& b) { return a.first < b.first; });
    std::stable_sort(opacities.begin(), opacities.end(),
                     [](const OpacityPoint& a, const OpacityPoint& b) { return a.first < b.first; });

    std::vector<float> colorPositions, opacityPositions;
    std::vector<glm::vec4> colorValues, opacityValues;
    for (const ColorPoint& point : colors)
    {
        colorPositions.push_back(point.first);
        colorValues.emplace_back(point.second * 255.0f, 0.0f);
    }
    for (const OpacityPoint& point : opacities)
    {
        opacityPositions.push_back(point.first);
        opacityValues.emplace_back(point.second * 255.0f);
    }
    CurveWalker colorCurve(std::move(colorPositions), std::move(colorValues));
    CurveWalker opacityCurve(std::move(opacityPositions), std::move(opacityValues));

    // A fresh image: copies of this transfer function (and rasters handed out before) keep
    // the image they share.
    m_raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, IMAGE_HEIGHT, 1));
    for (int i = 0; i < IMAGE_HEIGHT; ++i)
    {
        const float v = float(i) * (1.0f / float(IMAGE_HEIGHT));
        const glm::vec4 color = colorCurve.Sample(v);
        const float opacity = opacityCurve.Sample(v).x;
        uint8_t* pixel = m_raster.GetScanLinePtr(IMAGE_HEIGHT - 1 - i, 0);
        pixel[0] = ToByte(color.x);
        pixel[1] = ToByte(color.y);
        pixel[2] = ToByte(color.z);
        pixel[3] = ToByte(opacity);
    }
}

void TransferFunction::Upload()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!m_texture)
        m_texture = SB::Texture::Create();
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, m_texture->GetName());
    const glm::ivec3 size = m_raster.GetSize();
    // Rows of one RGBA8 texel are 4 bytes: any unpack alignment reads them as they lie.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_raster.GetData());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_texture->SetSize(uint32_t(size.x), uint32_t(size.y));
    glActiveTexture(GL_TEXTURE0);
}
