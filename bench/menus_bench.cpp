// The project list's rebuild over a library of 1,000 projects in one folder, in a whole engine
// on the headless context, beside the anchor: cloning the list's tile template 1,000 times into
// a scroll window and sorting the 1,000 names alone, in the same run. Goal: the rebuild within
// 1.5 times the anchor. A second anchor also checks that each project file is there, as the
// list must. Entries share one existing project file; thumbnails are empty, so no decoding
// task is queued.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchcore.h"
#include "datalibraries/volumelibrary.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/startmenustate.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr int ENTRIES = 1000;

struct World
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::filesystem::path folder;
    std::vector<std::string> names;
    MainMenuState* list = nullptr;

    World()
    {
        folder = std::filesystem::temp_directory_path() / ("lumivox-menus-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("LUMIVOX_ROOT", (folder / "root").c_str(), 1);
        if (!OpenBenchCore(context, target, core, 256))
            return;
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        const std::string file = (folder / "project.lvg").string();
        std::ofstream(file) << "a project file";
        VolumeLibrary& library = *core->GetVolumeLibrary();
        // Names in no particular order, mixed case, so the sort has work to do.
        for (int i = 0; i < ENTRIES; ++i)
        {
            const int n = (i * 7919) % ENTRIES;
            names.push_back(std::string(1, char((n % 2 != 0 ? 'a' : 'A') + n % 26)) + "roject " + std::to_string(n));
            library.PutEntry(library.CreateEntryFromPath(file, names.back(), ""), std::string(), false);
        }
        MenuStateMachine& menus = *core->GetMenuStateMachine();
        menus.PushState<StartMenuState>();
        list = menus.PushState<MainMenuState>();
        menus.Update(0.016f);
        TaskManager::GetInstance().Update();
    }
    ~World()
    {
        core.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

void BM_RebuildList(benchmark::State& state)
{
    World& world = TheWorld();
    if (world.list == nullptr || world.list->GetScrollList() == nullptr)
    {
        state.SkipWithError("no engine or no project list here");
        return;
    }
    for (auto _ : state)
        world.list->RebuildList();
    if (world.list->GetScrollList()->GetChildren().size() != size_t(ENTRIES))
        state.SkipWithError("the list does not hold every project");
    state.SetItemsProcessed(int64_t(state.iterations()) * ENTRIES);
}

// The clones and the sort alone; with stat, also the check that each project file is there,
// which the list makes for every entry (the fair anchor).
void CloneTilesAndSort(benchmark::State& state, bool stat)
{
    World& world = TheWorld();
    if (world.list == nullptr)
    {
        state.SkipWithError("no engine here");
        return;
    }
    std::unique_ptr<SB::GUIElement> tile(GUILoader::GetInstance().LoadDOC("MainMenuButtonTemplate.xml"));
    SB::ScrollWindow scroll;
    const std::string file = (world.folder / "project.lvg").string();
    for (auto _ : state)
    {
        scroll.DeleteChildren();
        std::vector<std::string> names = world.names;
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i < names.size(); ++i)
        {
            std::error_code error;
            if (!stat || std::filesystem::is_regular_file(file, error))
                scroll.AddChild(tile->Clone());
        }
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * ENTRIES);
}

void BM_AnchorCloneTilesAndSort(benchmark::State& state)
{
    CloneTilesAndSort(state, false);
}

void BM_AnchorCloneTilesStatAndSort(benchmark::State& state)
{
    CloneTilesAndSort(state, true);
}

} // namespace

BENCHMARK(BM_RebuildList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorCloneTilesAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorCloneTilesStatAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
