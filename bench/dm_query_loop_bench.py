#!/usr/bin/env python3
"""Small data manipulation between any-direction queries, for two builds of
the module side by side.

    python bench/dm_query_loop_bench.py --builds before=DIR,after=DIR
        [--graph lsqb|khop] [--rounds 30] [--cores 7] [--statement insert|anydir]
        [--no-query] [--db FILE]

Each round inserts one edge between two people, then counts the 2-hop walks
over edges of any direction. With --statement anydir the round's statement
matches over an edge of any direction instead: it links every KNOWS
neighbour of one person to another person. With --no-query the rounds run
their statements only. Every build runs in a fresh process pinned to the
same cores, on its own copy of one database, and must give the same counts;
the time of the whole loop, of its statements and of its queries is printed,
with each build's loop time as a ratio to the first build's. --db takes an
existing database of the graph instead of importing one.

The graphs: LSQB sf0.003 (from --lsqb, by default ../shared/bench-data/lsqb
beside the checkout, imported through
its JSON document) or the seeded random graph of the k-hop benchmark (100k
people, 1M KNOWS edges, imported from CSV).
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "peers"))
import common  # noqa: E402

DEFAULT_LSQB = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-data", "lsqb"))
LSQB_BASE = "social-network-sf0.003-projected-fk"
QUERY = "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person) RETURN count(*) AS n"


def statement(kind, a, b):
    if kind == "anydir":
        return (f"MATCH (a:Person {{id: {a}}})-[:KNOWS]-(n:Person), (b:Person {{id: {b}}}) "
                f"INSERT (n)-[:KNOWS]->(b)")
    return f"MATCH (a:Person {{id: {a}}}), (b:Person {{id: {b}}}) INSERT (a)-[:KNOWS]->(b)"


def worker(db, rounds, kind, queries):
    import kelvra
    scratch = tempfile.mkdtemp(prefix="kelvra_dmloop_")
    try:
        copy = os.path.join(scratch, "g.db")
        shutil.copyfile(db, copy)
        conn = kelvra.open(copy)
        ids = sorted(r["id"] for r in conn.execute("MATCH (p:Person) RETURN p.id AS id"))
        rng = random.Random(7)
        dm = query = 0.0
        counts = [conn.execute(QUERY)[0]["n"]] if queries else []  # builds what the queries need
        for _ in range(rounds):
            a, b = rng.choice(ids), rng.choice(ids)
            t0 = time.perf_counter()
            counts.append(conn.execute(statement(kind, a, b))["edges_inserted"])
            t1 = time.perf_counter()
            if queries:
                counts.append(conn.execute(QUERY)[0]["n"])
            t2 = time.perf_counter()
            dm += t1 - t0
            query += t2 - t1
        return {"dm": dm, "query": query, "counts": counts, "rss_mib": common.peak_rss_mib()}
    finally:
        shutil.rmtree(scratch, True)


def prepare(graph, root, module_dir, lsqb):
    """The database of `graph` under `root`, imported with the module in
    `module_dir` when it is not there yet."""
    os.makedirs(root, exist_ok=True)
    db = os.path.join(root, f"{graph}.db")
    if os.path.exists(db):
        return db
    env = dict(os.environ, PYTHONPATH=module_dir)
    if graph == "lsqb":
        doc = os.path.join(root, "lsqb.json")
        subprocess.run([sys.executable, os.path.join(lsqb, "convert.py"), os.path.join(lsqb, LSQB_BASE), doc],
                       check=True, stdout=subprocess.DEVNULL)
        code = f"import kelvra; kelvra.import_json({db!r}, {doc!r})"
    else:
        csv = common.write_random_graph_csv(os.path.join(root, "khop_csv"), 100_000, 1_000_000, 1)
        code = f"import kelvra; kelvra.import_csv({db!r}, {csv!r})"
    subprocess.run([sys.executable, "-c", code], check=True, env=env)
    return db


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", default="", help="name=module directory, comma separated")
    parser.add_argument("--graph", choices=["lsqb", "khop"], default="lsqb")
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--cores", default="7")
    parser.add_argument("--statement", choices=["insert", "anydir"], default="insert")
    parser.add_argument("--no-query", action="store_true", help="run the rounds' statements only")
    parser.add_argument("--db", help="an existing database of the graph")
    parser.add_argument("--lsqb", default=DEFAULT_LSQB, help="the LSQB data directory")
    parser.add_argument("--data-root", default=os.path.join(tempfile.gettempdir(), "kelvra_dmloop"))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(worker(args.worker, args.rounds, args.statement, not args.no_query)))
        return

    if not args.builds:
        parser.error("--builds is required")
    builds = [b.split("=", 1) for b in args.builds.split(",")]
    db = args.db or prepare(args.graph, args.data_root, builds[-1][1], args.lsqb)
    results = []
    for name, module_dir in builds:
        env = dict(os.environ, PYTHONPATH=module_dir, **common.ONE_THREAD_ENV)
        cmd = ["taskset", "-c", args.cores, sys.executable, os.path.abspath(__file__),
               "--worker", db, "--rounds", str(args.rounds), "--statement", args.statement]
        if args.no_query:
            cmd.append("--no-query")
        done = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
        results.append((name, json.loads(done.stdout.strip().splitlines()[-1])))
    shown = statement(args.statement, "A", "B")
    then = "" if args.no_query else f", then {QUERY}"
    print(f"{args.graph}: {args.rounds} rounds of ({shown}{then}), cores {args.cores}")
    base = results[0][1]["dm"] + results[0][1]["query"]
    for name, r in results:
        total = r["dm"] + r["query"]
        print(f"{name:<10} loop {total:8.3f}s  statements {r['dm']:7.3f}s  queries {r['query']:7.3f}s  "
              f"{r['rss_mib']:.0f}M  x{total / base:.3f} of {results[0][0]}")
    if any(r["counts"] != results[0][1]["counts"] for _, r in results):
        print("COUNTS DIFFER between builds")


if __name__ == "__main__":
    main()
