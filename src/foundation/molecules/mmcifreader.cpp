/*
 * Turns atom_site and struct_conn rows into atoms in chains and bonds between them. Parse and
 * ParseText drop leftover state, run the inherited scanner and turn an exception from it into a
 * refusal and a null result. The scanner calls back into OnStructConn, which only queues
 * descriptions of the partners, and OnAtomSite, which places the atoms and then matches the queue
 * against them, so connections count only when they are read first. Both handlers bind columns to
 * lambdas that write into one reused record, blanked between rows.
 */
#include "foundation/molecules/mmcifreader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "sbframework/sbassert.h"

namespace
{

// Indexed by the size of the decimal power; both tables must cover 0 to 9, the range ParseNumber
// tests before it turns to std::pow.
constexpr double EXACT_POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr double EXACT_INVERSE_POWERS[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
// Beyond this an exponent gives infinity or zero anyway; it keeps the sum from overflowing.
constexpr int64_t EXPONENT_LIMIT = 100000;

// Cuts a long value to the field and writes neither padding nor a terminator, so the field must
// hold blanks beforehand. A width above N would write past the field.
template <size_t N> void CopyText(char (&field)[N], const char* start, const char* end, size_t width = N)
{
    const size_t length = std::min(size_t(end - start), width);
    std::memcpy(field, start, length);
}

// Needed between rows: after "OG1", copying "CA" into an unblanked name would leave "CA1". It also
// resets what an absent optional column never writes.
void BlankAtom(Atom& atom)
{
    std::memset(atom.name, ' ', sizeof(atom.name));
    std::memset(atom.residueName, ' ', sizeof(atom.residueName));
    std::memset(atom.chainId, ' ', sizeof(atom.chainId));
    atom.serial = 0;
    atom.sequence = 0;
    atom.insertionCode = ' ';
    atom.x = atom.y = atom.z = 0.0f;
}

// An insertion code's value: "?" and "." stand for none.
void ReadInsertionCode(Atom& atom, const char* start, const char* end)
{
    // Only the first byte of a longer code is kept; an empty value counts as none too.
    const bool none = end == start || (end - start == 1 && (*start == '?' || *start == '.'));
    atom.insertionCode = none ? ' ' : *start;
}

// The partner's atom in the chain of that index (SIZE_MAX: none), or null.
const Atom* FindPartner(const PDBStructure& structure, size_t chain, const Atom& partner)
{
    // This one bound also catches SIZE_MAX, the index for a chain that was not found.
    if (chain >= structure.chains.size())
        return nullptr;
    // Takes the first match in file order, so when several models share a chain the earliest one
    // supplies the atom. The pointer refers into the chain's atom vector and holds only while that
    // vector is unchanged.
    for (const Atom& atom : structure.chains[chain].atoms)
        if (atom.sequence == partner.sequence && atom.insertionCode == partner.insertionCode &&
            std::memcmp(atom.name, partner.name, 4) == 0)
            return &atom;
    return nullptr;
}

} // namespace

// Neither category names a dependency, so the scanner delivers them in text order. The lambdas
// hold this, which stays valid because the CIFParser base cannot be copied.
MMCIFReader::MMCIFReader()
{
    RegisterAuditCategories();
    RegisterCategory("atom_site", [this] { OnAtomSite(); });
    RegisterCategory("struct_conn", [this] { OnStructConn(); });
}

MMCIFReader::~MMCIFReader() = default;

// Gathers the digits into an integer mantissa and tracks the decimal power apart, scaling once at
// the end. "1.5e3" gives mantissa 15 and power -1; the exponent raises the power to 2, and 15 *
// 100 is 1500.
double MMCIFReader::ParseNumber(const char* value)
{
    uint64_t mantissa = 0;
    int64_t power = 0;
    int64_t exponent = 0;
    bool negative = false;
    bool exponentNegative = false;
    bool inExponent = false;
    bool fraction = false;
    bool digits = false;
    bool full = false;
    for (const char* p = value;; ++p)
    {
        const char c = *p;
        if (c >= '0' && c <= '9')
        {
            if (inExponent)
            {
                exponent = std::min(exponent * 10 + (c - '0'), EXPONENT_LIMIT);
                continue;
            }
            digits = true;
            // The bound guarantees that mantissa * 10 + 9 still fits in 64 bits. Fraction digits
            // arriving after that are dropped without touching the power, since they lie below the
            // precision already held.
            if (!full && mantissa <= (std::numeric_limits<uint64_t>::max() - 9) / 10)
            {
                mantissa = mantissa * 10 + uint64_t(c - '0');
                if (fraction)
                    --power;
            }
            else
            {
                // The mantissa is full: later integer digits only scale it.
                full = true;
                if (!fraction)
                    ++power;
            }
            continue;
        }
        if (c == '.' && !inExponent)
        {
            fraction = true;
            continue;
        }
        if (c == '-')
        {
            if (inExponent)
                exponentNegative = true;
            else
                negative = true;
            continue;
        }
        if (c == '+')
        {
            // A plus sign is skipped inside an exponent, so "1e+5" reads like "1e5".
            if (inExponent)
                continue;
            break;
        }
        if ((c == 'e' || c == 'E') && !inExponent)
        {
            inExponent = true;
            continue;
        }
        break;
    }
    // Without this test a "?" would pass for a real coordinate of 0.
    if (!digits)
        return std::numeric_limits<double>::quiet_NaN();
    power += exponentNegative ? -exponent : exponent;
    double result = double(mantissa);
    // Ordinary coordinates take the table path: "12.345" is 12345 with power -3, multiplied by
    // 1e-3.
    if (power >= 0 && power <= 9)
        result *= EXACT_POWERS[power];
    else if (power < 0 && power >= -9)
        result *= EXACT_INVERSE_POWERS[-power];
    else
        result *= std::pow(10.0, double(power));
    return negative ? -result : result;
}

uint64_t MMCIFReader::ParseInteger(const char* value)
{
    const char* p = value;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    int64_t magnitude = 0;
    // One above the largest int32, so that the most negative int32 can be reached; the clamp below
    // brings a positive value back. "3000000000" stops at 2147483648 and returns 2147483647.
    constexpr int64_t LIMIT = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min(magnitude * 10 + (*p - '0'), LIMIT);
    int64_t result = negative ? -magnitude : magnitude;
    result = std::min<int64_t>(std::max<int64_t>(result, std::numeric_limits<int32_t>::min()),
                               std::numeric_limits<int32_t>::max());
    // The cast keeps the sign bits, so -5 becomes 2^64 - 5 and turns back into -5 when converted
    // to a signed type. Text without a digit, such as "?", gives 0.
    return uint64_t(result);
}

PDBStructure* MMCIFReader::Parse(const std::string& path)
{
    NewStructure();
    // A parse that threw before reaching its atoms leaves its queue behind; kept, those rows could
    // become bonds in the next structure.
    m_pendingConnections.clear();
    m_pendingChains.clear();
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    // An unreadable size only turns progress off; ParseFile reports the actual file error.
    m_fileSize = error ? 0 : int64_t(size);
    try
    {
        ParseFile(path);
    }
    catch (const std::exception& exception)
    {
        Refuse("Error parsing \"%s\".\n%s.", path.c_str(), exception.what());
        return nullptr;
    }
    CompleteAllResidues();
    // The structure still belongs to m_structure. A cancelled parse may hold only part of the
    // atoms, so it gives null.
    return IsCancelled() ? nullptr : m_structure.get();
}

PDBStructure* MMCIFReader::ParseText(const char* text, int64_t size, const std::string& path)
{
    NewStructure();
    m_pendingConnections.clear();
    m_pendingChains.clear();
    m_fileSize = size;
    try
    {
        // The qualification matters: plain Parse(text) would convert the text to a std::string and
        // call the overload that takes a path.
        CIFParser::Parse(text);
    }
    catch (const std::exception& exception)
    {
        Refuse("Error parsing \"%s\".\n%s.", path.c_str(), exception.what());
        return nullptr;
    }
    CompleteAllResidues();
    return IsCancelled() ? nullptr : m_structure.get();
}

void MMCIFReader::UpdateProgress()
{
    const int64_t position = GetPosition();
    // The comparison also guards the division, since no position is below a size of 0.
    if (position < m_fileSize)
        SetProgress(int32_t(std::lround(double(position) * 100.0 / double(m_fileSize))));
}

void MMCIFReader::OnAtomSite()
{
    // A small-molecule CIF places its atoms by fractions of a unit cell, with labels but none
    // of a macromolecular structure's columns: that, not its first missing column, is why it
    // cannot be read.
    if (GetColumn("Cartn_x", false) < 0 && GetColumn("fract_x", false) >= 0)
        LineError("its atom sites are fractional coordinates of a unit cell (a small-molecule CIF), not the "
                  "Cartesian positions of a macromolecular structure (no _atom_site.Cartn_x)");
    // The parsers capture this atom by reference, so it must outlive them and be refilled for each
    // row.
    Atom atom;
    ValueParsers parsers;
    parsers.reserve(12);
    parsers.emplace_back(GetColumn("id", true), [&atom](const char* value) { atom.serial = ParseInteger(value); });
    parsers.emplace_back(GetColumn("type_symbol", true),
                         [&atom](const char* start, const char* end)
                         {
                             // A one-letter symbol is followed by a blank, never by the byte after it.
                             const char second = end - start >= 2 ? start[1] : ' ';
                             LookupElement(atom, start < end ? start[0] : ' ', second);
                         });
    parsers.emplace_back(GetColumn("label_atom_id", true),
                         [&atom](const char* start, const char* end) { CopyText(atom.name, start, end); });
    // The author's residue name, else the archive's: files that carry only one (every file
    // gemmi writes) carry label_comp_id.
    int32_t residueColumn = GetColumn("auth_comp_id", false);
    if (residueColumn < 0)
        residueColumn = GetColumn("label_comp_id", false);
    // Reached only when both names are absent; called for the error it throws, which names
    // auth_comp_id.
    if (residueColumn < 0)
        GetColumn("auth_comp_id", true);
    parsers.emplace_back(residueColumn,
                         [&atom](const char* start, const char* end) { CopyText(atom.residueName, start, end); });
    parsers.emplace_back(GetColumn("auth_seq_id", true),
                         [&atom](const char* value) { atom.sequence = ParseInteger(value); });
    parsers.emplace_back(GetColumn("pdbx_PDB_ins_code", false),
                         [&atom](const char* start, const char* end) { ReadInsertionCode(atom, start, end); });
    // Holds the whole identifier, which chainId may cut short, so that long names with the same
    // beginning stay apart in PlaceAtom and FindChain.
    std::string chain;
    parsers.emplace_back(GetColumn("label_asym_id", true),
                         [&atom, &chain](const char* start, const char* end)
                         {
                             CopyText(atom.chainId, start, end);
                             chain.assign(start, end);
                         });
    // A change of model number starts the residues of another model.
    std::string model, lastModel;
    bool anyAtom = false;
    parsers.emplace_back(GetColumn("pdbx_PDB_model_num", false),
                         [&model](const char* start, const char* end) { model.assign(start, end); });
    parsers.emplace_back(GetColumn("Cartn_x", true), [&atom](const char* value) { atom.x = float(ParseNumber(value)); });
    parsers.emplace_back(GetColumn("Cartn_y", true), [&atom](const char* value) { atom.y = float(ParseNumber(value)); });
    parsers.emplace_back(GetColumn("Cartn_z", true), [&atom](const char* value) { atom.z = float(ParseNumber(value)); });

    PDBStructure& structure = *m_structure;
    size_t current = SIZE_MAX;
    while (!IsCancelled() && ParseRow(parsers))
    {
        // anyAtom keeps the first row from counting as a change from the empty lastModel. Models
        // 1, 1, 2 call StartModel once, before the third row; without the column both strings stay
        // empty and it is not called.
        if (anyAtom && model != lastModel)
            StartModel();
        lastModel = model;
        anyAtom = true;
        PlaceAtom(atom, 2, current, chain);
        BlankAtom(atom);
        UpdateProgress();
    }
    FinishPlacement();
    // Matching waits for the last row because either partner may stand anywhere in the table. Both
    // queues share one index, so they must grow and be cleared together.
    for (size_t i = 0; i < m_pendingConnections.size(); ++i)
    {
        const Bond& pending = m_pendingConnections[i];
        const Atom* first = FindPartner(structure, FindChain(m_pendingChains[i].first), pending.first);
        const Atom* second = FindPartner(structure, FindChain(m_pendingChains[i].second), pending.second);
        // An unmatched partner drops the connection silently, as does an atom whose id read as 0.
        if (first != nullptr && second != nullptr && first->serial != 0 && second->serial != 0)
        {
            Bond bond;
            bond.first = *first;
            bond.second = *second;
            structure.bonds.push_back(std::move(bond));
        }
    }
    // Each row gives its bond once, even when the file holds a second atom_site category.
    m_pendingConnections.clear();
    m_pendingChains.clear();
}

void MMCIFReader::OnStructConn()
{
    Bond pair;
    ValueParsers parsers;
    parsers.reserve(8);
    Atom* partners[2] = {&pair.first, &pair.second};
    std::pair<std::string, std::string> chains;
    std::string* partnerChains[2] = {&chains.first, &chains.second};
    const char* prefixes[2] = {"ptnr1_", "ptnr2_"};
    for (int i = 0; i < 2; ++i)
    {
        // These references name members of pair and chains, not loop variables, so the lambdas
        // stay valid after the loop ends.
        Atom& partner = *partners[i];
        std::string& partnerChain = *partnerChains[i];
        const std::string prefix = prefixes[i];
        parsers.emplace_back(GetColumn(prefix + "label_atom_id", true),
                             [&partner](const char* start, const char* end) { CopyText(partner.name, start, end); });
        parsers.emplace_back(GetColumn(prefix + "auth_seq_id", true),
                             [&partner](const char* value) { partner.sequence = ParseInteger(value); });
        parsers.emplace_back(GetColumn(prefix + "label_asym_id", true),
                             [&partner, &partnerChain](const char* start, const char* end)
                             {
                                 CopyText(partner.chainId, start, end);
                                 partnerChain.assign(start, end);
                             });
        // The prefix sits inside this name: for the first partner it is "pdbx_ptnr1_PDB_ins_code".
        parsers.emplace_back(GetColumn("pdbx_" + prefix + "PDB_ins_code", false),
                             [&partner](const char* start, const char* end) { ReadInsertionCode(partner, start, end); });
    }
    while (!IsCancelled() && ParseRow(parsers))
    {
        // Stores copies, so blanking pair below leaves the queued row intact.
        m_pendingConnections.push_back(pair);
        m_pendingChains.push_back(chains);
        UpdateProgress();
        BlankAtom(pair.first);
        BlankAtom(pair.second);
    }
}
