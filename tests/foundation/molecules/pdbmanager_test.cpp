// The PDB manager over a real project store: what InjectDB loads (and replaces), colours,
// labels, the spheres' handlers, the geometry Update draws, and Update on a worker beside the
// engine thread's handlers, InjectDB and UpdateSynchronous.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <leveldb/options.h>

#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "foundation/molecules/moleculardownloader.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/molecules/pdbstructure.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "moleculestesting.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbserialise.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

Atom MakeAtom(uint64_t serial, const char* name, char element, const char* chain, float x)
{
    Atom atom;
    std::memcpy(atom.name, name, 4);
    std::memcpy(atom.residueName, "ALA ", 4);
    std::memcpy(atom.chainId, chain, 2);
    atom.serial = serial;
    atom.sequence = 1;
    atom.x = x;
    atom.element = ElementTable::Lookup(element, ' ');
    return atom;
}

// The structure as its cache file NAME.bin.
void WriteCache(const std::string& name, const PDBStructure& structure)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(name + ".bin", SB::IFile::FILE_WRITE, SB::Location::ProgramData);
    SB::Serialise(file, structure);
}

// Chain A with one residue, ALA 1, of these atoms, a ball for each of them, and the residue
// bonds given as pairs of the atoms' indices.
PDBStructure OneResidue(std::vector<Atom> atoms, const std::vector<std::pair<size_t, size_t>>& bonds)
{
    PDBStructure structure;
    Chain& chain = structure.chains.emplace_back();
    std::memcpy(chain.id, "A ", 2);
    Residue& residue = chain.residues.emplace_back();
    std::memcpy(residue.name, "ALA", 3);
    residue.sequence = 1;
    residue.atoms = std::move(atoms);
    for (const auto& [first, second] : bonds)
        residue.bonds.push_back(Bond{residue.atoms[first], residue.atoms[second]});
    chain.atoms = residue.atoms;
    return structure;
}

// One chain A with ALA 1 (a carbon and an oxygen) and a residue bond between them.
void WriteCache(const std::string& name)
{
    WriteCache(name, OneResidue({MakeAtom(1, " CA ", 'C', "A ", 0.0f), MakeAtom(2, " O  ", 'O', "A ", 1.0f)}, {{0, 1}}));
}

class PDBManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MoleculesTesting::UseResources();
        ConfigManager::SetBoolVariable("enablePDBInteraction", false);
        ConfigManager::SetBoolVariable("pdbChainColoring", false);
        m_accessor.SetPath(m_folder / "db");
        leveldb::Options options;
        options.create_if_missing = true;
        std::string error;
        ASSERT_TRUE(m_accessor.Open(options, error)) << error;
        WriteCache("ONE");
        SB::FileSystem::Delete("TWO.bin", SB::Location::ProgramData);
        for (const char* name : {"ONE", "TWO", "../ONE"})
            m_accessor.SetValue(m_accessor.ScopedKey(std::string("pdb::") + name), glm::mat4(1.0f));
    }

    // Every test has its own ProgramData and settings: CTest runs the cases side by side.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::TempDir m_folder;
    ProjectIO::DBAccessor m_accessor;
};

} // namespace

// A store naming two structures of which one is cached holds one; loading again replaces it
// instead of adding a second copy; a key whose name reaches outside the cache folder is skipped.
TEST_F(PDBManagerTest, InjectDBLoadsTheCachedStructures)
{
    PDBManager manager(nullptr);
    EXPECT_FALSE(manager.HasPDBs());
    manager.InjectDB(m_accessor);
    EXPECT_TRUE(manager.HasPDBs());
    EXPECT_EQ(manager.GetStructureNames(), std::vector<std::string>{"ONE"});
    manager.InjectDB(m_accessor);
    EXPECT_EQ(manager.GetStructureCount(), 1u);
    // One chain, one residue, two atoms, one bond; nothing past the last structure.
    const PDBManager::StructureCounts counts = manager.GetStructureCounts(0);
    EXPECT_EQ(std::vector<size_t>({counts.chains, counts.residues, counts.atoms, counts.bonds}),
              std::vector<size_t>({1, 1, 2, 1}));
    EXPECT_EQ(manager.GetStructureCounts(1).atoms, 0u);
    // Every residue atom owns a pick sphere.
    EXPECT_EQ(manager.GetPickObjects(0).size(), 2u);
    for (const auto& sphere : manager.GetPickObjects(0))
        EXPECT_NE(sphere, nullptr);
}

// The cache names its files in upper case ("small.pdb" is cached as SMALL.bin); a key naming
// the structure as its file was named finds that file too.
TEST_F(PDBManagerTest, AKeyInLowerCaseFindsTheUpperCaseCache)
{
    ASSERT_TRUE(m_accessor.Delete("pdb::ONE"));
    ASSERT_TRUE(m_accessor.SetValue(m_accessor.ScopedKey("pdb::one"), glm::mat4(1.0f)));
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    EXPECT_EQ(manager.GetStructureCount(), 1u);
}

TEST_F(PDBManagerTest, ColoursAndLabels)
{
    PDBManager manager(nullptr);
    const Atom carbon = MakeAtom(2, " CA ", 'C', "A ", 0.0f);
    EXPECT_EQ(manager.GetAtomColor(carbon), glm::ivec3(35, 35, 35));
    EXPECT_EQ(manager.GetAtomColor(MakeAtom(3, " O  ", 'O', "B ", 0.0f)), glm::ivec3(255, 13, 13));
    ConfigManager::SetBoolVariable("pdbChainColoring", true);
    manager.Update(nullptr, nullptr);
    EXPECT_EQ(manager.GetAtomColor(carbon), glm::ivec3(220, 2, 213));
    EXPECT_EQ(PDBManager::GetChainColor("B "), glm::ivec3(9, 183, 132));
    EXPECT_EQ(PDBManager::GetChainColor("AB"), glm::ivec3(135, 45, 162));
    EXPECT_EQ(PDBManager::GetAtomLabel(carbon), "Atom:  CA \nSerial: 2\nResidue: ALA \nSequence: 1\nChain: A ");
}

// Hover shows an atom's label unless one is selected; a release selects; a release elsewhere
// and the end of the hover clear their flags.
TEST_F(PDBManagerTest, SphereHandlers)
{
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    const auto spheres = manager.GetPickObjects(0);
    ASSERT_EQ(spheres.size(), 2u);
    const std::string carbonLabel = "Atom:  CA \nSerial: 1\nResidue: ALA \nSequence: 1\nChain: A ";
    const std::string oxygenLabel = "Atom:  O  \nSerial: 2\nResidue: ALA \nSequence: 1\nChain: A ";
    spheres[0]->m_onHoverBegin(true);
    EXPECT_TRUE(manager.GetDisplayState(0).hovered);
    EXPECT_EQ(manager.GetDisplayState(0).label, carbonLabel);
    spheres[1]->m_onRelease();
    EXPECT_TRUE(manager.GetDisplayState(0).selected);
    EXPECT_EQ(manager.GetDisplayState(0).label, oxygenLabel);
    spheres[0]->m_onHoverBegin(false);
    EXPECT_EQ(manager.GetDisplayState(0).label, oxygenLabel);
    spheres[0]->m_onHoverEnd(true);
    EXPECT_FALSE(manager.GetDisplayState(0).hovered);
    spheres[1]->m_onDeselect();
    EXPECT_FALSE(manager.GetDisplayState(0).selected);
    spheres[0]->m_onRelease();
    EXPECT_EQ(manager.GetDisplayState(0).label, carbonLabel);
    // A reload starts the structures unpicked; old spheres no longer reach them.
    manager.InjectDB(m_accessor);
    EXPECT_FALSE(manager.GetDisplayState(0).selected);
    spheres[1]->m_onRelease();
    EXPECT_FALSE(manager.GetDisplayState(0).selected);
}

// A structure loaded while interaction is off gets its pick spheres once interaction is turned
// on: placed on their atoms by the next Update, and hovering one shows that atom.
TEST_F(PDBManagerTest, PickSpheresComeWithInteraction)
{
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    GeometryRenderer renderer(0);
    EXPECT_FALSE(manager.Update(&renderer, nullptr));
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    EXPECT_TRUE(manager.Update(&renderer, nullptr));
    manager.UpdateSynchronous(nullptr, nullptr);
    const auto spheres = manager.GetPickObjects(0);
    ASSERT_EQ(spheres.size(), 2u);
    // The oxygen stands at x = 1, the carbon at the origin.
    EXPECT_EQ(glm::vec3(spheres[1]->GetModelMatrix()[3]), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(glm::vec3(spheres[0]->GetModelMatrix()[3]), glm::vec3(0.0f));
    spheres[1]->m_onHoverBegin(true);
    EXPECT_EQ(manager.GetDisplayState(0).label, "Atom:  O  \nSerial: 2\nResidue: ALA \nSequence: 1\nChain: A ");
}

// A bond's end spheres are closed as enclosed where both of its atoms' balls hold them (larger,
// at the same place): not where an atom's ball is smaller than the bond, nor for a listed bond
// to an atom that no chain draws, nor in the highlight of a hovered structure.
TEST_F(PDBManagerTest, BondEndsInsideTheirBallsAreClosedAsEnclosed)
{
    Atom tiny = MakeAtom(2, " X  ", 'C', "A ", 2.0f);
    tiny.element.radius = 0.2f; // a ball of 0.06, thinner than the bond
    PDBStructure two =
        OneResidue({MakeAtom(1, " C1 ", 'C', "A ", 0.0f), tiny, MakeAtom(3, " C3 ", 'C', "A ", 4.0f)}, {{0, 2}, {0, 1}});
    two.bonds.push_back(Bond{two.chains[0].atoms[2], MakeAtom(9, " S  ", 'C', "B ", 9.0f)});
    WriteCache("TWO", two);
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    GeometryRenderer renderer(0);
    manager.Update(&renderer, nullptr);
    // ONE: its bond, its two balls; TWO: two residue bonds, three balls, the listed bond.
    EXPECT_EQ(renderer.GetSWCSpheresEnclosed(), std::vector<uint8_t>({1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    manager.GetPickObjects(0)[0]->m_onHoverBegin(true);
    GeometryRenderer highlight(0);
    manager.Update(&highlight, nullptr);
    EXPECT_EQ(highlight.GetSWCSpheresEnclosed()[0], 0);
    EXPECT_EQ(highlight.GetSWCSpheresEnclosed()[1], 0);
}

// A cache file of an older build lists each residue bond from both of its atoms: a stick listed
// again, either way round, is drawn once (two sticks, four bond ends) and counted once.
TEST_F(PDBManagerTest, AResidueBondListedTwiceIsDrawnOnce)
{
    // C1 = 0, O2 = 1, N3 = 2.
    WriteCache("TWO", OneResidue({MakeAtom(1, " C1 ", 'C', "A ", 0.0f), MakeAtom(2, " O2 ", 'O', "A ", 1.0f),
                                  MakeAtom(3, " N3 ", 'N', "A ", 2.0f)},
                                 {{0, 1}, {1, 0}, {0, 2}, {0, 1}, {2, 0}}));
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    ASSERT_EQ(manager.GetStructureNames(), std::vector<std::string>({"ONE", "TWO"}));
    EXPECT_EQ(manager.GetStructureCounts(1).bonds, 2u);
    GeometryRenderer renderer(0);
    manager.Update(&renderer, nullptr);
    // ONE: one stick and two balls; TWO: two sticks and three balls.
    EXPECT_EQ(renderer.GetSWCCylinders().size(), 2u * 3u);
    EXPECT_EQ(renderer.GetSWCSpheres().size(), 2u + 2u + 2u * 2u + 3u);
    const std::vector<GeometryRenderer::Vertex>& vertices = renderer.GetVertices();
    std::vector<std::pair<float, float>> sticks;
    for (size_t i = 0; i + 1 < renderer.GetSWCCylinders().size(); i += 2)
        sticks.emplace_back(vertices[size_t(renderer.GetSWCCylinders()[i])].position.x,
                            vertices[size_t(renderer.GetSWCCylinders()[i + 1])].position.x);
    EXPECT_EQ(sticks, (std::vector<std::pair<float, float>>{{1.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}}));
}

// A bond end is inside a ball only where its chain draws one: a residue atom that its chain's
// ball list leaves out (or holds as another element) gives its bond ends no cover, while the
// same residue drawn whole does.
TEST_F(PDBManagerTest, ABondEndIsEnclosedOnlyByABallTheChainDraws)
{
    for (const int drawn : {0, 1, 2})
    {
        PDBStructure two =
            OneResidue({MakeAtom(1, " C1 ", 'C', "A ", 0.0f), MakeAtom(2, " C2 ", 'C', "A ", 1.0f)}, {{0, 1}});
        Chain& chain = two.chains[0];
        if (drawn == 0)
            chain.atoms.pop_back(); // no ball for C2
        if (drawn == 2)
            chain.atoms.back().element.radius = 0.2f; // C2's ball thinner than the bond
        WriteCache("TWO", two);
        PDBManager manager(nullptr);
        manager.InjectDB(m_accessor);
        GeometryRenderer renderer(0);
        manager.Update(&renderer, nullptr);
        const std::vector<uint8_t>& enclosed = renderer.GetSWCSpheresEnclosed();
        ASSERT_EQ(enclosed.size(), 4u + 2u + chain.atoms.size()) << drawn;
        // ONE's bond ends, its balls, then TWO's bond ends.
        EXPECT_EQ(std::vector<uint8_t>(enclosed.begin() + 4, enclosed.begin() + 6),
                  std::vector<uint8_t>(2, drawn == 1 ? 1 : 0))
            << drawn;
    }
}

// The build kept from the last frame is appended while nothing it was made from changed, and
// made anew when the structures are reloaded, the manager's transform is set, chain colouring
// is turned on, or interaction is: every frame's geometry is what a fresh build would draw.
TEST_F(PDBManagerTest, EachFrameDrawsWhatAFreshBuildWould)
{
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    const auto frame = [&manager]
    {
        GeometryRenderer renderer(0);
        renderer.AddVertex(glm::vec3(5.0f), 0.5f, 1, 2, 3); // another manager's ball before
        renderer.EndSWCSpheres();
        manager.Update(&renderer, nullptr);
        std::vector<float> drawn;
        for (const int32_t index : renderer.GetSWCSpheres())
        {
            const GeometryRenderer::Vertex& vertex = renderer.GetVertices()[size_t(index)];
            drawn.insert(drawn.end(), {vertex.position.x, vertex.size, float(vertex.color[0])});
        }
        for (const int32_t index : renderer.GetSWCCylinders())
            drawn.push_back(renderer.GetVertices()[size_t(index)].position.x);
        return drawn;
    };
    const std::vector<float> first = frame();
    ASSERT_EQ(first.size(), 3u * 5u + 2u);
    EXPECT_EQ(frame(), first);
    manager.SetTransform(glm::mat4(2.0f));
    const std::vector<float> scaled = frame();
    EXPECT_NE(scaled, first);
    manager.SetTransform(glm::mat4(1.0f));
    EXPECT_EQ(frame(), first);
    ConfigManager::SetBoolVariable("pdbChainColoring", true);
    EXPECT_NE(frame(), first);
    ConfigManager::SetBoolVariable("pdbChainColoring", false);
    EXPECT_EQ(frame(), first);
    PDBStructure two;
    two.chains.emplace_back().atoms.push_back(MakeAtom(7, " C  ", 'C', "B ", 3.0f));
    WriteCache("TWO", two);
    manager.InjectDB(m_accessor);
    EXPECT_EQ(frame().size(), first.size() + 3u);
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    manager.GetPickObjects(0)[0]->m_onHoverBegin(true);
    EXPECT_NE(frame().size(), first.size() + 3u);
}

// Writes the bytes over the file where it stands (the same file and size) and gives it back
// the modification time it had.
void OverwriteKeepingStamp(const std::filesystem::path& file, const std::string& bytes)
{
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(uint64_t(before.st_size), bytes.size());
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A structure the downloader has just cached reaches the project's manager from memory, as its
// cache file holds it (the four-character mmCIF residue name cut to three, as a label read
// from the file shows it): the file is not read back, so bytes changed in it under the same
// size and time go unseen, while a reload reads the file. A cache file written anew after the
// download is read, not the structure kept from it.
TEST_F(PDBManagerTest, AStructureJustCachedIsTakenWithoutReadingItsFileBack)
{
    LvTest::TempDir folder;
    const std::filesystem::path source = folder / "memo.cif";
    LvTest::WriteWholeFile(source, "data_t\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                                   "_atom_site.auth_comp_id\n_atom_site.auth_seq_id\n_atom_site.label_asym_id\n"
                                   "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
                                   "1 N N ALAX 1 A 0 0 0\n2 C CA ALAX 1 A 1.4 0 0\n3 O O ALAX 1 A 2 1 0\n");
    MolecularDownloader downloader;
    ASSERT_TRUE(downloader.LoadPDB(source.string())) << downloader.GetError();
    const std::filesystem::path cacheFile = SB::FileSystem::GetAbsolutePath("MEMO.bin", SB::Location::ProgramData);
    const std::string cached = LvTest::ReadWholeFile(cacheFile);
    OverwriteKeepingStamp(cacheFile, std::string(cached.size(), '\0'));
    ASSERT_TRUE(m_accessor.SetValue(m_accessor.ScopedKey("pdb::MEMO"), glm::mat4(1.0f)));

    PDBManager manager(nullptr);
    const auto shown = [&manager]
    {
        const PDBManager::StructureCounts counts = manager.GetStructureCounts(0);
        EXPECT_EQ(manager.GetStructureNames(), std::vector<std::string>({"MEMO", "ONE"}));
        EXPECT_EQ(std::vector<size_t>({counts.chains, counts.residues, counts.atoms}), std::vector<size_t>({1, 1, 3}));
        const auto spheres = manager.GetPickObjects(0);
        EXPECT_EQ(spheres.size(), 3u);
        if (spheres.size() < 2)
            return std::string();
        spheres[1]->m_onHoverBegin(true);
        return manager.GetDisplayState(0).label;
    };
    manager.InjectDB(m_accessor);
    const std::string fromMemory = shown();
    EXPECT_NE(fromMemory.find("Residue: ALA \n"), std::string::npos) << fromMemory;
    OverwriteKeepingStamp(cacheFile, cached);
    manager.InjectDB(m_accessor);
    EXPECT_EQ(shown(), fromMemory);

    // Cached again, then the cache file written over by another writer (the store's two-atom
    // structure): that file is what the manager shows.
    ASSERT_TRUE(downloader.LoadPDB(source.string()));
    WriteCache("MEMO");
    manager.InjectDB(m_accessor);
    EXPECT_EQ(manager.GetStructureCounts(0).atoms, 2u);
}

// Plain drawing: one sphere per chain atom and two per bond (joined by a cylinder); the highlight
// of a hovered structure draws the picked residue large and everything else small and grey.
TEST_F(PDBManagerTest, UpdateDrawsBallsAndSticks)
{
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    GeometryRenderer renderer(0);
    EXPECT_FALSE(manager.Update(&renderer, nullptr));
    EXPECT_EQ(renderer.GetSWCSpheres().size(), 4u);
    EXPECT_EQ(renderer.GetSWCCylinders().size(), 2u);
    const std::vector<GeometryRenderer::Vertex>& vertices = renderer.GetVertices();
    const GeometryRenderer::Vertex& oxygen = vertices.back();
    EXPECT_EQ(oxygen.position, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ((std::vector<int>{oxygen.color[0], oxygen.color[1], oxygen.color[2]}), (std::vector<int>{255, 13, 13}));
    // The size is the length of the diagonal (0.57735...) through the identity frames: about 1.
    EXPECT_NEAR(oxygen.size, 0.76f * 0.3f, 1e-4f);

    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    manager.GetPickObjects(0)[0]->m_onHoverBegin(true);
    GeometryRenderer highlight(0);
    EXPECT_TRUE(manager.Update(&highlight, nullptr));
    // Two bond ends, two picked atoms and two small grey atoms.
    EXPECT_EQ(highlight.GetSWCSpheres().size(), 6u);
    EXPECT_EQ(highlight.GetVertices().back().color[0], 100);
    EXPECT_NEAR(highlight.GetVertices().back().size, 0.76f * 0.3f * 0.25f, 1e-4f);
    // The engine thread then moves the spheres to their atoms.
    manager.UpdateSynchronous(nullptr, nullptr);
    EXPECT_EQ(manager.GetPickObjects(0)[1]->m_position, glm::vec3(0.0f));
    GeometryRenderer plain(0);
    manager.GetPickObjects(0)[0]->m_onHoverEnd(true);
    manager.Update(&plain, nullptr);
    manager.UpdateSynchronous(nullptr, nullptr);
    EXPECT_EQ(manager.GetPickObjects(0)[1]->m_position, glm::vec3(1.0f, 0.0f, 0.0f));
}

// The background build's Update beside the engine thread's handlers, reloads and frames.
TEST_F(PDBManagerTest, WorkerBesideEngineThread)
{
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    PDBManager manager(nullptr);
    manager.InjectDB(m_accessor);
    std::atomic<bool> stop{false};
    std::thread worker(
        [&]
        {
            while (!stop.load())
            {
                GeometryRenderer renderer(0);
                manager.Update(&renderer, nullptr);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        const auto spheres = manager.GetPickObjects(0);
        spheres.at(i % 2)->m_onHoverBegin(true);
        spheres.at(1 - i % 2)->m_onRelease();
        spheres.at(0)->m_onDeselect();
        manager.UpdateSynchronous(nullptr, nullptr);
        if (i % 50 == 0)
            manager.InjectDB(m_accessor);
    }
    stop = true;
    worker.join();
    EXPECT_EQ(manager.GetStructureCount(), 1u);
}
