#!/usr/bin/env python3
"""Query runtime benchmark for the kelvra Python module.

Run on demand only (never part of the test suite):

    python bench/runtime_bench.py            # 100,000 nodes, 1,000,000 edges
    python bench/runtime_bench.py --quick    # 10,000 nodes, 100,000 edges
    python bench/runtime_bench.py --nodes 50000 --edges 500000

Generates a random graph (fixed seed) of Person nodes (id:int, age:int 0-99,
name:str) and directed KNOWS edges (optional w:int), imports it with
kelvra.import_json_str into a temporary directory, opens it and times each
query (best of N runs).  For each query it prints the best wall time, the
number of rows returned and a throughput figure in rows per second, where the
"rows" are the rows the query has to work through:

  * count queries: the matched row count (the value of count(*));
  * node scans / projections / top-k: the number of Person nodes;
  * grouping over edges: the number of KNOWS edges.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time

import kelvra


def generate_json(nodes, edges, seed, edge_weight):
    """Build the JSON graph document as a string."""
    rng = random.Random(seed)
    parts = ['{"nodes":[']
    node_chunks = []
    for i in range(nodes):
        node_chunks.append(
            '{"id":"n%d","labels":["Person"],"props":{"id":%d,"age":%d,"name":"person_%d"}}'
            % (i, i, rng.randrange(100), i)
        )
    parts.append(",".join(node_chunks))
    del node_chunks
    parts.append('],"edges":[')
    edge_chunks = []
    randrange = rng.randrange
    if edge_weight:
        for j in range(edges):
            edge_chunks.append(
                '{"id":"e%d","labels":["KNOWS"],"props":{"w":%d},'
                '"endpoints":["n%d","n%d"],"directionality":"->"}'
                % (j, randrange(1000), randrange(nodes), randrange(nodes))
            )
    else:
        for j in range(edges):
            edge_chunks.append(
                '{"id":"e%d","labels":["KNOWS"],"props":{},'
                '"endpoints":["n%d","n%d"],"directionality":"->"}'
                % (j, randrange(nodes), randrange(nodes))
            )
    parts.append(",".join(edge_chunks))
    del edge_chunks
    parts.append("]}")
    return "".join(parts)


def build_queries(args):
    """Return (name, query, work-rows kind) triples.

    kind is "count" (rows = value of column c), "nodes" or "edges".
    """
    start_limit = args.start_nodes
    queries = [
        ("1-hop count",
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(*) AS c", "count"),
        ("2-hop count",
         "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS c",
         "count"),
        ("3-hop count (a.id < %d)" % start_limit,
         "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) "
         "WHERE a.id < %d RETURN count(*) AS c" % start_limit, "count"),
        ("filtered scan (age = 42)",
         "MATCH (n:Person) WHERE n.age = 42 RETURN n.id AS id", "nodes"),
        ("property projection",
         "MATCH (n:Person) RETURN n.name AS name, n.age AS age", "nodes"),
        ("group by node age",
         "MATCH (n:Person) RETURN n.age AS age, count(*) AS c GROUP BY age",
         "nodes"),
        ("group by over edges (b.age)",
         "MATCH (a:Person)-[:KNOWS]->(b) "
         "RETURN b.age AS age, count(*) AS c GROUP BY age", "edges"),
        ("order by + limit 10",
         "MATCH (n:Person) RETURN n.id AS id, n.age AS age "
         "ORDER BY age DESC, id LIMIT 10", "nodes"),
    ]
    if not args.no_edge_weight:
        queries.append(
            ("order by edge w + limit 10",
             "MATCH (a:Person)-[e:KNOWS]->(b) RETURN a.id AS src, e.w AS w "
             "ORDER BY w DESC, src LIMIT 10", "edges"))
    return queries


def time_query(conn, query, repeats):
    best = None
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = conn.execute(query, limit=0)
        dt = time.perf_counter() - t0
        if best is None or dt < best:
            best = dt
    return best, result


def fmt_rate(rows, seconds):
    if seconds <= 0:
        return "inf"
    return "{:,.0f}".format(rows / seconds)


def main(argv=None):
    ap = argparse.ArgumentParser(description="kelvra query runtime benchmark")
    ap.add_argument("--nodes", type=int, default=None,
                    help="number of Person nodes (default 100000)")
    ap.add_argument("--edges", type=int, default=None,
                    help="number of KNOWS edges (default 1000000)")
    ap.add_argument("--quick", action="store_true",
                    help="small run: 10000 nodes, 100000 edges")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--repeats", type=int, default=3,
                    help="runs per query; the best is reported (default 3)")
    ap.add_argument("--start-nodes", type=int, default=100,
                    help="3-hop count only starts from a.id below this")
    ap.add_argument("--no-edge-weight", action="store_true",
                    help="omit the w:int property on edges")
    ap.add_argument("--keep", action="store_true",
                    help="keep the temporary database directory")
    args = ap.parse_args(argv)

    nodes = 10_000 if args.quick else 100_000
    edges = 100_000 if args.quick else 1_000_000
    if args.nodes is not None:
        nodes = args.nodes
    if args.edges is not None:
        edges = args.edges
    if nodes <= 0 or edges < 0:
        ap.error("need nodes > 0 and edges >= 0")

    print("kelvra runtime benchmark: %d nodes, %d edges, seed %d, best of %d"
          % (nodes, edges, args.seed, args.repeats))

    t0 = time.perf_counter()
    doc = generate_json(nodes, edges, args.seed, not args.no_edge_weight)
    t_gen = time.perf_counter() - t0
    print("generate json: %.2f s (%.1f MB)" % (t_gen, len(doc) / 1e6))

    tmp = tempfile.mkdtemp(prefix="kelvra_runtime_bench_")
    db_path = os.path.join(tmp, "graph.db")
    try:
        t0 = time.perf_counter()
        kelvra.import_json_str(db_path, doc)
        t_imp = time.perf_counter() - t0
        del doc
        print("import: %.2f s (%s elements/s)"
              % (t_imp, fmt_rate(nodes + edges, t_imp)))

        t0 = time.perf_counter()
        conn = kelvra.open(db_path)
        print("open: %.3f s" % (time.perf_counter() - t0))
        print()

        header = "%-32s %10s %12s %14s %16s" % (
            "query", "best s", "result rows", "work rows", "rows/s")
        print(header)
        print("-" * len(header))
        for name, query, kind in build_queries(args):
            try:
                best, result = time_query(conn, query, args.repeats)
            except Exception as exc:  # report and keep going
                print("%-32s ERROR: %s" % (name, exc))
                continue
            if kind == "count":
                work = int(result[0]["c"]) if result else 0
            elif kind == "nodes":
                work = nodes
            else:
                work = edges
            print("%-32s %10.4f %12d %14d %16s"
                  % (name, best, len(result), work, fmt_rate(work, best)))
            sys.stdout.flush()
    finally:
        if args.keep:
            print("\ndatabase kept at", db_path)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
