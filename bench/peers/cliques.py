#!/usr/bin/env python3
"""Triangle and 4-clique counts beside networkx and igraph.

    python bench/peers/cliques.py [--graphs plc-200k,ba-200k,grid-200k,plc-2m,ba-2m]
                                  [--workloads triangles,4-cliques]
                                  [--repeats 3] [--cores 0] [--systems kelvra,networkx,igraph]

Seeded generated graphs that resemble real ones, each simple and undirected:
a power-law cluster graph (Holme-Kim growth, m=4, p=0.5), a plain
preferential-attachment graph (the same growth with p=0), of about 200k
and 2M edges, and a road-like grid (a square grid missing a tenth of its
edges, with a diagonal in one cell of ten). Each graph is generated once and
written as an edge list and as a kelvra database (imported by a separate
process, not timed). Every system then runs in its own process, pinned to the
same cores with one thread, best of N:

- kelvra: MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) (every closed walk,
  six per triangle) and the 4-clique pattern (24 per clique);
- networkx: sum(nx.triangles(G).values()) // 3, and the 4-cliques of
  nx.enumerate_all_cliques;
- igraph: len(g.list_triangles()) and len(g.cliques(4, 4)).

Every system must report the same numbers of triangles and 4-cliques; the
table prints each system's time and peak memory and kelvra's time as a
multiple of each peer's. Needs the peers installed in the running
environment (see README.md).
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402
from triangle_bench import powerlaw_cluster_edges  # noqa: E402

TRIANGLES = "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c"
CLIQUES4 = ("MATCH (a)~[]~(b)~[]~(c)~[]~(a), (a)~[]~(d)~[]~(b), (c)~[]~(d) "
            "RETURN count(*) AS c")
SEED = 7


def grid_edges(side, seed):
    """A side x side grid missing about a tenth of its edges, with one
    diagonal in about one cell of ten: long paths, few triangles."""
    rng = random.Random(seed)
    edges = []
    for r in range(side):
        for c in range(side):
            v = r * side + c
            if c + 1 < side and rng.random() < 0.9:
                edges.append((v, v + 1))
            if r + 1 < side and rng.random() < 0.9:
                edges.append((v, v + side))
            if c + 1 < side and r + 1 < side and rng.random() < 0.1:
                edges.append((v, v + side + 1))
    return side * side, edges


GRAPHS = {
    "plc-200k": lambda: (50_000, powerlaw_cluster_edges(50_000, 4, 0.5, SEED)),
    "ba-200k": lambda: (50_000, powerlaw_cluster_edges(50_000, 4, 0.0, SEED)),
    "grid-200k": lambda: grid_edges(320, SEED),
    "plc-2m": lambda: (500_000, powerlaw_cluster_edges(500_000, 4, 0.5, SEED)),
    "ba-2m": lambda: (500_000, powerlaw_cluster_edges(500_000, 4, 0.0, SEED)),
}


def read_edges(data):
    with open(os.path.join(data, "edges.txt")) as f:
        n = int(f.readline())
        edges = [tuple(map(int, line.split())) for line in f]
    return n, edges


def write_graph(data, name):
    """The graph's edge list (first line: node count) and its JSON form."""
    marker = os.path.join(data, "edges.txt")
    if os.path.exists(marker):
        return
    os.makedirs(data, exist_ok=True)
    n, edges = GRAPHS[name]()
    with open(os.path.join(data, "graph.json"), "w") as f:
        f.write('{"nodes":[')
        f.write(",".join('{"id":"n%d","labels":["N"],"props":{}}' % i for i in range(n)))
        f.write('],"edges":[')
        for start in range(0, len(edges), 100_000):
            if start:
                f.write(",")
            f.write(",".join(
                '{"id":"e%d","labels":["R"],"props":{},"endpoints":["n%d","n%d"],"directionality":"~~"}'
                % (start + j, u, v) for j, (u, v) in enumerate(edges[start:start + 100_000])))
        f.write("]}")
    with open(marker + ".tmp", "w") as f:
        f.write(f"{n}\n")
        f.write("".join(f"{u} {v}\n" for u, v in edges))
    os.replace(marker + ".tmp", marker)


def timed(repeats, workloads, runs):
    """Best of `repeats` for each requested workload of `runs` (name to a
    function giving the count)."""
    return {w: common.best_of(repeats, f) for w, f in runs.items() if w in workloads}


def prepare_worker(data, repeats, workloads):
    import kelvra
    db = os.path.join(data, "kelvra.db")
    if not os.path.exists(db):
        kelvra.import_json(db, os.path.join(data, "graph.json"))
    return {}


def kelvra_worker(data, repeats, workloads):
    import kelvra
    conn = kelvra.open(os.path.join(data, "kelvra.db"))
    conn.execute(TRIANGLES)  # builds the triple index
    return timed(repeats, workloads, {
        "triangles": lambda: conn.execute(TRIANGLES)[0]["c"] // 6,
        "4-cliques": lambda: conn.execute(CLIQUES4)[0]["c"] // 24,
    })


def networkx_worker(data, repeats, workloads):
    import networkx as nx
    n, edges = read_edges(data)
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(edges)
    del edges

    def cliques4():
        count = 0
        for clique in nx.enumerate_all_cliques(g):
            if len(clique) > 4:
                break
            count += len(clique) == 4
        return count
    return timed(repeats, workloads, {
        "triangles": lambda: sum(nx.triangles(g).values()) // 3,
        "4-cliques": cliques4,
    })


def igraph_worker(data, repeats, workloads):
    import igraph as ig
    n, edges = read_edges(data)
    g = ig.Graph(n=n, edges=edges)
    del edges
    return timed(repeats, workloads, {
        "triangles": lambda: len(g.list_triangles()),
        "4-cliques": lambda: len(g.cliques(4, 4)),
    })


WORKERS = {"kelvra": kelvra_worker, "networkx": networkx_worker, "igraph": igraph_worker}


def main():
    parser = common.argument_parser(__doc__, WORKERS, timeout=3600)
    parser.add_argument("--graphs", default="plc-200k,ba-200k,grid-200k,plc-2m,ba-2m")
    # igraph's list of every 4-clique of the 2M-edge graphs takes many GiB.
    parser.add_argument("--workloads", default="triangles,4-cliques")
    args = parser.parse_args()
    workloads = args.workloads.split(",")

    if args.worker:
        worker = prepare_worker if args.worker == "prepare" else WORKERS[args.worker]
        times = worker(args.data, args.repeats, workloads)
        print(json.dumps({name: {"seconds": s, "value": v} for name, (s, v) in times.items()}
                         | {"rss_mib": common.peak_rss_mib()}))
        return

    systems = args.systems.split(",")
    results = {}
    for name in args.graphs.split(","):
        data = os.path.join(args.data_root, f"cliques_{name}_{SEED}")
        write_graph(data, name)
        if "kelvra" in systems:
            out = common.run_worker(os.path.abspath(__file__), args.cores,
                                    ["--worker", "prepare", "--data", data], args.timeout)
            if "error" in out:
                print(f"{name}: kelvra import failed: {out['error']}")
        for w in workloads:
            results[f"{w} {name}"] = {}
        for system in systems:
            out = common.run_worker(os.path.abspath(__file__), args.cores,
                                    ["--worker", system, "--data", data, "--repeats", str(args.repeats),
                                     "--workloads", args.workloads],
                                    args.timeout)
            for w in workloads:
                key = f"{w} {name}"
                results[key][system] = {"error": out["error"]} if "error" in out else dict(out[w], rss_mib=out["rss_mib"])
    for w, per_system in results.items():
        values = {r["value"] for r in per_system.values() if "value" in r}
        if len(values) > 1:
            print(f"DISAGREEMENT on {w}: " + ", ".join(f"{s}={r.get('value')}" for s, r in per_system.items()))
    common.print_table(f"triangle and 4-clique counts, best of {args.repeats}, cores {args.cores}", systems, results)


if __name__ == "__main__":
    main()
