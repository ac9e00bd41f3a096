#!/usr/bin/env python3
"""Triangle-count benchmark of the worst-case-optimal join.

Run on demand only (never part of the test suite), against the module of a
build directory:

    PYTHONPATH=build/rel python3 bench/triangle_bench.py
    PYTHONPATH=build/rel /path/to/venv/bin/python bench/triangle_bench.py --nodes 20000

Generates a seeded power-law cluster graph (Holme-Kim: preferential
attachment with triangle closing) or a plain preferential-attachment graph in
pure Python, imports it as undirected edges with kelvra.import_json_str, and
times

    MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*)

for each index form (KELVRA_LTJ_REPR=compact and array), best of N runs. The
count is every closed walk of length 3, six per triangle; it is checked
against a pure-Python triangle count. When networkx is importable (install it
into a separate virtual environment, never as a project dependency), its
sum(nx.triangles(G).values()) // 3 is timed too and the ratio printed.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time

QUERY = "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c"


def powerlaw_cluster_edges(n, m, p, seed):
    """Holme-Kim growth: each new node attaches to m targets chosen by degree;
    after each attachment, with probability p the next link closes a triangle
    with a neighbour of the last target instead."""
    rng = random.Random(seed)
    adj = [set() for _ in range(n)]
    repeated = []  # one entry per edge end: degree-proportional choice
    edges = []

    def link(u, v):
        adj[u].add(v)
        adj[v].add(u)
        repeated.append(u)
        repeated.append(v)
        edges.append((u, v))

    for v in range(1, m + 1):  # a star seeds the degrees
        link(0, v)
    for source in range(m + 1, n):
        target = rng.choice(repeated)
        link(source, target)
        count = 1
        while count < m:
            closed = False
            if rng.random() < p:
                choices = [w for w in adj[target] if w != source and w not in adj[source]]
                if choices:
                    w = rng.choice(choices)
                    link(source, w)
                    count += 1
                    closed = True
            if not closed:
                target = rng.choice(repeated)
                if target != source and target not in adj[source]:
                    link(source, target)
                    count += 1
    return edges


def triangles_by_sets(n, edges):
    adj = [set() for _ in range(n)]
    for u, v in edges:
        adj[u].add(v)
        adj[v].add(u)
    total = 0
    for u, v in edges:
        a, b = adj[u], adj[v]
        if len(a) > len(b):
            a, b = b, a
        total += sum(1 for w in a if w in b)
    return total // 3


def graph_json(n, edges):
    nodes = ",".join('{"id":"n%d","labels":["N"],"props":{}}' % i for i in range(n))
    rels = ",".join(
        '{"id":"e%d","labels":["R"],"props":{},"endpoints":["n%d","n%d"],"directionality":"~~"}' % (j, u, v)
        for j, (u, v) in enumerate(edges)
    )
    return '{"nodes":[%s],"edges":[%s]}' % (nodes, rels)


def best_of(repeats, fn):
    best = None
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best, result


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=50000)
    ap.add_argument("--m", type=int, default=4, help="links per new node")
    ap.add_argument("--p", type=float, default=0.5, help="triangle-closing probability (0: plain preferential attachment)")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--forms", default="compact,array")
    args = ap.parse_args(argv)

    # Imported here so that other benchmarks can take the generators alone.
    import kelvra
    print("kelvra module: %s" % kelvra.__file__)
    t0 = time.perf_counter()
    edges = powerlaw_cluster_edges(args.nodes, args.m, args.p, args.seed)
    print("graph: %d nodes, %d edges (m=%d, p=%g, seed=%d), generated in %.2f s"
          % (args.nodes, len(edges), args.m, args.p, args.seed, time.perf_counter() - t0))
    expected = triangles_by_sets(args.nodes, edges)
    print("triangles (pure Python check): %d" % expected)

    nx_time = None
    try:
        import networkx as nx
    except ImportError:
        nx = None
    if nx is not None:
        G = nx.Graph()
        G.add_nodes_from(range(args.nodes))
        G.add_edges_from(edges)
        nx_time, nx_count = best_of(args.repeats, lambda: sum(nx.triangles(G).values()) // 3)
        print("networkx %s: %.3f s, %d triangles" % (nx.__version__, nx_time, nx_count))
        if nx_count != expected:
            print("MISMATCH: networkx counts %d" % nx_count)
    else:
        print("networkx: not importable, no ratio")

    tmp = tempfile.mkdtemp(prefix="kelvra_tri_")
    failed = False
    try:
        db_path = os.path.join(tmp, "g.db")
        kelvra.import_json_str(db_path, graph_json(args.nodes, edges))
        for form in [f for f in args.forms.split(",") if f]:
            os.environ["KELVRA_LTJ_REPR"] = form
            # A fresh open builds (or loads) the index in the selected form.
            if os.path.exists(db_path + ".ltj"):
                os.remove(db_path + ".ltj")
            conn = kelvra.open(db_path)
            conn.execute(QUERY, limit=0)  # warm the index
            dt, result = best_of(args.repeats, lambda: conn.execute(QUERY, limit=0))
            count = int(result[0]["c"])
            ok = count == 6 * expected
            failed |= not ok
            line = "kelvra %-7s: %.3f s, count %d (%s)" % (form, dt, count, "ok" if ok else "MISMATCH, want %d" % (6 * expected))
            if nx_time:
                line += ", %.2fx networkx" % (dt / nx_time)
            print(line)
            del conn
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
