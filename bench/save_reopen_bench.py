"""Save and reopen of a seeded Person/KNOWS graph (1M nodes / 10M edges by
default): open, the resident memory of the opened database at rest (the
process's resident set after the open less the one before it, split into
anonymous memory and mapped file pages), a statement that changes 1% of
the nodes of the database just opened, save() after it, the reopen after
that save, the first 1-hop query
after the reopen, save() with nothing changed, and, for comparison,
the reopen when no triple index file stands beside the saved database and
the first 1-hop query after it (which builds the index), and the release of
a connection holding a 1% change.

Usage: python3 bench/save_reopen_bench.py [--nodes N] [--edges M] [--dir D]
Run it against a build with PYTHONPATH=<build dir>. The CSV directory and the
imported database are kept in D and reused by the next run; each save runs
on a copy of the imported database.
"""
import argparse
import gc
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import common  # noqa: E402

import kelvra  # noqa: E402

CHANGE = "MATCH (n:Person) WHERE MOD(n.id, 100) = 7 SET n.age = n.age + 1"
ONE_HOP = "MATCH (a:Person WHERE a.id = {})-[:KNOWS]->(b) RETURN count(b) AS c"


def resident_mib():
    """The resident set of this process in MiB: (total, anonymous, mapped
    files), from /proc/self/status."""
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                fields[key] = int(rest.split()[0]) / 1024
    return fields.get("VmRSS", 0.0), fields.get("RssAnon", 0.0), fields.get("RssFile", 0.0)


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--dir", default="/tmp/kelvra-save-bench")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    shape = f"{args.nodes}-{args.edges}-{args.seed}"
    csv_dir = common.write_random_graph_csv(os.path.join(args.dir, f"csv-{shape}"), args.nodes, args.edges,
                                            args.seed)
    imported = os.path.join(args.dir, f"imported-{shape}.kelvra")
    if not os.path.exists(imported):
        kelvra.import_csv(imported, csv_dir)
    db = os.path.join(args.dir, "work.kelvra")
    figures = {}
    memory = {}

    def best(name, seconds):
        figures[name] = min(figures.get(name, float("inf")), seconds)

    for _ in range(args.repeats):
        for suffix in ("", ".ltj"):
            shutil.copyfile(imported + suffix, db + suffix)
        gc.collect()
        before = resident_mib()
        seconds, conn = timed(lambda: kelvra.open(db))
        best("open", seconds)
        after = resident_mib()
        memory = {name: after[i] - before[i] for i, name in enumerate(("total", "anonymous", "mapped files"))}
        best("a 1% change after the open", timed(lambda: conn.execute(CHANGE))[0])
        best("save after a 1% change", timed(conn.save)[0])
        # A connection closes when its last reference goes.
        t0 = time.perf_counter()
        del conn
        gc.collect()
        best("close after a 1% change and a save", time.perf_counter() - t0)
        seconds, conn = timed(lambda: kelvra.open(db))
        best("reopen after save", seconds)
        seconds, hop = timed(lambda: conn.execute(ONE_HOP.format(args.nodes // 2)))
        best("first 1-hop query after the reopen", seconds)
        best("save with nothing changed", timed(conn.save)[0])
        del conn
        gc.collect()
        # The reopen that has to build the triple index file.
        if os.path.exists(db + ".ltj"):
            os.remove(db + ".ltj")
        seconds, conn = timed(lambda: kelvra.open(db))
        best("reopen without a triple index file", seconds)
        # The first query that searches the index builds it (and writes the file).
        seconds, again = timed(lambda: conn.execute(ONE_HOP.format(args.nodes // 2)))
        best("first 1-hop query without that file", seconds)
        if list(again) != list(hop):
            raise RuntimeError(f"the 1-hop answers differ: {list(hop)} and {list(again)}")
        del conn
        gc.collect()

    print(f"{args.nodes} nodes / {args.edges} edges, best of {args.repeats}")
    for name, seconds in figures.items():
        print(f"  {name:<40} {seconds * 1000:10.1f} ms")
    print("  resident memory of the opened database at rest (last run):")
    for name, mib in memory.items():
        print(f"    {name:<38} {mib:10.1f} MiB")


if __name__ == "__main__":
    main()
