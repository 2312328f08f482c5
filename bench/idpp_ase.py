#!/usr/bin/python3
"""ASE's IDPP interpolation (Debian's python3-ase) on two end structures, for bench/idpp.

Usage: idpp_ase.py FIRST.xyz LAST.xyz POINTS FMAX STEPS
Prints one line: seconds (the interpolation alone), steps taken, closest contact over the points.
"""
import sys
import time

import numpy as np
from ase.io import read
from ase.neb import NEB, idpp_interpolate
from ase.optimize import MDMin


class Counting(MDMin):
    steps_taken = 0

    def step(self, *args, **kwargs):
        Counting.steps_taken += 1
        return super().step(*args, **kwargs)


def main():
    first, last = read(sys.argv[1]), read(sys.argv[2])
    points, fmax, steps = int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    images = [first] + [first.copy() for _ in range(points)] + [last]
    neb = NEB(images)
    start = time.perf_counter()
    neb.interpolate()  # the straight line
    idpp_interpolate(neb, traj=None, log=None, fmax=fmax, optimizer=Counting, steps=steps)
    seconds = time.perf_counter() - start
    closest = min(np.min(im.get_all_distances() + 1e9 * np.eye(len(im))) for im in images[1:-1])
    print("seconds=%.4f steps=%d closest_after=%.4f" % (seconds, Counting.steps_taken, closest))


main()
