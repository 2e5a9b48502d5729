// The content libraries' bulk work against the libraries they stand on, in the same run:
// - the project library: ReloadLibrary (read, parse, rebuild, save) followed by SaveLibrary
//   over a library of 10,000 entries, against jsoncpp alone reading the same file, parsing it
//   and writing its styled text to disk twice (the two writes of a reload plus a save);
// - the card manager: GetProjectCards of one project's 100 cards among 10,000 cards, against
//   a raw LevelDB prefix scan over a twin database holding the same keys and values.
// Each iteration times the operation and its anchor back to back; the counters give both
// rates and their ratio (anchor time / operation time, 1 is par).
// Every known folder is redirected below a private temporary root (LUMIVOX_ROOT).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <json/json.h>
#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include "benchfolder.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int EntryCount = 10000;
constexpr int ProjectCount = 100;
// Integer division gives 10000 / 100 = 100 cards per project. An EntryCount that ProjectCount does
// not divide would leave the card stores with fewer than EntryCount cards.
constexpr int CardsPerProject = EntryCount / ProjectCount;

// The static is built on the first call, so anything that resolves a known folder must call this
// first. It then lives until the program exits.
const Bench::TempFolder& Root()
{
    static const Bench::TempFolder root("lumivox-libraries-bench-", true);
    return root;
}

using Bench::Seconds;

// Returns the whole file as raw bytes, or an empty string when it cannot be opened, because
// nothing is then streamed out of the buffer.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Filled once, on the first call, and shared from then on. The library is held by a pointer that
// is not deleted, so its destructor does not run among the other statics at exit.
VolumeLibrary& Library()
{
    static VolumeLibrary* library = []
    {
        // The root has to exist before the constructor below, or the library could settle on a
        // folder outside it.
        Root();
        auto* made = new VolumeLibrary();
        made->ReloadLibrary();
        for (int i = 0; i < EntryCount; ++i)
        {
            VolumeLibrary::LibraryEntry entry;
            entry.name = "Project " + std::to_string(i);
            entry.path = "/data/projects/" + entry.name + "/" + entry.name + ".lvg";
            // Spreads the entries over 50 folders of 200 each: entry 123 goes to "Folder 23\Sub".
            entry.displayPath = "Folder " + std::to_string(i % 50) + "\\Sub";
            entry.notes = "Notes of the project, a line of ordinary length.";
            entry.voxelSize = "0.5 0.5 1.0";
            entry.creationDate = "2024-03-01T09:05:02Z";
            entry.dataType = "16-Bit";
            // The hash differs for each i, so the library ends up with exactly EntryCount entries,
            // which the benchmark checks after every reload.
            made->PutEntry(entry, "hash" + std::to_string(i), false);
        }
        // Puts the filled library on disk, so that the first timed reload finds all the entries
        // there.
        made->SaveLibrary();
        return made;
    }();
    return *library;
}

void BM_LibraryReloadAndSave(benchmark::State& state)
{
    // Fetched ahead of the loop, so that filling the library is not timed.
    VolumeLibrary& library = Library();
    const fs::path file = library.GetFilePath();
    const fs::path anchorFile = Root().path / "anchor.json";
    double librarySeconds = 0;
    double anchorSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        library.ReloadLibrary();
        library.SaveLibrary();
        librarySeconds += Seconds(Clock::now() - start);
        // Checked once the library's time has been added, so the check costs neither side
        // anything.
        if (library.GetLibraryEntries().size() != size_t(EntryCount))
            state.SkipWithError("the library lost entries");

        start = Clock::now();
        // Reads the file that SaveLibrary has just written, so the anchor handles the same content
        // as the library.
        const std::string text = ReadFile(file);
        Json::Value root;
        std::string error;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &root, &error);
        for (int write = 0; write < 2; ++write)
        {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            // The text is built anew for each of the two writes, so the anchor pays for formatting
            // twice as well as for writing.
            const std::string out = Json::StyledWriter().write(root);
#pragma GCC diagnostic pop
            // The temporary stream closes at the end of the statement, which keeps the flush to
            // the file inside the timed span.
            std::ofstream(anchorFile, std::ios::binary | std::ios::trunc) << out;
        }
        anchorSeconds += Seconds(Clock::now() - start);
    }
    const double n = double(EntryCount) * double(state.iterations());
    state.counters["library_entries_per_s"] = n / librarySeconds;
    state.counters["jsoncpp_entries_per_s"] = n / anchorSeconds;
    // Anchor time over library time: 40 ms against 50 ms gives 0.8, so a value below 1 means the
    // library is slower.
    state.counters["ratio"] = anchorSeconds / librarySeconds;
}
BENCHMARK(BM_LibraryReloadAndSave)->Unit(benchmark::kMillisecond)->Iterations(5);

// Serialises a card into a memory file and copies the bytes out by explicit length, since they may
// contain zeros that would cut a C string short.
std::string CardBytes(const CardRecord& card)
{
    SB::FileHandle file(new MemoryFileAppenable(), fs::path());
    SB::Serialise(file, card);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

struct CardStores
{
    CardStores()
    {
        // Comes before the CardManager, so that its database opens below the temporary root. It
        // also makes the root finish construction before this object does, and so be destroyed
        // after it.
        Root();
        manager = std::make_unique<CardManager>();
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB::Open(options, (Root().path / "raw-cards").string(), &raw);
        CardRecord card;
        card.m_hasPose = true;
        card.m_title = "20240301090502";
        card.m_description = "No Description";
        card.m_imageDataThumbnail = std::string(2000, 'A'); // a small thumbnail's Base64
        for (int p = 0; p < ProjectCount; ++p)
        {
            card.m_projectName = "Project " + std::to_string(p);
            for (int c = 0; c < CardsPerProject; ++c)
            {
                // One fresh key serves both stores, so the twin holds the same card under the same
                // name, for instance a key beginning "Project 42::".
                const std::string key = CardManager::MakeCardKey();
                manager->SaveCardToDB(card.m_projectName, key, card);
                raw->Put(leveldb::WriteOptions(), card.m_projectName + "::" + key, CardBytes(card));
            }
        }
    }
    // Deleting the handle closes the raw database. This body runs before the members are
    // destroyed, so the manager goes second.
    ~CardStores() { delete raw; }
    std::unique_ptr<CardManager> manager;
    leveldb::DB* raw = nullptr;
};

CardStores& Stores()
{
    static CardStores stores;
    return stores;
}

void BM_GetProjectCards(benchmark::State& state)
{
    CardStores& stores = Stores();
    if (!stores.manager->HasDatabase() || stores.raw == nullptr)
    {
        state.SkipWithError("no cards database");
        return;
    }
    const std::string project = "Project 42";
    // The separator ends the project's name. Without it, a scan for "Project 4" would also take in
    // Project 40 to Project 49.
    const std::string prefix = project + "::";
    double managerSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        const CardManager::ProjectCards cards = stores.manager->GetProjectCards(project);
        benchmark::DoNotOptimize(cards.size());
        managerSeconds += Seconds(Clock::now() - start);
        if (cards.size() != size_t(CardsPerProject))
            state.SkipWithError("the listing missed cards");

        start = Clock::now();
        size_t bytes = 0;
        std::unique_ptr<leveldb::Iterator> it(stores.raw->NewIterator(leveldb::ReadOptions()));
        // LevelDB keeps keys in byte order, so the project's keys lie side by side: Seek lands on
        // the first of them and the first key without the prefix ends the scan.
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
        {
            // The iterator's slice is valid only until Next, so the value is copied, as a caller
            // keeping the card would have to do.
            std::string value = it->value().ToString();
            bytes += value.size() + it->key().size();
            benchmark::DoNotOptimize(value.data());
        }
        benchmark::DoNotOptimize(bytes);
        rawSeconds += Seconds(Clock::now() - start);
    }
    // 100 cards over 200 iterations make 20,000 cards for each rate.
    const double n = double(CardsPerProject) * double(state.iterations());
    state.counters["manager_cards_per_s"] = n / managerSeconds;
    state.counters["raw_cards_per_s"] = n / rawSeconds;
    state.counters["ratio"] = rawSeconds / managerSeconds;
}
BENCHMARK(BM_GetProjectCards)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
