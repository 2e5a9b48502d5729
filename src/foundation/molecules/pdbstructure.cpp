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

// The two directions of the cache format over one field list per record (the Fields
// functions below): a Writer writes each field, a Reader reads it back in the same order.
struct Writer
{
    SB::FileHandle& file;
    void Version() { SB::Serialise(file, RECORD_VERSION); }
    void Chars(const char* chars, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            SB::Serialise(file, chars[i]);
    }
    template <typename T> void Field(const T& value) { SB::Serialise(file, value); }
    template <typename T> void List(const std::vector<T>& list, uint64_t)
    {
        SB::Detail::WriteCount(file, list.size());
        for (const T& element : list)
            SB::Serialise(file, element);
    }
};

struct Reader
{
    SB::FileHandle& file;
    void Version()
    {
        uint32_t version = 0;
        SB::Deserialise(file, version);
    }
    void Chars(char* chars, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            SB::Deserialise(file, chars[i]);
    }
    template <typename T> void Field(T& value) { SB::Deserialise(file, value); }
    // A count the bytes left cannot hold is reported and read as an empty list.
    template <typename T> void List(std::vector<T>& list, uint64_t minBytes)
    {
        int32_t count = 0;
        list.clear();
        if (!SB::Detail::ReadCount(file, count, minBytes))
            return;
        list.resize(size_t(count));
        for (T& element : list)
            SB::Deserialise(file, element);
    }
};

template <typename Codec, typename Record> void ElementFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Chars(x.symbol, 2);
    codec.Field(x.red);
    codec.Field(x.green);
    codec.Field(x.blue);
    codec.Field(x.radius);
}

// The residue name's spare fourth character is not stored.
template <typename Codec, typename Record> void AtomFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Chars(x.name, 4);
    codec.Chars(x.residueName, 3);
    codec.Field(x.serial);
    codec.Field(x.sequence);
    codec.Field(x.x);
    codec.Field(x.y);
    codec.Field(x.z);
    codec.Chars(x.chainId, 2);
    codec.Field(x.element);
}

template <typename Codec, typename Record> void BondFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Field(x.first);
    codec.Field(x.second);
}

template <typename Codec, typename Record> void ResidueFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Chars(x.name, 3);
    codec.Field(x.sequence);
    codec.List(x.bonds, BOND_BYTES);
    codec.List(x.atoms, ATOM_BYTES);
}

template <typename Codec, typename Record> void ChainFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Chars(x.id, 2);
    codec.List(x.atoms, ATOM_BYTES);
    codec.List(x.residues, RESIDUE_BYTES);
}

template <typename Codec, typename Record> void StructureFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Field(x.name);
    codec.List(x.chains, CHAIN_BYTES);
    codec.List(x.bonds, BOND_BYTES);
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

#define LV_STRUCTURE_RECORD(Type, Fields, Reset)                                                                      \
    void Serialise(FileHandle file, const Type& x)                                                                     \
    {                                                                                                                  \
        Writer writer{file};                                                                                           \
        Fields(writer, x);                                                                                             \
    }                                                                                                                  \
    void Deserialise(FileHandle file, Type& x)                                                                         \
    {                                                                                                                  \
        if (Reset)                                                                                                     \
            x = Type();                                                                                                \
        Reader reader{file};                                                                                           \
        Fields(reader, x);                                                                                             \
    }

LV_STRUCTURE_RECORD(ElementInfo, ElementFields, false)
LV_STRUCTURE_RECORD(Atom, AtomFields, true)
LV_STRUCTURE_RECORD(Bond, BondFields, false)
LV_STRUCTURE_RECORD(Residue, ResidueFields, false)
LV_STRUCTURE_RECORD(Chain, ChainFields, false)
LV_STRUCTURE_RECORD(PDBStructure, StructureFields, true)

#undef LV_STRUCTURE_RECORD

} // namespace SB
