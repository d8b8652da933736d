#!/usr/bin/env python3
"""Write speed of the Python binding against a C host, side by side.

    python_write.py [--build DIR] [--dir DIR] [--runs R] [--samples-4k N] [--samples-1m N]

For 4 KiB and 1 MiB samples, R runs each (default 5) alternate between:
  python  this process: a Writer with one video stream, N key frames
          written with stream.write() from one bytearray (passed without a
          copy), the file closed (finished) at the end;
  c       bench/write_throughput --library-only SIZE --samples N, the same
          samples through AVIStreamWrite from a C++ host.
Both figures are the time of the write loop alone (create, stream set-up
and the finishing close outside the clock); the whole run (create to
release) is shown beside. Before each run the machine's dirty data is
written out (sync). Prints each run, the medians, the ratio Python/C of
the loop times at each size (above 1: Python is slower) and, at 4 KiB,
the binding's cost per call in microseconds (the difference of the
medians over N). A program to run by hand, not a test.

The library is the build's libKelvraAVI2.so (--build, default
build/release), or $KELVRA_AVI2_LIBRARY when set.
"""
from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from bench_streams import add_video  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))


def python_run(kelvra, path: str, size: int, samples: int) -> tuple[float, float]:
    """(loop seconds, whole-run seconds) of one Python run."""
    payload = bytearray((i * 7) & 0xFF for i in range(size))
    start = time.perf_counter()
    with kelvra.Writer(path) as writer:
        stream = add_video(writer, size)
        write = stream.write
        loop_start = time.perf_counter()
        for _ in range(samples):
            write(payload)
        loop = time.perf_counter() - loop_start
    whole = time.perf_counter() - start
    os.unlink(path)
    return loop, whole


def c_run(program: str, directory: str, size: int, samples: int) -> tuple[float, float]:
    """(loop seconds, whole-run seconds) of one C host run, from its measure line."""
    out = subprocess.run([program, "--library-only", str(size), "--samples", str(samples),
                          "--dir", directory], capture_output=True, text=True, check=True).stdout
    m = re.search(r"measure samples=\d+ seconds=([0-9.]+) loop=([0-9.]+)", out)
    if m is None:
        raise SystemExit(f"no measure line from {program}:\n{out}")
    return float(m.group(2)), float(m.group(1))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build", "release"))
    parser.add_argument("--dir", default="/tmp")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--samples-4k", type=int, default=50000)
    parser.add_argument("--samples-1m", type=int, default=300)
    o = parser.parse_args()
    os.environ.setdefault("KELVRA_AVI2_LIBRARY", os.path.join(o.build, "libKelvraAVI2.so"))
    program = os.path.join(o.build, "bench", "write_throughput")
    import kelvra_avi as kelvra
    kelvra.load_library()
    print(f"library {kelvra.load_library().path}; C host {program}; {o.runs} runs, alternated")
    path = os.path.join(o.dir, "python_write.avi")
    results = {}
    for label, size, samples in (("4 KiB", 4096, o.samples_4k), ("1 MiB", 1 << 20, o.samples_1m)):
        loops: dict[str, list[float]] = {"python": [], "c": []}
        for run in range(o.runs):
            order = ("python", "c") if run % 2 == 0 else ("c", "python")
            for who in order:
                os.sync()
                loop, whole = (python_run(kelvra, path, size, samples) if who == "python"
                               else c_run(program, o.dir, size, samples))
                loops[who].append(loop)
                mbs = samples * size / 1e6 / loop
                print(f"{label} run {run + 1} {who:6}: loop {loop:8.4f} s ({mbs:7.1f} MB/s), "
                      f"whole run {whole:8.4f} s")
        py, c = statistics.median(loops["python"]), statistics.median(loops["c"])
        results[label] = (py, c, samples)
        print(f"{label} medians: python {py:.4f} s, c {c:.4f} s over {samples} samples; "
              f"ratio python/c {py / c:.2f}")
    py, c, samples = results["4 KiB"]
    print(f"per call at 4 KiB: python {py / samples * 1e6:.2f} us, c {c / samples * 1e6:.2f} us, "
          f"binding overhead {(py - c) / samples * 1e6:.2f} us")
    for label, (py, c, _) in results.items():
        print(f"ratio python/c at {label}: {py / c:.2f}")


if __name__ == "__main__":
    main()
