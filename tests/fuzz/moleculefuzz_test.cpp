// Mutation fuzzing of the molecular structure inputs: CIF text (styled and unstyled) through
// the parser and the mmCIF reader, PDB text through its reader, and structure cache files.
// Each parse must return (failing is fine) without a crash, a sanitizer report or an
// allocation beyond what such small inputs could need.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/molecules/cifparser.h"
#include "foundation/molecules/mmcifreader.h"
#include "foundation/molecules/pdbreader.h"
#include "foundation/molecules/pdbstructure.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"
#include "testsupport.h"

namespace
{

// Builds valid CIF, PDB and cache inputs in memory and passes damaged copies of them to the
// readers. The cache seed depends on the PDB reader: CacheBytes parses the PDB text and serialises
// the structure it yields. In the two text tests one reader object serves the whole run, so
// whatever a damaged parse leaves in it is still there for the next parse; the cache test starts
// each mutation with a new structure. Parse results are ignored, since a refusal is as acceptable
// as a structure.
const char* STYLED_CIF = "data_1ABC\n#\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.3\n#\n"
                         "loop_\n_struct_conn.id\n_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr1_auth_seq_id\n"
                         "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr2_label_atom_id\n"
                         "_struct_conn.ptnr2_auth_seq_id\n_struct_conn.ptnr2_label_asym_id\n"
                         "d1 SG 1 A SG 2 A\n#\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
                         "_atom_site.label_atom_id\n_atom_site.auth_comp_id\n_atom_site.auth_seq_id\n"
                         "_atom_site.label_asym_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
                         "ATOM   1 S SG    CYS 1 A 1.000  2.000 3.0 \n"
                         "ATOM   2 S SG    CYS 2 A -1.5e1 2.000 3.0 \n"
                         "HETATM 3 O \"O5'\" HOH 3 B ?      2.000 3.0 \n#\n"
                         "_cell.note\n;text\nfield\n;\n";

std::string PDBText()
{
    // PDB fields are found by column, so the spacing inside these strings is data. The HETATM
    // record ends with the z coordinate in column 54, shorter than the ATOM records, and its
    // two-letter FE starts one column before N and CA.
    return "HEADER    TEST\n"
           "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00 20.00           N  \n"
           "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  1.00 20.00           C  \n"
           "HETATM    3 FE   HEM B 101      20.000  21.500 -22.750\n"
           "CONECT    1    2    3\n"
           "END\n";
}

std::string CacheBytes()
{
    PDBReader reader;
    PDBStructure* structure = reader.ParseText(PDBText(), "fuzz.pdb");
    SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
    // A null structure leaves the file empty; the size assertion in StructureCache then stops that
    // test before it fuzzes an empty seed.
    if (structure != nullptr)
        SB::Serialise(file, *structure);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

} // namespace

TEST(MoleculeFuzz, CIFText)
{
    LvTest::ScopedDialogRecorder recorder;
    MMCIFReader reader;
    const std::string styled = STYLED_CIF;
    std::string plain = styled;
    // Both names are 24 characters long, so the two seeds have equal length and differ only in
    // this tag. The first match is the dict_name line; dict_version keeps its _audit_conform
    // prefix.
    plain.replace(plain.find("_audit_conform"), std::strlen("_audit_conform.dict_name"), "_audit_other.dict_name_x");
    for (const std::string& input : {styled, plain})
        Fuzz::FuzzBytes(input, 50, 400,
                        [&](const std::string& mutated)
                        {
                            // The text ends at its string's NUL, as a mapped file ends at ours.
                            reader.ParseText(mutated.c_str(), int64_t(mutated.size()), "fuzz.cif");
                        });
}

TEST(MoleculeFuzz, PDBText)
{
    LvTest::ScopedDialogRecorder recorder;
    PDBReader reader;
    Fuzz::FuzzBytes(PDBText(), 51, 400, [&](const std::string& mutated) { reader.ParseText(mutated, "fuzz.pdb"); });
}

TEST(MoleculeFuzz, StructureCache)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::string bytes = CacheBytes();
    ASSERT_GT(bytes.size(), 100u);
    const auto read = [](const std::string& mutated)
    {
        // The second decode receives the structure that the first may already have filled in part,
        // so it also has to cope with leftovers.
        PDBStructure structure;
        SB::Deserialise(SB::FileHandle(new MemoryFileNoCopy(mutated.data(), mutated.size()), "fuzz.bin"), structure);
        DecodeStructureCache(mutated.data(), mutated.size(), structure);
    };
    Fuzz::FuzzBytes(bytes, 52, 300, read);
    Fuzz::SweepBoundaries(bytes, 0, 80, read);
}
