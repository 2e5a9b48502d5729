/*
 * Encodes a molecular structure and its nested chains, residues, atoms, bonds and element rows as
 * cache bytes, decodes them again, and answers element look-ups and counts. Each record's layout
 * stands in one field list, which a writing or a reading codec runs through in the same order,
 * descending into nested records through Visit. Whole structures go through the buffer codecs
 * behind EncodeStructureCache and DecodeStructureCache; single records can go through a file
 * handle with the SB functions at the end. The element table is built on first use, and look-ups
 * hand out references into it.
 */
#include "foundation/molecules/pdbstructure.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "sbframework/sbassert.h"
#include "sbframework/sbserialise.h"

namespace
{

// Stands at the head of every record, nested ones included: a stored atom begins with one version
// and the element inside it with another.
constexpr uint32_t RECORD_VERSION = 1;

// The fewest bytes each record takes in a cache file, to bound the counts read back.
constexpr uint64_t ATOM_BYTES = 63;
// A bond stores whole copies of both atoms, so it takes 4 + 2 * 63 = 130 bytes whatever the atoms
// hold.
constexpr uint64_t BOND_BYTES = 4 + 2 * ATOM_BYTES;
// Version, name, sequence number and the counts of two empty lists: 23 bytes. A minimum must not
// exceed what an empty record really takes, or valid files would be refused.
constexpr uint64_t RESIDUE_BYTES = 4 + 3 + 8 + 4 + 4;
constexpr uint64_t CHAIN_BYTES = 4 + 2 + 4 + 4;

// A symbol is two characters, padded with a blank when the element has one letter; the array's
// third character is the terminator of the literal.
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

// The capitals A to Z leave 26 different remainders by 27, so two of them get a slot of their own:
// "C " gives 5 * 27 + 13 = 148. Lower-case letters land on other capitals' remainders ('a' leaves
// 16, as 'F' does), so symbols must come in upper case.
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
        // The look of any element without a row of its own. Fields not set here keep ElementInfo's
        // defaults.
        defaultRow.green = 204;
        defaultRow.radius = 0.9f;
        // Filling every slot first lets a look-up index straight in: a slot that no row claims
        // already holds the default.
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
    // Built once, on the first call; the language makes concurrent first calls wait for it, so
    // look-ups need no lock.
    static const Table table;
    return table;
}

// The cache format is written once per record, as a field list (the Fields functions below),
// and run by four codecs: FileWriter and FileReader go through the framework serialisation of a
// file handle; BufferWriter encodes a file in pieces through memory, BufferReader decodes a
// whole file in memory.
template <typename Codec> void Visit(Codec& codec, const ElementInfo& x);
// Each record has a const overload for the writers and a mutable one for the readers; both lead to
// the same field list.
template <typename Codec> void Visit(Codec& codec, ElementInfo& x);
template <typename Codec> void Visit(Codec& codec, const Atom& x);
template <typename Codec> void Visit(Codec& codec, Atom& x);
template <typename Codec> void Visit(Codec& codec, const Bond& x);
template <typename Codec> void Visit(Codec& codec, Bond& x);
template <typename Codec> void Visit(Codec& codec, const Residue& x);
template <typename Codec> void Visit(Codec& codec, Residue& x);
template <typename Codec> void Visit(Codec& codec, const Chain& x);
template <typename Codec> void Visit(Codec& codec, Chain& x);

struct FileWriter
{
    SB::FileHandle& file;
    void Version() { SB::Serialise(file, RECORD_VERSION); }
    // No count is written, so the reader must ask for the same number of characters.
    void Chars(const char* chars, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            SB::Serialise(file, chars[i]);
    }
    template <typename T> void Field(const T& value)
    {
        // Numbers and strings end the descent here; any other type is a record and goes through
        // its own field list.
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)
            SB::Serialise(file, value);
        else
            Visit(*this, value);
    }
    // The second parameter is the least size of an element. Writers have no use for it, but the
    // field lists call List the same way on every codec.
    template <typename T> void List(const std::vector<T>& list, uint64_t)
    {
        SB::Detail::WriteCount(file, list.size());
        for (const T& element : list)
            Visit(*this, element);
    }
};

struct FileReader
{
    SB::FileHandle& file;
    void Version()
    {
        // Read to step past it: the fields that follow are the same for any value.
        uint32_t version = 0;
        SB::Deserialise(file, version);
    }
    void Chars(char* chars, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            SB::Deserialise(file, chars[i]);
    }
    template <typename T> void Field(T& value)
    {
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)
            SB::Deserialise(file, value);
        else
            Visit(*this, value);
    }
    // A count the bytes left cannot hold is reported and read as an empty list.
    template <typename T> void List(std::vector<T>& list, uint64_t minBytes)
    {
        int32_t count = 0;
        list.clear();
        // The count is checked before the resize, so a damaged one cannot ask for a huge
        // allocation.
        if (!SB::Detail::ReadCount(file, count, minBytes))
            return;
        list.resize(size_t(count));
        for (T& element : list)
            Visit(*this, element);
    }
};

static_assert(std::endian::native == std::endian::little, "the buffer codecs copy little-endian values");

// Writes into the string from its start, as a cursor over bytes already there: a cache runs to
// millions of small values, and appending each one through the string's own bookkeeping cost
// several times the copies themselves. The bytes written so far go to the sink whenever the
// next value would not fit, and the string is reused (it grows only for a value larger than
// itself); Finish hands the rest to the sink.
struct BufferWriter
{
    std::string& out;
    const std::function<bool(const char*, size_t)>& sink;
    size_t at = 0;
    bool failed = false;

    // Returns room for count bytes, good only until the next Take, which may hand the same bytes
    // out again. With a buffer of 1048576 bytes and 1048570 used, an 8-byte value does not fit the
    // 6 left: the used part goes to the sink and the value starts at 0.
    char* Take(size_t count)
    {
        if (out.size() - at < count)
        {
            if (at > 0)
            {
                // After one refusal the sink is not called again; encoding runs on to its end and
                // Finish reports the failure.
                failed = failed || !sink(out.data(), at);
                at = 0;
            }
            if (out.size() < count)
                out.resize(count);
        }
        char* place = out.data() + at;
        at += count;
        return place;
    }
    bool Finish()
    {
        // Must be called once the last field is written, since the tail of the encoding is still
        // only in the buffer.
        if (at > 0)
            failed = failed || !sink(out.data(), at);
        at = 0;
        return !failed;
    }
    template <typename T> void Put(T value) { std::memcpy(Take(sizeof(T)), &value, sizeof(T)); }
    void Version() { Put(RECORD_VERSION); }
    void Chars(const char* chars, size_t count)
    {
        if (count > 0)
            std::memcpy(Take(count), chars, count);
    }
    template <typename T> void Field(const T& value)
    {
        if constexpr (std::is_arithmetic_v<T>)
            Put(value);
        else if constexpr (std::is_same_v<T, std::string>)
        {
            // Strings and lists begin with a signed 32-bit count, the width the readers take back.
            Put(int32_t(value.size()));
            Chars(value.data(), value.size());
        }
        else
            Visit(*this, value);
    }
    template <typename T> void List(const std::vector<T>& list, uint64_t)
    {
        Put(int32_t(list.size()));
        for (const T& element : list)
            Visit(*this, element);
    }
};

// Stops at the first value the bytes left cannot hold; what is not read stays blank.
struct BufferReader
{
    const char* at;
    const char* end;
    bool failed = false;

    uint64_t Left() const { return uint64_t(end - at); }
    // Takes all the bytes asked for or none. A failure sticks: later calls refuse too, even where
    // a smaller value would still fit, so nothing is read from a wrong position.
    bool Take(void* value, size_t count)
    {
        if (failed || Left() < count)
        {
            failed = true;
            return false;
        }
        std::memcpy(value, at, count);
        at += count;
        return true;
    }
    void Version()
    {
        uint32_t version = 0;
        Take(&version, sizeof(version));
    }
    void Chars(char* chars, size_t count) { Take(chars, count); }
    template <typename T> void Field(T& value)
    {
        if constexpr (std::is_arithmetic_v<T>)
            Take(&value, sizeof(T));
        else if constexpr (std::is_same_v<T, std::string>)
        {
            int32_t count = 0;
            if (!Take(&count, sizeof(count)))
                return;
            // The negative test comes first because the cast would turn such a count into a huge
            // unsigned one.
            if (count < 0 || uint64_t(count) > Left())
            {
                failed = true;
                return;
            }
            value.assign(at, size_t(count));
            at += count;
        }
        else
            Visit(*this, value);
    }
    template <typename T> void List(std::vector<T>& list, uint64_t minBytes)
    {
        int32_t count = 0;
        list.clear();
        if (!Take(&count, sizeof(count)))
            return;
        // A count of 1000 atoms needs at least 63000 bytes; with 50000 left it fails here, before
        // any memory is reserved. The product cannot overflow: a count below 2^31 times at most
        // 130 fits 64 bits easily.
        if (count < 0 || uint64_t(count) * minBytes > Left())
        {
            failed = true;
            return;
        }
        list.resize(size_t(count));
        for (T& element : list)
            Visit(*this, element);
    }
};

// Record is deduced as const for a writer and mutable for a reader. The order and widths of the
// calls are the file format: a change here also changes the minimum sizes at the top and makes
// existing cache files unreadable.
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
    // The element adds 22 bytes (4 version, 2 symbol, 16 numbers) to the 41 before it, which gives
    // ATOM_BYTES. Members not listed, such as insertionCode, are not stored.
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
    // Bonds come before atoms, and both lists are written even when empty, as a zero count.
    codec.List(x.bonds, BOND_BYTES);
    codec.List(x.atoms, ATOM_BYTES);
}

template <typename Codec, typename Record> void ChainFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Chars(x.id, 2);
    // The chain's atoms and those of its residues are separate lists, so an atom held in both is
    // stored twice.
    codec.List(x.atoms, ATOM_BYTES);
    codec.List(x.residues, RESIDUE_BYTES);
}

template <typename Codec, typename Record> void StructureFields(Codec& codec, Record& x)
{
    codec.Version();
    codec.Field(x.name);
    codec.List(x.chains, CHAIN_BYTES);
    // Only the bonds kept on the structure itself; those inside a residue travel with the residue.
    codec.List(x.bonds, BOND_BYTES);
}

template <typename Codec> void Visit(Codec& codec, const ElementInfo& x)
{
    ElementFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, ElementInfo& x)
{
    ElementFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, const Atom& x)
{
    AtomFields(codec, x);
}
// Atoms are read from blank records (their spare and display parts stay blank).
template <typename Codec> void Visit(Codec& codec, Atom& x)
{
    x = Atom();
    AtomFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, const Bond& x)
{
    BondFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, Bond& x)
{
    BondFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, const Residue& x)
{
    ResidueFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, Residue& x)
{
    ResidueFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, const Chain& x)
{
    ChainFields(codec, x);
}
template <typename Codec> void Visit(Codec& codec, Chain& x)
{
    ChainFields(codec, x);
}

} // namespace

// Scans the chains in order and returns a copy of the first match, so with serials repeated in a
// later model the earlier atom wins. Serial 0 and an unknown serial both give a blank atom.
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
    // Counts the chains' own lists only; adding the residues' lists would count atoms twice.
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
    // Starts from the bonds the structure lists itself and adds those kept in each residue.
    size_t count = bonds.size();
    for (const Chain& chain : chains)
        for (const Residue& residue : chain.residues)
            count += residue.bonds.size();
    return count;
}

// The reference points into the static table and stays valid until the program ends.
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

// "1abc" becomes "1ABC.bin". Only ASCII letters change, whatever the locale, and path separators
// pass through: IsPlainCacheName is the test for those.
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
    // Either kind of slash would lead into another directory, and a null character would cut the
    // name short where it is passed on as a C string.
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

std::string EncodeStructureCache(const PDBStructure& structure)
{
    std::string bytes;
    // This sink accepts every piece, so the result needs no check.
    EncodeStructureCache(structure,
                         [&bytes](const char* piece, size_t count)
                         {
                             bytes.append(piece, count);
                             return true;
                         });
    return bytes;
}

bool EncodeStructureCache(const PDBStructure& structure, const std::function<bool(const char*, size_t)>& write)
{
    // A piece this size stays in the processor's caches between the copies into it and its
    // write; the whole encoding would be faulted into fresh memory first.
    constexpr size_t PIECE_BYTES = size_t(1) << 20;
    // The buffer's size, not its capacity, is the room the writer works in, so it is created at
    // full length.
    std::string piece(PIECE_BYTES, '\0');
    BufferWriter writer{piece, write};
    StructureFields(writer, structure);
    return writer.Finish();
}

namespace
{

// Cache files written before the readers kept each dictionary bond once hold a residue's bonds
// twice, once from each atom: the second listing, either way round, is dropped so that such a
// file counts and draws the bonds a freshly read structure has.
void DropSecondListings(Residue& residue)
{
    // Compares serials only, in both directions: 5-9 and 9-5 are one bond.
    const auto sameBond = [](const Bond& a, const Bond& b)
    {
        return (a.first.serial == b.first.serial && a.second.serial == b.second.serial) ||
               (a.first.serial == b.second.serial && a.second.serial == b.first.serial);
    };
    std::vector<Bond>& bonds = residue.bonds;
    // Bonds before this index are the ones kept, packed to the front in their first order. From
    // 5-9, 9-5, 9-12 the second is dropped, the third moves to index 1, and the resize leaves two.
    size_t kept = 0;
    for (size_t i = 0; i < bonds.size(); ++i)
    {
        const bool listedBefore = std::any_of(bonds.begin(), bonds.begin() + ptrdiff_t(kept),
                                              [&](const Bond& earlier) { return sameBond(earlier, bonds[i]); });
        if (!listedBefore)
            bonds[kept++] = std::move(bonds[i]);
    }
    bonds.resize(kept);
}

} // namespace

bool DecodeStructureCache(const char* bytes, size_t size, PDBStructure& structure)
{
    // Clears what the caller's structure held. On failure it keeps whatever was read up to that
    // point, so callers must go by the return value.
    structure = PDBStructure();
    BufferReader reader{bytes, bytes + size};
    StructureFields(reader, structure);
    for (Chain& chain : structure.chains)
        for (Residue& residue : chain.residues)
            DropSecondListings(residue);
    LVASSERT(!reader.failed, "IO Error: a structure cache file of %zu bytes ends early or counts more than it holds",
             size);
    return !reader.failed;
}

namespace SB
{

// Defines the file-handle pair for one record type from its field list. Reset says whether reading
// starts from a blank record; without it, members outside the field list keep their earlier
// values.
#define LV_STRUCTURE_RECORD(Type, Fields, Reset)                                                                      \
    void Serialise(FileHandle file, const Type& x)                                                                     \
    {                                                                                                                  \
        FileWriter writer{file};                                                                                       \
        Fields(writer, x);                                                                                             \
    }                                                                                                                  \
    void Deserialise(FileHandle file, Type& x)                                                                         \
    {                                                                                                                  \
        if (Reset)                                                                                                     \
            x = Type();                                                                                                \
        FileReader reader{file};                                                                                       \
        Fields(reader, x);                                                                                             \
    }

// Atoms nested in a bond, residue or chain are blanked by their own Visit, so those types need no
// reset for them.
LV_STRUCTURE_RECORD(ElementInfo, ElementFields, false)
LV_STRUCTURE_RECORD(Atom, AtomFields, true)
LV_STRUCTURE_RECORD(Bond, BondFields, false)
LV_STRUCTURE_RECORD(Residue, ResidueFields, false)
LV_STRUCTURE_RECORD(Chain, ChainFields, false)
LV_STRUCTURE_RECORD(PDBStructure, StructureFields, true)

#undef LV_STRUCTURE_RECORD

} // namespace SB
