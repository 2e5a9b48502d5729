#pragma once
// PDBReader reads a PDB text file's ATOM, HETATM, CONECT, SSBOND and LINK records into a
// PDBStructure; MODEL starts the residues of another model, whose atoms fall into the chains of
// the first; every other record (HEADER, REMARK, TER, ENDMDL, ANISOU, END...) is passed over.
// A residue is its chain, number, insertion code (column 27) and name; the bonds CONECT, SSBOND
// and LINK list are kept once each, and not where the residue dictionary gives them already
// (SSBOND and LINK name their atoms by residue: those of the first model that holds them).
// Columns are read at their fixed positions;
// columns that a short line lacks read as blanks, and only atom records ending before the z
// coordinate (column 54) fail. Serial and residue numbers may carry a sign (expression tags
// number their residues -2, -1...) or be hybrid-36 numbers past 9999 residues or 99999 atoms
// ("A000", "A0000"). See StructureReader for the threads and the HET dictionary.

#include <string_view>

#include "foundation/molecules/structurereader.h"

class PDBReader : public StructureReader
{
public:
    // Failures (empty or unreadable file, short or malformed atom record) show a notification
    // naming the path, the record and the line, and return null.
    PDBStructure* Parse(const std::string& path) override;
    // The same for text already in memory; path only names it in messages.
    PDBStructure* ParseText(std::string_view text, const std::string& path);
};
