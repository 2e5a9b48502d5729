#pragma once
// The in-memory form of a molecular structure read from a PDB or mmCIF file: a tree of plain
// value records (structure → chains → residues → atoms, with the bonds inside each residue and
// the bonds the file lists), the element table that gives every atom its display colour and
// radius, and the structure cache: the binary "<NAME>.bin" files in ProgramData that the
// molecular downloader writes and each project's PDB manager reads (docs/structure-cache.md).
//
// Character fields are fixed-width, blank-padded and carry no terminating NUL. Every atom read
// from a file is stored twice, in its residue's and in its chain's atom list, with equal values.
//
// Thread safety: none; the records are built by one reader thread and handed over whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

class InteractiveObject;

struct ElementInfo
{
    char symbol[2] = {' ', ' '}; // upper case, left-justified ("C ", "ZN")
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    float radius = 0.0f; // in the file's length unit (ångström)
};

struct Atom
{
    char name[4] = {' ', ' ', ' ', ' '};
    // Three characters of the residue name, then a spare one that only a long mmCIF residue id
    // fills; the cache keeps the first three.
    char residueName[4] = {' ', ' ', ' ', ' '};
    uint64_t serial = 0; // 0: no atom
    uint64_t sequence = 0; // a negative mmCIF number as its two's complement
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    char chainId[2] = {' ', ' '};
    // The residue's insertion code (antibody numbering's 20A, 20B ...), blank for none. Kept while
    // the file is read, to tell residues of one number apart; the cache does not store it.
    char insertionCode = ' ';
    ElementInfo element;
    // The atom's hover and selection sphere; set only in structures a PDB manager holds.
    std::shared_ptr<InteractiveObject> pickObject;
};

struct Bond
{
    Atom first;
    Atom second;
};

// A residue is its model, chain, number, insertion code and name: residues numbered 20, 20A and
// 20B are three, so are two residue kinds at one number (microheterogeneity, each in its own
// alternate location), and so are one ligand's copies in each model of an NMR ensemble. The
// cache keeps the number and name; the residues stay apart as records.
struct Residue
{
    char name[3] = {' ', ' ', ' '};
    uint64_t sequence = 0;
    char insertionCode = ' '; // not cached
    uint32_t model = 0; // the model of the file it was read in (counted from 0); not cached
    std::vector<Bond> bonds; // inside the residue, from the HET dictionary
    std::vector<Atom> atoms;
};

struct Chain
{
    char id[2] = {' ', ' '};
    std::vector<Atom> atoms; // every atom of the chain in file order
    std::vector<Residue> residues;
};

struct PDBStructure
{
    std::string name;
    std::vector<Chain> chains;
    std::vector<Bond> bonds; // listed by the file (CONECT records, struct_conn rows)
    // Display state of the PDB manager; not cached.
    Atom pickedAtom;
    Residue pickedResidue;
    bool selected = false;
    bool hovered = false;
    std::string label;

    // The first atom (chains in order, each chain's atom list in order) with this non-zero
    // serial; a blank atom for 0 or when none has it.
    Atom FindAtomBySerial(uint64_t serial) const;
    size_t CountAtoms() const;
    size_t CountResidues() const;
    // Residue bonds and listed bonds together.
    size_t CountBonds() const;
};

// The element table: 729 slots indexed by the symbol's two bytes modulo 27; sixteen elements
// have their own colour and radius, every other symbol gets the default row (symbol "  ",
// colour 0, 204, 0, radius 0.9), and so does a symbol that starts with a blank. Symbols whose
// bytes agree modulo 27 share a slot.
namespace ElementTable
{
const ElementInfo& Lookup(char c0, char c1);
const ElementInfo& Default();
} // namespace ElementTable

// The cache file "<NAME>.bin" of a structure file: NAME is the stem of the file name with its
// ASCII letters in upper case.
std::string StructureCacheName(const std::string& stem);
// Whether a name can stand for a cache file: one plain file-name component (no separator, not
// "." or "..", no NUL), so it cannot reach outside the cache folder.
bool IsPlainCacheName(const std::string& name);

// The cache file's bytes of a structure, in one buffer; the same bytes as SB::Serialise.
std::string EncodeStructureCache(const PDBStructure& structure);
// The same bytes handed to write in pieces of about a megabyte, in order, so that a large
// structure's tens of megabytes are never held at once. Stops at the first piece write refuses
// and returns false then.
bool EncodeStructureCache(const PDBStructure& structure, const std::function<bool(const char*, size_t)>& write);
// Reads a structure from a cache file's bytes, starting from a blank structure; a residue bond
// listed a second time (from its other atom, as older cache files hold them) is read once. False, after
// reporting "IO Error", when the bytes end early or hold a count beyond what is left; the
// fields not read stay blank.
bool DecodeStructureCache(const char* bytes, size_t size, PDBStructure& structure);

namespace SB
{
void Serialise(FileHandle file, const ElementInfo& x);
void Serialise(FileHandle file, const Atom& x);
void Serialise(FileHandle file, const Bond& x);
void Serialise(FileHandle file, const Residue& x);
void Serialise(FileHandle file, const Chain& x);
void Serialise(FileHandle file, const PDBStructure& x);
// Reading starts from blank records; counts that the bytes left cannot hold are reported and
// read as empty lists.
void Deserialise(FileHandle file, ElementInfo& x);
void Deserialise(FileHandle file, Atom& x);
void Deserialise(FileHandle file, Bond& x);
void Deserialise(FileHandle file, Residue& x);
void Deserialise(FileHandle file, Chain& x);
void Deserialise(FileHandle file, PDBStructure& x);
} // namespace SB
