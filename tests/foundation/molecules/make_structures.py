#!/usr/bin/python3
"""Writes small structure files for the molecule tests and what gemmi reads from each.

For every case a PDB file and its mmCIF forms (PDBx-styled: audit_conform, aligned columns,
'#' after each category; unstyled: single blanks, no audit) are written to OUT, with a
chemical component dictionary entry (chem_comp_atp.cif, no atom sites), and
OUT/reference.txt lists, per file, every atom gemmi reads (all models):
    FILE name
    ATOM name|residue|sequence|chain|x|y|z|element
where element is empty when the file's atom records carry no element columns, before them the
residues gemmi reads (all models; a residue is its chain, number, insertion code and name):
    RESIDUES count
and for a file of connections the number gemmi reads after its atoms:
    BONDS count

usage: make_structures.py OUT
"""

import os
import sys

import gemmi

# (record, serial, name, residue, chain, sequence, x, y, z, element)
ALA_GLY = [
    ("ATOM", 1, "N", "ALA", "A", 1, 11.104, 6.134, -6.504, "N"),
    ("ATOM", 2, "CA", "ALA", "A", 1, 11.639, 6.071, -5.147, "C"),
    ("ATOM", 3, "C", "ALA", "A", 1, 13.155, 5.918, -5.184, "C"),
    ("ATOM", 4, "O", "ALA", "A", 1, 13.741, 5.722, -4.111, "O"),
    ("ATOM", 5, "CB", "ALA", "A", 1, 11.277, 7.336, -4.362, "C"),
    ("ATOM", 6, "N", "GLY", "A", 2, 13.795, 6.006, -6.345, "N"),
    ("ATOM", 7, "CA", "GLY", "A", 2, 15.234, 5.876, -6.487, "C"),
    ("ATOM", 8, "N", "SER", "B", 5, -1.5, 2.25, 3.125, "N"),
    ("ATOM", 9, "CA", "SER", "B", 5, -0.5, 1.0, 2.0, "C"),
    ("HETATM", 10, "FE", "HEM", "B", 101, 20.0, 21.5, -22.75, "FE"),
    ("HETATM", 11, "ZN", "ZN", "B", 102, 1.0, 2.0, 3.0, "ZN"),
    ("HETATM", 12, "O", "HOH", "B", 201, 4.5, -4.5, 0.0, "O"),
]
# A chain that is left for another and resumed: its residues gain no doubled bonds.
RESUMED = [
    ("ATOM", 1, "N", "ALA", "A", 1, 0.0, 0.0, 0.0, "N"),
    ("ATOM", 2, "CA", "ALA", "A", 1, 1.458, 0.0, 0.0, "C"),
    ("ATOM", 3, "N", "GLY", "B", 1, 5.0, 0.0, 0.0, "N"),
    ("ATOM", 4, "CA", "GLY", "B", 1, 6.458, 0.0, 0.0, "C"),
    ("ATOM", 5, "CB", "ALA", "A", 1, 1.9, 1.4, 0.0, "C"),
    ("HETATM", 6, "O", "HOH", "A", 300, 9.0, 9.0, 9.0, "O"),
]
# Sequence numbers that leave and come back: three residues.
RETURNING = [
    ("ATOM", 1, "CA", "ALA", "A", 10, 1.0, 1.0, 1.0, "C"),
    ("ATOM", 2, "CA", "GLY", "A", 11, 2.0, 2.0, 2.0, "C"),
    ("ATOM", 3, "CB", "ALA", "A", 10, 3.0, 3.0, 3.0, "C"),
]
# Nucleotide names with primes, which mmCIF must quote.
NUCLEOTIDE = [
    ("ATOM", 1, "P", "DA", "C", 1, 1.0, 2.0, 3.0, "P"),
    ("ATOM", 2, "OP1", "DA", "C", 1, 1.5, 2.5, 3.5, "O"),
    ("ATOM", 3, "O5'", "DA", "C", 1, 2.0, 3.0, 4.0, "O"),
    ("ATOM", 4, "C5'", "DA", "C", 1, 2.5, 3.5, 4.5, "C"),
]


# Names that tell the element where a file has no element columns.
NAMED = [
    ("ATOM", 13, "HG21", "THR", "C", 3, 1.0, 1.0, 1.0, "H"),
    ("ATOM", 14, "1HB ", "ALA", "C", 4, 2.0, 1.0, 1.0, "H"),
    ("HETATM", 15, "CA", "CA", "C", 5, 3.0, 1.0, 1.0, "CA"),
    ("HETATM", 16, "CL", "CL", "C", 6, 4.0, 1.0, 1.0, "CL"),
]
# An expression tag before the first residue: residues -2, -1 and 0.
SIGNED = [
    ("ATOM", 1, "N", "GLY", "A", -2, 1.0, 2.0, 3.0, "N"),
    ("ATOM", 2, "CA", "GLY", "A", -2, 2.0, 2.0, 3.0, "C"),
    ("ATOM", 3, "N", "SER", "A", -1, 3.0, 2.0, 3.0, "N"),
    ("ATOM", 4, "N", "HIS", "A", 0, 4.0, 2.0, 3.0, "N"),
    ("ATOM", 5, "N", "MET", "A", 1, 5.0, 2.0, 3.0, "N"),
]
# A simulation's numbers past 9999 residues and 99999 atoms, which PDB files hold as hybrid-36
# numbers ("A000", "A0000").
HYBRID = [
    ("ATOM", 99998, "N", "ALA", "A", 9999, 1.0, 2.0, 3.0, "N"),
    ("ATOM", 99999, "CA", "ALA", "A", 9999, 2.0, 2.0, 3.0, "C"),
    ("ATOM", 100000, "N", "GLY", "A", 10000, 3.0, 2.0, 3.0, "N"),
    ("ATOM", 100001, "CA", "GLY", "A", 10000, 4.0, 2.0, 3.0, "C"),
    ("ATOM", 100002, "N", "SER", "A", 10036, 5.0, 2.0, 3.0, "N"),
    ("HETATM", 1000000, "O", "HOH", "A", 1223055, 6.0, 2.0, 3.0, "O"),
]


def hybrid36(value, width):
    """The number as a PDB field of the width: decimal while it fits, else hybrid-36."""
    if value < 10 ** width:
        return str(value).rjust(width)
    value += 10 * 36 ** (width - 1) - 10 ** width
    digits = ""
    for _ in range(width):
        value, digit = divmod(value, 36)
        digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[digit] + digits
    return digits


def atom_name_columns(name, element):
    # Columns 13-16: a one-letter element's name starts in column 14.
    if len(name) < 4 and len(element) == 1:
        return (" " + name).ljust(4)
    return name.ljust(4)


def pdb_line(atom, width):
    record, serial, name, residue, chain, sequence, x, y, z, element = atom
    line = "%-6s%5s %s %3s %1s%4s    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
        record, hybrid36(serial, 5), atom_name_columns(name, element), residue, chain, hybrid36(sequence, 4), x, y, z,
        1.0, 20.0, element)
    return line[:width].rstrip() if width < 80 else line


def write_pdb(path, models, width=80, newline="\n", conect=()):
    lines = ["HEADER    TEST STRUCTURE"]
    for number, atoms in enumerate(models, 1):
        if len(models) > 1:
            lines.append("MODEL     %4d" % number)
        lines += [pdb_line(atom, width) for atom in atoms]
        lines.append("TER")
        if len(models) > 1:
            lines.append("ENDMDL")
    lines += list(conect)
    lines.append("END")
    with open(path, "w", newline="") as out:
        out.write(newline.join(lines) + newline)


def quote(value):
    return '"%s"' % value if "'" in value else value


def write_cif(path, models, styled):
    columns = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
               "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y",
               "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id", "auth_comp_id",
               "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"]
    rows = []
    for number, atoms in enumerate(models, 1):
        for record, serial, name, residue, chain, sequence, x, y, z, element in atoms:
            rows.append([record, str(serial), element, quote(name), ".", residue, chain, "1", str(sequence), "?",
                         "%.3f" % x, "%.3f" % y, "%.3f" % z, "1.00", "20.00", "?", str(sequence), residue, chain,
                         quote(name), str(number)])
    text = ["data_TEST"]
    if styled:
        text += ["#", "_audit_conform.dict_name       mmcif_pdbx.dic", "_audit_conform.dict_version    5.380",
                 "_audit_conform.dict_location   http://example.org/mmcif_pdbx.dic", "#"]
        text += ["_entry.id   TEST", "#", "loop_"]
        text += ["_atom_site.%s " % column for column in columns]
        widths = [max(len(row[i]) for row in rows) for i in range(len(columns))]
        text += [" ".join(row[i].ljust(widths[i]) for i in range(len(columns))) + " " for row in rows]
        text.append("#")
    else:
        text += ["_entry.id TEST", "loop_"]
        text += ["_atom_site.%s" % column for column in columns]
        text += [" ".join(row) for row in rows]
    with open(path, "w") as out:
        out.write("\n".join(text) + "\n")


CONNECTION_COLUMNS = [
    "id", "conn_type_id", "pdbx_leaving_atom_flag", "pdbx_PDB_id", "ptnr1_label_asym_id", "ptnr1_label_comp_id",
    "ptnr1_label_seq_id", "ptnr1_label_atom_id", "pdbx_ptnr1_label_alt_id", "pdbx_ptnr1_PDB_ins_code",
    "pdbx_ptnr1_standard_comp_id", "ptnr1_symmetry", "ptnr2_label_asym_id", "ptnr2_label_comp_id",
    "ptnr2_label_seq_id", "ptnr2_label_atom_id", "pdbx_ptnr2_label_alt_id", "pdbx_ptnr2_PDB_ins_code",
    "ptnr1_auth_asym_id", "ptnr1_auth_seq_id", "ptnr2_auth_asym_id", "ptnr2_auth_seq_id", "ptnr2_symmetry",
    "pdbx_ptnr3_label_atom_id", "pdbx_ptnr3_label_seq_id", "pdbx_ptnr3_label_comp_id", "pdbx_ptnr3_label_asym_id",
    "pdbx_ptnr3_label_alt_id", "pdbx_ptnr3_PDB_ins_code", "details", "pdbx_dist_value", "pdbx_value_order",
    "pdbx_role"]


def write_wrapped_connections(path):
    """A wwPDB-styled file whose second struct_conn row wraps: its last value (the role) stands
    on a line of its own, after a line padded with blanks past that column."""
    connections = [
        ["disulf1", "disulf", "?", "?", "A", "CYS", "3", "SG", "?", "?", "?", "1_555", "A", "CYS", "40", "SG", "?", "?",
         "A", "3", "A", "40", "1_555", "?", "?", "?", "?", "?", "?", "?", "2.034", "?", "?"],
        ["covale1", "covale", "one", "?", "A", "ASN", "12", "ND2", "?", "?", "?", "1_555", "B", "NAG", ".", "C1", "?",
         "?", "A", "12", "B", "1", "1_555", "?", "?", "?", "?", "?", "?", "?", "1.451", "?", "N-Glycosylation"],
    ]
    widths = [max(len(row[i]) for row in connections) for i in range(len(CONNECTION_COLUMNS))]
    text = ["data_WRAP", "#", "_audit_conform.dict_name       mmcif_pdbx.dic", "_audit_conform.dict_version    5.380",
            "#", "loop_"]
    text += ["_struct_conn.%s " % column for column in CONNECTION_COLUMNS]
    first = connections[0]
    text.append(" ".join(first[i].ljust(widths[i]) for i in range(len(first))) + " ")
    second = connections[1]
    text.append(" ".join(second[i].ljust(widths[i]) for i in range(len(second) - 1)) + " " * 6)
    text.append(second[-1] + " ")
    text += ["#", "loop_", "_struct_conn_type.id ", "covale ", "disulf ", "#"]
    # (record, id, element, name, residue, label chain, label sequence, author sequence, x, y, z)
    atoms = [("ATOM", "1", "S", "SG", "CYS", "A", "3", "3", "1.000", "2.000", "3.000"),
             ("ATOM", "2", "S", "SG", "CYS", "A", "40", "40", "1.000", "2.000", "5.034"),
             ("ATOM", "3", "N", "ND2", "ASN", "A", "12", "12", "9.000", "2.000", "3.000"),
             ("HETATM", "4", "C", "C1", "NAG", "B", ".", "1", "10.451", "2.000", "3.000")]
    columns = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
               "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
               "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id",
               "pdbx_PDB_model_num"]
    atoms = [[record, serial, element, name, ".", residue, chain, "1" if chain == "A" else "2", label, "?", x, y, z,
              "1.00", "20.00", "?", author, residue, chain, name, "1"]
             for record, serial, element, name, residue, chain, label, author, x, y, z in atoms]
    widths = [max(len(row[i]) for row in atoms) for i in range(len(columns))]
    text += ["loop_"] + ["_atom_site.%s " % column for column in columns]
    text += [" ".join(row[i].ljust(widths[i]) for i in range(len(columns))) + " " for row in atoms]
    text.append("#")
    with open(path, "w") as out:
        out.write("\n".join(text) + "\n")


def write_chem_comp(path):
    """A chemical component dictionary entry (ATP, cut short) as gemmi writes one: _chem_comp and
    its atoms and bonds, no _atom_site. It describes a residue type, not a structure."""
    document = gemmi.cif.Document()
    block = document.add_new_block("ATP")
    block.set_pair("_chem_comp.id", "ATP")
    block.set_pair("_chem_comp.name", gemmi.cif.quote("ADENOSINE-5'-TRIPHOSPHATE"))
    block.set_pair("_chem_comp.type", "NON-POLYMER")
    block.set_pair("_chem_comp.formula", gemmi.cif.quote("C10 H16 N5 O13 P3"))
    atoms = block.init_loop("_chem_comp_atom.", ["comp_id", "atom_id", "type_symbol", "charge", "model_Cartn_x",
                                                 "model_Cartn_y", "model_Cartn_z"])
    for name, element, x, y, z in (("PG", "P", "1.200", "-0.226", "-6.850"), ("O1G", "O", "1.740", "1.140", "-6.672"),
                                   ("O2G", "O", "2.123", "-1.036", "-7.891")):
        atoms.add_row(["ATP", name, element, "0", x, y, z])
    bonds = block.init_loop("_chem_comp_bond.", ["comp_id", "atom_id_1", "atom_id_2", "value_order"])
    bonds.add_row(["ATP", "PG", "O1G", "DOUB"])
    bonds.add_row(["ATP", "PG", "O2G", "SING"])
    document.write_file(path)


# Chains whose mmCIF ids (label_asym_id) share their first two characters, as a large complex's
# ligands have them: one haem each, both numbered 101.
LONG_CHAINS = [
    ("HETATM", 1, "FE", "HEM", "AAA", 101, 1.0, 2.0, 3.0, "FE"),
    ("HETATM", 2, "NA", "HEM", "AAA", 101, 2.0, 2.0, 3.0, "N"),
    ("HETATM", 3, "FE", "HEM", "AAB", 101, 11.0, 2.0, 3.0, "FE"),
    ("HETATM", 4, "NA", "HEM", "AAB", 101, 12.0, 2.0, 3.0, "N"),
]
# Antibody numbering: residues 19, 20, 20A, 20B, 20C and 21, each with its backbone, written by
# gemmi with insertion codes and again numbered 1 to 6 without them (the same atoms and bonds).
INSERTED = [("SER", 19, " "), ("ALA", 20, " "), ("GLY", 20, "A"), ("ALA", 20, "B"), ("SER", 20, "C"), ("GLY", 21, " ")]


def write_insertions(out):
    """The structure with insertion codes and its plainly numbered twin, each as PDB and mmCIF."""
    paths = []
    for plain in (False, True):
        structure = gemmi.Structure()
        model = gemmi.Model("1")
        chain = gemmi.Chain("A")
        for index, (name, number, code) in enumerate(INSERTED):
            residue = gemmi.Residue()
            residue.name = name
            residue.seqid = gemmi.SeqId(index + 1, " ") if plain else gemmi.SeqId(number, code)
            residue.entity_type = gemmi.EntityType.Polymer
            for k, atom_name in enumerate(("N", "CA", "C", "O", "CB")[: 4 if name == "GLY" else 5]):
                atom = gemmi.Atom()
                atom.name = atom_name
                atom.element = gemmi.Element(atom_name[0])
                atom.pos = gemmi.Position(3.8 * index + 0.6 * k, 1.0 + 0.3 * k, -0.5 * k)
                atom.occ = 1.0
                residue.add_atom(atom)
            chain.add_residue(residue)
        model.add_chain(chain)
        structure.add_model(model)
        structure.setup_entities()
        for residue in structure[0]["A"]:
            residue.subchain = "A"
        stem = "plainnumbers" if plain else "insertions"
        structure.write_pdb(os.path.join(out, stem + ".pdb"))
        structure.make_mmcif_document().write_file(os.path.join(out, stem + ".cif"))
        paths += [os.path.join(out, stem + ".pdb"), os.path.join(out, stem + ".cif")]
    return paths


def pdb_text_line(serial, name, alt, residue, chain, sequence, x, y, z, element):
    """An atom record with an alternate location, as deposited files hold them."""
    return "%-6s%5d %s%1s%3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
        "ATOM", serial, atom_name_columns(name, element), alt, residue, chain, sequence, x, y, z,
        0.5 if alt.strip() else 1.0, 20.0, element)


def write_microheterogeneity(path, interleaved):
    """Residue 3 is SER in alternate location A and THR in B (microheterogeneity), between two
    glycines; its atoms listed residue after residue, or alternating as some depositions do."""
    serine = [("N", "SER"), ("CA", "SER"), ("CB", "SER"), ("OG", "SER")]
    threonine = [("N", "THR"), ("CA", "THR"), ("CB", "THR"), ("OG1", "THR"), ("CG2", "THR")]
    listed = [(n, r, "A") for n, r in serine] + [(n, r, "B") for n, r in threonine]
    if interleaved:
        listed = [atom for pair in zip([(n, r, "A") for n, r in serine], [(n, r, "B") for n, r in threonine])
                  for atom in pair] + [(threonine[-1][0], "THR", "B")]
    lines = [pdb_text_line(1, "N", " ", "GLY", "A", 2, 0.0, 0.0, 0.0, "N"),
             pdb_text_line(2, "CA", " ", "GLY", "A", 2, 1.4, 0.0, 0.0, "C")]
    for k, (name, residue, alt) in enumerate(listed):
        lines.append(pdb_text_line(3 + k, name, alt, residue, "A", 3, 3.0 + 0.5 * k, 1.0, 0.2 * k, name[0]))
    lines.append(pdb_text_line(3 + len(listed), "N", " ", "GLY", "A", 4, 9.0, 0.0, 0.0, "N"))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\nEND\n")


def write_bridged(path):
    """Two cysteines (3 and 40A) bridged, and an asparagine linked to a sugar."""
    atoms = [(1, "N", "CYS", "A", 3, " ", 0.0, 0.0, 0.0, "N"), (2, "CA", "CYS", "A", 3, " ", 1.4, 0.0, 0.0, "C"),
             (3, "SG", "CYS", "A", 3, " ", 2.0, 1.5, 0.0, "S"), (4, "N", "CYS", "A", 40, "A", 4.0, 3.0, 0.0, "N"),
             (5, "CA", "CYS", "A", 40, "A", 4.0, 2.0, 0.5, "C"), (6, "SG", "CYS", "A", 40, "A", 3.0, 2.5, 1.0, "S"),
             (7, "ND2", "ASN", "A", 12, " ", 9.0, 2.0, 3.0, "N"), (8, "C1", "NAG", "B", 1, " ", 10.4, 2.0, 3.0, "C")]
    lines = ["SSBOND   1 CYS A    3    CYS A   40A                          1555   1555  2.03  ",
             "LINK         ND2 ASN A  12                 C1  NAG B   1     1555   1555  1.45  "]
    for serial, name, residue, chain, sequence, code, x, y, z, element in atoms:
        lines.append("%-6s%5d %s %3s %1s%4d%1s   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
            "HETATM" if residue == "NAG" else "ATOM", serial, atom_name_columns(name, element), residue, chain,
            sequence, code, x, y, z, 1.0, 20.0, element))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\nEND\n")


def reference(path, has_elements):
    lines = ["FILE %s" % os.path.basename(path)]
    structure = gemmi.read_structure(path)
    lines.append("RESIDUES %d" % sum(len(chain) for model in structure for chain in model))
    for model in structure:
        for chain in model:
            for residue in chain:
                for atom in residue:
                    element = atom.element.name.upper() if has_elements else ""
                    lines.append("ATOM %s|%s|%d|%s|%.3f|%.3f|%.3f|%s" % (
                        atom.name, residue.name, residue.seqid.num, chain.name, atom.pos.x, atom.pos.y, atom.pos.z,
                        element))
    return lines


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = {
        "alagly": ([ALA_GLY], {}),
        "models": ([ALA_GLY[:7], [a[:6] + (a[6] + 0.5,) + a[7:] for a in ALA_GLY[:7]]], {}),
        "resumed": ([RESUMED], {}),
        "returning": ([RETURNING], {}),
        "nucleotide": ([NUCLEOTIDE], {}),
        "to78": ([ALA_GLY], {"width": 78}),
        "crlf": ([ALA_GLY], {"newline": "\r\n"}),
        "signed": ([SIGNED], {}),
        "hybrid36": ([HYBRID], {}),
    }
    lines = []
    for name, (models, options) in cases.items():
        pdb = os.path.join(out, name + ".pdb")
        write_pdb(pdb, models, **options)
        lines += reference(pdb, True)
        for styled in (True, False):
            cif = os.path.join(out, name + ("_styled" if styled else "_plain") + ".cif")
            write_cif(cif, models, styled)
            lines += reference(cif, True)
    # Files gemmi itself writes: its PDB file (hybrid-36 numbers) and its mmCIF file, which has
    # no auth_comp_id (the residue name is label_comp_id alone).
    structure = gemmi.read_structure(os.path.join(out, "hybrid36.pdb"))
    structure.setup_entities()
    for chain in structure[0]:
        for residue in chain:
            residue.subchain = chain.name
    for name, write in (("gemmi_hybrid36.pdb", structure.write_pdb),
                        ("gemmi_hybrid36.cif", lambda path: structure.make_mmcif_document().write_file(path))):
        write(os.path.join(out, name))
        lines += reference(os.path.join(out, name), True)
    # A connection row wrapped onto a second line; gemmi's connections are the bonds expected.
    wrapped = os.path.join(out, "wrapped_connections.cif")
    write_wrapped_connections(wrapped)
    lines += reference(wrapped, True)
    lines.append("BONDS %d" % len(gemmi.read_structure(wrapped).connections))
    # Lines that end right after the z coordinate: no element columns. The element comes from the
    # atom's name as gemmi reads it: " CA " an alpha carbon, "CA  " calcium, "HG21" (a
    # four-character name starting with H) and the old "1HB " hydrogen.
    pdb = os.path.join(out, "to54.pdb")
    write_pdb(pdb, [ALA_GLY + NAMED], width=54)
    lines += reference(pdb, True)
    # A disulfide bridge (SSBOND) and a link to a ligand (LINK), with an insertion code, as
    # wwPDB writes them: gemmi's connections are the bonds expected.
    bridged = os.path.join(out, "bridged.pdb")
    write_bridged(bridged)
    lines += reference(bridged, True)
    lines.append("BONDS %d" % len(gemmi.read_structure(bridged).connections))
    for styled in (True, False):
        path = os.path.join(out, "longchains%s.cif" % ("_styled" if styled else "_plain"))
        write_cif(path, [LONG_CHAINS], styled)
        lines += reference(path, True)
    # Residues told apart by their insertion codes, and by their names at one number.
    for path in write_insertions(out):
        lines += reference(path, True)
    for interleaved in (False, True):
        path = os.path.join(out, "microheterogeneity%s.pdb" % ("_interleaved" if interleaved else ""))
        write_microheterogeneity(path, interleaved)
        lines += reference(path, True)
    # A chemical component dictionary: listed with the atoms gemmi reads from it, none.
    chem_comp = os.path.join(out, "chem_comp_atp.cif")
    write_chem_comp(chem_comp)
    lines += reference(chem_comp, True)
    with open(os.path.join(out, "reference.txt"), "w") as reference_file:
        reference_file.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
