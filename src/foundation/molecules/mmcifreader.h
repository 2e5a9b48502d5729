#pragma once
// MMCIFReader reads a PDBx/mmCIF file into a PDBStructure: atom_site rows become atoms (every
// model's, into the same chains) and struct_conn rows become bonds between atoms found by chain,
// sequence number and name. It is a StructureReader (element rows, HET dictionary, progress,
// cancellation) and a CIFParser (tokenizer, category dispatch, PDBx styling); all other
// categories are passed over. Connections are resolved at the end of each atom_site category,
// so a struct_conn category placed after atom_site adds no bonds.
//
// atom_site must carry id, type_symbol, label_atom_id, auth_comp_id (or, without it,
// label_comp_id), auth_seq_id, label_asym_id and Cartn_x/y/z; a missing one fails the parse
// with a notification that names it, as does any grammar or file error.
//
// Thread safety: as StructureReader.

#include "foundation/molecules/cifparser.h"
#include "foundation/molecules/structurereader.h"

class MMCIFReader : public StructureReader, public CIFParser
{
public:
    MMCIFReader();
    ~MMCIFReader() override;

    PDBStructure* Parse(const std::string& path) override;
    // The same for text that ends with a NUL; path only names it in messages and size 0 turns
    // off the progress figure.
    PDBStructure* ParseText(const char* text, int64_t size, const std::string& path);

    // The number conversion of coordinates: a decimal mantissa with an optional exponent, the
    // scan ending at the first other byte ('?', '.', '(' of an uncertainty...); NaN without a
    // digit. Digits beyond what 64 bits hold are dropped and exponents saturate.
    static double ParseNumber(const char* value);
    // An optional '-' and decimal digits up to the first other byte, saturated to 32 bits and
    // sign-extended to 64.
    static uint64_t ParseInteger(const char* value);

private:
    void OnAtomSite();
    void OnStructConn();
    void UpdateProgress();

    int64_t m_fileSize = 0;
    std::vector<Bond> m_pendingConnections;
    // The whole label_asym_id of each pending connection's partners.
    std::vector<std::pair<std::string, std::string>> m_pendingChains;
};
