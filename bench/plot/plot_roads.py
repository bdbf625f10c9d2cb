#!/usr/bin/env python3
"""Time per call against payload size, both roads, from bench_jni's JSON output.

    build/bench/bench/jni/bench_jni --benchmark_repetitions=3 \
        --benchmark_out=roads.json --benchmark_out_format=json
    bench/plot/plot_roads.py roads.json roads.png [title]

Takes, like bench_jni's summary, the fastest iteration of each series over all
repetitions (the counters lib_ns, peer_ns, floor_ns and encrypt_ns or
decrypt_ns), and draws them with gnuplot (Debian: gnuplot-nox) on log-log axes:
the library, the Java peer, the JNI floor, the cipher alone, and floor plus
cipher, which is where a library with no cost of its own would be. Responses are
the N = 100 chunks, with the floor plus the chunk's bodies decrypted side by
side (batch_ns) as well. Needs only the Python standard library and gnuplot.
"""

import json
import os
import subprocess
import sys
import tempfile

SERIES = [("lib_ns", "library"), ("peer_ns", "Java peer"), ("floor_ns", "JNI floor"),
          ("cipher", "cipher alone"), ("floor_cipher", "JNI floor + cipher"),
          ("floor_batch", "JNI floor + batch decrypt")]


def fastest(benchmarks):
    """{(road, size): {counter: fastest value}} over every repetition."""
    out = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        parts = b["run_name"].split("/")
        if parts[0] == "request":
            key = ("request", int(parts[1]))
        elif parts[0] == "response" and len(parts) > 2 and parts[2] == "N:100" and parts[1][:1].isdigit():
            # Equal-length chunks only: the mixed-length ones have no one size.
            key = ("response", int(parts[1].rstrip("B")))
        else:
            continue
        row = out.setdefault(key, {})
        for name in ("lib_ns", "peer_ns", "floor_ns", "encrypt_ns", "decrypt_ns", "batch_ns"):
            if name in b:
                row[name] = min(row.get(name, float("inf")), float(b[name]))
    for row in out.values():
        row["cipher"] = row.get("encrypt_ns", row.get("decrypt_ns", 0.0))
        row["floor_cipher"] = row.get("floor_ns", 0.0) + row["cipher"]
        # Responses: the chunk's bodies decrypted side by side (none for requests).
        if "batch_ns" in row:
            row["floor_batch"] = row.get("floor_ns", 0.0) + row["batch_ns"]
    return out


def write_data(rows, road, path):
    # A heartbeat (0 B) sits at 1 B on the log axis; its cipher work is none.
    with open(path, "w") as f:
        f.write("# size " + " ".join(s for s, _ in SERIES) + "\n")
        for (r, size), row in sorted(rows.items()):
            if r != road:
                continue
            values = []
            for s, _ in SERIES:
                v = row.get(s, 0.0)
                values.append("NaN" if v <= 0 else "%.1f" % v)
            f.write("%d %s\n" % (max(size, 1), " ".join(values)))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        rows = fastest(json.load(f)["benchmarks"])
    if not rows:
        sys.stderr.write("no request/ or response/.../N:100 benchmarks in %s\n" % argv[1])
        return 1
    title = argv[3] if len(argv) > 3 else "libcodecwrapper: time per call against payload size"
    with tempfile.TemporaryDirectory() as tmp:
        req = os.path.join(tmp, "request.dat")
        resp = os.path.join(tmp, "response.dat")
        write_data(rows, "request", req)
        write_data(rows, "response", resp)
        plots = []
        for data, road in ((req, "Request road (encodeRequest; 0 B is the heartbeat, in clear)"),
                           (resp, "Response road (per packet, 100 packets per onReceData)")):
            lines = ", ".join("'%s' using 1:%d with linespoints title '%s'" % (data, i + 2, label)
                              for i, (_, label) in enumerate(SERIES))
            xrange = "[0.7:30000]" if data == req else "[70:1500]"
            plots.append("set title \"%s\"\nset xrange %s\nplot %s\n" % (road, xrange, lines))
        script = """set terminal pngcairo size 1000,460 font ",9"
set output '%s'
set multiplot layout 1,2 title "%s"
set logscale xy
set xlabel "payload bytes"
set ylabel "ns per call (fastest iteration)"
set key bottom right
set grid
%s%s
unset multiplot
""" % (argv[2], title, plots[0], plots[1])
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
