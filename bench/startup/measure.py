#!/usr/bin/python3
"""Start-up of build/brindlex against a bare GTK + WebKitGTK window showing a static page, in the
same display and run: exec to the window mapped, exec to the page's first paint (the window's
picture is no longer one flat colour), and the proportional memory (PSS) of each whole process tree
10 s after start. Rounds alternate the two programs; medians are printed with their ratio.
    measure.py MAP_WATCH BRINDLEX BARE ROUNDS   (run under xvfb-run, without a window manager)"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_S = 10


def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    return tree


def process_tree(pid):
    tree = children_of()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(map_watch, program, env):
    start = time.monotonic()
    out = subprocess.run([map_watch, program], env=env, capture_output=True, text=True, timeout=90).stdout
    fields = dict(kv.split("=") for kv in out.split())
    pid = int(fields["pid"])
    time.sleep(max(0.0, SETTLE_S - (time.monotonic() - start)))
    tree = process_tree(pid)
    pss = sum(pss_kib(p) for p in tree)
    for p in reversed(tree):
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in tree):
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.1)
    return float(fields["mapped_ms"]), float(fields["painted_ms"]), pss, len(tree)


def main():
    map_watch, brindlex, bare, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    home = tempfile.mkdtemp(prefix="bx-bench-startup-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run", NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    results = {"brindlex": [], "bare": []}
    try:
        # One start of each first, so both measure warm starts (caches and profile on disk).
        for program in (brindlex, bare):
            one_run(map_watch, program, env)
        for _ in range(rounds):
            for name, program in (("bare", bare), ("brindlex", brindlex)):
                results[name].append(one_run(map_watch, program, env))
    finally:
        shutil.rmtree(home, ignore_errors=True)

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"start-up, median of {rounds} warm starts each (same display, alternating):")
    for label, i, unit in (("exec to window mapped", 0, "ms"), ("exec to first paint", 1, "ms"),
                           (f"PSS of the process tree {SETTLE_S} s after start", 2, "MiB")):
        b, x = med("brindlex", i), med("bare", i)
        scale = 1024 if unit == "MiB" else 1
        print(f"  {label:44s} brindlex {b / scale:8.1f} {unit}   bare {x / scale:8.1f} {unit}   ratio {b / x:5.2f}x")
    print(f"  processes in the tree: brindlex {results['brindlex'][0][3]}, bare {results['bare'][0][3]}")


if __name__ == "__main__":
    main()
