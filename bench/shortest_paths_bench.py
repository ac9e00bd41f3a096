#!/usr/bin/env python3
"""Shortest-path benchmark: kelvra vs networkx vs igraph.

Run on demand only (not part of the test suite):

    python bench/shortest_paths_bench.py            # 100,000 nodes, 1,000,000 edges
    python bench/shortest_paths_bench.py --quick    # 10,000 nodes, 100,000 edges
    python bench/shortest_paths_bench.py --nodes 50000 --edges 500000 --pairs 500

A random directed graph (fixed seed, no self-loops) with nodes labelled N
carrying an integer property `id` is loaded into kelvra, networkx and igraph
(igraph is skipped if it is not installed). Two workloads are timed:

  1. point-to-point ANY SHORTEST between random (source, target) pairs;
  2. single-source shortest paths from a few sources.

Results (reachability and path length) are cross-checked between libraries;
any disagreement is printed together with the offending query.
"""

import argparse
import json
import os
import random
import resource
import shutil
import sys
import tempfile
import time

import kelvra
import networkx as nx

try:
    import igraph as ig
except ImportError:  # optional
    ig = None

# Endpoint filters are written inside the node patterns. The other forms --
# a trailing WHERE (`... (b:N) WHERE a.id = 1 AND b.id = 2`) or property maps
# (`(a:N {id: 1})`) -- give the same rows and run the same search: conditions
# on the endpoints of a selective search restrict its sources and targets, and
# an equality with a constant finds the endpoint through the automatic index
# on `id`. --where-form times the trailing-WHERE form too.
PAIR_QUERY = ("MATCH p = ANY SHORTEST (a:N WHERE a.id = {s})-[]->{{1,}}(b:N WHERE b.id = {t}) "
              "RETURN path_length(p) AS l")
PAIR_QUERY_WHERE = ("MATCH p = ANY SHORTEST (a:N)-[]->{{1,}}(b:N) WHERE a.id = {s} AND b.id = {t} "
                    "RETURN path_length(p) AS l")
# Both ends fixed by an earlier statement: the search runs between the two
# bound nodes, not between all pairs (--pinned-form).
PAIR_QUERY_PINNED = ("MATCH (a:N WHERE a.id = {s}), (b:N WHERE b.id = {t}) "
                     "MATCH p = ANY SHORTEST (a)-[]->{{1,}}(b) RETURN path_length(p) AS l")
COUNT_QUERY = ("MATCH ANY SHORTEST (a:N WHERE a.id = {s})-[]->{{1,}}(b:N WHERE b.id = {t}) "
               "RETURN count(*) AS c")
# Single source: one breadth-first search from the source, keeping the first
# way into every node (the source itself gets its shortest cycle). The bounded
# form `{1,K}` (K = the largest eccentricity of the sources + 1) is available
# with --bounded-sssp and gives the same rows.
SSSP_QUERY_BOUNDED = ("MATCH p = ANY SHORTEST (a:N WHERE a.id = {s})-[]->{{1,{k}}}(b:N) "
                      "RETURN b.id AS id, path_length(p) AS d")
# Breadth-first search through a query: every node reached from the source,
# counted; the figure is the arcs the search scans (the out-degrees of the
# nodes it reaches) per second.
BFS_COUNT_QUERY = ("MATCH ANY SHORTEST (a:N WHERE a.id = {s})-[]->{{1,}}(b) "
                   "RETURN count(*) AS c")
SSSP_QUERY = ("MATCH p = ANY SHORTEST (a:N WHERE a.id = {s})-[]->{{1,}}(b:N) "
              "RETURN b.id AS id, path_length(p) AS d")


def generate(n, m, seed):
    rng = random.Random(seed)
    edges = set()
    while len(edges) < m:
        s = rng.randrange(n)
        t = rng.randrange(n)
        if s != t:
            edges.add((s, t))
    return sorted(edges)


def to_json(n, edges):
    parts = ['{"nodes":[']
    parts.append(",".join('{"id":"n%d","labels":["N"],"props":{"id":%d}}' % (i, i) for i in range(n)))
    parts.append('],"edges":[')
    parts.append(",".join('{"id":"e%d","labels":["E"],"props":{},"endpoints":["n%d","n%d"],"directionality":"->"}'
                          % (k, s, t) for k, (s, t) in enumerate(edges)))
    parts.append("]}")
    return "".join(parts)


def timed(label, fn, repeat=1):
    """Runs fn `repeat` times; its last result and the best time."""
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        r = fn()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"  {label:<40s} {best:10.3f} s" + (f" (best of {repeat})" if repeat > 1 else ""))
    return r, best


def peak_rss():
    """Peak resident memory of this process so far, in MiB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def ratio(a, b):
    return f"{a / b:10.2f}x" if b > 0 else "       n/a"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="10,000 nodes, 100,000 edges, 100 pairs")
    ap.add_argument("--nodes", type=int, default=None)
    ap.add_argument("--edges", type=int, default=None)
    ap.add_argument("--pairs", type=int, default=None)
    ap.add_argument("--sources", type=int, default=5, help="single-source runs")
    ap.add_argument("--repeat", type=int, default=3,
                    help="time the single-source and breadth-first workloads this many times, keeping the best")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--count-form", action="store_true",
                    help="also time the count(*) form of the pair query")
    ap.add_argument("--no-kelvra-sssp", action="store_true",
                    help="skip the kelvra single-source query")
    ap.add_argument("--bounded-sssp", action="store_true",
                    help="use {1,K} instead of {1,} for single source")
    ap.add_argument("--where-form", action="store_true",
                    help="also time the pair query with its endpoint filters in a trailing WHERE")
    ap.add_argument("--pinned-form", action="store_true",
                    help="also time the pair query with both ends bound by an earlier MATCH statement")
    args = ap.parse_args()

    n = args.nodes or (10_000 if args.quick else 100_000)
    m = args.edges or (100_000 if args.quick else 1_000_000)
    npairs = args.pairs or (100 if args.quick else 1_000)
    if m > n * (n - 1):
        sys.exit("too many edges for the number of nodes")

    print(f"graph: {n:,} nodes, {m:,} edges, {npairs:,} pairs, {args.sources} sources, seed {args.seed}")
    print(f"igraph: {'available' if ig else 'not installed, skipped'}")

    print("load:")
    edges, _ = timed("generate edges", lambda: generate(n, m, args.seed))
    text, _ = timed("serialise JSON", lambda: to_json(n, edges))

    tmp = tempfile.mkdtemp(prefix="kelvra_sp_bench_")
    problems = []
    try:
        db_path = os.path.join(tmp, "db")
        timed("kelvra import_json_str", lambda: kelvra.import_json_str(db_path, text))
        del text
        conn, _ = timed("kelvra open", lambda: kelvra.open(db_path))

        def build_nx():
            g = nx.DiGraph()
            g.add_nodes_from(range(n))
            g.add_edges_from(edges)
            return g
        G, _ = timed("networkx DiGraph", build_nx)
        IG = None
        if ig:
            IG, _ = timed("igraph Graph", lambda: ig.Graph(n=n, edges=edges, directed=True))

        print(f"  peak memory after loading             {peak_rss():10.0f} MiB")

        rng = random.Random(args.seed + 1)
        pairs = []
        while len(pairs) < npairs:
            s, t = rng.randrange(n), rng.randrange(n)
            if s != t:  # {1,} needs at least one edge; keep s != t so all libraries agree
                pairs.append((s, t))

        # ---- (1) point-to-point -------------------------------------------------
        print(f"\n(1) ANY SHORTEST between {npairs:,} pairs")
        print("    kelvra query: " + PAIR_QUERY.format(s="<s>", t="<t>"))

        def kv_pairs():
            out = []
            for s, t in pairs:
                rows = conn.execute(PAIR_QUERY.format(s=s, t=t))
                if len(rows) > 1:
                    problems.append(f"pair ({s},{t}): ANY SHORTEST returned {len(rows)} rows: "
                                    + PAIR_QUERY.format(s=s, t=t))
                out.append(rows[0]["l"] if rows else None)
            return out
        kv, t_kv = timed("kelvra", kv_pairs)

        def nx_pairs():
            out = []
            for s, t in pairs:
                try:
                    out.append(nx.shortest_path_length(G, s, t))
                except nx.NetworkXNoPath:
                    out.append(None)
            return out
        nxr, t_nx = timed("networkx shortest_path_length", nx_pairs)

        igr, t_ig = None, None
        if IG is not None:
            def ig_pairs():
                out = []
                for s, t in pairs:
                    d = IG.distances(source=s, target=t, mode="out")[0][0]
                    out.append(None if d == float("inf") else int(d))
                return out
            igr, t_ig = timed("igraph distances", ig_pairs)

        t_cnt = None
        if args.count_form:
            print("    kelvra count form: " + COUNT_QUERY.format(s="<s>", t="<t>"))

            def kv_count():
                out = []
                for s, t in pairs:
                    out.append(conn.execute(COUNT_QUERY.format(s=s, t=t))[0]["c"])
                return out
            cnt, t_cnt = timed("kelvra count(*) form", kv_count)
            for (s, t), c, ref in zip(pairs, cnt, nxr):
                if c != (0 if ref is None else 1):
                    problems.append(f"pair ({s},{t}): count {c}, networkx length {ref}: "
                                    + COUNT_QUERY.format(s=s, t=t))

        def time_form(name, template):
            """Times another form of the pair query; its lengths must be the pattern form's."""
            print(f"    kelvra {name} form: " + template.format(s="<s>", t="<t>"))

            def run():
                return [(rows[0]["l"] if rows else None)
                        for rows in (conn.execute(template.format(s=s, t=t)) for s, t in pairs)]
            got, dt = timed(f"kelvra {name} form", run)
            for (s, t), g, want in zip(pairs, got, kv):
                if g != want:
                    problems.append(f"pair ({s},{t}): {name} form {g}, pattern form {want}: "
                                    + template.format(s=s, t=t))
            return dt

        t_where = time_form("trailing-WHERE", PAIR_QUERY_WHERE) if args.where_form else None
        t_pinned = time_form("pinned", PAIR_QUERY_PINNED) if args.pinned_form else None

        reach = sum(1 for x in nxr if x is not None)
        print(f"  reachable pairs: {reach}/{npairs}")
        print(f"  ratio kelvra/networkx {ratio(t_kv, t_nx)}")
        if t_ig is not None:
            print(f"  ratio kelvra/igraph   {ratio(t_kv, t_ig)}")
        if t_cnt is not None:
            print(f"  ratio kelvra(count)/networkx {ratio(t_cnt, t_nx)}")
        if t_where is not None:
            print(f"  ratio kelvra(WHERE form)/networkx {ratio(t_where, t_nx)}")
        if t_pinned is not None:
            print(f"  ratio kelvra(pinned form)/networkx {ratio(t_pinned, t_nx)}")

        for i, (s, t) in enumerate(pairs):
            if kv[i] != nxr[i] or (igr is not None and igr[i] != nxr[i]):
                problems.append(f"pair ({s},{t}): kelvra {kv[i]}, networkx {nxr[i]}, igraph "
                                f"{igr[i] if igr else '-'}: " + PAIR_QUERY.format(s=s, t=t))

        # ---- (2) single source --------------------------------------------------
        sources = rng.sample(range(n), args.sources)
        print(f"\n(2) single-source shortest paths from {len(sources)} sources")
        nxs, t_nx2 = timed("networkx single_source_shortest_path_length",
                           lambda: [nx.single_source_shortest_path_length(G, s) for s in sources], args.repeat)
        k = max(max(d.values()) for d in nxs) + 1
        query = SSSP_QUERY_BOUNDED if args.bounded_sssp else SSSP_QUERY
        print("    kelvra query: " + query.format(s="<s>", k=k))

        def kv_sssp():
            res = []
            for s in sources:
                d = {}
                for row in conn.execute(query.format(s=s, k=k)):
                    if row["id"] in d:
                        problems.append(f"source {s}: target {row['id']} returned twice: "
                                        + query.format(s=s, k=k))
                    d[row["id"]] = row["d"]
                res.append(d)
            return res
        # The timed kelvra workload above walks every row in Python to build
        # {id: length}; igraph's is its call alone. The same statements
        # without that walk show what the walk costs (reported, not used in
        # the ratio).
        def kv_sssp_rows_only():
            for s in sources:
                conn.execute(query.format(s=s, k=k))
        t_kv2_rows = None
        if not args.no_kelvra_sssp:
            kvs, t_kv2 = timed("kelvra", kv_sssp, args.repeat)
            _, t_kv2_rows = timed("kelvra rows only (not walked)", kv_sssp_rows_only, args.repeat)
        else:
            print("  kelvra                                   skipped (--no-kelvra-sssp)")
            kvs, t_kv2 = None, None
        igs, t_ig2 = None, None
        if IG is not None:
            igs, t_ig2 = timed("igraph distances (one source)",
                               lambda: [IG.distances(source=s, mode="out")[0] for s in sources], args.repeat)
        print(f"  reached per source: {[len(d) - 1 for d in nxs]}")
        if t_kv2 is not None:
            print(f"  ratio kelvra/networkx {ratio(t_kv2, t_nx2)}")
        if t_ig2 is not None and t_kv2 is not None:
            print(f"  ratio kelvra/igraph   {ratio(t_kv2, t_ig2)}")
            print(f"  (rows only, not walked: kelvra/igraph {ratio(t_kv2_rows, t_ig2)})")

        for j, s in enumerate(sources):
            # {1,} excludes the empty path: the source itself appears only via a
            # cycle, so compare every target other than the source.
            nd = {v: d for v, d in nxs[j].items() if v != s}
            kd = {v: d for v, d in kvs[j].items() if v != s} if kvs is not None else nd
            if kd != nd:
                diff = sorted(set(kd.items()) ^ set(nd.items()))[:5]
                problems.append(f"source {s}: kelvra {len(kd)} targets, networkx {len(nd)}; "
                                f"first differences {diff}: " + query.format(s=s, k=k))
            if igs is not None:
                idd = {v: int(d) for v, d in enumerate(igs[j]) if d != float("inf") and v != s}
                if idd != nd:
                    problems.append(f"source {s}: igraph {len(idd)} targets, networkx {len(nd)}")

        # ---- (3) breadth-first search through a query ----------------------------
        print(f"\n(3) breadth-first search through a query from {len(sources)} sources")
        print("    kelvra query: " + BFS_COUNT_QUERY.format(s="<s>"))
        arcs = sum(sum(G.out_degree(v) for v in d) for d in nxs)

        def kv_bfs():
            return [conn.execute(BFS_COUNT_QUERY.format(s=s))[0]["c"] for s in sources]
        counts, t_bfs = timed("kelvra count(*)", kv_bfs, args.repeat)
        print(f"  arcs scanned: {arcs:,}; {arcs / t_bfs / 1e6:.1f}M arcs/s")
        for s, c, d in zip(sources, counts, nxs):
            want = len(d) - 1 + (1 if any(s in G.succ[v] for v in d) else 0)
            if c != want:
                problems.append(f"source {s}: count {c}, networkx {want}: " + BFS_COUNT_QUERY.format(s=s))
        print(f"\npeak memory (this process, every library): {peak_rss():.0f} MiB")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    problems = list(dict.fromkeys(problems))  # a repeated run reports its problems again
    print(f"\nagreement: {'OK' if not problems else f'{len(problems)} DISAGREEMENT(S)'}"
          f" ({n:,} nodes, {m:,} edges)")
    for p in problems[:20]:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
