// The profiler's window and the crash log's copy of the log text.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "misc/scrambler.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"

namespace
{

// The crash log's key: 64 printable characters.
constexpr const char LOG_KEY[] = "q7Rz!Kp2#Lm9$Vx4&Nb6*Hw1(Tc8)Ys3-Gd5+Jf0=Ua7?Ze2@Qi9^Wo4~Ek6%Prx";
static_assert(sizeof(LOG_KEY) == 65, "the log key has 64 characters");

constexpr int WINDOW_WIDTH = 1800;
constexpr int WINDOW_HEIGHT = 950;

// Saved positions follow these sections in the settings file, and ImGui lets later sections
// override earlier ones.
constexpr const char* DEFAULT_LAYOUT = "\n"
                                       "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
                                       "[Window][Stats]\nPos=25,34\nSize=650,227\nCollapsed=0\n\n"
                                       "[Window][Graphs]\nPos=699,35\nSize=1084,803\nCollapsed=0\n\n"
                                       "[Window][Threadpool LZ4 Compression ]\nPos=27,278\nSize=297,298\nCollapsed=0\n\n"
                                       "[Window][Threadpool Project IO ]\nPos=343,277\nSize=183,96\nCollapsed=0\n\n"
                                       "[Window][Threadpool ConversionDriver ]\nPos=25,594\nSize=300,298\nCollapsed=0\n";

// The settings file's absolute path, resolved once per process; ImGui keeps the pointer.
const std::string& SettingsPath()
{
    static const std::string path =
        SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData).string();
    return path;
}

// Puts the default layout in front of what the file already holds, so a window with a saved
// section keeps its place and one without gets the default. Open calls it before loading.
// SaveSettings later replaces the whole text with ImGui's own, so the defaults do not pile up from
// one clean close to the next.
void WriteSettingsFile()
{
    const std::string& path = SettingsPath();
    // On a first run LocalAppData may not exist yet; ImGui would then save no layout either.
    std::error_code error;
    // The error_code overload reports failure without throwing, and the result is left unread: if
    // the directory cannot be made, the write below is still tried and Open carries on.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::string old;
    // A file that cannot be opened leaves old empty, so a first run writes just the defaults.
    if (std::FILE* in = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
            old.append(buffer, count);
        std::fclose(in);
    }
    const std::string text = std::string(DEFAULT_LAYOUT) + "\n" + old;
    SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size());
}

// ImGui's layout as it stands, saved through the careful saver (ImGui would write the file
// itself, in place); a failed save keeps the file as it was.
void SaveSettings()
{
    size_t size = 0;
    // The text belongs to the ImGui context and lasts until the next such call or the end of the
    // context, so it is written out at once.
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    if (text != nullptr)
        SB::FileSystem::ReplaceWhole(SettingsPath(), SB::Location::WorkingDir, text, size);
    // With IniFilename null, ImGui raises this flag and leaves clearing it to the program; if it
    // stayed set, UpdateWindow would write the file on every frame.
    ImGui::GetIO().WantSaveIniSettings = false;
}

void SetColours()
{
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = ImVec4(0.80f, 0.80f, 0.83f, 1.00f);
    colours[ImGuiCol_WindowBg] = ImVec4(0.05f, 0.05f, 0.06f, 1.00f);
    colours[ImGuiCol_Button] = ImVec4(0.09f, 0.35f, 0.12f, 1.00f);
    colours[ImGuiCol_ButtonHovered] = ImVec4(0.18f, 0.57f, 0.22f, 1.00f);
    colours[ImGuiCol_ButtonActive] = ImVec4(0.56f, 0.56f, 0.58f, 1.00f);
    colours[30] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
}

// Any state other than working or throttled gets the dark grey, including values this switch does
// not know.
ImVec4 StateColour(uint8_t state)
{
    switch (state)
    {
    case Profiler::THREAD_WORKING:
        return ImVec4(0.512f, 0.948f, 0.462f, 1.0f);
    case Profiler::THREAD_THROTTLED:
        return ImVec4(0.587f, 0.6f, 0.085f, 1.0f);
    default:
        return ImVec4(0.255f, 0.255f, 0.255f, 1.0f);
    }
}

// Gives an empty string when the function pointer is not loaded or the driver answers null,
// because Open prints the result with %s.
const char* GLText(GLenum name)
{
    const GLubyte* text = glGetString != nullptr ? glGetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

const char* Profiler::GetLogKey()
{
    return LOG_KEY;
}

// Scrambles a private copy in place, so the log in memory stays readable, and writes it from the
// start of the file. An empty log or an invalid handle leaves the file untouched.
void Profiler::DumpLog(SB::FileHandle file)
{
    std::string text = ProfilerLog::Instance().CopyForCrash();
    if (text.empty() || !file.Valid())
        return;
    ScrambleBuffer(text.data(), text.size(), LOG_KEY);
    file.Seek(0);
    file.Write(text.data(), text.size());
    file.Flush();
}

// Close runs first, so one Profiler holds at most one window. The context that was current on
// entry is made current again at the end; a failed window creation returns before any context has
// been switched.
void Profiler::Open()
{
    Close();
    // Before GLFW is initialised both calls return null, and Open then does nothing. A current
    // context or a monitor is enough to go on.
    if (glfwGetCurrentContext() == nullptr && glfwGetPrimaryMonitor() == nullptr)
        return;
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, "Lumivox profiler", nullptr, nullptr);
    // The engine's own next window is created hidden; leave the hints as they are by default.
    glfwDefaultWindowHints();
    if (window == nullptr)
        return;
    m_window = window;
    // GLText and the OpenGL backend work on whichever context is current, so the new window's has
    // to be made current before them.
    glfwMakeContextCurrent(window);
    std::printf("OpenGL %s GLSL: %s\n", GLText(GL_VERSION), GLText(GL_SHADING_LANGUAGE_VERSION));

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    WriteSettingsFile();
    // Read from the file, saved by SaveSettings.
    ImGui::GetIO().IniFilename = nullptr;
    // Loaded by hand, since ImGui reads no settings file by itself while IniFilename is null. It
    // has to follow WriteSettingsFile, which merges the defaults in.
    ImGui::LoadIniSettingsFromDisk(SettingsPath().c_str());
    SetColours();
    glfwSetWindowUserPointer(window, this);
    m_graphs = GraphHistory();
    glfwMakeContextCurrent(previous);
}

// Takes everything down in the reverse of Open's order; without a window it does nothing, so
// repeated calls do no harm. The input callbacks go first, so that no event reaches ImGui while it
// is being dismantled. SaveSettings needs the ImGui context alive, and the OpenGL backend needs
// this window's context current to delete its objects.
void Profiler::Close()
{
    if (m_window == nullptr)
        return;
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwSetMouseButtonCallback(m_window, nullptr);
    glfwSetScrollCallback(m_window, nullptr);
    glfwSetKeyCallback(m_window, nullptr);
    glfwSetCharCallback(m_window, nullptr);
    glfwSetWindowShouldClose(m_window, GLFW_TRUE);
    glfwMakeContextCurrent(m_window);
    SaveSettings();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    // If the profiler's own context was current on entry it must not be restored, because the next
    // line destroys it; the thread is then left with none.
    glfwMakeContextCurrent(previous == m_window ? nullptr : previous);
    glfwDestroyWindow(m_window);
    m_window = nullptr;
}

// Draws one profiler frame in the window's own context and gives the caller its context back. A
// close request is acted on here, at the start of a frame, when no ImGui frame is half built.
void Profiler::UpdateWindow()
{
    if (m_window == nullptr)
        return;
    if (glfwWindowShouldClose(m_window))
    {
        Close();
        return;
    }
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwMakeContextCurrent(m_window);
    // The backends go before ImGui::NewFrame because they supply the display size, the elapsed
    // time and the input it works from.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    DrawStats();
    ImGui::Render();
    if (ImGui::GetIO().WantSaveIniSettings)
        SaveSettings();
    int width = 0;
    int height = 0;
    // The framebuffer is measured in pixels, as glViewport expects; on a scaled display the window
    // size can differ from it.
    glfwGetFramebufferSize(m_window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Swapping without waiting for the display: the engine's frame must not wait on it.
    glfwSwapInterval(0);
    glfwSwapBuffers(m_window);
    glfwMakeContextCurrent(previous);
}

void Profiler::DrawStats()
{
    const MemoryStatus memory = GetMemoryStatus();
    const uint64_t processBytes = GetProcessMemoryUsage();
    GLint freeVideoKB = 0;
    GLint totalVideoKB = 0;
    glGetIntegerv(0x9049, &freeVideoKB);
    glGetIntegerv(0x9048, &totalVideoKB);
    // Drivers without the memory-information queries report an error and no values: the
    // video figures then read 0.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    const SB::FrameStats& frames = SB::FrameStats::GetInstance();
    // Shifting by 20 turns bytes into whole mebibytes: 17179869184 bytes give 16384.
    const int totalPhysicalMB = int(memory.totalPhysical >> 20);

    ImGui::Begin("Stats");
    ImGui::LabelText("Drawcall count", "%d", int(frames.GetDrawCalls()));
    ImGui::LabelText("Triangles", "%d", int(frames.GetTriangles()));
    ImGui::LabelText("FPS", "%f", double(frames.GetFPS()));
    ImGui::LabelText("VRAM Free, MB", "%d / %d", int(freeVideoKB / 1024), int(totalVideoKB / 1024));
    ImGui::LabelText("RAM Physical Free, MB", "%d / %d", int(memory.availablePhysical >> 20), totalPhysicalMB);
    ImGui::LabelText("RAM used by current process , MB", "%d", int(processBytes >> 20));
    ImGui::LabelText("RAM reserved, MB", "%d", int(GetReservedMemory() >> 20));
    ImGui::LabelText("Cache size reserved, MB", "%d", int(GetMemoryLimit() >> 20));
    ImGui::End();

    ImGui::Begin("Graphs");
    // The six values go by position: FPS, free video memory, available physical memory, memory
    // limit, process memory, reserved memory. The graphs table below lists them in another order,
    // so it names each series instead of relying on its place.
    m_graphs.Sample(ImGui::GetTime(), {frames.GetFPS(), float(freeVideoKB) / 1024.0f,
                                       float(memory.availablePhysical >> 20), float(GetMemoryLimit() >> 20),
                                       float(processBytes >> 20), float(GetReservedMemory() >> 20)});
    const struct
    {
        const char* label;
        int series;
        float maximum;
        float height;
    } graphs[] = {{"FPS", GraphHistory::FPS, 90.0f, 80.0f},
                  {"Free VRAM", GraphHistory::FREE_VRAM_MB, float(totalVideoKB / 1024), 80.0f},
                  {"Free Physical RAM", GraphHistory::FREE_PHYSICAL_MB, float(totalPhysicalMB), 120.0f},
                  {"Used by current process RAM", GraphHistory::PROCESS_MB, float(totalPhysicalMB), 150.0f},
                  {"Reserved RAM", GraphHistory::RESERVED_MB, float(totalPhysicalMB), 150.0f},
                  {"Cache", GraphHistory::MEMORY_LIMIT_MB, float(totalPhysicalMB), 150.0f}};
    // The values form a ring: writeIndex is the plot's starting offset, and drawing wraps round
    // from the end of the array to its beginning. The scale is fixed from 0 to each graph's
    // maximum, so a frame rate of 120 is drawn at the top edge of the 90 scale.
    for (const auto& graph : graphs)
        ImGui::PlotLines(graph.label, m_graphs.values[size_t(graph.series)].data(), GraphHistory::HISTORY,
                         m_graphs.writeIndex, nullptr, 0.0f, graph.maximum, ImVec2(0.0f, graph.height));
    ImGui::End();

    for (const ThreadPool& pool : GetThreadPools())
    {
        // The trailing space is part of the window's identity: DEFAULT_LAYOUT has sections such as
        // "Threadpool Project IO ", and without the space ImGui would not match them to these
        // windows.
        const std::string title = "Threadpool " + pool.name + " ";
        ImGui::Begin(title.c_str());
        const int count = int(pool.threadIds.size());
        for (int i = 0; i < count; ++i)
        {
            const uint8_t state = GetThreadState(pool.threadIds[size_t(i)]);
            const ImVec4 colour = StateColour(state);
            // Threads in the same state have the same button label, and ImGui tells widgets apart
            // by label; the index makes each one distinct.
            ImGui::PushID(i);
            // The same colour for all three button states keeps the tile from changing under the
            // mouse, so its colour tells the thread's state and nothing else.
            ImGui::PushStyleColor(ImGuiCol_Button, colour);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
            ImGui::Button(ThreadStateName(state), ImVec2(60.0f, 60.0f));
            ImGui::PopStyleColor(3);
            ImGui::PopID();
            // The next tile stays on this row unless EndsButtonRow closes it. The last tile gets
            // no SameLine, which would otherwise apply to whatever is drawn next.
            if (!EndsButtonRow(i, count) && i + 1 < count)
                ImGui::SameLine();
        }
        ImGui::End();
    }

    ProfilerLog::Instance().Draw("Logs");
}

void ProfilerLog::Draw(const char* title)
{
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    // Begin returns false when the window is collapsed or fully clipped, yet ImGui still requires
    // the matching End.
    if (!ImGui::Begin(title))
    {
        ImGui::End();
        return;
    }
    const bool clear = ImGui::Button("Clear");
    ImGui::SameLine();
    const bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-100.0f);
    ImGui::InputText("Filter", m_filter, sizeof(m_filter));
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    // Clearing comes before the text is fetched, so the window is already empty in the frame of
    // the click, and Copy sees the same text as the user.
    if (clear)
        Clear();
    // From here to LogFinish ImGui captures the text it is given, so Copy takes just the lines
    // that pass the filter.
    if (copy)
        ImGui::LogToClipboard();
    // The window draws from a copy, so that other threads go on logging meanwhile.
    const std::string text = GetText();
    if (m_filter[0] != '\0')
    {
        // ImGui's filter takes comma-separated terms, and a leading minus excludes. With
        // "-index,error" the line "fatal error" is shown, while "index error" and "ready" are not.
        ImGuiTextFilter filter(m_filter);
        size_t start = 0;
        while (start < text.size())
        {
            // The range handed on leaves out the newline, since each TextUnformatted call starts a
            // new line. For "a\nb" the ranges are [0,1) and [2,3); a text ending in a newline
            // yields no extra empty line.
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (filter.PassFilter(text.data() + start, text.data() + end))
                ImGui::TextUnformatted(text.data() + start, text.data() + end);
            start = end + 1;
        }
    }
    else
    {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    }
    // Has to follow the text, because it scrolls to the current cursor position, now at the end.
    // Taking the flag also clears it, so the user can scroll back until the next append.
    if (TakeScrollToBottom())
        ImGui::SetScrollHereY(1.0f);
    if (copy)
        ImGui::LogFinish();
    ImGui::EndChild();
    ImGui::End();
}
