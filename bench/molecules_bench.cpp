// Reading molecular structures: PDBReader and MMCIFReader (PDBx-styled and unstyled mmCIF) on
// a generated structure of 99,000 atoms, each beside gemmi's reader of the very same file in
// the same iteration (goal: at least as fast, ratio >= 1); and the structure cache's write and
// read beside raw file I/O of the same bytes (goal: at most twice the raw time).
// Counters: atoms per second of ours and of the anchor, and ratio = anchor time / our time.
// The process keeps the memory it frees for reuse, as every engine process does (the GL loader
// asks for it): otherwise each iteration of both readers would mostly time the system handing
// the same pages back, one fault per page, which on this machine costs more than the parse.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gemmi/mmread.hpp>
#include <gemmi/pdb.hpp>

#include "benchfolder.h"
#include "foundation/molecules/mmcifreader.h"
#include "foundation/molecules/pdbreader.h"
#include "foundation/molecules/pdbstructure.h"
#include "platform/memory.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The product of these sizes is bounded by the PDB format: serials are printed with %5d, so more
// than 99,999 atoms would push every later column out of place. Residue numbers have four columns.
constexpr int RESIDUES_PER_CHAIN = 495;
constexpr int CHAINS = 40;
struct AtomTemplate
{
    const char* name;
    const char* element;
    float dx, dy, dz;
};
// The five heavy atoms of an alanine residue, as offsets from its N atom. Every residue in the
// files is a shifted copy of this one.
constexpr AtomTemplate ALA[] = {{"N", "N", 0.0f, 0.0f, 0.0f},
                                {"CA", "C", 1.458f, 0.0f, 0.0f},
                                {"C", "C", 2.0f, 1.42f, 0.0f},
                                {"O", "O", 1.25f, 2.4f, 0.1f},
                                {"CB", "C", 1.9f, -0.8f, -1.2f}};
// 495 residues x 40 chains x 5 atoms = 99,000. ReadBeside checks the readers' result against this
// count, so it must stay in step with the loops of ForEachAtom.
constexpr size_t ATOMS = size_t(RESIDUES_PER_CHAIN) * CHAINS * 5;
// One letter per chain, 26 capitals and 14 small ones, because a PDB chain identifier is a single
// column. Raising CHAINS above 40 needs more letters here, or the index runs past them.
const char CHAIN_IDS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

struct Files
{
    fs::path folder;
    std::string pdb, styled, plain;
};

// Calls row once per atom with a running serial from 1, so all three files get the same atoms in
// the same order. A chain folds into rows of 50 residues, 3.8 apart in x and 5 apart in z, and
// chains lie 4 apart in y: residue 51 of chain B starts at (3.8, 4, 5). The largest coordinate
// stays below 200, well within the eight columns of %8.3f.
template <typename Row> void ForEachAtom(Row row)
{
    int serial = 0;
    for (int c = 0; c < CHAINS; ++c)
        for (int r = 1; r <= RESIDUES_PER_CHAIN; ++r)
            for (const AtomTemplate& a : ALA)
                row(++serial, a, CHAIN_IDS[c], r, float(r % 50) * 3.8f + a.dx, float(c) * 4.0f + a.dy,
                    float(r / 50) * 5.0f + a.dz);
}

// Builds the files on the first call and returns the same paths afterwards. The benchmarks call it
// outside their timed sections, so generating the files is never measured.
const Files& GetFiles()
{
    static Files files = []
    {
        SB::Platform::KeepFreedMemoryForReuse();
        Files f;
        // Static, so that the folder outlives this lambda and is still there when the benchmarks
        // read from it.
        static const Bench::TempFolder temporary("lumivox-molecules-bench-", false);
        f.folder = temporary.path;
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
        f.pdb = (f.folder / "bench.pdb").string();
        f.styled = (f.folder / "styled.cif").string();
        f.plain = (f.folder / "plain.cif").string();
        std::ofstream pdb(f.pdb), styled(f.styled), plain(f.plain);
        // 21 columns. Both mmCIF row formats below must print their values in exactly this order,
        // since a loop's values are matched to its tags by position alone.
        const char* header = "_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                             "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
                             "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.pdbx_PDB_ins_code\n"
                             "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
                             "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n_atom_site.auth_seq_id\n"
                             "_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n"
                             "_atom_site.pdbx_PDB_model_num\n";
        styled << "data_BENCH\n#\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.3\n#\nloop_\n"
               << header;
        plain << "data_BENCH\nloop_\n" << header;
        char line[256];
        ForEachAtom(
            [&](int serial, const AtomTemplate& a, char chain, int residue, float x, float y, float z)
            {
                // PDB fields are found by column, so the widths here are fixed. Names of one or
                // two letters get a leading space, which puts CA down as " CA ". The test of
                // name[1] comes first because name[2] lies past the end of a one-letter name. The
                // temporary string lives until snprintf returns.
                std::snprintf(line, sizeof(line),
                              "ATOM  %5d %-4s ALA %c%4d    %8.3f%8.3f%8.3f  1.00 20.00           %2s  \n", serial,
                              a.name[1] == '\0' || a.name[2] == '\0' ? (std::string(" ") + a.name).c_str() : a.name,
                              chain, residue, x, y, z, a.element);
                pdb << line;
                // Every field is padded to a width its longest value fits, so all rows have the
                // same length and each column starts at the same offset.
                std::snprintf(line, sizeof(line),
                              "ATOM %-6d %-2s %-3s . ALA %c 1 %-4d ? %-8.3f %-8.3f %-8.3f 1.00 20.00 ? %-4d ALA %c %-3s 1 \n",
                              serial, a.element, a.name, chain, residue, x, y, z, residue, chain, a.name);
                styled << line;
                // The same values with single spaces: row length changes with the serial, the name
                // and the coordinates, so fields can only be found by splitting.
                std::snprintf(line, sizeof(line), "ATOM %d %s %s . ALA %c 1 %d ? %.3f %.3f %.3f 1.00 20.00 ? %d ALA %c %s 1\n",
                              serial, a.element, a.name, chain, residue, x, y, z, residue, chain, a.name);
                plain << line;
            });
        styled << "#\n";
        return f;
    }();
    return files;
}

using Bench::Seconds;

// Call it after the loop, when iterations() is final. The times are sums over all iterations while
// units is the amount for one, hence the product: 10 iterations of 99,000 atoms in 0.5 s give
// 1,980,000 atoms per second.
void Report(benchmark::State& state, double ours, double anchor, size_t units, const char* unit)
{
    const double count = double(units) * double(state.iterations());
    state.counters[std::string(unit) + "_per_s"] = count / ours;
    state.counters[std::string("anchor_") + unit + "_per_s"] = count / anchor;
    state.counters["ratio"] = anchor / ours;
}

template <typename Reader, typename Anchor> void ReadBeside(benchmark::State& state, const std::string& path, Anchor anchor)
{
    double ours = 0.0;
    double theirs = 0.0;
    for (auto _ : state)
    {
        // Each half has its own block, so destroying the reader and gemmi's structure counts
        // towards the time of the side that made them.
        const auto start = Clock::now();
        {
            Reader reader;
            PDBStructure* structure = reader.Parse(path);
            // Null is tested before the count is asked for. The count keeps a reader that loses
            // atoms from passing as a fast one.
            if (structure == nullptr || structure->CountAtoms() != ATOMS)
                state.SkipWithError("the structure did not read");
            benchmark::DoNotOptimize(structure);
        }
        const auto middle = Clock::now();
        {
            gemmi::Structure structure = anchor(path);
            benchmark::DoNotOptimize(structure);
        }
        ours += Seconds(middle - start);
        theirs += Seconds(Clock::now() - middle);
    }
    Report(state, ours, theirs, ATOMS, "atoms");
}

void BM_PDBReader(benchmark::State& state)
{
    ReadBeside<PDBReader>(state, GetFiles().pdb, [](const std::string& path) { return gemmi::read_pdb_file(path); });
}

void BM_MMCIFReaderStyled(benchmark::State& state)
{
    // gemmi picks the mmCIF format from the .cif extension here, whereas the PDB benchmark names
    // its format outright.
    ReadBeside<MMCIFReader>(state, GetFiles().styled,
                            [](const std::string& path) { return gemmi::read_structure_file(path); });
}

void BM_MMCIFReaderUnstyled(benchmark::State& state)
{
    ReadBeside<MMCIFReader>(state, GetFiles().plain,
                            [](const std::string& path) { return gemmi::read_structure_file(path); });
}

// The cache file of the generated structure written and read back through the framework file
// system, beside writing and reading the same bytes with stdio.
void BM_StructureCache(benchmark::State& state)
{
    PDBReader reader;
    // Parsed and copied once before the loop, so only encoding, decoding and file access are
    // timed.
    const PDBStructure structure = *reader.Parse(GetFiles().pdb);
    const fs::path cache = GetFiles().folder / "cache.bin";
    const fs::path raw = GetFiles().folder / "raw.bin";
    size_t bytes = 0;
    double ours = 0.0;
    double theirs = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        {
            // Encoded in pieces straight into the file, as the downloader writes its cache.
            SB::FileHandle file = SB::FileSystem::OpenFile(cache, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
            // Reset each iteration, otherwise the sum would grow and the raw half would write more
            // than the cache holds. After the loop it is the size of one cache file, as Report
            // expects.
            bytes = 0;
            EncodeStructureCache(structure,
                                 [&](const char* piece, size_t count)
                                 {
                                     bytes += count;
                                     return file.Write(piece, count);
                                 });
        }
        {
            // The writing handle went out of scope with the block above, so the file is opened for
            // reading only after that.
            SB::FileHandle file = SB::FileSystem::OpenFile(cache, SB::IFile::FILE_READ, SB::Location::WorkingDir);
            const std::string content = file.ReadWholeFile();
            PDBStructure back;
            DecodeStructureCache(content.data(), content.size(), back);
            benchmark::DoNotOptimize(back);
        }
        const auto middle = Clock::now();
        {
            // Only the size matters to the raw half, not the content. Allocating and filling both
            // buffers is part of the raw time.
            std::vector<char> data(bytes, 'x');
            std::FILE* out = std::fopen(raw.c_str(), "wb");
            std::fwrite(data.data(), 1, data.size(), out);
            std::fclose(out);
            std::vector<char> in(bytes);
            std::FILE* back = std::fopen(raw.c_str(), "rb");
            benchmark::DoNotOptimize(std::fread(in.data(), 1, in.size(), back));
            std::fclose(back);
        }
        ours += Seconds(middle - start);
        theirs += Seconds(Clock::now() - middle);
    }
    // The ratio is raw time over ours, so the goal of at most twice the raw time reads as a ratio
    // of at least 0.5 here, not 1.
    Report(state, ours, theirs, bytes, "bytes");
}

// The time the library prints covers both halves of an iteration. To judge a reader or the cache,
// use the counters.
BENCHMARK(BM_PDBReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MMCIFReaderStyled)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MMCIFReaderUnstyled)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StructureCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
