#!/usr/bin/python3
"""The files and the anchors of hostdata_bench: a table and a structure of a chosen size, written
once into the benchmark's folder, and the peer libraries' reads of them, timed in this process
(the interpreter's start and the imports left out, as the engine's start-up is subtracted on
the benchmark's side).

  hostdata_anchor.py table PATH ROWS       writes a CSV of ROWS rows and 8 float columns
  hostdata_anchor.py structure PATH ATOMS  writes a PDB file of ATOMS atoms (alanines, hybrid-36
                                           serials past 99,999)
  hostdata_anchor.py read-table PATH       prints "seconds S": pandas.read_csv of the file
  hostdata_anchor.py read-structure PATH   prints "seconds S" and "atoms N": gemmi.read_structure
"""
import sys
import time

COLUMNS = ["area", "volume", "intensity", "x", "y", "z", "sphericity", "depth"]
ALANINE = [(" N  ", "N", 0.0, 0.0, 0.0), (" CA ", "C", 1.458, 0.0, 0.0), (" C  ", "C", 2.0, 1.42, 0.0),
           (" O  ", "O", 1.25, 2.4, 0.1), (" CB ", "C", 1.9, -0.8, -1.2)]
CHAINS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
RESIDUES_PER_CHAIN = 1000


def write_table(path, rows):
    import numpy as np
    values = np.random.default_rng(119).random((rows, len(COLUMNS)), dtype=np.float64) * 1000.0
    np.savetxt(path, values, fmt="%.4f", delimiter=",", header=",".join(COLUMNS), comments="")


def hybrid36(number):
    """The 5-column serial of the atom: decimal up to 99,999, hybrid-36 ("A0000") past it."""
    if number < 100000:
        return "%5d" % number
    value = number - 100000 + 10 * 36 ** 4
    digits = ""
    while value:
        digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36] + digits
        value //= 36
    return digits


def write_structure(path, atoms):
    lines = []
    serial = 0
    residues = (atoms + len(ALANINE) - 1) // len(ALANINE)
    for residue in range(residues):
        chain, sequence = divmod(residue, RESIDUES_PER_CHAIN)
        for name, element, dx, dy, dz in ALANINE:
            if serial == atoms:
                break
            serial += 1
            x = (sequence % 50) * 3.8 + dx
            y = (chain % 8) * 40.0 + (sequence // 50) * 2.0 + dy
            z = (chain // 8) * 6.0 + dz
            lines.append("ATOM  %s %s ALA %s%4d    %8.3f%8.3f%8.3f  1.00 20.00          %2s  \n" % (
                hybrid36(serial), name, CHAINS[chain % len(CHAINS)], sequence + 1, x, y, z, element))
    lines.append("END\n")
    with open(path, "w") as out:
        out.writelines(lines)


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "table":
        write_table(path, int(sys.argv[3]))
    elif command == "structure":
        write_structure(path, int(sys.argv[3]))
    elif command == "read-table":
        import pandas
        start = time.perf_counter()
        frame = pandas.read_csv(path)
        print("seconds %.6f" % (time.perf_counter() - start))
        print("rows %d" % len(frame))
    elif command == "read-structure":
        import gemmi
        start = time.perf_counter()
        structure = gemmi.read_structure(path)
        print("seconds %.6f" % (time.perf_counter() - start))
        print("atoms %d" % structure[0].count_atom_sites())
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
