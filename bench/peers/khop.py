#!/usr/bin/env python3
"""k-hop walk counts beside DuckDB, Kùzu and networkx.

    python bench/peers/khop.py [--nodes 100000] [--edges 1000000] [--repeats 3]
                               [--cores 0] [--systems kelvra,duckdb,kuzu,networkx]

A seeded random directed graph (Person nodes with id and age, KNOWS edges,
parallel edges and self-loops allowed) is written once as CSV, then each
system loads it in its own process (not timed) and runs three workloads,
best of N: the number of 2-hop walks, the number of 3-hop walks from the
nodes with id < 10,000, and the 2-hop walks grouped by the first node's age.
Every system must give the same numbers; the table prints each system's
time and peak memory and kelvra's time as a multiple of each peer's.
Needs the peers installed in the running environment (see README.md).
"""
import atexit
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

START_LIMIT = 10_000
WORKLOADS = ["2-hop count", "3-hop count from id<10k", "2-hop grouped by age"]


def kelvra_worker(data, repeats):
    import kelvra
    db = os.path.join(data, "kelvra.db")
    if not os.path.exists(db):
        kelvra.import_csv(db, data)
    conn = kelvra.open(db)
    queries = [
        "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS c",
        f"MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) WHERE a.id < {START_LIMIT} "
        "RETURN count(*) AS c",
        "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.age AS age, count(*) AS c GROUP BY a.age",
    ]
    out = {}
    for name, q in zip(WORKLOADS[:2], queries[:2]):
        out[name] = common.best_of(repeats, lambda q=q: conn.execute(q)[0]["c"])
    out[WORKLOADS[2]] = common.best_of(
        repeats, lambda: sorted((r["age"], r["c"]) for r in conn.execute(queries[2])))
    return out


def duckdb_worker(data, repeats):
    import duckdb
    con = duckdb.connect()
    con.execute("SET threads TO 1")
    con.execute(f"CREATE TABLE person AS SELECT id, age FROM read_csv('{data}/Person.csv', header=true)")
    con.execute("CREATE TABLE knows AS SELECT SRC_ID::BIGINT AS src, DST_ID::BIGINT AS dst "
                f"FROM read_csv('{data}/Person_KNOWS_Person.csv', header=true)")
    queries = [
        "SELECT count(*) FROM knows k1 JOIN knows k2 ON k1.dst = k2.src",
        "SELECT count(*) FROM knows k1 JOIN knows k2 ON k1.dst = k2.src JOIN knows k3 ON k2.dst = k3.src "
        f"WHERE k1.src < {START_LIMIT}",
    ]
    out = {}
    for name, q in zip(WORKLOADS[:2], queries):
        out[name] = common.best_of(repeats, lambda q=q: con.execute(q).fetchone()[0])
    grouped = ("SELECT p.age, count(*) FROM person p JOIN knows k1 ON p.id = k1.src "
               "JOIN knows k2 ON k1.dst = k2.src GROUP BY p.age")
    out[WORKLOADS[2]] = common.best_of(repeats, lambda: sorted(con.execute(grouped).fetchall()))
    return out


def kuzu_worker(data, repeats):
    import kuzu
    scratch = tempfile.mkdtemp(prefix="kuzu_khop_")
    atexit.register(shutil.rmtree, scratch, True)
    path = os.path.join(scratch, "db")
    db = kuzu.Database(path, max_num_threads=1)
    con = kuzu.Connection(db, num_threads=1)
    con.execute("CREATE NODE TABLE Person(person_id INT64, id INT64, age INT64, PRIMARY KEY(person_id))")
    con.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
    con.execute(f"COPY Person FROM '{data}/Person.csv' (header=true)")
    con.execute(f"COPY KNOWS FROM '{data}/Person_KNOWS_Person.csv' (header=true)")
    hop = "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)"
    queries = [
        f"{hop} RETURN count(*)",
        f"{hop}-[:KNOWS]->(d:Person) WHERE a.id < {START_LIMIT} RETURN count(*)",
    ]
    out = {}
    for name, q in zip(WORKLOADS[:2], queries):
        out[name] = common.best_of(repeats, lambda q=q: con.execute(q).get_next()[0])

    def grouped():
        result = con.execute(f"{hop} RETURN a.age, count(*)")
        rows = []
        while result.has_next():
            rows.append(tuple(result.get_next()))
        return sorted(rows)
    out[WORKLOADS[2]] = common.best_of(repeats, grouped)
    return out


def networkx_worker(data, repeats):
    import csv
    import networkx as nx
    g = nx.MultiDiGraph()
    age = {}
    with open(os.path.join(data, "Person.csv")) as f:
        for row in csv.DictReader(f):
            age[int(row["id"])] = int(row["age"])
    g.add_nodes_from(age)
    with open(os.path.join(data, "Person_KNOWS_Person.csv")) as f:
        reader = csv.reader(f)
        next(reader)
        g.add_edges_from((int(s), int(d)) for s, d in reader)

    def two_hop():
        out_degree = dict(g.out_degree())
        return sum(out_degree[v] for _, v in g.edges())

    def three_hop():
        out_degree = dict(g.out_degree())
        two = {}
        total = 0
        for a in range(START_LIMIT):
            for _, b in g.out_edges(a):
                if b not in two:
                    two[b] = sum(out_degree[c] for _, c in g.out_edges(b))
                total += two[b]
        return total

    def grouped():
        out_degree = dict(g.out_degree())
        counts = {}
        for a, b in g.edges():
            counts[age[a]] = counts.get(age[a], 0) + out_degree[b]
        return sorted((k, v) for k, v in counts.items() if v)
    return {
        WORKLOADS[0]: common.best_of(repeats, two_hop),
        WORKLOADS[1]: common.best_of(repeats, three_hop),
        WORKLOADS[2]: common.best_of(repeats, grouped),
    }


WORKERS = {"kelvra": kelvra_worker, "duckdb": duckdb_worker, "kuzu": kuzu_worker, "networkx": networkx_worker}


def main():
    parser = common.argument_parser(__doc__, WORKERS, timeout=1800)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    if args.worker:
        timed = WORKERS[args.worker](args.data, args.repeats)
        print(json.dumps({name: {"seconds": s, "value": v} for name, (s, v) in timed.items()}
                         | {"rss_mib": common.peak_rss_mib()}))
        return

    data = os.path.join(args.data_root, f"khop_{args.nodes}_{args.edges}_{args.seed}")
    common.write_random_graph_csv(data, args.nodes, args.edges, args.seed)
    systems = args.systems.split(",")
    results = {w: {} for w in WORKLOADS}
    for system in systems:
        out = common.run_worker(os.path.abspath(__file__), args.cores,
                                ["--worker", system, "--data", data, "--repeats", str(args.repeats)],
                                args.timeout)
        for w in WORKLOADS:
            if "error" in out:
                results[w][system] = {"error": out["error"]}
            else:
                results[w][system] = dict(out[w], rss_mib=out["rss_mib"])
    for w in WORKLOADS:
        values = {json.dumps(r["value"]) for r in results[w].values() if "value" in r}
        if len(values) > 1:
            print(f"DISAGREEMENT on {w}: " + ", ".join(
                f"{s}={json.dumps(r.get('value'))[:60]}" for s, r in results[w].items()))
    common.print_table(f"k-hop walks, {args.nodes:,} nodes / {args.edges:,} edges, seed {args.seed}, "
                       f"best of {args.repeats}, cores {args.cores}", systems, results)


if __name__ == "__main__":
    main()
