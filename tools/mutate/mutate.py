#!/usr/bin/env python3
"""Plants small faults in src/ one at a time and runs the tests against each.

    tools/mutate/mutate.py [--seed N] [--count K] [--build DIR] [--tests REGEX]
                           [--paths GLOB ...] [--list]

Each fault (a mutant) changes one spot of one source file: a comparison
turned (< and <=, > and >=, == and !=), && and || swapped, a constant moved by
one, true and false swapped, or a guard line `if (...) return ...;` left
out. The spots are drawn from a fixed seed, so a run can be repeated. For each
mutant the file is changed in place, the build directory rebuilt
(cmake --build DIR -j4) and ctest run (-j4, stopping at the first failure);
the file is restored afterwards, also when the run is interrupted.

A mutant the build rejects is counted as not built; one that no test fails is
printed as a survivor with its file, line and change. Some survivors change
nothing a caller can see (a check another check already makes, a branch only
another CPU takes): a survivor is a place to look, not a verdict. Nothing here
is run by CI and no figure is checked.
"""

import argparse
import glob
import os
import random
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (name, pattern, replacement). A pattern is applied to one match on one line.
# Operators are matched with blanks on both sides, as the code writes them,
# so that template brackets, shifts and rvalue references are left alone.
OPERATORS = [
    ("<= to <", re.compile(r"(?<=\s)<=(?=\s)"), "<"),
    ("< to <=", re.compile(r"(?<=\s)<(?=\s)"), "<="),
    (">= to >", re.compile(r"(?<=\s)>=(?=\s)"), ">"),
    ("> to >=", re.compile(r"(?<=\s)>(?=\s)"), ">="),
    ("== to !=", re.compile(r"(?<=\s)==(?=\s)"), "!="),
    ("!= to ==", re.compile(r"(?<=\s)!=(?=\s)"), "=="),
    ("&& to ||", re.compile(r"(?<=\s)&&(?=\s)"), "||"),
    ("|| to &&", re.compile(r"(?<=\s)\|\|(?=\s)"), "&&"),
    ("true to false", re.compile(r"\btrue\b"), "false"),
    ("false to true", re.compile(r"\bfalse\b"), "true"),
    ("constant + 1", re.compile(r"(?<![\w.])([1-9][0-9]*)(?![\w.])"), None),
]
GUARD = re.compile(r"^\s*if \(.*\) return\b[^;]*;\s*$")


def sites(path):
    """Every (line index, operator name, match start, match end, replacement) of a file."""
    found = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        code = line.split("//", 1)[0]
        stripped = code.strip()
        if not stripped or stripped.startswith(("#", "*", "/*", "static_assert")) or "include" in stripped:
            continue
        if GUARD.match(line):
            found.append((i, "guard left out", 0, len(line), ""))
        for name, pattern, replacement in OPERATORS:
            for m in pattern.finditer(code):
                if replacement is None:
                    new = str(int(m.group(1)) + 1)
                else:
                    new = replacement
                found.append((i, name, m.start(), m.end(), new))
    return lines, found


def run(cmd, timeout):
    try:
        r = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode == 0
    except subprocess.TimeoutExpired:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--tests", default="", help="ctest -R regex (default: every test)")
    ap.add_argument("--paths", nargs="*", default=["src/**/*.cpp", "src/**/*.h"])
    ap.add_argument("--list", action="store_true", help="print the drawn mutants without running them")
    args = ap.parse_args()

    files = sorted({p for g in args.paths for p in glob.glob(os.path.join(ROOT, g), recursive=True)})
    candidates = []
    for path in files:
        _, found = sites(path)
        candidates.extend((path, s) for s in found)
    rng = random.Random(args.seed)
    drawn = rng.sample(candidates, min(args.count, len(candidates)))
    print(f"{len(candidates)} spots in {len(files)} files; seed {args.seed}, {len(drawn)} mutants")

    survivors, killed, unbuilt = [], 0, 0
    for n, (path, (line, name, start, end, new)) in enumerate(drawn, 1):
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        lines = original.split("\n")
        changed = lines[line][:start] + new + lines[line][end:]
        where = f"{rel}:{line + 1}: {name}: {lines[line].strip()}"
        if args.list:
            print(f"[{n}] {where}")
            continue
        lines[line] = changed
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            if not run(["cmake", "--build", args.build, "-j4"], 1800):
                unbuilt += 1
                print(f"[{n}] not built   {where}")
                continue
            ctest = ["ctest", "--test-dir", args.build, "-j4", "--stop-on-failure", "--timeout", "600"]
            if args.tests:
                ctest += ["-R", args.tests]
            if run(ctest, 3600):
                survivors.append(where)
                print(f"[{n}] SURVIVED    {where}")
            else:
                killed += 1
                print(f"[{n}] killed      {where}")
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
    if args.list:
        return 0
    # Rebuild what the last mutant left behind.
    run(["cmake", "--build", args.build, "-j4"], 1800)
    print(f"\n{killed} killed, {len(survivors)} survived, {unbuilt} not built")
    for s in survivors:
        print(f"  survivor: {s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
