#!/usr/bin/env python3
"""Processor time of every CTest test: runs the tests of a built tree N at a time, each with the
processes it waits for, and prints the total and the costliest.

    bench/test_cpu.py [BUILD_DIR [JOBS [REGEX]]]      (defaults: build, 2, every test)

The time counted is user + system time of the test and of every process it waited for (a
daemon that detaches is not counted). Run it on an idle machine: load inflates processor time.
"""
import json
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
pattern = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                    capture_output=True, text=True).stdout)
tests = [t for t in listing["tests"] if pattern is None or pattern.search(t["name"])]
results = []
lock = threading.Lock()


def run(test):
    env, cwd = dict(os.environ), build
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env.update(item.split("=", 1) for item in prop["value"])
        elif prop["name"] == "WORKING_DIRECTORY":
            cwd = prop["value"]
    start = time.monotonic()
    child = subprocess.Popen(test["command"], cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    with lock:
        results.append((usage.ru_utime + usage.ru_stime, wall, test["name"]))
        if os.waitstatus_to_exitcode(status) not in (0, 77):
            print(f"FAILED {test['name']}\n{output.decode(errors='replace')[-2000:]}")


with open("/proc/loadavg") as f:
    load_before = f.read().split()[:3]
start = time.monotonic()
with ThreadPoolExecutor(jobs) as pool:
    list(pool.map(run, tests))
with open("/proc/loadavg") as f:
    load_after = f.read().split()[:3]
results.sort(reverse=True)
print(f"{len(results)} tests, {jobs} at a time: {sum(r[0] for r in results) / 60:.1f} CPU-minutes, "
      f"{(time.monotonic() - start) / 60:.1f} minutes; load {' '.join(load_before)} -> "
      f"{' '.join(load_after)}")
for cpu, wall, name in results[:25]:
    print(f"  {cpu:7.1f} CPU-s {wall:7.1f} s  {name}")
