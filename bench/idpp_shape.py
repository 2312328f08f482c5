#!/usr/bin/python3
"""The shape of relaxed bands, kivRON --idpp beside ASE's IDPP, for the README's table.

Usage: idpp_shape.py KIVRON [OLD_KIVRON]
Runs each band of BANDS with kivRON --idpp (and an older kivRON, when given) in a temporary
folder, and ASE's idpp_interpolate (Debian's python3-ase) between the same aligned structures
that kivRON writes: as it comes (MDMin, fmax 0.1, 100 steps) and with FIRE capped at 0.2 A a
step. Prints one Markdown row per band and method: the closest contact over the points (the
given structures' own in the first column), the path (sum of the 3N-dimensional steps between
neighbours) over its chord, the largest rotation between neighbours (Kabsch by SVD; frames on
one line, whose turn about their axis is free, left out), the largest step turn, and the largest
change of a bond (a pair under 1.6 A in both ends) from its straight-line interpolation.
Multi-segment bands give the worst of their segments.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from ase import Atoms
from ase.neb import NEB, idpp_interpolate
from ase.optimize import FIRE, MDMin

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIX = os.path.join(ROOT, "tests", "relaxation_bands")
CASES = os.path.join(ROOT, "tests", "cases")
EX = os.path.join(ROOT, "examples", "hcn-isomerisation")

BANDS = [
    ("cyclohexane chair -> boat, 10 points", [(FIX, "chair.xyz", 1), (FIX, "boat.xyz", 10)]),
    ("cyclohexane chair -> boat, 20 points", [(FIX, "chair.xyz", 1), (FIX, "boat.xyz", 20)]),
    ("H-C-N -> C-N-H on one line, 6 points",
     [(CASES + "/idpp-collinear", "hcn-line.xyz", 1), (CASES + "/idpp-collinear", "cnh-line.xyz", 6)]),
    ("HCN -> HNC example, 7 points", [(EX, "hcn.xyz", 1), (EX, "ts.xyz", 4), (EX, "hnc.xyz", 7)]),
    ("glycine, carboxyl turned, 8 points", [(FIX, "glycine-a.xyz", 1), (FIX, "glycine-b.xyz", 8)]),
    ("ethane, staggered -> eclipsed, 5 points",
     [(CASES + "/idpp-methyl-turn", "staggered.xyz", 1), (CASES + "/idpp-methyl-turn", "eclipsed.xyz", 7)]),
]


def read_frames(path):
    lines = open(path).read().split("\n")
    frames, symbols, i = [], None, 0
    while i < len(lines) and lines[i].strip():
        n = int(lines[i])
        rows = [l.split() for l in lines[i + 2:i + 2 + n]]
        symbols = [r[0] for r in rows]
        frames.append(np.array([[float(v) for v in r[1:4]] for r in rows]))
        i += 2 + n
    return symbols, frames


def kabsch(a, b):
    ca, cb = a - a.mean(0), b - b.mean(0)
    u, s, vt = np.linalg.svd(ca.T @ cb)
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1, 1, d]) @ vt
    return np.degrees(np.arccos(np.clip((np.trace(r) - 1) / 2, -1, 1)))


def linear(x):
    c = x - x.mean(0)
    inertia = (c ** 2).sum() * np.eye(3) - c.T @ c
    return np.linalg.eigvalsh(inertia)[0] < 1e-8 * np.trace(inertia)


def contact(x):
    d = np.linalg.norm(x[:, None] - x[None], axis=2) + 1e9 * np.eye(len(x))
    return d.min()


def segment_figures(f):
    k = len(f) - 1
    steps = [(f[j + 1] - f[j]).ravel() for j in range(k)]
    path = sum(np.linalg.norm(s) for s in steps)
    chord = np.linalg.norm((f[-1] - f[0]).ravel())
    turn = 0.0
    for j in range(k - 1):
        a, b = steps[j], steps[j + 1]
        turn = max(turn, np.degrees(np.arccos(np.clip(a @ b / np.linalg.norm(a) / np.linalg.norm(b), -1, 1))))
    rot = max([kabsch(f[j + 1], f[j]) for j in range(k) if not linear(f[j]) and not linear(f[j + 1])] or [0])
    da = np.linalg.norm(f[0][:, None] - f[0][None], axis=2)
    db = np.linalg.norm(f[-1][:, None] - f[-1][None], axis=2)
    bonds = (da < 1.6) & (db < 1.6) & ~np.eye(len(f[0]), dtype=bool)
    bond = 0.0
    for j in range(1, k):
        t = j / k
        target = (1 - t) * da + t * db
        d = np.linalg.norm(f[j][:, None] - f[j][None], axis=2)
        if bonds.any():
            bond = max(bond, (np.abs(d - target)[bonds] / target[bonds]).max())
    return dict(given=min(contact(f[0]), contact(f[-1])), contact=min(contact(x) for x in f[1:-1]),
                ratio=path / chord, rot=rot, turn=turn, bond=bond)


def worst(figures):
    return dict(given=min(f["given"] for f in figures), contact=min(f["contact"] for f in figures),
                ratio=max(f["ratio"] for f in figures), rot=max(f["rot"] for f in figures),
                turn=max(f["turn"] for f in figures), bond=max(f["bond"] for f in figures))


def run_kivron(binary, given):
    with tempfile.TemporaryDirectory() as d:
        for folder, name, _ in given:
            shutil.copy(os.path.join(folder, name), d)
        open(os.path.join(d, "kivRON.ini"), "w").write("".join(f"{n}:{p}\n" for _, n, p in given))
        r = subprocess.run([binary, "--idpp", "--no-pause"], cwd=d, capture_output=True, text=True)
        symbols, frames = read_frames(os.path.join(d, "traj.xyz"))
    first = given[0][2]
    cuts = [p - first for _, _, p in given]
    return symbols, frames, cuts, r.returncode


def run_ase(symbols, frames, cuts, capped):
    out = [frames[0]]
    for a, b in zip(cuts, cuts[1:]):
        first, last = Atoms(symbols, frames[a]), Atoms(symbols, frames[b])
        images = [first] + [first.copy() for _ in range(b - a - 1)] + [last]
        neb = NEB(images)
        neb.interpolate()
        if capped:
            class Capped(FIRE):
                def __init__(self, *args, **kwargs):
                    super().__init__(*args, maxstep=0.2, **kwargs)
            idpp_interpolate(neb, traj=None, log=None, fmax=0.1, optimizer=Capped, steps=100)
        else:
            idpp_interpolate(neb, traj=None, log=None, fmax=0.1, optimizer=MDMin, steps=100)
        out += [im.get_positions() for im in images[1:]]
    return out


def straight(frames, cuts):
    out = [frames[0]]
    for a, b in zip(cuts, cuts[1:]):
        out += [frames[a] + (j / (b - a)) * (frames[b] - frames[a]) for j in range(1, b - a + 1)]
    return out


def row(name, method, frames, cuts, status=""):
    f = worst([segment_figures(frames[a:b + 1]) for a, b in zip(cuts, cuts[1:])])
    print(f"| {name} | {method} | {f['given']:.3f} | {f['contact']:.3f} | {f['ratio']:.2f} | "
          f"{f['rot']:.1f} | {f['turn']:.0f} | {100 * f['bond']:.1f} % | {status} |")


def main():
    binary = os.path.abspath(sys.argv[1])
    old = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    print("| band | method | given contact (Å) | contact (Å) | path / chord | rotation (°) | turn (°) | bond change | exit |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, given in BANDS:
        symbols, frames, cuts, status = run_kivron(binary, given)
        row(name, "straight line, aligned", straight(frames, cuts), cuts)
        if old:
            _, before, _, old_status = run_kivron(old, given)
            row(name, "kivRON before", before, cuts, old_status)
        row(name, "kivRON now", frames, cuts, status)
        row(name, "ASE IDPP (MDMin)", run_ase(symbols, frames, cuts, False), cuts)
        row(name, "ASE IDPP (FIRE, 0.2 Å cap)", run_ase(symbols, frames, cuts, True), cuts)


main()
