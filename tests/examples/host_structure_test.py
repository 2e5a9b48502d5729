#!/usr/bin/env python3
"""lumivox-host --structure FILE|ID: a structure is cached, listed in the opened project and
shown with the volume.

A PDB file is cached and shown in a small synthetic project: the host must print its chains,
residues, atoms and bonds (each bond once, as many as openbabel perceives), and the snapshot
must differ from the volume's alone, with the oxygen's red among its pixels. A ".ent" file (the PDB archive's name) with residue numbers
below zero and past 9999 (hybrid-36) is read too. A structure identifier is downloaded from a server of the
test's own on 127.0.0.1 (--structure-server); an identifier the server lacks fails with status
1, as does a chemical component dictionary written by gemmi (no atom sites: nothing is cached);
--structure outside manual mode, or without a value, is refused with status 2.

usage: host_structure_test.py HOST WORKDIR   (run under an X server)
"""

import glob
import os
import re
import sys

import gemmi
from openbabel import openbabel, pybel
from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, run, serve, synthetic_project

# The molecule tests' structure files, written by gemmi.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "molecules"))
from make_structures import write_chem_comp  # noqa: E402

ATOMS = [
    ("ATOM", 1, " N  ", "ALA", "A", 1, 10.0, 10.0, 10.0, "N"),
    ("ATOM", 2, " CA ", "ALA", "A", 1, 11.458, 10.0, 10.0, "C"),
    ("ATOM", 3, " C  ", "ALA", "A", 1, 12.0, 11.4, 10.0, "C"),
    ("ATOM", 4, " O  ", "ALA", "A", 1, 13.2, 11.6, 10.0, "O"),
    ("ATOM", 5, " CB ", "ALA", "A", 1, 12.0, 9.0, 9.0, "C"),
    ("HETATM", 6, " O  ", "HOH", "B", 2, 6.0, 6.0, 6.0, "O"),
]


def pdb_text():
    lines = ["%-6s%5d %s %3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
        record, serial, name, residue, chain, sequence, x, y, z, 1.0, 20.0, element)
        for record, serial, name, residue, chain, sequence, x, y, z, element in ATOMS]
    return "\n".join(lines + ["END"]) + "\n"


def perceived_bonds(path):
    """The bonds openbabel perceives in the PDB file (each once)."""
    openbabel.obErrorLog.SetOutputLevel(0)
    return next(pybel.readfile("pdb", path)).OBMol.NumBonds()

def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    structure = os.path.join(work, "1tst.pdb")
    with open(structure, "w") as out:
        out.write(pdb_text())
    # One alanine (N-CA, CA-C, C-O, CA-CB) and a water oxygen.
    bonds = perceived_bonds(structure)
    if bonds != 4:
        fail("openbabel perceives %d bonds in the alanine and water, not 4" % bonds)
    summary = "2 chains, 2 residues, 6 atoms, %d bonds" % bonds

    pictures = {}
    for name, extra in (("volume", []), ("structure", ["--structure", structure])):
        png = os.path.join(work, name + ".png")
        result = run(host, "--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "2",
                     "--no-hud", "--snapshot", png, *extra)
        if result.returncode != 0 or not os.path.isfile(png):
            fail("the %s run failed" % name, result)
        pictures[name] = Image.open(png).convert("RGB")
        if name == "structure" and "1TST: " + summary not in result.stdout:
            fail("the structure's summary was not printed", result)

    # A chemical component dictionary (gemmi's layout: _chem_comp and its atoms and bonds, no
    # _atom_site) describes no structure; gemmi reads no atom from it. It is refused with the
    # reason and status 1, and no cache file is made of it, as there is of the PDB file.
    dictionary = os.path.join(work, "ATP.cif")
    write_chem_comp(dictionary)
    if sum(len(residue) for model in gemmi.read_structure(dictionary) for chain in model for residue in chain):
        fail("gemmi reads atoms from the chemical component dictionary")
    root = os.environ["LUMIVOX_ROOT"]
    for stale in glob.glob(os.path.join(root, "**", "ATP.bin"), recursive=True):
        os.remove(stale)
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-dictionary"),
                 "--frames", "2", "--no-hud", "--structure", dictionary)
    if result.returncode != 1 or "ATP.cif could not be read: it holds no atoms: no _atom_site rows" not in result.stderr:
        fail("the chemical component dictionary was not refused with its reason", result)
    cached = {os.path.basename(path) for path in glob.glob(os.path.join(root, "**", "*.bin"), recursive=True)}
    if "1TST.bin" not in cached or "ATP.bin" in cached:
        fail("cache files under %s: %s, expected 1TST.bin and no ATP.bin" % (root, sorted(cached)))

    volume, shown = pictures["volume"], pictures["structure"]
    changed = sum(1 for a, b in zip(volume.getdata(), shown.getdata()) if max(abs(x - y) for x, y in zip(a, b)) > 24)
    # The oxygen's red, shaded: red well above green and blue.
    red = sum(1 for r, g, b in shown.getdata() if r > 45 and r > 3 * g and r > 3 * b)
    print("pixels changed by the structure: %d, oxygen-red pixels: %d" % (changed, red))
    if changed < 5 or red < 1:
        fail("the structure does not show in the snapshot")

    served = os.path.join(work, "served")
    os.makedirs(os.path.join(served, "download"))
    with open(os.path.join(served, "download", "2SRV.pdb"), "w") as out:
        out.write(pdb_text())
    server = serve(served)
    address = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-download"), "--frames", "2",
                     "--no-hud", "--structure", "2SRV", "--structure-server", address)
        if result.returncode != 0 or "2SRV: " + summary not in result.stdout:
            fail("the downloaded structure was not shown", result)
        result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-missing"), "--frames", "2",
                     "--no-hud", "--structure", "3NOT", "--structure-server", address)
        if result.returncode != 1 or "3NOT could not be downloaded" not in result.stderr:
            fail("a structure the server lacks did not fail", result)
        if "3NOT.pdb answered with status 404" not in result.stderr:
            fail("the refusal does not say why", result)
    finally:
        server.shutdown()

    # The PDB archive's ".ent" name, holding an expression tag's residues (-2, -1) and a
    # simulation's hybrid-36 residue number past 9999 ("A000"): three residues of one chain.
    archive = os.path.join(work, "pdb1ent.ent")
    with open(archive, "w") as out:
        for serial, (name, residue, number, x) in enumerate(
                ((" N  ", "GLY", "  -2", 10.0), (" CA ", "GLY", "  -2", 11.4), (" N  ", "SER", "  -1", 12.5),
                 (" CA ", "SER", "  -1", 13.9), (" N  ", "ALA", "A000", 15.0), (" CA ", "ALA", "A000", 16.4)), 1):
            out.write("ATOM  %5d %s %3s A%4s    %8.3f%8.3f%8.3f  1.00 20.00           %s  \n" % (
                serial, name, residue, number, x, 10.0, 10.0, name.strip()[0]))
        out.write("END\n")
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-ent"),
                 "--frames", "2", "--no-hud", "--structure", archive)
    if result.returncode != 0 or not re.search(r"PDB1ENT: 1 chains, 3 residues, 6 atoms, \d+ bonds", result.stdout):
        fail("the .ent file was not read as three residues", result)

    for arguments, expected in ((["--open", project, "--mode", "async", "--structure", structure], "use --mode manual"),
                                (["--structure"], "--structure needs a value")):
        result = run(host, "--window", SCRIPT_WINDOW, *arguments)
        if result.returncode != 2 or expected not in result.stderr:
            fail("--structure was not refused (%s)" % " ".join(arguments), result)
    print("the structure is cached and shown")


if __name__ == "__main__":
    main()
