#!/usr/bin/env python3
"""Measures the benchmark page (bench/README.md) again.

Runs each benchmark program several times (three by default), bench_jni once
against the library of the bench build (Release) and once against the minsize
build's (what ships), the two taking turns in every round, and prints the
page's tables in Markdown: every figure is the median of the runs' ratios,
with their range, under the command that produced it. Every ratio is taken
within one run (these machines drift between runs). Python's standard
library only.

    bench/run_page.py                       # everything, three runs (about 10 minutes)
    bench/run_page.py --build               # configure and build both presets first
    bench/run_page.py --only jni --filter 'request/|response/100B/'
    bench/run_page.py --keep /tmp/page      # keep the JSON of every run
    bench/run_page.py --from /tmp/page      # print the tables again from kept JSON
"""

import argparse
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ("jni", "codec", "crypt", "serial")

REQUEST_SIZES = (0, 100, 1024, 16384)
RESPONSE_CASES = tuple(
    [f"{s}B/N:{n}" for s in (100, 1024) for n in (1, 4, 16, 100, 10000)]
    + ["100B/cut:4096", "1024B/cut:4096"]
    + [f"mixed/N:{n}" for n in (1, 4, 16, 100)]
)
RESPONSE_ORDER = (
    [f"100B/N:{n}" for n in (1, 4, 16, 100, 10000)]
    + ["100B/cut:4096"]
    + [f"1024B/N:{n}" for n in (1, 4, 16, 100, 10000)]
    + ["1024B/cut:4096"]
    + [f"mixed/N:{n}" for n in (1, 4, 16, 100)]
)

# The goals of the page: (road, builds it is set for, figure, bound).
GOALS = (
    ("response 100 B, 100 per call: lib / Java", "minsize", ("response", "100B/N:100", "lib/peer"), 0.75),
    ("response 1 KiB, 100 per call: lib / Java", "minsize", ("response", "1024B/N:100", "lib/peer"), 0.40),
    ("response 40–600 B mixed, 100 per call: lib / Java", "minsize", ("response", "mixed/N:100", "lib/peer"), 0.60),
    ("response 100 B, 4 per call: lib / Java", "minsize", ("response", "100B/N:4", "lib/peer"), 0.90),
    ("response 100 B, 1 per call: lib / Java", "both", ("response", "100B/N:1", "lib/peer"), 1.30),
    ("heartbeat: lib / JNI floor", "both", ("request", "0", "lib/(floor+enc)"), 1.20),
    ("request 100 B: lib / (floor + encryption)", "both", ("request", "100", "lib/(floor+enc)"), 1.05),
)
SIZE_BUDGET = 65536


# ---- running ----


def fail(message):
    print(f"run_page.py: {message}", file=sys.stderr)
    sys.exit(2)


def shown(argv, env=None):
    """The command as one would type it from the repository's root."""
    words = []
    for k, v in (env or {}).items():
        if v.startswith(ROOT + os.sep):
            words.append(f"{k}=$PWD/{shlex.quote(os.path.relpath(v, ROOT))}")
        else:
            words.append(f"{k}={shlex.quote(v)}")
    for w in argv:
        w = os.path.relpath(w, ROOT) if os.path.isabs(w) and w.startswith(ROOT + os.sep) else w
        words.append(shlex.quote(w))
    return " ".join(words)


def run_program(argv, env_extra, out_json, log):
    env = dict(os.environ)
    env.pop("CW_BENCH_LIBRARY_DIR", None)
    env.update(env_extra)
    cmd = argv + [f"--benchmark_out={out_json}", "--benchmark_out_format=json"]
    with open(log, "w") as f:
        rc = subprocess.call(cmd, cwd=ROOT, env=env, stdout=f, stderr=subprocess.STDOUT)
    if rc != 0:
        with open(log) as f:
            tail = f.read()[-2000:]
        fail(f"{shown(argv, env_extra)} failed ({rc}):\n{tail}")


def build(args):
    steps = [
        ["cmake", "--preset", "bench"],
        ["cmake", "--build", "--preset", "bench"],
        ["cmake", "--preset", "minsize"],
        ["cmake", "--build", "build/minsize", f"-j{args.jobs}", "--target", "codecwrapper"],
    ]
    for s in steps:
        print(f"+ {shown(s)}", file=sys.stderr)
        if subprocess.call(s, cwd=ROOT, stdout=sys.stderr) != 0:
            fail(f"{shown(s)} failed")


# ---- reading the results ----


def load(path):
    """Benchmarks of one run by name (the /manual_time suffix dropped): the
    fastest of its repetitions for every counter and time."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/(manual|real)_time$", "", b["name"])
        values = {k: v for k, v in b.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
        if "items_per_second" in values and values["items_per_second"] > 0:
            values["item_ns"] = 1e9 / values["items_per_second"]
        old = out.get(name)
        if old is None:
            out[name] = values
        else:
            for k, v in values.items():
                if k.endswith("_per_second"):
                    old[k] = max(old.get(k, v), v)
                else:
                    old[k] = min(old.get(k, v), v)
    return out


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def jni_figures(run):
    """The ratios of one bench_jni run: {(road, case, figure): value}."""
    fig = {}
    for s in REQUEST_SIZES:
        b = run.get(f"request/{s}")
        if not b:
            continue
        lib, peer, floor = b.get("lib_ns"), b.get("peer_ns"), b.get("floor_ns")
        enc = b.get("encrypt_ns", 0.0) if s != 0 else 0.0
        base = None if floor is None or enc is None else floor + enc
        fig[("request", str(s), "lib/(floor+enc)")] = ratio(lib, base)
        fig[("request", str(s), "lib/peer")] = ratio(lib, peer)
        fig[("request", str(s), "(floor+enc)/peer")] = ratio(base, peer)
    for label in RESPONSE_CASES:
        b = run.get(f"response/{label}")
        if not b:
            continue
        lib, peer, floor = b.get("lib_ns"), b.get("peer_ns"), b.get("floor_ns")
        dec, bat = b.get("decrypt_ns"), b.get("batch_ns")
        fig[("response", label, "lib/peer")] = ratio(lib, peer)
        fig[("response", label, "lib/(floor+dec)")] = ratio(lib, None if floor is None or dec is None else floor + dec)
        fig[("response", label, "(floor+bat)/peer")] = ratio(None if floor is None or bat is None else floor + bat, peer)
    return fig


def codec_figures(run):
    fig = {}

    def ns(name):
        b = run.get(name)
        return None if not b else b.get("item_ns")

    for s in (100, 1024, 16384):
        fig[("frame", str(s), "frame/encrypt")] = ratio(ns(f"BM_RequestFrame/{s}"), ns(f"BM_RequestEncryptAlone/{s}"))
    fig[("frame", "100", "encoder/encrypt")] = ratio(ns("BM_RequestEncoderFrame/100"), ns("BM_RequestEncryptAlone/100"))
    fig[("frame", "0", "encoder/frame")] = ratio(ns("BM_RequestEncoderFrame/0"), ns("BM_RequestFrame/0"))
    for s in (100, 1024):
        for n in (1, 4, 100):
            fig[("receive", f"{s}B/N:{n}", "pass/decrypt")] = ratio(
                ns(f"BM_ReceivePass/{s}/{n}"), ns(f"BM_ReceiveDecryptAlone/{s}/100")
            )
    return fig


def crypt_figures(run):
    fig = {}
    for d in ("Encrypt", "Decrypt"):
        for s in (16, 1024, 65536):
            ours = run.get(f"BM_Ours{d}/{s}")
            peer = run.get(f"BM_Peer{d}/{s}")
            if ours:
                fig[("cipher", f"{d.lower()} {s}", "x_bound")] = ours.get("x_bound")
                fig[("cipher", f"{d.lower()} {s}", "cyc/B")] = ours.get("cyc/B")
            if ours and peer:
                fig[("cipher", f"{d.lower()} {s}", "peer/ours")] = ratio(peer.get("real_time"), ours.get("real_time"))
    tsc = run.get("BM_TscTicksPerCoreCycle")
    if tsc:
        fig[("cipher", "tsc", "tsc/cycle")] = tsc.get("tsc/cycle")
    for name, b in run.items():
        m = re.match(r"batch_(\w+)/(\w+)/jobs:(\d+)$", name)
        if not m:
            continue
        kind, size, jobs = m.groups()
        one = run.get(f"batch_one_at_a_time/{size}/jobs:{jobs}")
        fig[("batch", f"{size}/{jobs}", f"{kind} cyc/B")] = b.get("cyc/B")
        if one and kind != "one_at_a_time":
            fig[("batch", f"{size}/{jobs}", f"{kind}/one")] = ratio(b.get("real_time"), one.get("real_time"))
    return fig


def serial_figures(run):
    fig = {}
    pairs = (
        ("encode, reused buffer", "BM_Encode_Ours", "BM_Encode_Protobuf_ToArray"),
        ("encode, fresh writer", "BM_Encode_Ours_FreshWriter", "BM_Encode_Protobuf_ToArray"),
        ("decode, reused object", "BM_Decode_Ours_Reuse", "BM_Decode_Protobuf_Reuse"),
        ("decode, fresh object", "BM_Decode_Ours_Fresh", "BM_Decode_Protobuf_Fresh"),
    )
    for label, ours, peer in pairs:
        o, p = run.get(ours), run.get(peer)
        if o and p:
            fig[("serial", label, "peer/ours")] = ratio(p.get("real_time"), o.get("real_time"))
    return fig


# ---- printing ----


def cell(values, digits=2):
    vals = [v for v in values if v is not None]
    if not vals:
        return "–"
    med = statistics.median(vals)
    lo, hi = min(vals), max(vals)
    f = f"{{:.{digits}f}}"
    if len(vals) == 1:
        return f.format(med)
    if f.format(lo) == f.format(hi):
        return f"{f.format(med)} ({f.format(lo)})"
    return f"{f.format(med)} ({f.format(lo)} – {f.format(hi)})"


def collect(runs, key):
    return [r.get(key) for r in runs]


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for r in rows:
        lines.append("| " + " | ".join(r) + " |")
    return "\n".join(lines)


def any_value(runs_by_build, keys):
    return any(v is not None for runs in runs_by_build.values() for r in runs for k in keys for v in [r.get(k)])


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def stripped_size(path, tmp):
    if not path or not os.path.exists(path):
        return None
    strip = shutil.which("strip")
    if strip is None:
        return None
    out = os.path.join(tmp, "stripped.so")
    if subprocess.call([strip, "-o", out, path]) != 0:
        return None
    return os.path.getsize(out)


def text_size(path):
    size = shutil.which("size")
    if size is None or not path or not os.path.exists(path):
        return None
    out = subprocess.run([size, path], capture_output=True, text=True).stdout.split("\n")
    try:
        return int(out[1].split()[0])
    except (IndexError, ValueError):
        return None


def print_page(meta, results, tmp):
    p = []
    builds = meta["builds"]
    n = meta["runs"]
    runs = "one run" if n == 1 else f"the median of {n} runs, the range of the runs in brackets"
    p.append(f"Measured by `{meta['command']}` on {meta['date']}: each figure {runs}, "
             "each ratio taken within one run.")
    jni = results.get("jni", {})
    if jni:
        figs = {b: [jni_figures(r) for r in runs] for b, runs in jni.items()}
        p.append("\n#### Commands (bench_jni)\n")
        p.append("```sh")
        for b in builds:
            if b in meta["commands"]:
                p.append(meta["commands"][b])
        p.append("```")

        p.append("\n#### Goals\n")
        rows = []
        for road, scope, key, bound in GOALS:
            row = [road, f"≤ {bound:.2f}" + (" (minsize)" if scope == "minsize" else "")]
            for b in builds:
                row.append(cell(collect(figs.get(b, []), key)))
            rows.append(row)
        sizes = meta.get("sizes", {})
        row = ["stripped library (bytes)", f"≤ {SIZE_BUDGET:,} (minsize)"]
        for b in builds:
            s = sizes.get(b)
            row.append("–" if s is None else f"{s:,}")
        rows.append(row)
        p.append(table(["road", "goal"] + list(builds), rows))
        text = meta.get("text", {})
        notes = ["minsize: the file as linked (lld, stripped)" + (f", text {text['minsize']:,}" if text.get("minsize") else ""),
                 "default: the bench build's Release library (GNU ld), stripped afterwards"
                 + (f"; text {text['default']:,}" if text.get("default") else "")]
        p.append("\nSize: " + "; ".join(n for n in notes if n.split(":")[0] in builds) + ".")

        p.append("\n#### Request road, per `encodeRequest` call\n")
        rows = []
        for s in REQUEST_SIZES:
            label = "0 B (heartbeat: lib / floor)" if s == 0 else f"{s} B"
            row = [label]
            for b in builds:
                for f in ("lib/(floor+enc)", "lib/peer"):
                    row.append(cell(collect(figs.get(b, []), ("request", str(s), f))))
            if any(v != "–" for v in row[1:]):
                rows.append(row)
        header = ["payload"]
        for b in builds:
            header += [f"lib / (floor + cipher), {b}", f"lib / Java peer, {b}"]
        p.append(table(header, rows))

        p.append("\n#### Response road, per delivered packet\n")
        rows = []
        for label in RESPONSE_ORDER:
            row = [f"`{label}`"]
            for b in builds:
                for f in ("lib/peer", "lib/(floor+dec)", "(floor+bat)/peer"):
                    row.append(cell(collect(figs.get(b, []), ("response", label, f))))
            if any(v != "–" for v in row[1:]):
                rows.append(row)
        header = ["chunk"]
        for b in builds:
            header += [f"lib / Java peer, {b}", f"lib / (floor + decrypt), {b}", f"(floor + lanes) / peer, {b}"]
        p.append(table(header, rows))
        p.append("\n`floor + decrypt`, `floor + lanes`: the JNI floor plus the chunk's bodies through `OrlCrypt::Decrypt` "
                 "one by one, or through `DecryptBatch` in one batch, both from the benchmark's own Release copy of "
                 "the cipher (AVX2 lanes where the CPU has them), whichever library is loaded.")

    codec = results.get("codec", {}).get("bench")
    if codec:
        figs = [codec_figures(r) for r in codec]
        p.append("\n#### Native share without a JVM (bench_codec)\n")
        p.append(f"```sh\n{meta['commands']['codec']}\n```\n")
        rows = []
        for s in (100, 1024, 16384):
            rows.append([f"request frame, {s} B: frame / cipher alone", cell(collect(figs, ("frame", str(s), "frame/encrypt")))])
        rows.append(["request encoder's frame, 100 B: frame / cipher alone", cell(collect(figs, ("frame", "100", "encoder/encrypt")))])
        rows.append(["heartbeat: the encoder's frame (kept packet) / a full frame", cell(collect(figs, ("frame", "0", "encoder/frame")))])
        for s in (100, 1024):
            for k in (1, 4, 100):
                rows.append([f"receive pass, {s} B × {k}: per packet / decryption alone",
                             cell(collect(figs, ("receive", f"{s}B/N:{k}", "pass/decrypt")))])
        rows = [r for r in rows if r[1] != "–"]
        p.append(table(["figure", "ratio"], rows))

    crypt = results.get("crypt", {}).get("bench")
    if crypt:
        figs = [crypt_figures(r) for r in crypt]
        p.append("\n#### The cipher alone (bench_crypt)\n")
        p.append(f"```sh\n{meta['commands']['crypt']}\n```\n")
        rows = []
        peer = any(f.get(("cipher", "encrypt 1024", "peer/ours")) is not None for f in figs)
        for d in ("encrypt", "decrypt"):
            for s in (16, 1024, 65536):
                row = [f"{d} {s} B", cell(collect(figs, ("cipher", f"{d} {s}", "cyc/B")), 1),
                       cell(collect(figs, ("cipher", f"{d} {s}", "x_bound")))]
                if peer:
                    row.append(cell(collect(figs, ("cipher", f"{d} {s}", "peer/ours"))))
                rows.append(row)
        header = ["size / direction", "TSC ticks / B", "ours / bound (TSC)"] + (["peer time / ours"] if peer else [])
        p.append(table(header, rows))
        p.append(f"\nTSC ticks per core cycle: {cell(collect(figs, ('cipher', 'tsc', 'tsc/cycle')))}.\n")
        kinds = sorted({k[2].split(" ")[0] for f in figs for k in f if k[0] == "batch" and k[2].endswith(" cyc/B")})
        kinds = ["one_at_a_time"] + [k for k in kinds if k != "one_at_a_time"]
        rows = []
        for size in ("100", "1024", "mixed"):
            for jobs in ("1", "4", "8", "16"):
                shape = f"{size}/{jobs}"
                if not any(("batch", shape, "one_at_a_time cyc/B") in f for f in figs):
                    continue
                row = [f"{jobs} × {size}" + (" B" if size != "mixed" else "")]
                for k in kinds:
                    c = cell(collect(figs, ("batch", shape, f"{k} cyc/B")), 1)
                    if k != "one_at_a_time":
                        c += f"; {cell(collect(figs, ('batch', shape, f'{k}/one')))}"
                    row.append(c)
                rows.append(row)
        if rows:
            p.append("Batches of decryptions, TSC ticks per payload byte; then the time over one at a time:\n")
            p.append(table(["batch"] + kinds, rows))

    serial = results.get("serial", {}).get("bench")
    if serial:
        figs = [serial_figures(r) for r in serial]
        keys = sorted({k for f in figs for k in f})
        if keys:
            p.append("\n#### The tagged codec (bench_serial)\n")
            p.append(f"```sh\n{meta['commands']['serial']}\n```\n")
            rows = [[k[1], k[2], cell(collect(figs, k))] for k in keys]
            p.append(table(["case", "figure", "ratio"], rows))
    return "\n".join(p) + "\n"


# ---- main ----


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3, help="runs of each program (default 3)")
    ap.add_argument("--only", default=",".join(PROGRAMS), help="programs to run, of: " + ", ".join(PROGRAMS))
    ap.add_argument("--filter", help="--benchmark_filter for bench_jni")
    ap.add_argument("--cpus", default="10,11", help="taskset -c list for every run (default 10,11; '' for none)")
    ap.add_argument("--bench-dir", default=os.path.join(ROOT, "build", "bench"), help="the bench preset's build folder")
    ap.add_argument("--minsize-lib", default=os.path.join(ROOT, "build", "minsize", "src", "jni"),
                    help="folder of the size build's libcodecwrapper.so ('' to leave it out)")
    ap.add_argument("--jni-min-time", type=float, default=0.3, help="--benchmark_min_time of bench_jni (seconds, default 0.3)")
    ap.add_argument("--min-time", type=float, default=0.2, help="--benchmark_min_time of the other programs (default 0.2)")
    ap.add_argument("--build", action="store_true", help="configure and build the bench and minsize presets first")
    ap.add_argument("--jobs", type=int, default=4, help="build jobs for --build")
    ap.add_argument("--keep", help="folder to keep every run's JSON and output in")
    ap.add_argument("--from", dest="source", help="print the tables from the JSON kept in this folder, run nothing")
    ap.add_argument("--out", help="also write the tables to this file")
    args = ap.parse_args()

    only = [p.strip() for p in args.only.split(",") if p.strip()]
    for p in only:
        if p not in PROGRAMS:
            fail(f"--only: no program '{p}'")
    with tempfile.TemporaryDirectory() as tmp:
        if args.source:
            with open(os.path.join(args.source, "meta.json")) as f:
                meta = json.load(f)
            work = args.source
        else:
            if args.build:
                build(args)
            work = args.keep or tmp
            os.makedirs(work, exist_ok=True)
            meta = run_all(args, only, work)
        results = {}
        for prog, builds in meta["files"].items():
            results[prog] = {b: [load(os.path.join(work, f)) for f in files] for b, files in builds.items()}
        page = print_page(meta, results, tmp)
    sys.stdout.write(page)
    if args.out:
        with open(args.out, "w") as f:
            f.write(page)


def run_all(args, only, work):
    taskset = ["taskset", "-c", args.cpus] if args.cpus else []
    bench = os.path.abspath(args.bench_dir)
    minsize = os.path.abspath(args.minsize_lib) if args.minsize_lib else None
    plan = []  # (program, build, argv, env)
    commands = {}
    builds = ["default"]
    if "jni" in only:
        exe = os.path.join(bench, "bench", "jni", "bench_jni")
        if not os.path.exists(exe):
            fail(f"no {exe}: build the bench preset first (or pass --build)")
        argv = taskset + [exe, f"--benchmark_min_time={args.jni_min_time}"]
        if args.filter:
            argv.append(f"--benchmark_filter={args.filter}")
        plan.append(("jni", "default", argv, {}))
        commands["default"] = shown(argv)
        if minsize:
            if not os.path.exists(os.path.join(minsize, "libcodecwrapper.so")):
                fail(f"no {minsize}/libcodecwrapper.so: build it (cmake --preset minsize && "
                     "cmake --build build/minsize --target codecwrapper), pass --build, or --minsize-lib ''")
            env = {"CW_BENCH_LIBRARY_DIR": minsize}
            plan.append(("jni", "minsize", argv, env))
            commands["minsize"] = shown(argv, env)
            builds.append("minsize")
    for prog in ("codec", "crypt", "serial"):
        if prog not in only:
            continue
        exe = os.path.join(bench, "bench", prog, f"bench_{prog}")
        if not os.path.exists(exe):
            print(f"run_page.py: no {exe}, left out", file=sys.stderr)
            continue
        argv = taskset + [exe, f"--benchmark_min_time={args.min_time}"]
        plan.append((prog, "bench", argv, {}))
        commands[prog] = shown(argv)
    files = {}
    t0 = time.time()
    for i in range(1, args.runs + 1):
        for prog, b, argv, env in plan:
            name = f"{prog}-{b}-{i}"
            print(f"run {i}/{args.runs}: {shown(argv, env)}  [{time.time() - t0:.0f} s]", file=sys.stderr)
            run_program(argv, env, os.path.join(work, name + ".json"), os.path.join(work, name + ".txt"))
            files.setdefault(prog, {}).setdefault(b, []).append(name + ".json")
    with tempfile.TemporaryDirectory() as tmp:
        sizes = {"default": stripped_size(os.path.join(bench, "src", "jni", "libcodecwrapper.so"), tmp)}
        if minsize:
            sizes["minsize"] = file_size(os.path.join(minsize, "libcodecwrapper.so"))
    text = {b: text_size(os.path.join(d, "libcodecwrapper.so"))
            for b, d in (("default", os.path.join(bench, "src", "jni")), ("minsize", minsize)) if d}
    argv0 = ["bench/run_page.py"] + sys.argv[1:]
    meta = {
        "command": " ".join(shlex.quote(a) for a in argv0),
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "runs": args.runs,
        "builds": builds,
        "commands": commands,
        "files": files,
        "sizes": sizes,
        "text": text,
    }
    with open(os.path.join(work, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    print(f"done in {time.time() - t0:.0f} s", file=sys.stderr)
    return meta


if __name__ == "__main__":
    main()
