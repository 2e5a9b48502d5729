#pragma once
// TransferFunction maps a normalised intensity to a colour and an opacity through two
// editable lists of control points, baked into a 1 x 255 RGBA8 lookup image. The volume
// programs read it on texture unit 5 in place of a palette while the palette id "transfer"
// is current; each RenderSchemes owns one.
//
// Image layout (shared with the built-in palette images, so one lookup serves both): a
// vertical strip; row 0 holds the sample at 254/255, the last row the sample at 0. Between
// two control points the colour and opacity are interpolated linearly; before the first point
// they are the first point's, beyond the last point the last point's; without points they are
// white and opaque. Values are stored as bytes truncated toward zero and clamped to 0..255.
//
// The point lists keep the order in which points were added (that order is stored and sent to
// peers); only the baking sorts copies by position. Every change of the points bakes the image
// at once; Upload sends it to the GPU separately.
//
// Thread safety: none. Engine thread only; Upload issues GL calls and needs a current context.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class TransferFunction
{
public:
    using ColorPoint = std::pair<float, glm::vec3>; // position, colour
    using OpacityPoint = std::pair<float, float>;   // position, opacity
    // Height of the lookup image (its width is 1).
    static constexpr int IMAGE_HEIGHT = 255;

    // Unlocked, no points, a transparent black image that is not baked before the first change.
    TransferFunction();
    // Copies of both lists, baked at once.
    TransferFunction(std::vector<ColorPoint> colorPoints, std::vector<OpacityPoint> opacityPoints);

    // Appends (1.0, colour).
    void AddColorPoint(const glm::vec3& color);
    // Appends (position, opacity); note the argument order.
    void AddOpacityPoint(float opacity, float position);
    // Remove a point when 0 <= index < count; bake in any case.
    void RemoveColorPoint(int index);
    void RemoveOpacityPoint(int index);
    // Change one field of a point when the index is valid; bake in any case.
    void SetColor(int index, const glm::vec3& color);
    void SetColorPosition(int index, float position);
    void SetOpacityValue(int index, float opacity);
    void SetOpacityPosition(int index, float position);
    // Replaces both lists and bakes; does nothing while locked.
    void SetPoints(std::vector<ColorPoint> colorPoints, std::vector<OpacityPoint> opacityPoints);
    // Set and cleared by the transfer-function editor.
    void SetLocked(bool locked) { m_locked = locked; }
    bool GetLocked() const { return m_locked; }

    std::vector<ColorPoint> GetColorPoints() const { return m_colorPoints; }
    std::vector<OpacityPoint> GetOpacityPoints() const { return m_opacityPoints; }
    // A raster sharing the lookup image (RGBA8, 1 x 255 x 1).
    Raster GetRaster() const { return m_raster; }

    // Bakes the lookup image from the points.
    void Rebuild();
    // Enables blending (SRC_ALPHA, ONE_MINUS_SRC_ALPHA; it stays enabled), sends the image to
    // the transfer function's own texture (made on the first upload), leaves it bound on unit
    // 5 with linear filtering and clamped edges, and makes unit 0 active again.
    // REQUIRES: a current context with the entry points loaded.
    void Upload();
    // The texture of the last upload (null before the first).
    SB::TexturePtr GetTexture() const { return m_texture; }

private:
    bool m_locked = false;
    Raster m_raster;
    std::vector<ColorPoint> m_colorPoints;
    std::vector<OpacityPoint> m_opacityPoints;
    // Copies of the transfer function share the texture; each upload refills it.
    SB::TexturePtr m_texture;
};
