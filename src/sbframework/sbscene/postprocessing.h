#pragma once
// PostProcessing is the application's chain of full-screen passes drawn over a finished view.
// Its one pass is FXAA (kind 1), switched by the boolean setting "FXAA". Per view the
// application calls UpdateSettings; when HasEnabledPass, it copies the view's colour into its
// own target, binds that colour texture on unit 0, gives the size with SetSize and calls
// Apply, which draws the filtered image back over the view (sRGB writes on, depth writes off
// during the pass and restored afterwards).
//
// The FXAA program is "FxaaFilter.vs" / "FxaaFilter.fs" from the shader cache, with the
// uniforms "u_filterTexture" (0), "u_inverseFilterTextureSize" (1/width, 1/height, 0),
// "u_fxaaSpanMax" (16), "u_fxaaReduceMin" (1/12) and "u_fxaaReduceMul" (1/16).
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

namespace SB
{
class Shader;
class TexturedQuad;
} // namespace SB

class PostProcessing
{
public:
    static constexpr int32_t PASS_FXAA = 1;
    static constexpr float FXAA_SPAN_MAX = 16.0f;
    static constexpr float FXAA_REDUCE_MIN = 1.0f / 12.0f;
    static constexpr float FXAA_REDUCE_MUL = 1.0f / 16.0f;

    PostProcessing();
    ~PostProcessing();
    PostProcessing(const PostProcessing&) = delete;
    PostProcessing& operator=(const PostProcessing&) = delete;
    // Moving hands over the passes and the quad (an owner resets its chain by assigning an
    // empty one, releasing the quad on the render thread).
    PostProcessing(PostProcessing&&) noexcept;
    PostProcessing& operator=(PostProcessing&&) noexcept;

    // Appends the FXAA pass and builds the full-screen quad (meant to run once).
    void Init();
    // The FXAA pass's enabled flag from the setting "FXAA".
    void UpdateSettings();
    // Whether any pass is enabled.
    bool HasEnabledPass() const;
    // The size in pixels of the image to filter.
    void SetSize(const glm::vec2& size) { m_size = size; }
    // Draws every enabled pass with the image bound on unit 0.
    void Apply();

    // Sets a pass kind's enabled flag (the settings do this for FXAA).
    void SetEnabled(int32_t kind, bool enabled) { m_enabled[kind] = enabled; }
    size_t GetPassCount() const { return m_passes.size(); }

private:
    std::vector<std::pair<SB::Shader*, int32_t>> m_passes;
    std::unordered_map<int32_t, bool> m_enabled;
    std::unique_ptr<SB::TexturedQuad> m_quad;
    glm::vec2 m_size{0.0f, 0.0f};
};
