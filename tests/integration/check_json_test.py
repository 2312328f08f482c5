#!/usr/bin/env python3
"""kivRON --check --json read by Python's json module, case folder by case folder: the document
holds the members the README lists with their types, its status is the exit status and that of
the text check, its warnings are the text check's warnings in their order, and its figures are
the tables' figures (to the tables' 6 decimals)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

NUM = (int, float)
CONTACT = {"distance": NUM, "atoms": list}
TOP = {
    "program": str, "status": int, "structures": list, "pairs": list, "warnings": list,
    "warning_count": int, "relaxed": (dict, type(None)), "stopped": (str, type(None)),
}
BAND = {"given": int, "interpolated": int, "band_points": (int, type(None)),
        "number_of_replica": (int, type(None)), "periodic": bool}
STRUCTURE = {"entry": int, "point": int, "file": str, "atoms": int,
             "closest_contact": (dict, type(None))}
PAIR = {"pair": int, "first_point": int, "second_point": int, "points_between": int,
        "atoms_first": int, "atoms_second": int, "paired_atoms": int,
        "other_element_texts": int, "measured": bool, "rmsd": NUM + (type(None),),
        "rmsd_superposed": NUM + (type(None),), "largest_displacement": (dict, type(None)),
        "spacing": NUM + (type(None),), "closest_contact_first": (dict, type(None)),
        "closest_contact_second": (dict, type(None)),
        "closest_contact_points": (dict, type(None)), "points": list}
WARNING = {"code": str, "section": str, "index": int, "text": str}
RELAXED = {"read": bool, "status": int, "pairs": list}
RELAXED_PAIR = {"pair": int, "first_point": int, "second_point": int, "iterations": int,
                "converged": bool, "closest_contact": dict, "spacing_smallest": dict,
                "spacing_largest": dict, "points": list}
SECTIONS = {"list", "structure", "pair", "band", "relaxed"}

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


def has(obj, schema, where):
    if not isinstance(obj, dict):
        expect(False, f"{where}: not an object")
        return
    for key, kind in schema.items():
        expect(key in obj, f"{where}: no member {key!r}")
        if key in obj:
            value = obj[key]
            expect(isinstance(value, kind) and not (isinstance(value, bool) and bool not in
                                                     (kind if isinstance(kind, tuple) else (kind,))),
                   f"{where}.{key}: {type(value).__name__}, not {kind}")


def contact(obj, where):
    if obj is None:
        return
    has(obj, CONTACT, where)
    atoms = obj.get("atoms", [])
    expect(len(atoms) == 2 and all(isinstance(a, int) and a >= 1 for a in atoms)
           and atoms[0] < atoms[1], f"{where}.atoms: {atoms}")


def run(kivron, folder, args):
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                shutil.copy(path, tmp)
        text = subprocess.run([kivron] + args, cwd=tmp, capture_output=True)
        js = subprocess.run([kivron] + args + ["--json"], cwd=tmp, capture_output=True)
    return text, js


def check_case(kivron, folder, args, label):
    text, js = run(kivron, folder, args)
    try:
        doc = json.loads(js.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        expect(False, f"{label}: not JSON: {e}")
        return None
    expect(js.returncode == text.returncode, f"{label}: status {js.returncode}, text check "
                                             f"{text.returncode}")
    has(doc, TOP, label)
    expect(doc.get("status") == js.returncode, f"{label}: status member {doc.get('status')}")
    if doc.get("stopped") is None and doc.get("structures"):
        has(doc, BAND, label)
    for s in doc.get("structures", []):
        has(s, STRUCTURE, f"{label}.structures")
        contact(s.get("closest_contact"), f"{label}.structures.closest_contact")
    for p in doc.get("pairs", []):
        has(p, PAIR, f"{label}.pairs")
        for key in ("closest_contact_first", "closest_contact_second", "closest_contact_points"):
            contact(p.get(key), f"{label}.pairs.{key}")
        for point in p.get("points", []):
            has(point, {"point": int, "closest_contact": (dict, type(None))},
                f"{label}.pairs.points")
            contact(point.get("closest_contact"), f"{label}.pairs.points.closest_contact")
    for w in doc.get("warnings", []):
        has(w, WARNING, f"{label}.warnings")
        expect(re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)*", w.get("code", "")) is not None,
               f"{label}: code {w.get('code')!r}")
        expect(w.get("section") in SECTIONS, f"{label}: section {w.get('section')!r}")
    expect(doc.get("warning_count") == len(doc.get("warnings", [])), f"{label}: warning_count")

    # The text check's warnings, in order, and its figures.
    lines = text.stdout.decode("utf-8", "replace").splitlines()
    told = [line[len("  Warning: "):] for line in lines if line.startswith("  Warning: ")]
    if doc.get("stopped") is None:
        expect([w.get("text") for w in doc.get("warnings", [])] == told,
               f"{label}: warnings differ from the text check's")
    shown = [float(m.group(1)) for line in lines if line.startswith("  RMSD as given")
             for m in [re.search(r"(-?\d+\.\d+) A", line)] if m]
    given = [p["rmsd"] for p in doc.get("pairs", []) if p.get("measured")]
    expect(len(shown) == len(given) and all(abs(a - b) <= 6e-7 for a, b in zip(shown, given)),
           f"{label}: RMSD {given}, tables {shown}")
    if "--idpp" in args and doc.get("relaxed") is not None:
        r = doc["relaxed"]
        has(r, RELAXED, f"{label}.relaxed")
        for p in r.get("pairs", []):
            has(p, RELAXED_PAIR, f"{label}.relaxed.pairs")
            for side in ("straight", "relaxed"):
                contact(p["closest_contact"].get(side), f"{label}.relaxed.closest_contact")
                expect(isinstance(p["spacing_smallest"].get(side), NUM), f"{label}: spacing")
            expect(len(p.get("points", [])) == p["second_point"] - p["first_point"],
                   f"{label}: relaxed points {len(p.get('points', []))}")
            for point in p.get("points", []):
                for side in ("straight", "relaxed"):
                    has(point.get(side), {"closest_contact": (dict, type(None)), "step": NUM},
                        f"{label}.relaxed.points.{side}")
    elif "--idpp" in args:
        expect(False, f"{label}: no relaxed member with --idpp")
    return doc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kivron", required=True)
    parser.add_argument("--source", required=True)
    o = parser.parse_args()
    check_cases = os.path.join(o.source, "tests", "check_cases")
    cases = os.path.join(o.source, "tests", "cases")

    def folder(base, name):
        path = os.path.join(base, name)
        source = os.path.join(path, "source")
        if os.path.exists(source):
            with open(source) as f:
                return os.path.join(o.source, f.read().strip())
        return path

    # Every check case: its schema and its agreement with the text check.
    for name in sorted(os.listdir(check_cases)):
        check_case(o.kivron, folder(check_cases, name), ["--check"], name)
    # The relaxed band beside the straight line, in open space and in a cell, and unread.
    for name in sorted(os.listdir(cases)):
        if not name.startswith("check-idpp-"):
            continue
        with open(os.path.join(cases, name, "args")) as f:
            args = f.read().split()
        check_case(o.kivron, os.path.join(cases, name), args, name)

    # What the members say, on cases that show each kind.
    clean = check_case(o.kivron, folder(check_cases, "slightly-turned"), ["--check"], "clean")
    if clean:
        expect(clean["status"] == 0 and clean["warnings"] == [], "clean: warned")
        expect(clean["number_of_replica"] == clean["band_points"], "clean: replica count")
    clash = check_case(o.kivron, folder(check_cases, "clash"), ["--check"], "clash")
    if clash:
        expect("points-contact-half" in [w["code"] for w in clash["warnings"]] or
               any(w["section"] == "pair" and w["index"] == 1 for w in clash["warnings"]),
               "clash: no warning of pair 1")
        p = clash["pairs"][0]
        expect(min(q["closest_contact"]["distance"] for q in p["points"]) ==
               p["closest_contact_points"]["distance"], "clash: points' smallest contact")
    periodic = check_case(o.kivron, folder(check_cases, "periodic-crossing"), ["--check"],
                          "periodic")
    if periodic:
        expect(periodic["periodic"] is True, "periodic: not periodic")
        expect("crosses-cell-face" in [w["code"] for w in periodic["warnings"]],
               "periodic: no crosses-cell-face")
        expect(periodic["pairs"][0]["rmsd_superposed"] is None, "periodic: superposed")
    missing = check_case(o.kivron, folder(check_cases, "missing-file"), ["--check"], "missing")
    if missing:
        expect(missing["status"] == 1 and "Unable to find" in (missing["stopped"] or ""),
               "missing: not stopped")
    name = check_case(o.kivron, folder(check_cases, "name-cp2k-cannot-read"), ["--check"], "name")
    if name:
        expect(name["structures"][0]["file"] == "a$1.xyz", "name: file")

    # A file name in Latin-1 ("\xe9") and one with a quotation mark: the document still parses
    # and gives them back, the byte as U+00E9.
    with tempfile.TemporaryDirectory() as tmp:
        atoms = "2\n\nH 0 0 0\nH 0 0 0.74\n"
        for name in (b"\xe9.xyz", b'q".xyz'):
            with open(os.path.join(os.fsencode(tmp), name), "w") as f:
                f.write(atoms)
        with open(os.path.join(os.fsencode(tmp), b"kivRON.ini"), "wb") as f:
            f.write(b"\xe9.xyz:1\nq\".xyz:3\n")
        names = check_case(o.kivron, tmp, ["--check"], "names")
        if names:
            expect([s["file"] for s in names["structures"]] == ["\u00e9.xyz", 'q".xyz'],
                   f"names: {[s['file'] for s in names['structures']]}")
            expect("name-quote" in [w["code"] for w in names["warnings"]], "names: no name-quote")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
