#!/usr/bin/python3
"""Writes the HET dictionary resources that give every residue of a structure its bonds.

"het_dictionary_header": 12-byte records sorted by residue name (3 bytes, blank-padded; one
unused byte; uint32 offset of the residue's entries in "het_dictionary"; uint32 entry count).
"het_dictionary": per residue, per atom: its name (4 bytes, blank-padded), uint8 n, then the
n names (4 bytes each) of the atoms it is bonded to.

The bonds of the standard amino acids and nucleotides come from Debian's pdb2pqr data files
(its residue and atom names mapped to the PDB's); a short table of our own adds common groups.

usage: makehetdictionary.py DATA_FOLDER OUTPUT_FOLDER
"""

import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

# pdb2pqr's residue names that differ from the PDB's.
RESIDUE_NAMES = {"RA": "A", "RC": "C", "RG": "G", "RU": "U", "DT": "DT", "WAT": "HOH"}
# Deoxyribonucleotides made from the ribonucleotides by dropping the 2' hydroxyl.
DEOXY = {"A": "DA", "C": "DC", "G": "DG"}
RIBOSE_HYDROXYL = {"O2'", "HO2'"}
ATOM_NAMES = {"O1P": "OP1", "O2P": "OP2", "O3P": "OP3"}

# Common groups that are no standard residue: residue → list of bonded pairs.
OWN_GROUPS = {
    "SO4": [("S", "O1"), ("S", "O2"), ("S", "O3"), ("S", "O4")],
    "PO4": [("P", "O1"), ("P", "O2"), ("P", "O3"), ("P", "O4")],
    "GOL": [("C1", "O1"), ("C1", "C2"), ("C2", "O2"), ("C2", "C3"), ("C3", "O3")],
    "EDO": [("C1", "O1"), ("C1", "C2"), ("C2", "O2")],
    "ACT": [("C", "O"), ("C", "OXT"), ("C", "CH3")],
    "ACE": [("C", "O"), ("C", "CH3")],
    "NH2": [],
    "NAG": [("C1", "C2"), ("C2", "C3"), ("C3", "C4"), ("C4", "C5"), ("C5", "O5"), ("O5", "C1"),
            ("C5", "C6"), ("C6", "O6"), ("C4", "O4"), ("C3", "O3"), ("C2", "N2"), ("N2", "C7"),
            ("C7", "O7"), ("C7", "C8"), ("C1", "O1")],
}


def read_pdb2pqr(path):
    """Residue name → ordered dict of atom → ordered list of bonded atoms."""
    residues = {}
    for residue in ElementTree.parse(path).getroot().findall("residue"):
        name = residue.find("name").text.strip()
        atoms = {}
        for atom in residue.findall("atom"):
            atoms[atom.find("name").text.strip()] = [bond.text.strip() for bond in atom.findall("bond")]
        residues[name] = atoms
    return residues


def rename(atoms, drop=()):
    renamed = {}
    for atom, bonded in atoms.items():
        if atom in drop:
            continue
        renamed[ATOM_NAMES.get(atom, atom)] = [ATOM_NAMES.get(b, b) for b in bonded if b not in drop]
    return renamed


def from_pairs(pairs):
    atoms = {}
    for first, second in pairs:
        atoms.setdefault(first, []).append(second)
        atoms.setdefault(second, []).append(first)
    return atoms


def field(name, width):
    data = name.encode("ascii")
    if len(data) > width:
        raise ValueError("name %r is longer than %d characters" % (name, width))
    return data.ljust(width, b" ")


def main():
    data_folder, output_folder = sys.argv[1], sys.argv[2]
    dictionary = {}
    for file_name in ("AA.xml", "NA.xml"):
        for name, atoms in read_pdb2pqr(os.path.join(data_folder, file_name)).items():
            name = RESIDUE_NAMES.get(name, name)
            dictionary[name] = rename(atoms)
            if name in DEOXY:
                dictionary[DEOXY[name]] = rename(atoms, RIBOSE_HYDROXYL)
    for name, pairs in OWN_GROUPS.items():
        dictionary.setdefault(name, from_pairs(pairs))

    header = bytearray()
    body = bytearray()
    for name in sorted(dictionary, key=lambda n: field(n, 3)):
        atoms = dictionary[name]
        header += field(name, 3) + b" " + struct.pack("<II", len(body), len(atoms))
        for atom, bonded in atoms.items():
            body += field(atom, 4) + struct.pack("<B", len(bonded))
            for other in bonded:
                body += field(other, 4)
    os.makedirs(output_folder, exist_ok=True)
    with open(os.path.join(output_folder, "het_dictionary_header"), "wb") as out:
        out.write(header)
    with open(os.path.join(output_folder, "het_dictionary"), "wb") as out:
        out.write(body)


if __name__ == "__main__":
    main()
