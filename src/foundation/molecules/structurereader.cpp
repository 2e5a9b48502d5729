/*
 * Builds a PDBStructure from atoms handed over one at a time and gives its residues their bonds
 * from a HET dictionary held in two resources. NewStructure comes first; PlaceAtom then opens
 * chains and residues as atoms need them but sets the atoms themselves aside. CompleteAllResidues
 * moves those atoms into the tree, bonds residue by residue and removes listed bonds that repeat a
 * dictionary bond. The order matters because a Bond holds copies of its atoms. The dictionary is
 * shared by all readers, while placement state belongs to one reader and one structure.
 */
#include "foundation/molecules/structurereader.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr size_t HEADER_RECORD_BYTES = 12;
constexpr size_t NAME_BYTES = 4;

// The header records point into entries by byte offset and must be sorted by name, since
// FindResidueTemplate searches them by halving.
struct HetDictionary
{
    std::vector<StructureReader::ResidueTemplate> header;
    std::string entries;
};

// Assembled byte by byte, so the result depends neither on alignment nor on the host's byte order:
// 01 02 00 00 gives 513.
uint32_t ReadLittle32(const char* bytes)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string ReadResource(const char* name)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::Resources);
    // A resource that cannot be opened reads as empty; with no header, every residue lookup then
    // finds nothing.
    if (!file.Valid())
        return std::string();
    return file.ReadWholeFile();
}

// Loaded once, whichever thread asks first, and not changed afterwards, so the pointers into
// header that readers keep in their caches stay valid.
const HetDictionary& GetDictionary()
{
    static HetDictionary dictionary;
    static std::once_flag loaded;
    std::call_once(loaded,
                   []
                   {
                       const std::string header = ReadResource("het_dictionary_header");
                       dictionary.entries = ReadResource("het_dictionary");
                       // A record is a three-byte name, a skipped byte, then offset and count. A
                       // cut-off last record is ignored: 30 bytes give two records.
                       for (size_t at = 0; at + HEADER_RECORD_BYTES <= header.size(); at += HEADER_RECORD_BYTES)
                       {
                           StructureReader::ResidueTemplate record;
                           std::memcpy(record.name, header.data() + at, 3);
                           record.offset = ReadLittle32(header.data() + at + 4);
                           record.count = ReadLittle32(header.data() + at + 8);
                           dictionary.header.push_back(record);
                       }
                   });
    return dictionary;
}

// A residue atom named as the dictionary names it: either the atom's name starts with a blank
// and its next three characters are the name's first three (PDB columns), or all four agree.
bool Matches(const Atom& atom, const char* name)
{
    // An atom " CA " matches the dictionary's "CA  " here, as both sides compare "CA "; the
    // dictionary name's fourth character is not looked at.
    if (atom.name[0] == ' ' && std::memcmp(atom.name + 1, name, 3) == 0)
        return true;
    return std::memcmp(atom.name, name, NAME_BYTES) == 0;
}

// The position of the first atom of the residue named as the dictionary names it, or
// NOT_FOUND.
constexpr uint32_t NOT_FOUND = UINT32_MAX;
uint32_t FindAtom(const Residue& residue, const char* name)
{
    // When a residue holds one name twice, as with alternate locations, only the first such atom
    // receives dictionary bonds.
    for (size_t i = 0; i < residue.atoms.size(); ++i)
        if (Matches(residue.atoms[i], name))
            return uint32_t(i);
    return NOT_FOUND;
}

// The residue's atom names hold exactly these names, in this order.
bool SameNames(const Residue& residue, const std::vector<std::array<char, NAME_BYTES>>& names)
{
    // Order counts as well as content, because the pairs reused on a match are positions in the
    // atom list.
    if (residue.atoms.size() != names.size())
        return false;
    for (size_t i = 0; i < names.size(); ++i)
        if (std::memcmp(residue.atoms[i].name, names[i].data(), NAME_BYTES) != 0)
            return false;
    return true;
}

// A CONECT record or struct_conn row may list a bond that the residue's dictionary entry gives
// too (openbabel writes CONECT records for every bond): the listed copy goes. Atoms are told by
// their serials, which both lists name them by.
void DropListedDictionaryBonds(PDBStructure& structure)
{
    if (structure.bonds.empty())
        return;
    // The smaller serial goes first, so a bond listed as 7-3 and one given as 3-7 both become (3,
    // 7).
    const auto key = [](const Bond& bond)
    {
        return std::pair<uint64_t, uint64_t>(std::min(bond.first.serial, bond.second.serial),
                                             std::max(bond.first.serial, bond.second.serial));
    };
    std::set<std::pair<uint64_t, uint64_t>> given;
    for (const Chain& chain : structure.chains)
        for (const Residue& residue : chain.residues)
            for (const Bond& bond : residue.bonds)
                if (bond.first.serial != 0 && bond.second.serial != 0)
                    given.insert(key(bond));
    if (given.empty())
        return;
    std::erase_if(structure.bonds, [&](const Bond& bond) { return given.count(key(bond)) != 0; });
}

} // namespace

StructureReader::StructureReader()
{
    GetDictionary();
}

StructureReader::~StructureReader() = default;

// Keeps the message in m_error and reports it; text beyond 1023 characters is cut. It does not
// stop the reading, so the caller has to return by itself.
void StructureReader::Refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    m_error = text;
    NotificationMessage("%s", text);
}

// Drops everything tied to the previous structure, including the structure itself, so earlier
// references to it end here. The template cache and the last residue's pairs survive, since they
// depend only on the dictionary and on atom names.
PDBStructure& StructureReader::NewStructure()
{
    m_error.clear();
    m_structure.reset();
    m_placed.clear();
    m_placements.clear();
    m_chainKeys.clear();
    m_model = 0;
    m_structure = std::make_unique<PDBStructure>();
    return *m_structure;
}

void StructureReader::LookupElement(Atom& atom, char c0, char c1)
{
    atom.element = ElementTable::Lookup(c0, c1);
}

// Returns null when the name is absent, the header is empty or reading is cancelled. Only hits are
// cached, so an unknown name is searched for again each time. The name needs three readable bytes,
// not a terminator.
const StructureReader::ResidueTemplate* StructureReader::FindResidueTemplate(const char* name)
{
    const std::string key(name, 3);
    const auto cached = m_residueCache.find(key);
    if (cached != m_residueCache.end())
        return cached->second;
    const std::vector<ResidueTemplate>& header = GetDictionary().header;
    if (header.empty())
        return nullptr;
    size_t low = 0;
    size_t high = header.size() - 1;
    while (low <= high && !IsCancelled())
    {
        const size_t middle = low + (high - low) / 2;
        const int order = std::memcmp(name, header[middle].name, 3);
        if (order == 0)
        {
            m_residueCache.emplace(key, &header[middle]);
            return &header[middle];
        }
        // The indexes are unsigned: at middle 0, middle - 1 would wrap to a huge value and the
        // loop would read past the header, hence the break.
        if (order > 0)
            low = middle + 1;
        else if (middle == 0)
            break;
        else
            high = middle - 1;
    }
    return nullptr;
}

// Appends the dictionary's bonds to the residue, whose atoms must already be in place. Nothing is
// cleared first, so a second call on the same residue would add its bonds twice.
void StructureReader::CompleteResidue(Residue& residue)
{
    const ResidueTemplate* record = FindResidueTemplate(residue.name);
    if (record == nullptr)
    {
        Print(0, "Residue information for \"%.3s\" not found in HET Dictionary\n", residue.name);
        return;
    }
    // A residue with the same kind and atom names as the last one gets the same bonds: a
    // chain of one residue kind repeats them, and the dictionary is searched once.
    if (record != m_lastTemplate || !SameNames(residue, m_lastNames))
    {
        // Forgotten before the pairs are rebuilt, so that a cancelled search cannot leave half a
        // list to be reused for the next residue.
        m_lastTemplate = nullptr;
        m_pairs.clear();
        // The dictionary is our own resource, but its offsets are still checked against its size.
        const std::string& entries = GetDictionary().entries;
        size_t at = record->offset;
        for (uint32_t entry = 0; entry < record->count && !IsCancelled(); ++entry)
        {
            // An entry is a four-byte atom name, a count byte and that many four-byte partner
            // names: three partners make 4 + 1 + 12 = 17 bytes. An entry that runs past the end
            // stops the loop, and the pairs found so far are kept.
            if (at + NAME_BYTES + 1 > entries.size())
                break;
            const char* name = entries.data() + at;
            // Read as unsigned, otherwise a count of 128 or more could turn negative and become an
            // enormous size.
            const size_t bonded = uint8_t(entries[at + NAME_BYTES]);
            const size_t next = at + NAME_BYTES + 1 + bonded * NAME_BYTES;
            if (next > entries.size())
                break;
            // An atom the residue lacks gives no bonds, but its entry is still stepped over to
            // reach the next one.
            const uint32_t atom = FindAtom(residue, name);
            if (atom != NOT_FOUND)
                for (size_t i = 0; i < bonded; ++i)
                {
                    const uint32_t other = FindAtom(residue, name + NAME_BYTES + 1 + i * NAME_BYTES);
                    // The dictionary lists a bond under both of its atoms; it is one bond.
                    if (other != NOT_FOUND && std::find(m_pairs.begin(), m_pairs.end(), std::pair(other, atom)) ==
                                                  m_pairs.end() &&
                        std::find(m_pairs.begin(), m_pairs.end(), std::pair(atom, other)) == m_pairs.end())
                        m_pairs.emplace_back(atom, other);
                }
            at = next;
        }
        if (IsCancelled())
            return;
        m_lastTemplate = record;
        m_lastNames.resize(residue.atoms.size());
        for (size_t i = 0; i < residue.atoms.size(); ++i)
            std::memcpy(m_lastNames[i].data(), residue.atoms[i].name, NAME_BYTES);
    }
    // The pairs are found first so that the bond list, whose records are large, grows once.
    residue.bonds.reserve(residue.bonds.size() + m_pairs.size());
    for (const auto& [first, second] : m_pairs)
    {
        Bond& bond = residue.bonds.emplace_back();
        bond.first = residue.atoms[first];
        bond.second = residue.atoms[second];
    }
}

// On cancellation all atoms are in place, but later residues may lack bonds and the listed bonds
// are left as they were.
void StructureReader::CompleteAllResidues()
{
    if (m_structure == nullptr)
        return;
    FinishPlacement();
    for (Chain& chain : m_structure->chains)
        for (Residue& residue : chain.residues)
        {
            if (IsCancelled())
                return;
            CompleteResidue(residue);
        }
    DropListedDictionaryBonds(*m_structure);
}

size_t StructureReader::FindChain(std::string_view key) const
{
    for (size_t i = 0; i < m_chainKeys.size(); ++i)
        if (m_chainKeys[i] == key)
            return i;
    return SIZE_MAX;
}

// Finds or opens the atom's chain and residue. The caller keeps current between calls as the last
// chain's index and must set it to SIZE_MAX for a new structure, whose key list starts empty.
// idLength may be at most 2, the size of both id fields. Chains are told apart by key, so two with
// equal short ids but different keys stay separate.
void StructureReader::PlaceAtom(const Atom& atom, size_t idLength, size_t& current, std::string_view key)
{
    std::vector<Chain>& chains = m_structure->chains;
    if (key.empty())
        key = std::string_view(atom.chainId, idLength);
    if (current == SIZE_MAX || m_chainKeys[current] != key)
    {
        current = FindChain(key);
        if (current == SIZE_MAX)
        {
            Chain chain;
            std::memcpy(chain.id, atom.chainId, idLength);
            chains.push_back(std::move(chain));
            // Runs parallel to the chains: the same index must mean the same chain in both lists.
            m_chainKeys.emplace_back(key);
            current = chains.size() - 1;
        }
    }
    Chain& chain = chains[current];
    const auto samePlace = [&](const Residue& residue)
    {
        return residue.model == m_model && residue.sequence == atom.sequence &&
               residue.insertionCode == atom.insertionCode;
    };
    const auto sameName = [&atom](const Residue& residue) { return std::memcmp(residue.name, atom.residueName, 3) == 0; };
    size_t target = chain.residues.size();
    // Looks back only through the trailing residues at this atom's place. With 19 ALA, 20 SER, 20
    // THR, another SER atom at 20 passes THR and joins SER, so interleaved alternate locations do
    // not split. An atom returning to 19 stops at once and opens a new residue.
    for (size_t r = chain.residues.size(); r-- > 0 && samePlace(chain.residues[r]);)
        if (sameName(chain.residues[r]))
        {
            target = r;
            break;
        }
    if (target == chain.residues.size())
    {
        Residue residue;
        std::memcpy(residue.name, atom.residueName, 3);
        residue.sequence = atom.sequence;
        residue.insertionCode = atom.insertionCode;
        residue.model = m_model;
        chain.residues.push_back(std::move(residue));
    }
    // Only the atom and its two indexes are recorded; indexes stay right while the chain and
    // residue vectors grow and relocate.
    m_placed.push_back(atom);
    m_placements.push_back(Placement{uint32_t(current), uint32_t(target)});
}

// Moves the set-aside atoms into their chains and residues in the order they were placed. A
// repeated call with nothing new does nothing.
void StructureReader::FinishPlacement()
{
    if (m_placed.empty())
        return;
    std::vector<Chain>& chains = m_structure->chains;
    // Counted first, so that every list grows once to its final size.
    std::vector<size_t> residueBase(chains.size() + 1, 0);
    // Running totals give every residue a slot in one flat count array. Chains of 3, 0 and 2
    // residues give 0, 3, 3, 5, so residue 1 of the third chain is slot 4 and the last total is
    // the array's size.
    for (size_t c = 0; c < chains.size(); ++c)
        residueBase[c + 1] = residueBase[c] + chains[c].residues.size();
    std::vector<uint32_t> chainCounts(chains.size(), 0);
    std::vector<uint32_t> residueCounts(residueBase.back(), 0);
    for (const Placement& placement : m_placements)
    {
        ++chainCounts[placement.chain];
        ++residueCounts[residueBase[placement.chain] + placement.residue];
    }
    for (size_t c = 0; c < chains.size(); ++c)
    {
        chains[c].atoms.reserve(chains[c].atoms.size() + chainCounts[c]);
        for (size_t r = 0; r < chains[c].residues.size(); ++r)
        {
            std::vector<Atom>& atoms = chains[c].residues[r].atoms;
            atoms.reserve(atoms.size() + residueCounts[residueBase[c] + r]);
        }
    }
    for (size_t i = 0; i < m_placed.size(); ++i)
    {
        Chain& chain = chains[m_placements[i].chain];
        // The residue's copy has to be made first, because the next line moves from the atom.
        chain.residues[m_placements[i].residue].atoms.push_back(m_placed[i]);
        chain.atoms.push_back(std::move(m_placed[i]));
    }
    m_placed.clear();
    m_placements.clear();
}
