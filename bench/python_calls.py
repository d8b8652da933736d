#!/usr/bin/env python3
"""Cost per call of the Python binding's write and read against a C host,
side by side.

    python_calls.py [--build DIR] [--dir DIR] [--runs R] [--samples N] [--size BYTES]

Each run (default 5; their order rotating from run to run) times, in
child processes of their own, N calls (default 100000) with samples of
SIZE bytes (default 4096):
  write  c        bench/python_call_host write: AVIStreamWrite from C++;
         ext      WriterStream.write() of one bytearray, on the compiled
                  module (left out when it is not built);
         ctypes   the same on the ctypes path ($KELVRA_AVI2_NO_EXTENSION=1);
         ext-many  WriterStream.write_many() of 1000 frames a call from one
                  numpy array, per frame;
  read   c        bench/python_call_host read: AVIStreamRead of positions
                  0 .. N-1 into one buffer;
         ext, ctypes  ReaderStream.readinto(i, buffer) of the same positions,
                  into one preallocated bytearray;
         ext-get, ctypes-get  ReaderStream.get(i), a new bytes object each;
         ext-many  ReaderStream.read_into() of 1000 frames a call into one
                  numpy array, per frame.
The reads all read one file, written once by the C host before the runs.
Every figure is the call loop alone (opening and set-up outside the
clock); before each write run the machine's dirty data is written out
(sync). Prints each run, the medians per call in microseconds, and the
binding's overhead per call: the median of a Python path minus the C
median. A program to run by hand, not a test.

The library is the build's libKelvraAVI2.so (--build, default
build/release), or $KELVRA_AVI2_LIBRARY when set; the compiled module is
the one the build put in DIR/python, or $KELVRA_AVI2_EXTENSION when set.
"""
from __future__ import annotations

import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import time

from bench_streams import add_video  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 1000  # frames a batch call
PACKAGE_ROOT = os.path.join(os.path.dirname(HERE), "python")


def child(mode: str, path: str, size: int, samples: int) -> None:
    """One Python measure, run in a child process: prints the loop time and
    which path the package took."""
    sys.path.insert(0, PACKAGE_ROOT)
    import kelvra_avi as kelvra
    kelvra.load_library()
    used = "ext" if getattr(kelvra, "compiled", lambda: False)() else "ctypes"
    if mode == "write-many":
        import numpy as np
        block = np.frombuffer(bytes((i * 7) & 0xFF for i in range(size)) * BLOCK,
                              np.uint8).reshape(BLOCK, size).copy()
        with kelvra.Writer(path) as writer:
            stream = add_video(writer, size)
            start = time.perf_counter()
            for first in range(0, samples, BLOCK):
                stream.write_many(block[:min(BLOCK, samples - first)])
            loop = time.perf_counter() - start
    elif mode == "read-many":
        import numpy as np
        block = np.empty((BLOCK, size), np.uint8)
        with kelvra.Reader(path) as reader:
            stream = reader.stream("vids")
            start = time.perf_counter()
            for first in range(0, samples, BLOCK):
                stream.read_into(first, min(BLOCK, samples - first), block)
            loop = time.perf_counter() - start
    elif mode == "write":
        payload = bytearray((i * 7) & 0xFF for i in range(size))
        with kelvra.Writer(path) as writer:
            stream = add_video(writer, size)
            write = stream.write
            start = time.perf_counter()
            for _ in range(samples):
                write(payload)
            loop = time.perf_counter() - start
    else:
        with kelvra.Reader(path) as reader:
            stream = reader.stream("vids")
            if mode == "read":
                buffer = bytearray(size)
                readinto = stream.readinto
                start = time.perf_counter()
                for i in range(samples):
                    readinto(i, buffer)
                loop = time.perf_counter() - start
            else:
                get = stream.get
                start = time.perf_counter()
                for i in range(samples):
                    get(i)
                loop = time.perf_counter() - start
    print(f"measure loop={loop:.9f} path={used}")


def measure(args: list[str], env: dict[str, str]) -> tuple[float, str]:
    out = subprocess.run(args, capture_output=True, text=True, check=True, env=env).stdout
    m = re.search(r"measure loop=([0-9.]+)(?: path=(\w+))?", out)
    if m is None:
        raise SystemExit(f"no measure line from {args}:\n{out}")
    return float(m.group(1)), m.group(2) or "c"


def main() -> None:
    if len(sys.argv) == 6 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build", "release"))
    parser.add_argument("--dir", default="/tmp")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--samples", type=int, default=100000)
    parser.add_argument("--size", type=int, default=4096)
    o = parser.parse_args()
    host = os.path.join(o.build, "bench", "python_call_host")
    env = dict(os.environ)
    env.setdefault("KELVRA_AVI2_LIBRARY", os.path.join(o.build, "libKelvraAVI2.so"))
    built = glob.glob(os.path.join(o.build, "python", "_calls*.so"))
    if built:
        env.setdefault("KELVRA_AVI2_EXTENSION", built[0])
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    pure = dict(env, KELVRA_AVI2_NO_EXTENSION="1")
    me = [sys.executable, os.path.abspath(__file__), "--child"]
    n, size = str(o.samples), str(o.size)
    write_path = os.path.join(o.dir, "python_calls_write.avi")
    read_path = os.path.join(o.dir, "python_calls_read.avi")
    measure([host, "write", read_path, size, n], env)

    # label -> (command, environment); a Python label whose child reports the
    # other path (no compiled module built) is dropped.
    contenders = {
        "write": {"c": ([host, "write", write_path, size, n], env),
                  "ext": (me + ["write", write_path, size, n], env),
                  "ctypes": (me + ["write", write_path, size, n], pure),
                  "ext-many": (me + ["write-many", write_path, size, n], env)},
        "read": {"c": ([host, "read", read_path, size, n], env),
                 "ext": (me + ["read", read_path, size, n], env),
                 "ctypes": (me + ["read", read_path, size, n], pure),
                 "ext-get": (me + ["get", read_path, size, n], env),
                 "ctypes-get": (me + ["get", read_path, size, n], pure),
                 "ext-many": (me + ["read-many", read_path, size, n], env)},
    }
    print(f"{o.runs} runs, alternated; {o.samples} calls of {o.size} bytes; host {host}")
    for work, paths in contenders.items():
        times: dict[str, list[float]] = {label: [] for label in paths}
        labels = list(paths)
        for run in range(o.runs):
            shift = run % len(labels)
            for label in labels[shift:] + labels[:shift]:
                if label not in times:
                    continue
                if work == "write":
                    os.sync()
                loop, used = measure(*paths[label])
                if work == "write":
                    os.unlink(write_path)
                if label != "c" and not label.startswith(used):
                    print(f"{work} {label}: the package took the {used} path; left out")
                    del times[label]
                    continue
                times[label].append(loop)
                print(f"{work} run {run + 1} {label:10}: {loop / o.samples * 1e6:7.3f} us a call")
        c = statistics.median(times["c"])
        for label, values in times.items():
            median = statistics.median(values)
            extra = "" if label == "c" else \
                f", overhead over c {(median - c) / o.samples * 1e6:+.3f} us"
            print(f"{work} median {label:10}: {median / o.samples * 1e6:7.3f} us a call{extra}")
    os.unlink(read_path)


if __name__ == "__main__":
    main()
