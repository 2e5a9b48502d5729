// The structure cache format: sizes, a bit-for-bit round trip, damaged files and the names of
// cache files.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/molecules/pdbstructure.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"
#include "testsupport.h"

namespace
{

std::string Encode(const PDBStructure& structure)
{
    SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
    SB::Serialise(file, structure);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

PDBStructure Decode(const std::string& bytes)
{
    PDBStructure structure;
    SB::Deserialise(SB::FileHandle(new MemoryFileNoCopy(bytes.data(), bytes.size()), "cache.bin"), structure);
    return structure;
}

Atom MakeResidueAtom(uint64_t serial, const char* name, const char* residue, const char* chain)
{
    Atom atom;
    std::memcpy(atom.name, name, 4);
    std::memcpy(atom.residueName, residue, 4);
    std::memcpy(atom.chainId, chain, 2);
    atom.serial = serial;
    atom.sequence = 18446744073709551613ull;
    atom.x = 1.25f;
    atom.y = -0.0f;
    atom.z = 3.0e-7f;
    atom.element = ElementTable::Lookup('O', ' ');
    return atom;
}

PDBStructure OneAtom()
{
    PDBStructure structure;
    structure.name = "1ABC";
    Chain chain;
    std::memcpy(chain.id, "A ", 2);
    Residue residue;
    std::memcpy(residue.name, "ABC", 3);
    residue.sequence = 7;
    const Atom atom = MakeResidueAtom(5, " OG ", "ABCD", "A ");
    residue.atoms.push_back(atom);
    residue.bonds.push_back(Bond{atom, atom});
    chain.atoms.push_back(atom);
    chain.residues.push_back(residue);
    structure.chains.push_back(chain);
    structure.bonds.push_back(Bond{atom, MakeResidueAtom(6, " C  ", "XYZ ", "B ")});
    return structure;
}

} // namespace

TEST(StructureCache, Sizes)
{
    EXPECT_EQ(Encode(PDBStructure()), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    // 16 + name 4 + chain (4 + 2 + 4 + 63 + 4 + residue (4 + 3 + 8 + 4 + 130 + 4 + 63)) + bond 130.
    EXPECT_EQ(Encode(OneAtom()).size(), 16u + 4 + (4 + 2 + 4 + 63 + 4 + (4 + 3 + 8 + 4 + 130 + 4 + 63)) + 130);
}

// Every stored field comes back bit for bit; the spare residue character does not travel.
TEST(StructureCache, RoundTrip)
{
    const PDBStructure original = OneAtom();
    const std::string bytes = Encode(original);
    const PDBStructure copy = Decode(bytes);
    EXPECT_EQ(Encode(copy), bytes);
    ASSERT_EQ(copy.chains.size(), 1u);
    const Atom& atom = copy.chains[0].residues.at(0).atoms.at(0);
    EXPECT_EQ(std::string(atom.residueName, 4), "ABC ");
    EXPECT_EQ(atom.sequence, 18446744073709551613ull);
    EXPECT_TRUE(std::signbit(atom.y));
    EXPECT_EQ(atom.element.red, 255u);
    EXPECT_EQ(copy.name, "1ABC");
    EXPECT_FALSE(copy.selected);
    EXPECT_EQ(copy.pickedAtom.serial, 0u);
    // The version fields are written as 1 before every record.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\0\0\0", 4));
}

// Counts beyond what the bytes left can hold are reported and read as empty lists; a file
// that ends early leaves the remaining fields blank. Nothing is allocated for a huge count.
TEST(StructureCache, DamagedFiles)
{
    LvTest::ScopedDialogRecorder recorder;
    std::string bytes = Encode(OneAtom());
    std::string hugeChains = bytes;
    std::memcpy(&hugeChains[12], "\xff\xff\xff\x7f", 4);
    PDBStructure structure = Decode(hugeChains);
    EXPECT_TRUE(structure.chains.empty());
    EXPECT_GT(recorder->AssertionCount(), 0u);

    recorder->Clear();
    structure = Decode(bytes.substr(0, 60));
    EXPECT_EQ(structure.chains.size(), 1u);
    EXPECT_GT(recorder->AssertionCount(), 0u);
}

// The in-memory codec writes the framework serialisation's bytes and reads them back alike;
// damaged bytes are reported and read as far as they hold.
TEST(StructureCache, BufferCodec)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::string bytes = Encode(OneAtom());
    EXPECT_EQ(EncodeStructureCache(OneAtom()), bytes);
    PDBStructure copy;
    EXPECT_TRUE(DecodeStructureCache(bytes.data(), bytes.size(), copy));
    EXPECT_EQ(EncodeStructureCache(copy), bytes);
    EXPECT_EQ(recorder->AssertionCount(), 0u);
    std::string hugeChains = bytes;
    std::memcpy(&hugeChains[12], "\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(DecodeStructureCache(hugeChains.data(), hugeChains.size(), copy));
    EXPECT_TRUE(copy.chains.empty());
    EXPECT_EQ(copy.name, "1ABC");
    EXPECT_FALSE(DecodeStructureCache(bytes.data(), 60, copy));
    EXPECT_EQ(copy.chains.size(), 1u);
    EXPECT_GT(recorder->AssertionCount(), 0u);
}

// A cache file from a build that stored each dictionary bond from both of its atoms reads with
// each bond once, as the structure file itself now reads: an alanine's N-CA and CA-C, each
// listed twice (once either way round), count two bonds, and a bond listed once stays.
TEST(StructureCache, BondsListedTwiceReadOnce)
{
    PDBStructure structure = OneAtom();
    structure.bonds.clear();
    Residue& residue = structure.chains.front().residues.front();
    const Atom n = MakeResidueAtom(1, " N  ", "ALA ", "A "), ca = MakeResidueAtom(2, " CA ", "ALA ", "A "),
               c = MakeResidueAtom(3, " C  ", "ALA ", "A ");
    residue.bonds = {Bond{n, ca}, Bond{ca, n}, Bond{ca, c}, Bond{c, ca}};
    const std::string bytes = EncodeStructureCache(structure);
    PDBStructure copy;
    ASSERT_TRUE(DecodeStructureCache(bytes.data(), bytes.size(), copy));
    const std::vector<Bond>& bonds = copy.chains.front().residues.front().bonds;
    ASSERT_EQ(bonds.size(), 2u);
    EXPECT_EQ(bonds[0].first.serial, 1u);
    EXPECT_EQ(bonds[0].second.serial, 2u);
    EXPECT_EQ(bonds[1].first.serial, 2u);
    EXPECT_EQ(bonds[1].second.serial, 3u);
    EXPECT_EQ(copy.CountBonds(), 2u);
}

// Encoded in pieces, a structure of more than a megabyte gives the whole encoding's bytes in
// order, a piece at a time of about a megabyte; a refused piece makes the encoding fail.
TEST(StructureCache, PiecesMakeTheWholeEncoding)
{
    PDBStructure structure = OneAtom();
    const Bond bond = structure.bonds.front();
    structure.bonds.assign(10000, bond); // 130 bytes each: 1.3 MB
    structure.chains.front().residues.front().atoms.front().serial = 99;
    std::string pieces;
    size_t largest = 0;
    int count = 0;
    EXPECT_TRUE(EncodeStructureCache(structure,
                                     [&](const char* bytes, size_t size)
                                     {
                                         pieces.append(bytes, size);
                                         largest = std::max(largest, size);
                                         ++count;
                                         return true;
                                     }));
    EXPECT_TRUE(pieces == EncodeStructureCache(structure));
    EXPECT_TRUE(pieces == Encode(structure));
    EXPECT_EQ(count, 2);
    EXPECT_LE(largest, size_t(1) << 20);
    int offered = 0;
    EXPECT_FALSE(EncodeStructureCache(structure, [&](const char*, size_t) { return ++offered != 2; }));
}

TEST(StructureCache, Names)
{
    EXPECT_EQ(StructureCacheName("1abc"), "1ABC.bin");
    EXPECT_EQ(StructureCacheName("my-file_2"), "MY-FILE_2.bin");
    for (const char* name : {"1ABC", "x.y", "a b"})
        EXPECT_TRUE(IsPlainCacheName(name)) << name;
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b"})
        EXPECT_FALSE(IsPlainCacheName(name)) << name;
}
