#!/usr/bin/env python3
"""Walk counts over unsaved edge changes, for two builds of the module side
by side.

    python bench/count_changes_bench.py --db PATH --builds before=DIR,after=DIR
        [--repeats 5] [--cores 5]

PATH is a database of the k-hop benchmark (Person nodes with id, KNOWS
edges; bench/peers/khop.py writes one). For each change set (none, 1, 100
and about 10,000 inserted edges, about 100 and 10,000 deleted ones, and
100 inserted with about 100 deleted) a fresh process per build opens a copy of the
database, makes the changes through data manipulation (the connection then
refreshes its triple index with them) and times the 2-hop count and the
3-hop count from the people with id < 10,000, best of N. Every build must
give the same counts; each build's time is printed with its ratio to the
first build's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "peers"))
import common  # noqa: E402

QUERIES = {
    "2-hop": "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS c",
    "3-hop id<10k": "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) WHERE a.id < 10000 "
                    "RETURN count(*) AS c",
}


def one_edge(i):
    return (f"MATCH (a:Person {{id: {17 * i + 3}}}), (b:Person {{id: {31 * i + 11}}}) "
            "INSERT (a)-[:KNOWS]->(b)")


# Each change set: the statements, run in order.
CHANGES = {
    "none": [],
    "+1": [one_edge(0)],
    "+100": [one_edge(i) for i in range(100)],
    "+~10k": ["MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.id < 100 INSERT (a)-[:KNOWS]->(c)"],
    "del ~100": ["MATCH (a:Person)-[e:KNOWS]->() WHERE a.id < 10 DELETE e"],
    "del ~10k": ["MATCH (a:Person)-[e:KNOWS]->() WHERE a.id < 1000 DELETE e"],
    "+100 del ~100": [one_edge(i) for i in range(100)] + ["MATCH (a:Person)-[e:KNOWS]->() WHERE a.id < 10 DELETE e"],
}


def worker(db, change, repeats):
    import kelvra
    scratch = tempfile.mkdtemp(prefix="kelvra_countchanges_")
    try:
        copy = os.path.join(scratch, "g.db")
        shutil.copyfile(db, copy)
        if os.path.exists(db + ".ltj"):
            shutil.copyfile(db + ".ltj", copy + ".ltj")
        conn = kelvra.open(copy)
        inserted = deleted = 0
        for statement in CHANGES[change]:
            done = conn.execute(statement)
            inserted += done["edges_inserted"]
            deleted += done["edges_deleted"]
        out = {"module": kelvra.__file__, "edges": f"+{inserted} -{deleted}"}
        for name, q in QUERIES.items():
            out[name] = common.best_of(repeats, lambda q=q: conn.execute(q)[0]["c"])
        return out
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--builds", required=True, help="name=DIR,name=DIR: module build directories")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--cores", default="5")
    ap.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        print(json.dumps(worker(args.worker[0], args.worker[1], args.repeats)))
        return
    builds = [b.split("=", 1) for b in args.builds.split(",")]
    print(f"{'changes':<14} {'edges':>13} {'query':<13}" + "".join(f" {name:>12}" for name, _ in builds)
          + "".join(f" {name + '/' + builds[0][0]:>16}" for name, _ in builds[1:]))
    for change in CHANGES:
        results = []
        for _, directory in builds:
            env = dict(os.environ, PYTHONPATH=directory, **common.ONE_THREAD_ENV)
            cmd = ["taskset", "-c", args.cores, sys.executable, os.path.abspath(__file__), "--db", args.db,
                   "--builds", args.builds, "--repeats", str(args.repeats), "--worker", args.db, change]
            done = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True)
            results.append(json.loads(done.stdout))
        for name in QUERIES:
            counts = {r[name][1] for r in results}
            if len(counts) != 1:
                sys.exit(f"builds disagree on {change} {name}: {counts}")
            times = [r[name][0] for r in results]
            print(f"{change:<14} {results[0]['edges']:>13} {name:<13}" + "".join(f" {t:>11.4f}s" for t in times)
                  + "".join(f" {t / times[0]:>16.2f}" for t in times[1:]))


if __name__ == "__main__":
    main()
