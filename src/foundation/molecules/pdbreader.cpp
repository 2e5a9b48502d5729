#include "foundation/molecules/pdbreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>

#include "sbframework/sbassert.h"
#include "sbframework/sbtextscan.h"

namespace
{

// The last column an atom record must reach: the end of the z coordinate.
constexpr size_t MIN_ATOM_LINE = 54;

// One line of the file, its columns addressed 1-based; columns past its end read as blanks.
// A carriage return before the line feed ends the line too.
struct Line
{
    const char* text;
    size_t length;

    char At(size_t column) const { return column >= 1 && column <= length ? text[column - 1] : ' '; }
    bool StartsWith(const char* prefix) const
    {
        const size_t n = std::strlen(prefix);
        return length >= n && std::memcmp(text, prefix, n) == 0;
    }
};

// A number field in columns first..last, read as the common structure tools read it:
// - its first column a letter: a hybrid-36 number, as simulation packages write residues past
//   9999 and atoms past 99999: base-36 digits (letters of either case) counted on from the
//   first number the decimal digits of the width cannot hold ("A000" is 10000, "A0000"
//   100000);
// - else, after leading blanks, an optional sign and decimal digits up to the first other
//   character ("  -2" is -2, an expression tag's residue; "270f" reads as 270); a negative
//   number is kept as its two's complement. A blank field reads as 0.
// False when a hybrid-36 field holds a character that is no base-36 digit, or a decimal field
// no digit after its blanks and sign.
bool RecordNumber(const Line& line, size_t first, size_t last, uint64_t& value)
{
    value = 0;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (letter(line.At(first)))
    {
        int64_t number = 0, firstHybrid = 10, firstPastDecimal = 10;
        for (size_t column = first; column <= last; ++column)
        {
            const char c = line.At(column);
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                              : c >= 'a' && c <= 'z' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            number = number * 36 + digit;
            if (column > first)
            {
                firstHybrid *= 36;
                firstPastDecimal *= 10;
            }
        }
        value = uint64_t(number - firstHybrid + firstPastDecimal);
        return true;
    }
    size_t column = first;
    while (column <= last && line.At(column) == ' ')
        ++column;
    if (column > last)
        return true;
    const bool negative = line.At(column) == '-';
    if (negative || line.At(column) == '+')
        ++column;
    const size_t digits = column;
    int64_t number = 0;
    for (; column <= last && line.At(column) >= '0' && line.At(column) <= '9'; ++column)
        number = number * 10 + (line.At(column) - '0');
    if (column == digits)
        return false;
    value = uint64_t(negative ? -number : number);
    return true;
}

// A decimal number in columns first..last (leading blanks skipped, trailing text ignored, "."
// the decimal point whatever the process's locale); false when the field holds no number or
// one out of range. The conversion never reads past the field.
bool RecordFloat(const Line& line, size_t first, size_t last, float& value)
{
    const char* const start = line.text + std::min(first - 1, line.length);
    const char* const stop = line.text + std::min(last, line.length);
    const SB::NumberScan scan = SB::ScanNumber(start, stop, value);
    return scan.found && !scan.outOfRange;
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The element symbol of an atom record, upper case and left-justified: columns 77-78 when they
// hold a letter; else, as gemmi reads files without them (simulation packages' output, the
// layout before 1996 that kept the entry's code and line number in columns 73-80), from the
// atom's name in columns 13-16: a four-character name starting with H is hydrogen; a digit in
// column 13 (old hydrogen names, "1HB") or in column 14 ("C210") leaves the one letter beside
// it; else columns 13-14 ("CA" left-justified is calcium, " CA" an alpha carbon).
std::pair<char, char> RecordElement(const Line& line)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (IsLetter(line.At(77)) || IsLetter(line.At(78)))
        return line.At(77) == ' ' ? std::pair(Upper(line.At(78)), ' ') : std::pair(Upper(line.At(77)), Upper(line.At(78)));
    const char first = line.At(13);
    const char second = line.At(14);
    if (Upper(first) == 'H' && line.At(16) != ' ')
        return {'H', ' '};
    if (digit(first) || first == ' ')
        return {Upper(second), ' '};
    if (digit(second))
        return {Upper(first), ' '};
    return {Upper(first), IsLetter(second) ? Upper(second) : ' '};
}

// One end of a bond an SSBOND or LINK record names: the atom by its chain, residue number,
// insertion code and name, found once every atom is placed.
struct NamedAtom
{
    char chain = ' ';
    uint64_t sequence = 0;
    char insertionCode = ' ';
    char name[4] = {' ', ' ', ' ', ' '};
};

// The atom a named end stands for, in the first model that holds it (the records describe
// the deposited model): null when no atom has that name there.
const Atom* FindNamed(const PDBStructure& structure, const NamedAtom& end)
{
    for (const Chain& chain : structure.chains)
    {
        if (chain.id[0] != end.chain)
            continue;
        for (const Atom& atom : chain.atoms)
            if (atom.sequence == end.sequence && atom.insertionCode == end.insertionCode &&
                std::memcmp(atom.name, end.name, 4) == 0)
                return &atom;
    }
    return nullptr;
}

// The ends of a bond record's partner at the columns given (1-based): the residue number's
// four columns start at number, the chain and insertion code stand beside them. The atom's
// name is " SG " for SSBOND, which names residues only.
bool ReadNamedAtom(const Line& line, size_t nameColumn, size_t chain, size_t number, NamedAtom& end)
{
    end.chain = line.At(chain);
    end.insertionCode = line.At(number + 4);
    if (nameColumn == 0)
        std::memcpy(end.name, " SG ", 4);
    else
        for (size_t i = 0; i < 4; ++i)
            end.name[i] = line.At(nameColumn + i);
    return RecordNumber(line, number, number + 3, end.sequence);
}

} // namespace

PDBStructure* PDBReader::Parse(const std::string& path)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        Refuse("Error parsing \"%s\". The file %s.", path.c_str(), file.Error().c_str());
        return nullptr;
    }
    return ParseText(file.View(), path);
}

PDBStructure* PDBReader::ParseText(std::string_view text, const std::string& path)
{
    if (text.empty())
    {
        Refuse("Error parsing \"%s\". File size is 0.", path.c_str());
        return nullptr;
    }
    PDBStructure& structure = NewStructure();
    // The chain atoms are placed into, by index (the list grows).
    size_t current = SIZE_MAX;
    // Serials of CONECT atoms, built when the first CONECT record needs them.
    std::unordered_map<uint64_t, const Atom*> bySerial;
    size_t indexedAtoms = SIZE_MAX;
    std::set<std::pair<uint64_t, uint64_t>> bonded;
    // The disulfide bridges and links between residues (SSBOND, LINK), as gemmi keeps them
    // among a structure's connections.
    std::vector<std::pair<NamedAtom, NamedAtom>> named;
    size_t atomCount = 0;
    // An atom record is 80 characters and a line break; room reserved beyond what the file
    // holds is never touched.
    ReservePlacement(text.size() / 81 + 1);

    SB::LineReader lines(text);
    for (std::string_view view; !IsCancelled() && lines.Next(view);)
    {
        const size_t lineNumber = lines.Number();
        Line line{view.data(), view.size()};
        if (line.length > 0 && line.text[line.length - 1] == '\r')
            --line.length;
        const size_t done = std::min(size_t(view.data() - text.data()) + view.size() + 1, text.size());
        SetProgress(int32_t(std::lround(double(done) * 100.0 / double(text.size()))));
        if (line.length < 6)
            continue;

        if (line.StartsWith("ATOM") || line.StartsWith("HETATM"))
        {
            const char* record = line.StartsWith("ATOM") ? "ATOM" : "HETATM";
            if (line.length < MIN_ATOM_LINE)
            {
                Refuse("Error parsing \"%s\".\n%s record has invalid line length on line %zu.",
                                    path.c_str(), record, lineNumber);
                return nullptr;
            }
            Atom atom;
            const std::pair<char, char> element = RecordElement(line);
            LookupElement(atom, element.first, element.second);
            uint64_t serial = 0;
            uint64_t sequence = 0;
            bool valid = RecordNumber(line, 7, 11, serial) && RecordNumber(line, 23, 26, sequence);
            valid = RecordFloat(line, 31, 38, atom.x) && valid;
            valid = RecordFloat(line, 39, 46, atom.y) && valid;
            valid = RecordFloat(line, 47, 54, atom.z) && valid;
            if (!valid)
            {
                Refuse("Error parsing \"%s\".\n%s record is malformed on line %zu.", path.c_str(),
                                    record, lineNumber);
                return nullptr;
            }
            atom.serial = serial;
            atom.sequence = sequence;
            for (int i = 0; i < 4; ++i)
                atom.name[i] = line.At(13 + i);
            char residueName[3] = {line.At(18), line.At(19), line.At(20)};
            int leading = 0;
            while (leading < 2 && residueName[leading] == ' ')
                ++leading;
            for (int i = 0; i < 3; ++i)
                atom.residueName[i] = i + leading < 3 ? residueName[i + leading] : ' ';
            atom.chainId[0] = line.At(22);
            atom.insertionCode = line.At(27);

            PlaceAtom(atom, 1, current);
            ++atomCount;
        }
        else if (line.StartsWith("SSBOND") || line.StartsWith("LINK  ") || line.StartsWith("LINKR "))
        {
            std::pair<NamedAtom, NamedAtom> ends;
            const bool disulfide = line.StartsWith("SSBOND");
            const bool read = disulfide ? ReadNamedAtom(line, 0, 16, 18, ends.first) && ReadNamedAtom(line, 0, 30, 32, ends.second)
                                        : ReadNamedAtom(line, 13, 22, 23, ends.first) &&
                                              ReadNamedAtom(line, 43, 52, 53, ends.second);
            if (read)
                named.push_back(ends);
        }
        else if (line.StartsWith("MODEL "))
        {
            // The first model continues nothing; each later one starts residues of its own.
            if (atomCount > 0)
                StartModel();
        }
        else if (line.StartsWith("CONECT"))
        {
            uint64_t serial = 0;
            if (!RecordNumber(line, 7, 11, serial) || serial == 0)
                continue;
            if (indexedAtoms != atomCount)
            {
                FinishPlacement();
                bySerial.clear();
                for (const Chain& chain : structure.chains)
                    for (const Atom& atom : chain.atoms)
                        bySerial.emplace(atom.serial, &atom);
                indexedAtoms = atomCount;
            }
            const auto found = bySerial.find(serial);
            if (found == bySerial.end())
                continue;
            for (size_t field = 12; field <= 27 && field <= line.length; field += 5)
            {
                uint64_t partner = 0;
                // A field that holds no number names no atom.
                if (!RecordNumber(line, field, field + 4, partner) || partner == 0)
                    continue;
                const auto other = bySerial.find(partner);
                if (other == bySerial.end())
                    continue;
                const std::pair<uint64_t, uint64_t> key(std::min(serial, partner), std::max(serial, partner));
                if (!bonded.insert(key).second)
                    continue;
                Bond bond;
                bond.first = *found->second;
                bond.second = *other->second;
                structure.bonds.push_back(std::move(bond));
            }
        }
    }
    if (IsCancelled())
        return nullptr;
    FinishPlacement();
    for (const auto& [first, second] : named)
    {
        const Atom* a = FindNamed(structure, first);
        const Atom* b = FindNamed(structure, second);
        if (a == nullptr || b == nullptr || a->serial == b->serial ||
            !bonded.emplace(std::min(a->serial, b->serial), std::max(a->serial, b->serial)).second)
            continue;
        Bond bond;
        bond.first = *a;
        bond.second = *b;
        structure.bonds.push_back(std::move(bond));
    }
    CompleteAllResidues();
    return IsCancelled() ? nullptr : m_structure.get();
}
