// Text engine throughput on llvmpipe under a headless EGL context, in glyphs per second:
// - cold: a fresh engine lays out, rasterises and uploads every glyph of a text;
// - cached: the same text again (one hash and one map lookup per text);
// - drawn: a cached text queued and flushed into a framebuffer every iteration;
// beside the anchors FT_Load_Glyph and FT_Load_Glyph + FT_Render_Glyph of the same glyphs
// in the same face and size, measured in the same run. Word wrapping is measured on a
// 10 KB text, cold (fresh engine) and cached.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtextengine/textpipeline.h"

namespace
{

constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int PIXELS = 20;
const glm::ivec4 WHITE(255, 255, 255, 255);

// The printable ASCII letters, digits and punctuation: 94 distinct glyphs.
std::string Glyphs()
{
    std::string text;
    for (char c = '!'; c <= '~'; ++c)
        text += c;
    return text;
}

std::string TenKilobytes()
{
    const std::string words[] = {"volume", "of", "microscopy", "rendered", "in", "the", "scene", "with", "labels"};
    std::string text;
    for (size_t i = 0; text.size() < 10240; ++i)
        text += words[(i * 7) % 9] + " ";
    return text;
}

// One context for the program; the engine is initialised fresh where a run needs it cold.
struct Context
{
    SB::HeadlessGLContext context;
    SB::FBO target;
    bool ok = false;

    Context()
    {
        if (!OpenBenchGL(context))
            return;
        ok = target.Init(1024, 256, false, false, true, false) == 0;
    }

    static void InitEngine()
    {
        TypefaceRecord sans;
        sans.paths = {FONT, "", "", ""};
        TextEngine& engine = TextEngine::GetInstance();
        engine.Init({sans});
        engine.AddFontStyle("Bench", PIXELS, 0, 0);
        engine.SetDPI(72, 72);
        engine.SetViewportSize(1024, 256);
        engine.SetProgram(SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    }
};

Context& GetContext()
{
    static Context context;
    return context;
}

void BM_LayoutCold(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    const std::string text = Glyphs();
    for (auto _ : state)
    {
        state.PauseTiming();
        Context::InitEngine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            TextEngine::GetInstance().GetPipeline()->Process(text, WHITE, 0, 72, false, false, false).data());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LayoutCached(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    Context::InitEngine();
    const std::string text = Glyphs();
    TextPipeline& pipeline = *TextEngine::GetInstance().GetPipeline();
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.Process(text, WHITE, 0, 72, false, false, false).data());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_DrawCached(benchmark::State& state)
{
    Context& context = GetContext();
    if (!context.ok)
        return state.SkipWithError("no headless OpenGL context");
    Context::InitEngine();
    context.target.Bind();
    glViewport(0, 0, 1024, 256);
    const std::string text = Glyphs();
    TextEngine& engine = TextEngine::GetInstance();
    for (auto _ : state)
    {
        for (int line = 0; line < 8; ++line)
            engine.DrawText(text, WHITE, 0, {4.0f, 24.0f + 28.0f * float(line)}, 0, false);
        engine.Flush();
        glFinish();
    }
    SB::FBO::Unbind();
    state.SetItemsProcessed(int64_t(state.iterations()) * 8 * int64_t(text.size()));
}

// The anchors: FreeType alone on the same glyphs.
void FreeTypeAnchor(benchmark::State& state, bool render)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, FONT, 0, &face) != 0)
        return state.SkipWithError("FreeType could not open the font");
    FT_Set_Char_Size(face, 0, PIXELS * 64, 72, 72);
    std::vector<FT_UInt> indices;
    for (char c : Glyphs())
        indices.push_back(FT_Get_Char_Index(face, FT_ULong(c)));
    for (auto _ : state)
        for (FT_UInt index : indices)
        {
            FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP);
            if (render)
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(indices.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void BM_FreeTypeLoadGlyph(benchmark::State& state)
{
    FreeTypeAnchor(state, false);
}

void BM_FreeTypeLoadAndRenderGlyph(benchmark::State& state)
{
    FreeTypeAnchor(state, true);
}

void BM_Wrap10KBCold(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    const std::string text = TenKilobytes();
    for (auto _ : state)
    {
        state.PauseTiming();
        Context::InitEngine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(TextEngine::GetInstance().GetWordWrappedString(text, 400, 0).size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Wrap10KBCached(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    Context::InitEngine();
    const std::string text = TenKilobytes();
    TextEngine::GetInstance().GetWordWrappedString(text, 400, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(TextEngine::GetInstance().GetWordWrappedString(text, 400, 0).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

BENCHMARK(BM_FreeTypeLoadGlyph);
BENCHMARK(BM_FreeTypeLoadAndRenderGlyph);
// Runs that upload or draw are timed by the clock: the rasteriser works on threads of its own.
BENCHMARK(BM_LayoutCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayoutCached);
BENCHMARK(BM_DrawCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wrap10KBCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wrap10KBCached)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The engine's GL objects go while the context lives.
    TextEngine::GetInstance().Shutdown();
    TextEngine::GetInstance().SetProgram(nullptr);
    benchmark::Shutdown();
    return 0;
}
