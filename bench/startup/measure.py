#!/usr/bin/python3
"""Start-up of build/brindlex against a bare GTK + WebKitGTK window showing a static page, in the
same display and run: exec to the window mapped, exec to the page's first paint (the window's
picture is no longer one flat colour), and the proportional memory (PSS) of each whole process tree
10 s after start, split by process (the UI process, WebKit's web and network processes) into
anonymous and file-backed memory. Beside it the tree's own PSS, where a page is shared only among
the tree's processes: other programs of the machine mapping the same libraries lower the plain PSS
of whichever tree runs beside them, so only the own figure compares rounds taken on a busy machine
(it needs the page frame numbers of /proc/PID/pagemap, so root). Rounds alternate the programs; medians are printed with their
ratio to the bare window. Then the Brotli size of the page's assets, as the embedder stores them.
    measure.py MAP_WATCH BRINDLEX BARE ROUNDS [DIST] [NAME=PROGRAM...]
      (run under xvfb-run, without a window manager; NAME=PROGRAM adds a program to compare, such
      as an earlier build)"""
import collections
import os
import shutil
import signal
import statistics
import struct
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


ROLLUP_FIELDS = ("Rss", "Pss", "Pss_Anon", "Pss_File", "Pss_Shmem")


def rollup_kib(pid):
    out = dict.fromkeys(ROLLUP_FIELDS, 0)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in out:
                    out[name] = int(rest.split()[0])
    except OSError:
        pass
    return out


PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


def tree_pages(pids):
    """The tree's own proportional memory, in KiB by pid and kind: each resident page divided among
    the processes of this tree that map it only, so other programs of the machine mapping the same
    libraries do not lower it. Needs the page frame numbers of /proc/PID/pagemap (root); None
    without them."""
    pages = {}  # pid -> [(pfn, kind)]
    for pid in pids:
        found = []
        try:
            with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                start = end = 0
                shmem = False
                for line in smaps:
                    head = line.split()
                    if "-" in head[0] and not head[0].endswith(":"):
                        start, end = (int(x, 16) for x in head[0].split("-"))
                        path = head[5] if len(head) > 5 else ""
                        shmem = path.startswith(("/memfd:", "/SYSV", "/dev/shm"))
                    elif head[0] == "Rss:" and int(head[1]) > 0:
                        pagemap.seek(start // PAGE * 8)
                        raw = pagemap.read((end - start) // PAGE * 8)
                        for (entry,) in struct.iter_unpack("<Q", raw):
                            if entry >> 63 and entry & PFN_MASK:
                                # Bit 61: a page of a file or shared memory, else anonymous.
                                kind = ("shmem" if shmem else "file") if entry >> 61 & 1 else "anon"
                                found.append((entry & PFN_MASK, kind))
        except OSError:
            continue
        pages[pid] = found
    if not any(pages.values()):
        return None
    users = collections.Counter(pfn for found in pages.values() for pfn, _ in set(found))
    out = {}
    for pid, found in pages.items():
        part = out.setdefault(pid, {"anon": 0.0, "file": 0.0, "shmem": 0.0})
        for pfn, kind in found:
            part[kind] += PAGE / 1024 / users[pfn]
    return out


def role(pid, root):
    if pid == root:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(comm, "other")


def one_run(map_watch, program, env):
    start = time.monotonic()
    out = subprocess.run([map_watch, program], env=env, capture_output=True, text=True, timeout=90).stdout
    fields = dict(kv.split("=") for kv in out.split())
    pid = int(fields["pid"])
    time.sleep(max(0.0, SETTLE_S - (time.monotonic() - start)))
    tree = process_tree(pid)
    parts = {}
    for p in tree:
        r = role(p, pid)
        part = parts.setdefault(r, dict.fromkeys(ROLLUP_FIELDS, 0))
        for k, v in rollup_kib(p).items():
            part[k] += v
    pss = sum(part["Pss"] for part in parts.values())
    own = tree_pages(tree)
    for p, kinds in (own or {}).items():
        part = parts[role(p, pid)]
        for k, v in kinds.items():
            part["own_" + k] = part.get("own_" + k, 0) + v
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
    return float(fields["mapped_ms"]), float(fields["painted_ms"]), pss, len(tree), parts


def asset_sizes(dist):
    """Brotli streams as the embedder writes them (quality 11, window 2^22), in bytes by file."""
    sizes = {}
    for base, _, names in os.walk(dist):
        for name in names:
            path = os.path.join(base, name)
            stored = subprocess.run(["brotli", "-c", "-q", "11", "-w", "22", path], capture_output=True,
                                    check=True).stdout
            sizes["/" + os.path.relpath(path, dist)] = (len(stored), os.path.getsize(path))
    return sizes


def print_asset_sizes(dist):
    sizes = asset_sizes(dist)
    with open(os.path.join(dist, "index.html")) as f:
        html = f.read()
    named = {p for p in sizes if p != "/index.html" and f'"{p}"' in html}
    at_start = ["/index.html", *sorted(p for p in named if p.startswith("/assets/"))]
    chunks = sorted(p for p in sizes if p.startswith("/assets/") and p not in named)
    total = sum(s for s, _ in sizes.values())
    print(f"page assets, Brotli as embedded: {total / 1024:.1f} KiB stored in {len(sizes)} files")
    for p in at_start:
        print(f"  {p:44s} {sizes[p][0]:8d} B stored  {sizes[p][1]:8d} B plain   (fetched at start)")
    if chunks:
        stored = sum(sizes[p][0] for p in chunks)
        plain = sum(sizes[p][1] for p in chunks)
        print(f"  {len(chunks)} chunks fetched later{'':22s} {stored:8d} B stored  {plain:8d} B plain")


def main():
    map_watch, brindlex, bare, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    extra = sys.argv[5:]
    dist = extra.pop(0) if extra and "=" not in extra[0] else None
    programs = [("bare", bare), ("brindlex", brindlex)] + [tuple(a.split("=", 1)) for a in extra]
    home = tempfile.mkdtemp(prefix="bx-bench-startup-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run", NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    results = {name: [] for name, _ in programs}
    try:
        # One start of each first, so all measure warm starts (caches and profile on disk).
        for _, program in programs:
            one_run(map_watch, program, env)
        for _ in range(rounds):
            for name, program in programs:
                results[name].append(one_run(map_watch, program, env))
    finally:
        shutil.rmtree(home, ignore_errors=True)

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    def med_part(name, part, field):
        return statistics.median(r[4].get(part, {}).get(field, 0) for r in results[name])

    print(f"start-up, median of {rounds} warm starts each (same display, alternating):")
    for label, i, unit in (("exec to window mapped", 0, "ms"), ("exec to first paint", 1, "ms"),
                           (f"PSS of the process tree {SETTLE_S} s after start", 2, "MiB")):
        scale = 1024 if unit == "MiB" else 1
        x = med("bare", i)
        for name, _ in programs[1:]:
            b = med(name, i)
            print(f"  {label:44s} {name} {b / scale:8.1f} {unit}   bare {x / scale:8.1f} {unit}   ratio {b / x:5.2f}x")
    def tree_sum(r, fields):
        return sum(part.get(f, 0) for part in r[4].values() for f in fields)

    own_fields = ("own_anon", "own_file", "own_shmem")
    for label, fields in (("RSS of the process tree (summed)", ("Rss",)),
                          ("the tree's own PSS (sharing within it only)", own_fields)):
        x = statistics.median(tree_sum(r, fields) for r in results["bare"])
        if x == 0:
            continue
        for name, _ in programs[1:]:
            b = statistics.median(tree_sum(r, fields) for r in results[name])
            ratios = [tree_sum(r, fields) / tree_sum(o, fields) for r, o in zip(results[name], results["bare"])]
            print(f"  {label:44s} {name} {b / 1024:8.1f} MiB   bare {x / 1024:8.1f} MiB   ratio {b / x:5.2f}x"
                  f"   (rounds' median {statistics.median(ratios):.2f}x)")
    print(f"  processes in the tree: " + ", ".join(f"{n} {results[n][0][3]}" for n, _ in programs))
    # The file-backed share of a library falls as other processes of the machine map it too, so the
    # tree's PSS drifts with the machine's load: each round's own ratio, and the private part alone.
    for name, _ in programs[1:]:
        ratios = [r[2] / b[2] for r, b in zip(results[name], results["bare"])]
        anon = [sum(part["Pss_Anon"] for part in r[4].values()) for r in results[name]]
        bare_anon = [sum(part["Pss_Anon"] for part in b[4].values()) for b in results["bare"]]
        print(f"  {name}: median of the rounds' PSS ratios {statistics.median(ratios):.2f}x; anonymous memory "
              f"{statistics.median(anon) / 1024:.1f} MiB, bare {statistics.median(bare_anon) / 1024:.1f} MiB, "
              f"ratio {statistics.median(anon) / statistics.median(bare_anon):.2f}x")
    def by_process(title, fields):
        print(f"{title}, MiB (median; anonymous / file-backed / shared memory):")
        for name, _ in programs:
            line = []
            for part in ("ui", "web", "network", "other"):
                if med_part(name, part, "Pss") == 0:
                    continue
                a, f, sh = (med_part(name, part, k) / 1024 for k in fields)
                line.append(f"{part} {a:.1f}/{f:.1f}/{sh:.1f}")
            print(f"  {name:10s} " + "   ".join(line))

    by_process(f"PSS by process {SETTLE_S} s after start", ("Pss_Anon", "Pss_File", "Pss_Shmem"))
    if any(med_part(n, "web", "own_anon") for n, _ in programs):
        by_process("the tree's own PSS by process", own_fields)
    if dist:
        print_asset_sizes(dist)


if __name__ == "__main__":
    main()
