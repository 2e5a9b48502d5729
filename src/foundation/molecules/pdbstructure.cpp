#include "foundation/molecules/pdbstructure.h"

#include <array>

#include "sbframework/sbserialise.h"

namespace
{

constexpr uint32_t RECORD_VERSION = 1;

// The fewest bytes each record takes in a cache file, to bound the counts read back.
constexpr uint64_t ATOM_BYTES = 63;
constexpr uint64_t BOND_BYTES = 4 + 2 * ATOM_BYTES;
constexpr uint64_t RESIDUE_BYTES = 4 + 3 + 8 + 4 + 4;
constexpr uint64_t CHAIN_BYTES = 4 + 2 + 4 + 4;

struct ElementRow
{
    char symbol[3];
    uint32_t red, green, blue;
    float radius;
};

constexpr ElementRow ELEMENT_ROWS[] = {
    {"C ", 35, 35, 35, 0.85f},    {"CA", 61, 255, 0, 0.9f},     {"CO", 240, 144, 160, 0.9f},
    {"CU", 200, 128, 51, 0.9f},   {"FE", 224, 102, 51, 0.9f},   {"H ", 255, 255, 255, 0.6f},
    {"K ", 143, 64, 212, 0.9f},   {"MG", 138, 255, 0, 0.9f},    {"MN", 156, 122, 199, 0.9f},
    {"N ", 135, 200, 255, 0.775f}, {"NA", 171, 92, 242, 0.9f},  {"O ", 255, 13, 13, 0.76f},
    {"P ", 254, 128, 0, 0.9f},    {"S ", 255, 255, 48, 0.9f},   {"V ", 166, 166, 171, 0.9f},
    {"ZN", 125, 128, 176, 0.9f},
};

size_t Slot(char c0, char c1)
{
    return size_t(uint8_t(c1) % 27) * 27 + size_t(uint8_t(c0) % 27);
}

struct Table
{
    ElementInfo defaultRow;
    std::array<ElementInfo, 729> slots;

    Table()
    {
        defaultRow.green = 204;
        defaultRow.radius = 0.9f;
        slots.fill(defaultRow);
        for (const ElementRow& row : ELEMENT_ROWS)
        {
            ElementInfo& info = slots[Slot(row.symbol[0], row.symbol[1])];
            info.symbol[0] = row.symbol[0];
            info.symbol[1] = row.symbol[1];
            info.red = row.red;
            info.green = row.green;
            info.blue = row.blue;
            info.radius = row.radius;
        }
    }
};

const Table& GetTable()
{
    static const Table table;
    return table;
}

template <size_t N> void WriteChars(SB::FileHandle& file, const char (&chars)[N], size_t count = N)
{
    for (size_t i = 0; i < count; ++i)
        SB::Serialise(file, chars[i]);
}

template <size_t N> void ReadChars(SB::FileHandle& file, char (&chars)[N], size_t count = N)
{
    for (size_t i = 0; i < count; ++i)
        SB::Deserialise(file, chars[i]);
}

void ReadVersion(SB::FileHandle& file)
{
    uint32_t version = 0;
    SB::Deserialise(file, version);
}

template <typename T> void WriteList(SB::FileHandle& file, const std::vector<T>& list)
{
    SB::Detail::WriteCount(file, list.size());
    for (const T& element : list)
        SB::Serialise(file, element);
}

template <typename T> void ReadList(SB::FileHandle& file, std::vector<T>& list, uint64_t minBytes)
{
    int32_t count = 0;
    list.clear();
    if (!SB::Detail::ReadCount(file, count, minBytes))
        return;
    list.resize(size_t(count));
    for (T& element : list)
        SB::Deserialise(file, element);
}

} // namespace

Atom PDBStructure::FindAtomBySerial(uint64_t serial) const
{
    if (serial != 0)
        for (const Chain& chain : chains)
            for (const Atom& atom : chain.atoms)
                if (atom.serial == serial)
                    return atom;
    return Atom();
}

size_t PDBStructure::CountAtoms() const
{
    size_t count = 0;
    for (const Chain& chain : chains)
        count += chain.atoms.size();
    return count;
}

size_t PDBStructure::CountResidues() const
{
    size_t count = 0;
    for (const Chain& chain : chains)
        count += chain.residues.size();
    return count;
}

size_t PDBStructure::CountBonds() const
{
    size_t count = bonds.size();
    for (const Chain& chain : chains)
        for (const Residue& residue : chain.residues)
            count += residue.bonds.size();
    return count;
}

const ElementInfo& ElementTable::Lookup(char c0, char c1)
{
    const Table& table = GetTable();
    // A blank symbol names no element; by the slot rule alone it would share vanadium's slot.
    if (uint8_t(c0) > 127 || uint8_t(c1) > 127 || c0 == ' ')
        return table.defaultRow;
    return table.slots[Slot(c0, c1)];
}

const ElementInfo& ElementTable::Default()
{
    return GetTable().defaultRow;
}

std::string StructureCacheName(const std::string& stem)
{
    std::string name = stem;
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return name + ".bin";
}

bool IsPlainCacheName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

namespace SB
{

void Serialise(FileHandle file, const ElementInfo& x)
{
    Serialise(file, RECORD_VERSION);
    WriteChars(file, x.symbol);
    Serialise(file, x.red);
    Serialise(file, x.green);
    Serialise(file, x.blue);
    Serialise(file, x.radius);
}

void Serialise(FileHandle file, const Atom& x)
{
    Serialise(file, RECORD_VERSION);
    WriteChars(file, x.name);
    WriteChars(file, x.residueName, 3);
    Serialise(file, x.serial);
    Serialise(file, x.sequence);
    Serialise(file, x.x);
    Serialise(file, x.y);
    Serialise(file, x.z);
    WriteChars(file, x.chainId);
    Serialise(file, x.element);
}

void Serialise(FileHandle file, const Bond& x)
{
    Serialise(file, RECORD_VERSION);
    Serialise(file, x.first);
    Serialise(file, x.second);
}

void Serialise(FileHandle file, const Residue& x)
{
    Serialise(file, RECORD_VERSION);
    WriteChars(file, x.name);
    Serialise(file, x.sequence);
    WriteList(file, x.bonds);
    WriteList(file, x.atoms);
}

void Serialise(FileHandle file, const Chain& x)
{
    Serialise(file, RECORD_VERSION);
    WriteChars(file, x.id);
    WriteList(file, x.atoms);
    WriteList(file, x.residues);
}

void Serialise(FileHandle file, const PDBStructure& x)
{
    Serialise(file, RECORD_VERSION);
    Serialise(file, x.name);
    WriteList(file, x.chains);
    WriteList(file, x.bonds);
}

void Deserialise(FileHandle file, ElementInfo& x)
{
    ReadVersion(file);
    ReadChars(file, x.symbol);
    Deserialise(file, x.red);
    Deserialise(file, x.green);
    Deserialise(file, x.blue);
    Deserialise(file, x.radius);
}

void Deserialise(FileHandle file, Atom& x)
{
    x = Atom();
    ReadVersion(file);
    ReadChars(file, x.name);
    ReadChars(file, x.residueName, 3);
    Deserialise(file, x.serial);
    Deserialise(file, x.sequence);
    Deserialise(file, x.x);
    Deserialise(file, x.y);
    Deserialise(file, x.z);
    ReadChars(file, x.chainId);
    Deserialise(file, x.element);
}

void Deserialise(FileHandle file, Bond& x)
{
    ReadVersion(file);
    Deserialise(file, x.first);
    Deserialise(file, x.second);
}

void Deserialise(FileHandle file, Residue& x)
{
    ReadVersion(file);
    ReadChars(file, x.name);
    Deserialise(file, x.sequence);
    ReadList(file, x.bonds, BOND_BYTES);
    ReadList(file, x.atoms, ATOM_BYTES);
}

void Deserialise(FileHandle file, Chain& x)
{
    ReadVersion(file);
    ReadChars(file, x.id);
    ReadList(file, x.atoms, ATOM_BYTES);
    ReadList(file, x.residues, RESIDUE_BYTES);
}

void Deserialise(FileHandle file, PDBStructure& x)
{
    x = PDBStructure();
    ReadVersion(file);
    Deserialise(file, x.name);
    ReadList(file, x.chains, CHAIN_BYTES);
    ReadList(file, x.bonds, BOND_BYTES);
}

} // namespace SB
