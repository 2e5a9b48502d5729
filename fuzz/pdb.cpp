// PDB structures, through the reader the molecule import uses.
#include <string>

#include "foundation/molecules/pdbreader.h"
#include "fuzzsupport.h"

int FuzzPdb(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    PDBReader reader;
    reader.ParseText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.pdb");
    return 0;
}
