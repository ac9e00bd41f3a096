#!/usr/bin/env python3
"""Walk counts over a bounded edge repetition: frontier counts vs listed walks.

Run on demand only (not part of the test suite):

    python bench/walk_counts_bench.py            # 100,000 persons, 1,000,000 KNOWS edges
    python bench/walk_counts_bench.py --quick    # 10,000 persons, 100,000 edges

A seeded random directed graph of Person nodes (integer `id`) and KNOWS edges
is imported once. Each query then runs in a fresh process, once as planned
(walks counted by frontiers) and once with KELVRA_DISABLE_WALK_COUNTS=1 (walks
listed), best of --repeat; the child's peak resident memory is reported, and
its address space is capped (--mem-cap-gb) so that a listing that outgrows
the machine fails instead. Answers of both routes are compared.
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

QUERIES = [
    "MATCH (a:Person WHERE a.id < 100)-[:KNOWS]->{1,3}(b) RETURN count(*) AS n",
    "MATCH (a:Person WHERE a.id < 10000)-[:KNOWS]->{1,3}(b) RETURN count(DISTINCT b) AS n",
]


def child(db, query, repeat):
    import kelvra

    conn = kelvra.open(db)
    best, answer = None, None
    for _ in range(repeat):
        t = time.perf_counter()
        answer = list(conn.execute(query))
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"seconds": best, "peak_mb": peak, "answer": answer}))


def write_graph(path, n, m, seed):
    rng = random.Random(seed)
    nodes = [{"id": f"p{i}", "labels": ["Person"], "props": {"id": i}} for i in range(n)]
    edges = [{"id": f"k{j}", "labels": ["KNOWS"], "endpoints": [f"p{rng.randrange(n)}", f"p{rng.randrange(n)}"],
              "directionality": "->", "props": {}} for j in range(m)]
    import kelvra

    kelvra.import_json_str(path, json.dumps({"nodes": nodes, "edges": edges}))


def run(db, query, repeat, disabled, cap_gb):
    env = dict(os.environ)
    env.pop("KELVRA_DISABLE_WALK_COUNTS", None)
    if disabled:
        env["KELVRA_DISABLE_WALK_COUNTS"] = "1"

    def limit():
        cap = int(cap_gb * 2**30)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    done = subprocess.run([sys.executable, __file__, "--child", db, query, str(repeat)], env=env,
                          capture_output=True, text=True, preexec_fn=limit)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["?"])[-1]
        return {"error": last[:120]}
    return json.loads(done.stdout)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--mem-cap-gb", type=float, default=8.0)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    if args.quick:
        args.nodes, args.edges = 10_000, 100_000
    with tempfile.TemporaryDirectory() as d:
        db = os.path.join(d, "walks.kv")
        t = time.perf_counter()
        write_graph(db, args.nodes, args.edges, args.seed)
        print(f"{args.nodes} persons, {args.edges} KNOWS edges imported in {time.perf_counter() - t:.1f} s")
        for q in QUERIES:
            print(q)
            results = {}
            for name, disabled in (("frontiers", False), ("listed walks", True)):
                r = results[name] = run(db, q, args.repeat, disabled, args.mem_cap_gb)
                if "error" in r:
                    print(f"  {name:13s} failed: {r['error']}")
                else:
                    print(f"  {name:13s} {r['seconds']:8.3f} s  peak {r['peak_mb']:7.0f} MB  {r['answer']}")
            a, b = results["frontiers"], results["listed walks"]
            if "answer" in a and "answer" in b and a["answer"] != b["answer"]:
                print("  ANSWERS DIFFER")


if __name__ == "__main__":
    main()
