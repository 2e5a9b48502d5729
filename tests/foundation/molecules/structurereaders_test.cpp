// The PDB and mmCIF readers against gemmi's reading of the same files, their edge cases and
// faults, the HET dictionary's bonds, and cancellation.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/molecules/mmcifreader.h"
#include "foundation/molecules/pdbreader.h"
#include "moleculestesting.h"
#include "scopedenv.h"
#include "testsupport.h"

using MoleculesTesting::AtomLine;
using MoleculesTesting::Notifications;

namespace
{

std::string Trim(const char* chars, size_t count)
{
    std::string text(chars, count);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Describe(const Atom& atom)
{
    char line[256];
    std::snprintf(line, sizeof(line), "%s|%s|%lld|%s|%.3f|%.3f|%.3f|%s", Trim(atom.name, 4).c_str(),
                  Trim(atom.residueName, 3).c_str(), static_cast<long long>(int64_t(atom.sequence)),
                  Trim(atom.chainId, 2).c_str(), atom.x, atom.y, atom.z, Trim(atom.element.symbol, 2).c_str());
    return line;
}

// The elements with a row of their own; gemmi's others read as the default row.
std::string OwnElement(const std::string& element)
{
    static const char* known[] = {"C", "CA", "CO", "CU", "FE", "H", "K", "MG", "MN", "N", "NA", "O", "P", "S", "V", "ZN"};
    return std::find_if(std::begin(known), std::end(known), [&](const char* k) { return element == k; }) !=
                   std::end(known)
               ? element
               : std::string();
}

std::unique_ptr<StructureReader> ReaderFor(const std::string& path)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".cif") == 0)
        return std::make_unique<MMCIFReader>();
    return std::make_unique<PDBReader>();
}

class StructureReaders : public ::testing::Test
{
protected:
    void SetUp() override { MoleculesTesting::UseResources(); }

    PDBStructure* ParsePDB(const std::string& text)
    {
        LvTest::WriteWholeFile(m_folder / "case.pdb", text);
        return m_pdb.Parse((m_folder / "case.pdb").string());
    }
    PDBStructure* ParseCIF(const std::string& text)
    {
        LvTest::WriteWholeFile(m_folder / "case.cif", text);
        return m_cif.Parse((m_folder / "case.cif").string());
    }

    const bool m_resources = MoleculesTesting::UseResources();
    LvTest::TempDir m_folder;
    LvTest::ScopedDialogRecorder m_recorder;
    PDBReader m_pdb;
    MMCIFReader m_cif;
};

size_t ResidueBonds(const PDBStructure& structure)
{
    return structure.CountBonds() - structure.bonds.size();
}

bool HasBond(const Residue& residue, const char* first, const char* second)
{
    for (const Bond& bond : residue.bonds)
        if (Trim(bond.first.name, 4) == first && Trim(bond.second.name, 4) == second)
            return true;
    return false;
}

} // namespace

// Every file the script writes (its PDB cases and their styled and unstyled mmCIF forms, with
// signed and hybrid-36 numbers; the PDB and mmCIF files gemmi writes itself, also with
// insertion codes; residues of two names at one number; a wwPDB-styled file whose connection
// row wraps onto a second line) reads to the atoms, the residues and the connections gemmi
// reads from it.
TEST_F(StructureReaders, AgreeWithGemmi)
{
    const std::string command = std::string("/usr/bin/python3 ") + MOLECULES_SCRIPT + " " + m_folder.Path().string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream reference(m_folder / "reference.txt");
    std::map<std::string, std::vector<std::string>> expected;
    std::map<std::string, size_t> expectedBonds;
    std::map<std::string, size_t> expectedResidues;
    std::string current;
    for (std::string line; std::getline(reference, line);)
    {
        if (line.rfind("FILE ", 0) == 0)
            current = line.substr(5);
        else if (line.rfind("RESIDUES ", 0) == 0)
            expectedResidues[current] = std::stoul(line.substr(9));
        else if (line.rfind("BONDS ", 0) == 0)
            expectedBonds[current] = std::stoul(line.substr(6));
        else if (line.rfind("ATOM ", 0) == 0)
        {
            const size_t bar = line.rfind('|');
            std::string atom = line.substr(5, bar - 4) + OwnElement(line.substr(bar + 1));
            // The chain record keeps two characters of a longer mmCIF id (the chains stay apart).
            const size_t chain = atom.find('|', atom.find('|', atom.find('|') + 1) + 1) + 1;
            const size_t chainEnd = atom.find('|', chain);
            if (chainEnd - chain > 2)
                atom.erase(chain + 2, chainEnd - chain - 2);
            expected[current].push_back(atom);
        }
    }
    ASSERT_EQ(expected.size(), 40u);
    ASSERT_EQ(expectedBonds.size(), 2u);
    for (auto& [file, atoms] : expected)
    {
        std::unique_ptr<StructureReader> reader = ReaderFor(file);
        PDBStructure* structure = reader->Parse((m_folder / file).string());
        EXPECT_NE(structure, nullptr) << file;
        if (structure == nullptr)
            continue;
        std::vector<std::string> read;
        for (const Chain& chain : structure->chains)
            for (const Atom& atom : chain.atoms)
                read.push_back(Describe(atom));
        std::sort(read.begin(), read.end());
        std::sort(atoms.begin(), atoms.end());
        EXPECT_EQ(read, atoms) << file;
        // A chain left and resumed is one chain record here, where gemmi keeps its two parts;
        // a number left and come back to starts a residue record, where gemmi joins it to the
        // first: the same atoms, other records (the two cases test them).
        if (file.rfind("resumed", 0) != 0 && file.rfind("returning", 0) != 0)
        {
            EXPECT_EQ(structure->CountResidues(), expectedResidues[file]) << file;
        }
        EXPECT_GT(reader->GetProgress(), 50) << file;
        if (expectedBonds.count(file) != 0)
        {
            EXPECT_EQ(structure->bonds.size(), expectedBonds[file]) << file;
        }
    }
    EXPECT_TRUE(Notifications(*m_recorder).empty());
}

// A chain left for another and resumed completes each residue once: ALA gets N-CA and CA-CB
// (the dictionary lists each under both atoms: one bond each, as openbabel perceives them), GLY
// of the other chain its N-CA; nothing is doubled or missing.
TEST_F(StructureReaders, ResidueBondsComeOnceFromTheDictionary)
{
    const std::string command = std::string("/usr/bin/python3 ") + MOLECULES_SCRIPT + " " + m_folder.Path().string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* file : {"resumed.pdb", "resumed_styled.cif", "resumed_plain.cif"})
    {
        std::unique_ptr<StructureReader> reader = ReaderFor(file);
        PDBStructure* structure = reader->Parse((m_folder / file).string());
        ASSERT_NE(structure, nullptr) << file;
        ASSERT_EQ(structure->chains.size(), 2u) << file;
        const Residue& ala = structure->chains[0].residues[0];
        EXPECT_EQ(Trim(ala.name, 3), "ALA");
        EXPECT_EQ(ala.atoms.size(), 3u) << file;
        EXPECT_EQ(ala.bonds.size(), 2u) << file;
        EXPECT_TRUE(HasBond(ala, "N", "CA")) << file;
        EXPECT_TRUE(HasBond(ala, "CA", "CB")) << file;
        EXPECT_EQ(structure->chains[1].residues[0].bonds.size(), 1u) << file;
        EXPECT_EQ(ResidueBonds(*structure), 3u) << file;
    }
}

// Residues of one kind in a row, with the same, fewer or reordered atoms: each gets the bonds
// of its own atoms (ALA: N-CA and CA-CB, each once though the dictionary lists it under both
// atoms), naming its own atoms.
TEST_F(StructureReaders, ResiduesOfOneKindEachGetTheirOwnBonds)
{
    const struct
    {
        std::vector<const char*> atoms;
        std::vector<std::string> bonds; // "first-second" names
    } residues[] = {
        {{"N", "CA", "CB"}, {"N-CA", "CA-CB"}},
        {{"N", "CA", "CB"}, {"N-CA", "CA-CB"}},
        {{"N", "CA"}, {"N-CA"}},
        {{"CB", "CA", "N"}, {"N-CA", "CA-CB"}},
    };
    std::string text;
    int serial = 0;
    for (size_t r = 0; r < std::size(residues); ++r)
        for (const char* name : residues[r].atoms)
        {
            ++serial;
            text += AtomLine("ATOM", serial, name, "ALA", 'A', int(r + 1), float(serial), 0.0f, 0.0f, name[0] == 'N' ? "N" : "C") + "\n";
        }
    const PDBStructure* structure = ParsePDB(text);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(structure->chains.size(), 1u);
    const std::vector<Residue>& read = structure->chains[0].residues;
    ASSERT_EQ(read.size(), std::size(residues));
    for (size_t r = 0; r < read.size(); ++r)
    {
        std::vector<std::string> bonds;
        for (const Bond& bond : read[r].bonds)
        {
            bonds.push_back(Trim(bond.first.name, 4) + "-" + Trim(bond.second.name, 4));
            // The bond's atoms are this residue's, with their own positions.
            for (const Atom* end : {&bond.first, &bond.second})
            {
                const auto own = std::find_if(read[r].atoms.begin(), read[r].atoms.end(), [&](const Atom& atom)
                                              { return atom.serial == end->serial; });
                ASSERT_NE(own, read[r].atoms.end()) << "residue " << r;
                EXPECT_EQ(Describe(*own), Describe(*end)) << "residue " << r;
            }
        }
        std::vector<std::string> expected = residues[r].bonds;
        std::sort(bonds.begin(), bonds.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(bonds, expected) << "residue " << r;
    }
}

// Residues 20, 20A, 20B and 20C are four, with the bonds of each: the same as the file gemmi
// writes of the same atoms numbered 1 to 6 without insertion codes, in PDB and mmCIF alike.
// Residues of two names at one number (microheterogeneity) each get their own bonds too.
TEST_F(StructureReaders, InsertionCodesAndNamesTellResiduesApart)
{
    const std::string command = std::string("/usr/bin/python3 ") + MOLECULES_SCRIPT + " " + m_folder.Path().string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const std::string extension : {".pdb", ".cif"})
    {
        std::unique_ptr<StructureReader> plainReader = ReaderFor("plainnumbers" + extension);
        const PDBStructure* plain = plainReader->Parse((m_folder / ("plainnumbers" + extension)).string());
        std::unique_ptr<StructureReader> insertedReader = ReaderFor("insertions" + extension);
        const PDBStructure* inserted = insertedReader->Parse((m_folder / ("insertions" + extension)).string());
        ASSERT_NE(plain, nullptr) << extension;
        ASSERT_NE(inserted, nullptr) << extension;
        EXPECT_EQ(inserted->CountResidues(), 6u) << extension;
        EXPECT_EQ(ResidueBonds(*inserted), ResidueBonds(*plain)) << extension;
        EXPECT_GT(ResidueBonds(*plain), 12u) << extension;
        const std::vector<Residue>& residues = inserted->chains.at(0).residues;
        ASSERT_EQ(residues.size(), 6u) << extension;
        EXPECT_EQ(residues[3].sequence, 20u);
        EXPECT_EQ(residues[3].insertionCode, 'B');
        EXPECT_EQ(Trim(residues[3].name, 3), "ALA");
    }
    for (const char* file : {"microheterogeneity.pdb", "microheterogeneity_interleaved.pdb"})
    {
        const PDBStructure* structure = m_pdb.Parse((m_folder / file).string());
        ASSERT_NE(structure, nullptr) << file;
        const std::vector<Residue>& residues = structure->chains.at(0).residues;
        ASSERT_EQ(residues.size(), 4u) << file;
        EXPECT_EQ(Trim(residues[1].name, 3), "SER") << file;
        EXPECT_EQ(residues[1].atoms.size(), 4u) << file;
        EXPECT_TRUE(HasBond(residues[1], "CB", "OG") || HasBond(residues[1], "OG", "CB")) << file;
        EXPECT_EQ(Trim(residues[2].name, 3), "THR") << file;
        EXPECT_EQ(residues[2].atoms.size(), 5u) << file;
        EXPECT_TRUE(HasBond(residues[2], "CB", "OG1") || HasBond(residues[2], "OG1", "CB")) << file;
    }
}

// A CONECT record that lists a bond the residue's dictionary entry gives (openbabel writes one
// for every bond) stores that bond once; a bond between residues it alone names is kept.
TEST_F(StructureReaders, BondsListedTwiceAreStoredOnce)
{
    std::string atoms;
    const char* names[] = {" N", " CA", " C", " O", " CB"};
    int serial = 0;
    for (int residue = 1; residue <= 2; ++residue)
        for (const char* name : names)
        {
            ++serial;
            atoms += AtomLine("ATOM", serial, name, "ALA", 'A', residue, 1.5f * float(serial), 0, 0,
                              name[1] == 'N' ? "N" : name[1] == 'O' ? "O" : "C") + "\n";
        }
    const PDBStructure* bare = ParsePDB(atoms);
    ASSERT_NE(bare, nullptr);
    const size_t dictionary = bare->CountBonds();
    ASSERT_GT(dictionary, 4u);
    // N-CA and CA-CB of the first residue (from both atoms, as openbabel lists them), and the
    // peptide bond C(3)-N(6) between the residues.
    const PDBStructure* listed =
        ParsePDB(atoms + "CONECT    1    2\nCONECT    2    1    5\nCONECT    5    2\nCONECT    3    6\nCONECT    6    3\n");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->CountBonds(), dictionary + 1);
    ASSERT_EQ(listed->bonds.size(), 1u);
    EXPECT_EQ(std::min(listed->bonds[0].first.serial, listed->bonds[0].second.serial), 3u);
}

TEST_F(StructureReaders, PDBColumns)
{
    struct Case
    {
        std::string line;
        const char* symbol;
        uint32_t green;
        const char* residue;
    };
    std::string blankElement = AtomLine("ATOM", 1, " CA", "ALA", 'A', 1, 1, 2, 3, "");
    std::string iron = AtomLine("HETATM", 2, "FE", "HEM", 'A', 1, 1, 2, 3, "FE");
    std::string carbon = AtomLine("ATOM", 3, " C", " A", 'A', 1, 1, 2, 3, " C");
    const Case cases[] = {
        // No element columns: the name's " CA" is an alpha carbon, as gemmi reads it.
        {blankElement, "C ", 35, "ALA"},
        {iron, "FE", 102, "HEM"},
        {carbon, "C ", 35, "A  "},
    };
    for (const Case& c : cases)
    {
        PDBStructure* structure = ParsePDB(c.line + "\n");
        ASSERT_NE(structure, nullptr) << c.line;
        const Atom& atom = structure->chains.at(0).atoms.at(0);
        EXPECT_EQ(std::string(atom.element.symbol, 2), c.symbol) << c.line;
        EXPECT_EQ(atom.element.green, c.green) << c.line;
        EXPECT_EQ(std::string(atom.residueName, 4), std::string(c.residue) + " ") << c.line;
        EXPECT_EQ(std::string(atom.chainId, 2), "A ");
        EXPECT_FLOAT_EQ(atom.z, 3.0f);
        // The atom is stored in its residue and in its chain alike.
        EXPECT_EQ(Describe(structure->chains[0].residues.at(0).atoms.at(0)), Describe(atom));
    }
}

// Under a comma-decimal locale the C library would stop at the "."; the coordinates must not.
TEST_F(StructureReaders, PDBCoordinatesWhateverTheLocale)
{
    // Written before the locale is set, so that the file holds points.
    const std::string line = AtomLine("ATOM", 1, " CA", "ALA", 'A', 1, 1.5f, -2.25f, 3.125f, " C") + "\n";
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    PDBStructure* structure = ParsePDB(line);
    ASSERT_NE(structure, nullptr);
    const Atom& atom = structure->chains.at(0).atoms.at(0);
    EXPECT_FLOAT_EQ(atom.x, 1.5f);
    EXPECT_FLOAT_EQ(atom.y, -2.25f);
    EXPECT_FLOAT_EQ(atom.z, 3.125f);
}

TEST_F(StructureReaders, PDBFailures)
{
    const std::string good = AtomLine("ATOM", 1, " N", "ALA", 'A', 1, 1, 2, 3, "N");
    // A residue number that starts with no digit, sign or hybrid-36 letter.
    std::string noNumber = AtomLine("ATOM", 2, " CA", "ALA", 'A', 1, 1, 2, 3, "C");
    noNumber.replace(22, 4, " #12");
    std::string badFloat = AtomLine("ATOM", 2, " CA", "ALA", 'A', 1, 1, 2, 3, "C");
    badFloat.replace(38, 8, "   abc  ");
    struct Case
    {
        std::string text;
        std::string notification;
    };
    const Case cases[] = {
        {"", "Error parsing \"%P\". File size is 0."},
        {"REMARK\n" + good + "\n" + noNumber + "\n", "Error parsing \"%P\".\nATOM record is malformed on line 3."},
        {good + "\n" + badFloat + "\n", "Error parsing \"%P\".\nATOM record is malformed on line 2."},
        {good + "\n" + "HETATM    2  O   HOH A   2      1.0   2.0\n",
         "Error parsing \"%P\".\nHETATM record has invalid line length on line 2."},
    };
    for (const Case& c : cases)
    {
        m_recorder->Clear();
        EXPECT_EQ(ParsePDB(c.text), nullptr) << c.text;
        std::string expected = c.notification;
        expected.replace(expected.find("%P"), 2, (m_folder / "case.pdb").string());
        EXPECT_EQ(Notifications(*m_recorder), std::vector<std::string>{expected}) << c.text;
    }
    EXPECT_EQ(m_pdb.Parse((m_folder / "missing.pdb").string()), nullptr);
}

// Lines that end after the element, or right after z, still open; only what lies past their
// end reads as blank, and the element then comes from the atom's name (" N  "), as gemmi reads it.
TEST_F(StructureReaders, ShortAtomRecordsOpen)
{
    const std::string full = AtomLine("ATOM", 1, " N", "ALA", 'A', 1, 1, 2, 3, "N");
    PDBStructure* structure = ParsePDB(full.substr(0, 78) + "\n" + full.substr(0, 54) + "\r\n" + full.substr(0, 76) + "\r\n");
    ASSERT_NE(structure, nullptr);
    const std::vector<Atom>& atoms = structure->chains.at(0).atoms;
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_EQ(std::string(atoms[0].element.symbol, 2), "N ");
    EXPECT_EQ(std::string(atoms[1].element.symbol, 2), "N ");
    EXPECT_EQ(std::string(atoms[2].element.symbol, 2), "N ");
    EXPECT_FLOAT_EQ(atoms[1].z, 3.0f);
}

TEST_F(StructureReaders, PDBConnections)
{
    std::string text;
    for (int serial = 1; serial <= 4; ++serial)
        text += AtomLine("HETATM", serial, "C", "XYZ", 'A', 1, float(serial), 0, 0, "C") + "\n";
    // Both orders of one pair add one bond; a 16-column line names one pair; a field that is no
    // number and partners that do not exist add nothing.
    text += "CONECT    1    2\n"
            "CONECT    2    1    3\n"
            "CONECT    3   x4    9\n"
            "CONECT    9    1\n"
            "CONECT    4    1    2    3\n";
    PDBStructure* structure = ParsePDB(text);
    ASSERT_NE(structure, nullptr);
    std::vector<std::pair<uint64_t, uint64_t>> bonds;
    for (const Bond& bond : structure->bonds)
        bonds.emplace_back(bond.first.serial, bond.second.serial);
    EXPECT_EQ(bonds, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {2, 3}, {4, 1}, {4, 2}, {4, 3}}));
    EXPECT_EQ(structure->FindAtomBySerial(3).x, 3.0f);
    EXPECT_EQ(structure->FindAtomBySerial(0).serial, 0u);
    EXPECT_EQ(structure->FindAtomBySerial(99).serial, 0u);
}

TEST_F(StructureReaders, PDBResiduesAndModels)
{
    // Sequence numbers 10, 11, 10 give three residues; an alternate location (column 17) stays
    // in its residue, an insertion code (column 27) starts one of its own (11A, as gemmi reads
    // it); a second model's atoms join the first model's chain as residues after it, never its
    // last residue, though that has their number.
    std::string altB = AtomLine("ATOM", 3, " CA", "ALA", 'A', 11, 1, 1, 1, "C");
    altB[16] = 'B';
    std::string insertion = AtomLine("ATOM", 4, " CB", "ALA", 'A', 11, 1, 1, 1, "C");
    insertion[26] = 'A';
    const std::string text = AtomLine("ATOM", 1, " CA", "ALA", 'A', 10, 0, 0, 0, "C") + "\n" +
                             AtomLine("ATOM", 2, " CA", "ALA", 'A', 11, 0, 0, 0, "C") + "\n" + altB + "\n" + insertion +
                             "\n" + AtomLine("ATOM", 5, " CA", "ALA", 'A', 10, 0, 0, 0, "C") +
                             "\nENDMDL\nMODEL        2\n" + AtomLine("ATOM", 1, " CA", "ALA", 'A', 10, 0, 0, 0, "C") +
                             "\nENDMDL\n";
    PDBStructure* structure = ParsePDB(text);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(structure->chains.size(), 1u);
    std::vector<std::pair<uint64_t, size_t>> residues;
    for (const Residue& residue : structure->chains[0].residues)
        residues.emplace_back(residue.sequence, residue.atoms.size());
    EXPECT_EQ(residues, (std::vector<std::pair<uint64_t, size_t>>{{10, 1}, {11, 2}, {11, 1}, {10, 1}, {10, 1}}));
    EXPECT_EQ(structure->chains[0].residues[2].insertionCode, 'A');
    EXPECT_EQ(structure->chains[0].atoms.size(), 6u);
}

TEST_F(StructureReaders, CIFNumbersAndIntegers)
{
    struct Case
    {
        const char* text;
        double value;
    };
    for (const Case& c : {Case{"12.345", 12.345}, Case{"-0.5", -0.5}, Case{"1.5e2", 150.0}, Case{"1.5E-1", 0.15},
                          Case{"12.3(4)", 12.3}, Case{"1e+2", 100.0}, Case{"3", 3.0},
                          Case{"0.000000000001", 1e-12}, Case{"123456789012345678901234567890", 1.2345678901234568e29},
                          Case{"1e99999999999999", INFINITY}})
        EXPECT_DOUBLE_EQ(MMCIFReader::ParseNumber(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isnan(MMCIFReader::ParseNumber("?")));
    EXPECT_TRUE(std::isnan(MMCIFReader::ParseNumber(".")));
    EXPECT_TRUE(std::isnan(MMCIFReader::ParseNumber("+5")));
    EXPECT_EQ(MMCIFReader::ParseInteger("-3"), 18446744073709551613ull);
    EXPECT_EQ(MMCIFReader::ParseInteger("42x"), 42u);
    EXPECT_EQ(MMCIFReader::ParseInteger("?"), 0u);
    EXPECT_EQ(MMCIFReader::ParseInteger("99999999999999999999"), 2147483647u);
    EXPECT_EQ(MMCIFReader::ParseInteger("-99999999999999999999"), uint64_t(int64_t(INT32_MIN)));
}

namespace
{

std::string AtomSite(const std::vector<std::string>& rows, bool withAuthComp = true)
{
    std::string text = "data_t\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n";
    if (withAuthComp)
        text += "_atom_site.auth_comp_id\n";
    text += "_atom_site.auth_seq_id\n_atom_site.label_asym_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
            "_atom_site.Cartn_z\n";
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

const char* CONNECTION = "loop_\n_struct_conn.id\n_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr1_auth_seq_id\n"
                         "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr2_label_atom_id\n"
                         "_struct_conn.ptnr2_auth_seq_id\n_struct_conn.ptnr2_label_asym_id\n"
                         "disulf1 SG 10 A SG 20 A\ndisulf2 SG 10 A SG 20 A\nmissing SG 10 A SG 30 A\n";

} // namespace

TEST_F(StructureReaders, CIFRowsAndConnections)
{
    const std::vector<std::string> rows = {"1 S SG CYS 10 A 1.0 2.0 3.0", "2 S SG CYS 20 A 4 5 6",
                                           "3 C CA ABCD -3 ABC 0 0 0", "4 'C' F F 1 B ? 0 0"};
    // Connections before atom_site: one bond per row whose partners exist.
    PDBStructure* structure = ParseCIF(std::string("data_t\n") + CONNECTION + AtomSite(rows).substr(7));
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(structure->bonds.size(), 2u);
    ASSERT_EQ(structure->chains.size(), 3u);
    const Atom& long_ = structure->chains[1].atoms.at(0);
    EXPECT_EQ(std::string(long_.residueName, 4), "ABCD");
    EXPECT_EQ(std::string(long_.chainId, 2), "AB");
    EXPECT_EQ(long_.sequence, 18446744073709551613ull);
    // A one-letter symbol never takes the byte after it: a quoted 'C' is carbon...
    const Atom& quoted = structure->chains[2].atoms.at(0);
    EXPECT_EQ(std::string(quoted.element.symbol, 2), "C ");
    EXPECT_TRUE(std::isnan(quoted.x));
    // ...and "S" followed by its blank is sulphur.
    EXPECT_EQ(std::string(structure->chains[0].atoms[0].element.symbol, 2), "S ");

    // Connections after atom_site add nothing.
    structure = ParseCIF(AtomSite(rows) + CONNECTION);
    ASSERT_NE(structure, nullptr);
    EXPECT_TRUE(structure->bonds.empty());

    // A file without atom_site is an empty structure.
    structure = ParseCIF("data_t\n_entry.id X\n");
    ASSERT_NE(structure, nullptr);
    EXPECT_TRUE(structure->chains.empty());
    EXPECT_TRUE(Notifications(*m_recorder).empty());
}

TEST_F(StructureReaders, CIFFailures)
{
    const std::string path = (m_folder / "case.cif").string();
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {AtomSite({"1 C CA 1 A 0 0 0"}, false), "Missing column 'auth_comp_id' near line 11"},
        {"data_t\n_a.b 'open\n", "unterminated string near line 2"},
        {"", "creating file mapping: Invalid argument"},
    };
    for (const Case& c : cases)
    {
        m_recorder->Clear();
        EXPECT_EQ(ParseCIF(c.text), nullptr);
        EXPECT_EQ(Notifications(*m_recorder),
                  std::vector<std::string>{"Error parsing \"" + path + "\".\n" + c.message + "."});
    }
}

// A cancelled parse returns null and keeps the progress it had reached.
TEST_F(StructureReaders, Cancelling)
{
    std::string text;
    for (int serial = 1; serial <= 200; ++serial)
        text += AtomLine("ATOM", serial, " CA", "ALA", 'A', serial, 0, 0, 0, "C") + "\n";
    PDBReader reader;
    reader.Cancel();
    EXPECT_EQ(reader.ParseText(text, "cancelled.pdb"), nullptr);
    EXPECT_EQ(reader.GetProgress(), 0);
    MMCIFReader cif;
    cif.Cancel();
    const std::string cifText = AtomSite({"1 C CA ALA 1 A 0 0 0", "2 C CA ALA 2 A 0 0 0"});
    EXPECT_EQ(cif.ParseText(cifText.c_str(), int64_t(cifText.size()), "cancelled.cif"), nullptr);
}

TEST(HetDictionary, KnownResidues)
{
    MoleculesTesting::UseResources();
    PDBReader reader;
    for (const char* name : {"ALA", "GLY", "A  ", "DA ", "DT ", "U  ", "HOH", "SO4"})
        EXPECT_NE(reader.FindResidueTemplate(name), nullptr) << name;
    EXPECT_EQ(reader.FindResidueTemplate("XYZ"), nullptr);
    EXPECT_EQ(reader.FindResidueTemplate("   "), nullptr);
    // Nucleotides carry the PDB's phosphate oxygen names.
    Residue residue;
    std::memcpy(residue.name, "DA ", 3);
    for (const char* atom : {" P  ", " OP1", " O5'"})
    {
        Atom a;
        std::memcpy(a.name, atom, 4);
        residue.atoms.push_back(a);
    }
    reader.CompleteResidue(residue);
    EXPECT_TRUE(HasBond(residue, "P", "OP1"));
    EXPECT_TRUE(HasBond(residue, "P", "O5'"));
}

TEST(ElementTable, Lookup)
{
    struct Case
    {
        char c0, c1;
        const char* symbol;
    };
    for (const Case& c : {Case{'C', ' ', "C "}, Case{'C', 'a', "  "}, Case{'X', ' ', "  "}, Case{'C', 'V', "C "},
                          Case{'Z', 'N', "ZN"}, Case{char(0xC3), ' ', "  "}, Case{' ', ' ', "  "}, Case{'V', ' ', "V "}, Case{'O', ' ', "O "}})
    {
        const ElementInfo& row = ElementTable::Lookup(c.c0, c.c1);
        EXPECT_EQ(std::string(row.symbol, 2), c.symbol) << c.c0 << c.c1;
    }
    const ElementInfo& fallback = ElementTable::Lookup('X', ' ');
    EXPECT_EQ(fallback.green, 204u);
    EXPECT_FLOAT_EQ(fallback.radius, 0.9f);
    const ElementInfo& oxygen = ElementTable::Lookup('O', ' ');
    EXPECT_EQ(oxygen.red, 255u);
    EXPECT_EQ(oxygen.green, 13u);
    EXPECT_FLOAT_EQ(oxygen.radius, 0.76f);
}
