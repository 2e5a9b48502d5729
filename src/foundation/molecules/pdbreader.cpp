#include "foundation/molecules/pdbreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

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

// A right-justified integer in columns first..last: read from the right until a blank; any
// other non-digit makes it invalid. A blank field reads as 0.
bool RecordInteger(const Line& line, size_t first, size_t last, uint64_t& value)
{
    value = 0;
    uint64_t scale = 1;
    for (size_t column = last; column >= first; --column)
    {
        const char c = line.At(column);
        if (c == ' ')
            break;
        if (c < '0' || c > '9')
            return false;
        value += uint64_t(c - '0') * scale;
        scale *= 10;
    }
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

} // namespace

PDBStructure* PDBReader::Parse(const std::string& path)
{
    // A file that cannot be read (missing, unreadable, not a file) reads as empty text.
    SB::TextFile file;
    file.Read(path);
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
            if (line.At(77) == ' ')
                LookupElement(atom, line.At(78), ' ');
            else
                LookupElement(atom, line.At(77), line.At(78));
            uint64_t serial = 0;
            uint64_t sequence = 0;
            bool valid = RecordInteger(line, 7, 11, serial) && RecordInteger(line, 23, 26, sequence);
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

            PlaceAtom(atom, 1, current);
            ++atomCount;
        }
        else if (line.StartsWith("CONECT"))
        {
            uint64_t serial = 0;
            if (!RecordInteger(line, 7, 11, serial) || serial == 0)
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
                // A field that is no right-justified number names no atom.
                if (!RecordInteger(line, field, std::min(field + 4, line.length), partner) || partner == 0)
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
    CompleteAllResidues();
    return IsCancelled() ? nullptr : m_structure.get();
}
