#!/usr/bin/env python3
"""Control-C for kivRON.exe under wine: SIGINT to the wine process while kivRON waits at its
final prompt gives report 200 with "control-C", exit status 130 and every file whole and closed.

The handler must not wait for the prompt's read: the run ends well within the 2 s that a statement
which never ends is given. Every wine process here has a limit of LIMIT seconds.

Usage: control_c_test.py <wine> <kivRON.exe> <example folder>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OUTPUTS = ["2.xyz", "3.xyz", "5.xyz", "6.xyz", "traj.xyz", "BAND.txt"]
PROMPT = b"Press ENTER button to exit\r\n"
LIMIT = 30  # seconds
PROMPT_TO_END = 1.0  # seconds from the signal to the end of the process


def start(wine, exe, folder, stdin):
    return subprocess.Popen([wine, exe], cwd=folder, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def main():
    wine, exe, example = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as base:
        clean = os.path.join(base, "clean")
        shutil.copytree(example, clean)
        r = subprocess.run([wine, exe], cwd=clean, input=b"\n", capture_output=True, timeout=LIMIT)
        assert r.returncode == 0, r

        run = os.path.join(base, "interrupted")
        shutil.copytree(example, run)
        p = start(wine, exe, run, subprocess.PIPE)
        out = b""
        deadline = time.time() + LIMIT
        while not out.endswith(PROMPT):
            chunk = os.read(p.stdout.fileno(), 65536)
            assert chunk and time.time() < deadline, out
            out += chunk
        sent = time.monotonic()
        os.kill(p.pid, signal.SIGINT)
        try:
            rest, err = p.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            print("FAIL: the interrupted run did not end within %d s" % LIMIT)
            return 1
        took = time.monotonic() - sent
        p.stdin.close()
        failures = []
        if took >= PROMPT_TO_END:
            failures.append("the run ended %.2f s after the signal, not at once" % took)
        if p.returncode != 130:
            failures.append("exit status %d, not 130" % p.returncode)
        want = b"runlib: error (200): program aborting due to control-C event\r\nImage "
        if not err.startswith(want):
            failures.append("error stream %r" % err[:200])
        if out + rest != r.stdout:
            failures.append("console output differs from the undisturbed run")
        for name in OUTPUTS:
            with open(os.path.join(clean, name), "rb") as a, open(os.path.join(run, name), "rb") as b:
                if a.read() != b.read():
                    failures.append(name + " differs from the undisturbed run")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
