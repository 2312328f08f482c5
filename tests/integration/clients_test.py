#!/usr/bin/env python3
"""Runs kivRON on a band and hands its files to a real client: CP2K, ASE or Open Babel.

Usage: clients_test.py --kivron BINARY --example DIR --case {example,awkward,relaxed}
                       --client {cp2k,ase,obabel}

The "example" case is the bundled HCN -> HNC example as shipped, its neb.inp included. The
"awkward" case has a given structure whose list entry starts with a blank, a file name with an
inner blank and point numbers below zero, so that the band holds "-1.xyz" and
"COORD_FILE_NAME  a.xyz". The "relaxed" case is the example as shipped run with kivRON --idpp:
the aligned given structures are point files of their own. Every client must read exactly the
atoms that kivRON meant.

Exit status: 0 passed, 1 failed, 77 skipped (the client is not installed).
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77

# Replica file names expected in BAND.txt, in band order, for each case.
EXPECTED_NAMES = {
    "example": ["hcn.xyz", "2.xyz", "3.xyz", "ts.xyz", "5.xyz", "6.xyz", "hnc.xyz"],
    "awkward": [" a.xyz", "-1.xyz", "my file.xyz", "1.xyz", "2.xyz", "c.xyz"],
    "relaxed": ["hcn.xyz", "2.xyz", "3.xyz", "4.xyz", "5.xyz", "6.xyz", "7.xyz"],
}

# The arguments of kivRON for each case.
ARGUMENTS = {"relaxed": ["--idpp"]}

# The awkward case's list: leading blank, inner blank, negative and zero point numbers.
AWKWARD_LIST = " a.xyz:-2\nmy file.xyz:0\nc.xyz:3\n"
# Which example structure each awkward file holds (moved into a general position, see below).
AWKWARD_SOURCES = {"a.xyz": "hcn.xyz", "my file.xyz": "ts.xyz", "c.xyz": "hnc.xyz"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def skip(message):
    print(f"SKIP: {message}")
    sys.exit(SKIP)


# ---------------------------------------------------------------------------------------------
# kivRON's own files, read strictly: every record ends with CR LF and nothing else holds a CR.


def records(path):
    data = open(path, "rb").read()
    check(data == b"" or data.endswith(b"\r\n"), f"{path}: last record does not end with CR LF")
    lines = data.split(b"\r\n")[:-1] if data else []
    for number, line in enumerate(lines, 1):
        check(b"\r" not in line and b"\n" not in line, f"{path}: record {number} has a stray CR/LF")
    return [line.decode("ascii") for line in lines]


def parse_frames(path, lines):
    """XYZ frames as (comment, [(element, (x, y, z))]) from kivRON's fixed layout."""
    frames, i = [], 0
    while i < len(lines):
        check(re.fullmatch(r" {0,11}-?\d+", lines[i]) and len(lines[i]) == 12,
              f"{path}: record {i + 1} is no 12-column count: {lines[i]!r}")
        count = int(lines[i])
        check(i + 2 + count <= len(lines), f"{path}: frame at record {i + 1} is cut short")
        atoms = []
        for line in lines[i + 2:i + 2 + count]:
            element, rest = line.split("  ", 1)
            fields = [rest[k:k + 16] for k in range(0, 48, 16)]
            check(len(rest) == 48 and all(re.fullmatch(r" *-?\d+\.\d{10}", f) for f in fields),
                  f"{path}: atom record is not three 16-column fields: {line!r}")
            atoms.append((element, tuple(float(f) for f in fields)))
        frames.append((lines[i + 1], atoms))
        i += 2 + count
    return frames


def read_frames(path):
    return parse_frames(path, records(path))


def read_band(path):
    lines = records(path)
    check(len(lines) % 3 == 0, f"{path}: {len(lines)} records are no whole replica blocks")
    names = []
    for k in range(0, len(lines), 3):
        head, coord, end = lines[k:k + 3]
        check(head == "    &REPLICA" and end == "    &END REPLICA",
              f"{path}: block {k // 3 + 1} is framed by {head!r} and {end!r}")
        prefix = "      COORD_FILE_NAME "
        check(coord.startswith(prefix), f"{path}: block {k // 3 + 1} holds {coord!r}")
        names.append(coord[len(prefix):])
    return names


def read_user_xyz(path):
    """A given structure as the user wrote it: count, comment, element and three numbers."""
    lines = open(path).read().splitlines()
    count = int(lines[0].split()[0])
    atoms = []
    for line in lines[2:2 + count]:
        fields = line.split()
        atoms.append((fields[0], tuple(float(v) for v in fields[1:4])))
    return atoms


def same_atoms(where, got, want, tolerance):
    check(len(got) == len(want), f"{where}: {len(got)} atoms, expected {len(want)}")
    for n, ((ge, gx), (we, wx)) in enumerate(zip(got, want), 1):
        check(ge == we, f"{where}: atom {n} is {ge!r}, expected {we!r}")
        for axis, g, w in zip("xyz", gx, wx):
            check(math.isfinite(g) and abs(g - w) <= tolerance,
                  f"{where}: atom {n} {axis} = {g!r}, expected {w!r} (tolerance {tolerance})")


# ---------------------------------------------------------------------------------------------
# Setting up a case and running kivRON on it.


def general_position(atoms):
    """Turns and moves a structure so that no coordinate is zero and signs are mixed."""
    a, b, c = 0.5, -0.7, 1.1
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    rz = [[ca, -sa, 0], [sa, ca, 0], [0, 0, 1]]
    ry = [[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]]
    rx = [[1, 0, 0], [0, cc, -sc], [0, sc, cc]]

    def apply(m, v):
        return [sum(m[r][k] * v[k] for k in range(3)) for r in range(3)]

    shift = (-1.25, 0.75, 2.5)
    return [(e, [p + s for p, s in zip(apply(rx, apply(ry, apply(rz, x))), shift)]) for e, x in atoms]


def set_up(case, example, folder):
    if case in ("example", "relaxed"):
        shutil.copytree(example, folder, dirs_exist_ok=True)
        return
    for name, source in AWKWARD_SOURCES.items():
        atoms = general_position(read_user_xyz(os.path.join(example, source)))
        with open(os.path.join(folder, name), "w") as f:
            f.write(f"{len(atoms)}\n{source} turned and moved\n")
            for element, x in atoms:
                f.write(f"{element} {x[0]:12.6f} {x[1]:12.6f} {x[2]:12.6f}\n")
    # A decoy named with the list entry's leading blank: kivRON and CP2K must both read a.xyz.
    with open(os.path.join(folder, " a.xyz"), "w") as f:
        f.write("3\ndecoy\nC 9.0 9.0 9.0\nN 9.0 9.0 10.2\nH 9.0 9.0 7.9\n")
    with open(os.path.join(folder, "kivRON.ini"), "w") as f:
        f.write(AWKWARD_LIST)
    # The example's CP2K input, cut to the single step-0 evaluation of the six replicas.
    neb = open(os.path.join(example, "neb.inp")).read()
    neb, n1 = re.subn(r"NUMBER_OF_REPLICA\s+\d+", "NUMBER_OF_REPLICA 6", neb)
    neb, n2 = re.subn(r"MAX_STEPS\s+\d+", "MAX_STEPS 0", neb)
    neb, n3 = re.subn(r"(&TOPOLOGY\s+COORD_FILE_NAME)\s+\S+", r"\1 c.xyz", neb)
    check(n1 == n2 == n3 == 1, "the example's neb.inp no longer has the keywords this case adapts")
    with open(os.path.join(folder, "neb.inp"), "w") as f:
        f.write(neb)


def run_kivron(kivron, folder, arguments):
    done = subprocess.run([kivron] + arguments, cwd=folder, input=b"\n", capture_output=True,
                          timeout=120)
    check(done.returncode == 0 and done.stderr == b"",
          f"kivRON ended with {done.returncode}: {done.stderr.decode(errors='replace')}")


def on_disk(name):
    """The file a replica name stands for: kivRON and CP2K both drop the leading blanks."""
    return name.lstrip(" ")


# ---------------------------------------------------------------------------------------------
# The clients.


def require_cp2k():
    if not (shutil.which("cp2k.psmp") or shutil.which("cp2k")):
        skip("cp2k.psmp not found (Debian package cp2k)")


def require_ase():
    try:
        import ase.io  # noqa: F401
    except ImportError:
        skip(f"the Python module ase cannot be imported by {sys.executable} (Debian package python3-ase)")


def require_obabel():
    if not shutil.which("obabel"):
        skip("obabel not found (Debian package openbabel)")


def check_cp2k(folder, names, traj, point_files):
    cp2k = shutil.which("cp2k.psmp") or shutil.which("cp2k")
    neb = open(os.path.join(folder, "neb.inp")).read()
    project = re.search(r"^\s*PROJECT\s+(\S+)", neb, re.M).group(1)
    replicas = int(re.search(r"NUMBER_OF_REPLICA\s+(\d+)", neb).group(1))
    # More replicas than blocks make CP2K add replicas of its own, fewer make it abort.
    check(replicas == len(names), f"neb.inp asks for {replicas} replicas, BAND.txt has {len(names)}")

    # One serial process; Open MPI refuses root unless told otherwise, and CI runs as root.
    env = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    done = subprocess.run([cp2k, "-i", "neb.inp", "-o", "neb.out"], cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    outputs = sorted(f for f in os.listdir(folder) if f.endswith(".out"))
    for out in outputs:
        text = open(os.path.join(folder, out), errors="replace").read()
        if "[ABORT]" in text:
            box = text[text.index("[ABORT]") - 200:text.index("[ABORT]") + 1200]
            raise Failure(f"CP2K aborted, in {out}:\n{box}")
    check(done.returncode == 0, f"cp2k exit status {done.returncode}: {done.stderr.decode(errors='replace')}")
    log = open(os.path.join(folder, "neb.out")).read()
    check("PROGRAM ENDED AT" in log, "neb.out has no normal end")
    images = re.search(r"Number of Images :\s+(\d+)", log)
    check(images and int(images.group(1)) == len(names), f"CP2K ran {images and images.group(1)} images")

    ener = open(os.path.join(folder, f"{project}-1.ener")).read().split("\n")[0].split()
    check(ener[0] == "0" and len(ener) >= 1 + len(names)
          and all(math.isfinite(float(e)) for e in ener[1:1 + len(names)]),
          f"step 0 of {project}-1.ener holds no energy for every replica: {ener}")

    for k, name in enumerate(names, 1):
        where = f"replica {k} ({name!r})"
        out = open(os.path.join(folder, f"{project}-BAND{k}.out")).read()
        check(re.search(r"Replica Band Nr\. :\s+%d\b" % k, out) and "Band  Step  Nr. :    0" in out
              and "ENERGY| Total FORCE_EVAL" in out, f"{where}: CP2K did not evaluate it at step 0")
        # The first frame CP2K prints for a replica is the geometry it read, before any step.
        lines = open(os.path.join(folder, f"{project}-pos-Replica_nr_{k}-1.xyz")).read().splitlines()
        count = int(lines[0])
        check(re.match(r"\s*i =\s+0,", lines[1]), f"{where}: first trajectory frame is {lines[1]!r}")
        start = [(f.split()[0], tuple(float(v) for v in f.split()[1:4])) for f in lines[2:2 + count]]
        # CP2K prints 10 decimals after a round trip through bohr: allow the last digit. It reads
        # only coordinates from a replica file; the elements it prints come from &TOPOLOGY.
        if name in point_files:
            want = read_frames(os.path.join(folder, name))[0][1]
        else:
            want = read_user_xyz(os.path.join(folder, on_disk(name)))
        same_atoms(f"{where} against its file", start, want, 2e-10)
        same_atoms(f"{where} against frame {k} of traj.xyz", start, traj[k - 1][1], 2e-10)


def check_ase(folder, names, traj, point_files):
    import ase.io

    def frames_of(atoms_list):
        return [[(s, tuple(p)) for s, p in zip(a.get_chemical_symbols(), a.positions)] for a in atoms_list]

    for fmt in (None, "xyz"):
        got = frames_of(ase.io.read(os.path.join(folder, "traj.xyz"), index=":", format=fmt))
        check(len(got) == len(traj), f"ASE ({fmt}) read {len(got)} frames of traj.xyz, expected {len(traj)}")
        for k, (frame, (_, want)) in enumerate(zip(got, traj), 1):
            same_atoms(f"ASE ({fmt}) traj.xyz frame {k}", frame, want, 1e-12)
        for name in point_files:
            got = frames_of(ase.io.read(os.path.join(folder, name), index=":", format=fmt))
            check(len(got) == 1, f"ASE ({fmt}) read {len(got)} frames of {name}")
            same_atoms(f"ASE ({fmt}) {name}", got[0], read_frames(os.path.join(folder, name))[0][1], 1e-12)


def obabel_cml(folder, name):
    # A name that begins with "-" would be taken for an option: hand it over as a path.
    done = subprocess.run(["obabel", "-ixyz", "./" + name, "-ocml"], cwd=folder,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check(done.returncode == 0, f"obabel on {name}: exit {done.returncode} {done.stderr!r}")
    root = ET.fromstring(done.stdout)
    ns = "{http://www.xml-cml.org/schema}"
    molecules = [root] if root.tag == ns + "molecule" else root.findall(ns + "molecule")
    result = []
    for molecule in molecules:
        atoms = [(a.get("elementType"), tuple(float(a.get(c)) for c in ("x3", "y3", "z3")))
                 for a in molecule.iter(ns + "atom")]
        result.append((molecule.get("id"), atoms))
    converted = re.search(rb"(\d+) molecules? converted", done.stderr)
    check(converted and int(converted.group(1)) == len(result),
          f"obabel on {name}: {done.stderr!r} for {len(result)} molecules")
    return result


def check_obabel(folder, names, traj, point_files):
    # Open Babel's CML carries 6 decimals.
    for name, want in [("traj.xyz", traj)] + [(n, read_frames(os.path.join(folder, n))) for n in point_files]:
        got = obabel_cml(folder, name)
        check(len(got) == len(want), f"Open Babel read {len(got)} frames of {name}, expected {len(want)}")
        for k, ((title, atoms), (comment, want_atoms)) in enumerate(zip(got, want), 1):
            check(title == comment.strip(), f"Open Babel {name} frame {k}: title {title!r} for {comment!r}")
            same_atoms(f"Open Babel {name} frame {k}", atoms, want_atoms, 5e-7 + 1e-12)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kivron", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--case", choices=EXPECTED_NAMES, required=True)
    parser.add_argument("--client", choices=["cp2k", "ase", "obabel"], required=True)
    args = parser.parse_args()

    {"cp2k": require_cp2k, "ase": require_ase, "obabel": require_obabel}[args.client]()
    with tempfile.TemporaryDirectory(prefix=f"kivron-{args.case}-{args.client}-") as folder:
        try:
            set_up(args.case, args.example, folder)
            run_kivron(args.kivron, folder, ARGUMENTS.get(args.case, []))
            names = read_band(os.path.join(folder, "BAND.txt"))
            check(names == EXPECTED_NAMES[args.case], f"BAND.txt names {names}")
            traj = read_frames(os.path.join(folder, "traj.xyz"))
            check(len(traj) == len(names), f"traj.xyz holds {len(traj)} frames for {len(names)} replicas")
            point_files = [n for n in names if re.fullmatch(r"-?\d+\.xyz", n)]
            for k, name in enumerate(names):
                if name in point_files:
                    check(read_frames(os.path.join(folder, name)) == [traj[k]],
                          f"{name} differs from frame {k + 1} of traj.xyz")
                else:
                    same_atoms(f"frame {k + 1} of traj.xyz against {on_disk(name)}", traj[k][1],
                               read_user_xyz(os.path.join(folder, on_disk(name))), 1e-12)
            client = {"cp2k": check_cp2k, "ase": check_ase, "obabel": check_obabel}[args.client]
            client(folder, names, traj, point_files)
        except Failure as failure:
            print(f"FAILED ({args.case}, {args.client}): {failure}")
            return 1
    print(f"passed ({args.case}, {args.client})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
