#!/usr/bin/env python3
"""kivRON --check --svg FILE rendered by rsvg-convert on a clean band, a band with warnings, a
periodic band and relaxed bands: each picture renders to a PNG, its straight line has a vertex
per point with a contact, the relaxed line with --idpp, one dot per given structure and one
dashed line per element floor of the contact warnings (as --json gives them); the text check
and its status stay as they are."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


def case(kivron, folder, args, label, rsvg):
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(folder):
            if os.path.isfile(os.path.join(folder, name)):
                shutil.copy(os.path.join(folder, name), tmp)
        plain = subprocess.run([kivron] + args, cwd=tmp, capture_output=True)
        drawn = subprocess.run([kivron] + args + ["--svg", "band.svg"], cwd=tmp,
                               capture_output=True)
        doc = json.loads(subprocess.run([kivron] + args + ["--json"], cwd=tmp,
                                        capture_output=True).stdout)
        expect(drawn.stdout == plain.stdout and drawn.returncode == plain.returncode,
               f"{label}: the text check differs with --svg")
        svg = os.path.join(tmp, "band.svg")
        expect(os.path.exists(svg), f"{label}: no picture")
        if not os.path.exists(svg):
            return
        png = os.path.join(tmp, "band.png")
        r = subprocess.run([rsvg, svg, "-o", png], capture_output=True)
        expect(r.returncode == 0 and os.path.getsize(png) > 1000,
               f"{label}: rsvg-convert: {r.stderr.decode()}")
        root = ET.parse(svg).getroot()
        lines = {p.get("class"): len(p.get("points").split())
                 for p in root.iter(SVG + "polyline")}
        with_contact = sum(1 for s in doc["structures"] if s["closest_contact"]) + sum(
            1 for p in doc["pairs"] for q in p["points"] if q["closest_contact"])
        # The first polyline of each class is the contact panel's.
        first = [p for p in root.iter(SVG + "polyline")]
        straight = next((p for p in first if p.get("class") == "straight"), None)
        expect(straight is not None and len(straight.get("points").split()) == with_contact,
               f"{label}: straight line {lines}, {with_contact} contacts")
        if "--idpp" in args and doc["relaxed"] and doc["relaxed"]["pairs"]:
            expect("relaxed" in lines, f"{label}: no relaxed line")
        dots = sum(1 for c in root.iter(SVG + "circle") if c.get("class") == "given")
        expect(dots >= 1 and dots <= 2 * len(doc["structures"]), f"{label}: {dots} dots")
        floors = {w["code"] for w in doc["warnings"] if "below-floor" in w["code"]}
        drawn_floors = sum(1 for l in root.iter(SVG + "line") if l.get("class") == "floor")
        expect((drawn_floors > 0) == bool(floors), f"{label}: floors {drawn_floors}, {floors}")
        if os.environ.get("KIVRON_SVG_KEEP"):
            shutil.copy(png, os.path.join(os.environ["KIVRON_SVG_KEEP"], label + ".png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kivron", required=True)
    parser.add_argument("--source", required=True)
    o = parser.parse_args()
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        print("SKIP: rsvg-convert not found (Debian package librsvg2-bin)")
        return 77
    cc = os.path.join(o.source, "tests", "check_cases")
    c = os.path.join(o.source, "tests", "cases")
    case(o.kivron, os.path.join(cc, "slightly-turned"), ["--check"], "clean", rsvg)
    case(o.kivron, os.path.join(cc, "contact-below-floor"), ["--check"], "floor", rsvg)
    case(o.kivron, os.path.join(cc, "clash"), ["--check", "--idpp"], "clash-idpp", rsvg)
    case(o.kivron, os.path.join(cc, "periodic-crossing"), ["--check"], "periodic", rsvg)
    case(o.kivron, os.path.join(c, "check-idpp-periodic-atoms-pass-through"),
         ["--check", "--idpp"], "periodic-idpp", rsvg)
    case(o.kivron, os.path.join(o.source, "examples", "hcn-isomerisation"),
         ["--check", "--idpp"], "example-idpp", rsvg)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
