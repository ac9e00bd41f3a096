#!/usr/bin/env python3
"""The general engine's workloads beside Kùzu and DuckDB: scans, grouping,
top-k, DISTINCT, filtered joins, OPTIONAL / EXISTS / NOT EXISTS, a filtered
cross product and quantified walks.

    python bench/peers/general.py [--repeats 3] [--cores 0] [--timeout 120]
                                  [--memory-mib 6000] [--systems kelvra,kuzu,duckdb]
                                  [--workloads ...] [--persons 1000000] [--knows 1000000]
                                  [--walk-nodes 100000] [--walk-edges 1000000] [--cross 2000]
                                  [--pa-nodes 100000] [--pa-m 5] [--grid 100]
                                  [--layers 6] [--layer-width 1000] [--layer-degree 8]
                                  [--pl-nodes 100000] [--pl-edges 1000000] [--pl-exponent 2.5]

Seeded graphs, each written once as a CSV directory and loaded once per
system (not timed):

- persons: Person nodes (id, age 0..99, score with three decimals, city one
  of 100, name) and as many random KNOWS edges (`--persons`, `--knows`);
- walks: the same shape, 100k nodes / 1M edges (`--walk-nodes`, `--walk-edges`);
- cross: `--cross` nodes N with i = 0, 1, ... and no edges;
- pa: a preferential-attachment graph (each new node attaches to `--pa-m`
  earlier nodes chosen by degree), every edge stored in both directions;
  `rank` orders the nodes by degree, highest first;
- grid: a square grid with edges right and down, the corner has id 0;
- layered: `--layers` layers of `--layer-width` nodes, each node with
  `--layer-degree` random edges into the next layer;
- powerlaw: random directed edges whose ends are drawn with power-law
  weights for the degree exponent `--pl-exponent` (Chung-Lu); `rank`
  orders the nodes by out-degree.

Each (system, workload) pair runs in a fresh process pinned with taskset to
the same cores, one thread (Kùzu `num_threads=1`, DuckDB `SET threads=1`),
best of N (fewer when one run takes over a third of the timeout), under a
timeout and a cap on the resident set: a workload over either prints
"timeout" or "failed (memory)" in its cell. Walk counts count walks (edges
and nodes may repeat); DuckDB computes them level by level over frontiers of
(node, walks) with one CTE per level, and DISTINCT ends over distinct
frontiers. Answers must be equal between the systems; a disagreement is
printed loudly above the table. Peak memory is the worker's VmHWM, which
includes the opened database.
Needs the peers installed in the running environment (see README.md).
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

CITIES = 100
HUBS_PA = 10
HUBS_PL = 100


# ---------------------------------------------------------------- graphs ---

class Graph:
    """One node label with typed columns (the key `<label>_id` first, equal to
    `id`) and at most one edge label between nodes of that label."""

    def __init__(self, label, columns, edge):
        self.label, self.columns, self.edge = label, columns, edge


def write_graph(directory, graph, rows, edges):
    """Writes `rows` (tuples in the order of graph.columns, the first being
    id) and `edges` ((src, dst) ids) as a CSV directory kelvra.import_csv
    and the peers read; a marker file is written last."""
    marker = os.path.join(directory, "spanner_import_config.json")
    if os.path.exists(marker):
        return
    os.makedirs(directory, exist_ok=True)
    key = f"{graph.label.lower()}_id"
    names = [key] + [c for c, _ in graph.columns]
    kinds = {"INT64": "INT64", "DOUBLE": "DOUBLE", "STRING": "STRING"}
    with open(os.path.join(directory, f"{graph.label}.csv"), "w") as f:
        f.write(",".join(names) + "\n")
        chunk = []
        for row in rows:
            chunk.append(f"{row[0]}," + ",".join(str(v) for v in row) + "\n")
            if len(chunk) >= 100_000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))
    files = [{"path": f"{graph.label}.csv",
              "columns": {key: "STRING", **{c: kinds[t] for c, t in graph.columns}}}]
    if graph.edge:
        name = f"{graph.label}_{graph.edge}_{graph.label}.csv"
        with open(os.path.join(directory, name), "w") as f:
            f.write("SRC_ID,DST_ID\n")
            chunk = []
            for s, d in edges:
                chunk.append(f"{s},{d}\n")
                if len(chunk) >= 200_000:
                    f.write("".join(chunk))
                    chunk.clear()
            f.write("".join(chunk))
        files.append({"path": name, "columns": {"SRC_ID": "STRING", "DST_ID": "STRING"}})
    with open(os.path.join(directory, "graph.json"), "w") as f:
        json.dump({"label": graph.label, "columns": graph.columns, "edge": graph.edge}, f)
    with open(marker, "w") as f:
        json.dump({"files": files}, f)


def read_graph(directory):
    with open(os.path.join(directory, "graph.json")) as f:
        g = json.load(f)
    return Graph(g["label"], [tuple(c) for c in g["columns"]], g["edge"])


PERSON = Graph("Person", [("id", "INT64"), ("age", "INT64"), ("score", "DOUBLE"),
                          ("city", "STRING"), ("name", "STRING")], "KNOWS")


def gen_persons(directory, nodes, edges, seed):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    rows = ((i, rng.randrange(100), f"{rng.randrange(1_000_000) / 1000:.3f}",
             f"city_{rng.randrange(CITIES):03d}", "".join(rng.choices(letters, k=8)))
            for i in range(nodes))
    pairs = ((rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)) if nodes else iter(())
    write_graph(directory, PERSON, rows, pairs)


def gen_cross(directory, nodes):
    write_graph(directory, Graph("N", [("id", "INT64"), ("i", "INT64")], None),
                ((i, i) for i in range(nodes)), ())


def ranks_by_degree(degree):
    """rank[v]: position of v when nodes are ordered by degree, highest first
    (ties by id)."""
    order = sorted(range(len(degree)), key=lambda v: (-degree[v], v))
    rank = [0] * len(degree)
    for r, v in enumerate(order):
        rank[v] = r
    return rank


def gen_pa(directory, nodes, m, seed):
    """Preferential attachment: node v > m attaches to m distinct earlier
    nodes drawn by degree; the first m + 1 nodes form a clique."""
    rng = random.Random(seed)
    targets, ends = [], []
    for v in range(min(nodes, m + 1)):
        for u in range(v):
            targets.append((v, u))
            ends += [u, v]
    for v in range(m + 1, nodes):
        chosen = set()
        while len(chosen) < m:
            chosen.add(ends[rng.randrange(len(ends))])
        for u in chosen:
            targets.append((v, u))
            ends += [u, v]
    degree = [0] * nodes
    for s, d in targets:
        degree[s] += 1
        degree[d] += 1
    rank = ranks_by_degree(degree)
    both = [p for s, d in targets for p in ((s, d), (d, s))]
    write_graph(directory, Graph("V", [("id", "INT64"), ("rank", "INT64")], "E"),
                ((v, rank[v]) for v in range(nodes)), both)


def gen_grid(directory, side):
    edges = []
    for y in range(side):
        for x in range(side):
            v = y * side + x
            if x + 1 < side:
                edges.append((v, v + 1))
            if y + 1 < side:
                edges.append((v, v + side))
    write_graph(directory, Graph("G", [("id", "INT64"), ("x", "INT64"), ("y", "INT64")], "E"),
                ((y * side + x, x, y) for y in range(side) for x in range(side)), edges)


def gen_layered(directory, layers, width, degree, seed):
    rng = random.Random(seed)
    edges = [(layer * width + i, (layer + 1) * width + rng.randrange(width))
             for layer in range(layers - 1) for i in range(width) for _ in range(degree)]
    write_graph(directory, Graph("L", [("id", "INT64"), ("layer", "INT64")], "E"),
                ((v, v // width) for v in range(layers * width)), edges)


def gen_powerlaw(directory, nodes, edges, exponent, seed):
    """Chung-Lu: both ends drawn with weight (v + 1) ** (-1 / (exponent - 1)),
    over a seeded permutation so that the hubs' ids are spread."""
    rng = random.Random(seed)
    weights, total = [], 0.0
    for v in range(nodes):
        total += (v + 1) ** (-1.0 / (exponent - 1))
        weights.append(total)
    perm = list(range(nodes))
    rng.shuffle(perm)
    src = [perm[i] for i in rng.choices(range(nodes), cum_weights=weights, k=edges)]
    dst = [perm[i] for i in rng.choices(range(nodes), cum_weights=weights, k=edges)]
    out_degree = [0] * nodes
    for s in src:
        out_degree[s] += 1
    rank = ranks_by_degree(out_degree)
    write_graph(directory, Graph("V", [("id", "INT64"), ("rank", "INT64")], "E"),
                ((v, rank[v]) for v in range(nodes)), zip(src, dst))


def graph_dirs(args):
    """{graph name: (directory, generator)} for the sizes asked."""
    root, s = args.data_root, args.seed
    return {
        "persons": (os.path.join(root, f"general_persons_{args.persons}_{args.knows}_{s}"),
                    lambda d: gen_persons(d, args.persons, args.knows, s)),
        "walks": (os.path.join(root, f"general_persons_{args.walk_nodes}_{args.walk_edges}_{s}"),
                  lambda d: gen_persons(d, args.walk_nodes, args.walk_edges, s)),
        "cross": (os.path.join(root, f"general_cross_{args.cross}"), lambda d: gen_cross(d, args.cross)),
        "pa": (os.path.join(root, f"general_pa_{args.pa_nodes}_{args.pa_m}_{s}"),
               lambda d: gen_pa(d, args.pa_nodes, args.pa_m, s)),
        "grid": (os.path.join(root, f"general_grid_{args.grid}"), lambda d: gen_grid(d, args.grid)),
        "layered": (os.path.join(root, f"general_layered_{args.layers}_{args.layer_width}_{args.layer_degree}_{s}"),
                    lambda d: gen_layered(d, args.layers, args.layer_width, args.layer_degree, s)),
        "powerlaw": (os.path.join(root, f"general_powerlaw_{args.pl_nodes}_{args.pl_edges}_{args.pl_exponent}_{s}"),
                     lambda d: gen_powerlaw(d, args.pl_nodes, args.pl_edges, args.pl_exponent, s)),
    }


# ------------------------------------------------------------- workloads ---

def walk_sql(node, edge, start, lo, hi, distinct=False):
    """DuckDB: walks of lo..hi edges from the nodes of `node` matching
    `start` (a condition on alias s), level by level. Counts walks, or with
    `distinct` the distinct end nodes."""
    if distinct:
        levels = [f"f1 AS (SELECT DISTINCT e.dst AS n FROM {edge} e JOIN {node} s ON s.id = e.src WHERE {start})"]
        levels += [f"f{k} AS (SELECT DISTINCT e.dst AS n FROM f{k - 1} f JOIN {edge} e ON e.src = f.n)"
                   for k in range(2, hi + 1)]
        ends = " UNION ".join(f"SELECT n FROM f{k}" for k in range(lo, hi + 1))
        return f"WITH {', '.join(levels)} SELECT count(*) FROM ({ends})"
    levels = [f"f1 AS (SELECT e.dst AS n, count(*) AS w FROM {edge} e JOIN {node} s ON s.id = e.src "
              f"WHERE {start} GROUP BY e.dst)"]
    levels += [f"f{k} AS (SELECT e.dst AS n, sum(f.w) AS w FROM f{k - 1} f JOIN {edge} e ON e.src = f.n "
               "GROUP BY e.dst)" for k in range(2, hi + 1)]
    total = " + ".join(f"coalesce((SELECT sum(w) FROM f{k}), 0)" for k in range(lo, hi + 1))
    return f"WITH {', '.join(levels)} SELECT {total}"


def count_workload(name, graph, kelvra, kuzu, duckdb):
    return {"name": name, "graph": graph, "kelvra": kelvra, "kuzu": kuzu, "duckdb": duckdb,
            "columns": ["c"], "ordered": True}


P = "MATCH (p:Person)"
KNOWS_AB = "MATCH (a:Person)-[:KNOWS]->(b:Person)"

WORKLOADS = [
    count_workload("filter count", "persons",
                   f"{P} WHERE p.age > 30 RETURN count(*) AS c",
                   f"{P} WHERE p.age > 30 RETURN count(*)",
                   "SELECT count(*) FROM person WHERE age > 30"),
    {"name": "group by city", "graph": "persons", "columns": ["city", "n", "a"], "ordered": False,
     "kelvra": f"{P} RETURN p.city AS city, count(*) AS n, avg(p.age) AS a GROUP BY p.city",
     "kuzu": f"{P} RETURN p.city, count(*), avg(p.age)",
     "duckdb": "SELECT city, count(*), avg(age) FROM person GROUP BY city"},
    {"name": "order by age desc limit 10", "graph": "persons", "columns": ["age"], "ordered": True,
     "kelvra": f"{P} RETURN p.age AS age ORDER BY p.age DESC LIMIT 10",
     "kuzu": f"{P} RETURN p.age ORDER BY p.age DESC LIMIT 10",
     "duckdb": "SELECT age FROM person ORDER BY age DESC LIMIT 10"},
    {"name": "min/max of 3 properties", "graph": "persons", "ordered": True,
     "columns": ["a", "b", "c", "d", "e", "f"],
     "kelvra": f"{P} RETURN min(p.id) AS a, max(p.id) AS b, min(p.age) AS c, max(p.age) AS d, "
               "min(p.score) AS e, max(p.score) AS f",
     "kuzu": f"{P} RETURN min(p.id), max(p.id), min(p.age), max(p.age), min(p.score), max(p.score)",
     "duckdb": "SELECT min(id), max(id), min(age), max(age), min(score), max(score) FROM person"},
    {"name": "distinct city", "graph": "persons", "columns": ["city"], "ordered": False,
     "kelvra": f"{P} RETURN DISTINCT p.city AS city",
     "kuzu": f"{P} RETURN DISTINCT p.city",
     "duckdb": "SELECT DISTINCT city FROM person"},
    count_workload("edge filter count", "persons",
                   "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 90 AND b.age < 10 RETURN count(*) AS c",
                   f"{KNOWS_AB} WHERE a.age > 90 AND b.age < 10 RETURN count(*)",
                   "SELECT count(*) FROM knows k JOIN person a ON a.id = k.src JOIN person b ON b.id = k.dst "
                   "WHERE a.age > 90 AND b.age < 10"),
    count_workload("optional match count", "persons",
                   f"{P} OPTIONAL MATCH (p)-[:KNOWS]->(q) WHERE q.age > 90 RETURN count(*) AS c",
                   f"{P} OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 RETURN count(*)",
                   "SELECT count(*) FROM person p LEFT JOIN (SELECT k.src FROM knows k JOIN person q "
                   "ON q.id = k.dst WHERE q.age > 90) m ON m.src = p.id"),
    count_workload("optional count filtered head", "persons",
                   f"{P} WHERE p.age > 50 OPTIONAL MATCH (p)-[:KNOWS]->(q) WHERE q.age > 90 RETURN count(*) AS c",
                   f"{P} WHERE p.age > 50 OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 "
                   "RETURN count(*)",
                   "SELECT count(*) FROM person p LEFT JOIN (SELECT k.src FROM knows k JOIN person q "
                   "ON q.id = k.dst WHERE q.age > 90) m ON m.src = p.id WHERE p.age > 50"),
    {"name": "optional grouped by city", "graph": "persons", "columns": ["city", "n"], "ordered": False,
     "kelvra": f"{P} OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.city AS city, count(q) AS n GROUP BY p.city",
     "kuzu": f"{P} OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) RETURN p.city, count(q)",
     "duckdb": "SELECT p.city, count(k.dst) FROM person p LEFT JOIN knows k ON k.src = p.id GROUP BY p.city"},
    {"name": "edge grouped by city", "graph": "persons", "columns": ["city", "n", "a"], "ordered": False,
     "kelvra": f"{KNOWS_AB} RETURN b.city AS city, count(*) AS n, avg(a.age) AS a GROUP BY b.city",
     "kuzu": f"{KNOWS_AB} RETURN b.city, count(*), avg(a.age)",
     "duckdb": "SELECT b.city, count(*), avg(a.age) FROM knows k JOIN person a ON a.id = k.src "
               "JOIN person b ON b.id = k.dst GROUP BY b.city"},
    {"name": "optional rows id<1000", "graph": "persons", "columns": ["pid", "qid"], "ordered": True,
     "kelvra": "MATCH (p:Person WHERE p.id < 1000) OPTIONAL MATCH (p)-[:KNOWS]->(q) "
               "RETURN p.id AS pid, q.id AS qid ORDER BY p.id, q.id",
     "kuzu": "MATCH (p:Person) WHERE p.id < 1000 OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) "
             "RETURN p.id, q.id ORDER BY p.id, q.id",
     "duckdb": "SELECT p.id, k.dst FROM person p LEFT JOIN knows k ON k.src = p.id WHERE p.id < 1000 "
               "ORDER BY p.id, k.dst"},
    {"name": "optional rows id<1000 streamed", "graph": "persons", "columns": ["pid", "qid"], "ordered": False,
     "kelvra": "MATCH (p:Person WHERE p.id < 1000) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.id AS pid, q.id AS qid",
     "kuzu": "MATCH (p:Person) WHERE p.id < 1000 OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) RETURN p.id, q.id",
     "duckdb": "SELECT p.id, k.dst FROM person p LEFT JOIN knows k ON k.src = p.id WHERE p.id < 1000"},
    count_workload("not exists count", "persons",
                   f"{P} WHERE NOT EXISTS {{ MATCH (p)-[:KNOWS]->() }} RETURN count(*) AS c",
                   f"{P} WHERE NOT EXISTS {{ MATCH (p)-[:KNOWS]->(:Person) }} RETURN count(*)",
                   "SELECT count(*) FROM person p WHERE NOT EXISTS (SELECT 1 FROM knows k WHERE k.src = p.id)"),
    count_workload("exists count", "persons",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->() }} RETURN count(*) AS c",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->(:Person) }} RETURN count(*)",
                   "SELECT count(*) FROM person p WHERE EXISTS (SELECT 1 FROM knows k WHERE k.src = p.id)"),
    {"name": "group by age mod 10", "graph": "persons", "columns": ["k", "s"], "ordered": False,
     "kelvra": f"{P} RETURN MOD(p.age, 10) AS k, avg(p.age) AS s GROUP BY MOD(p.age, 10)",
     "kuzu": f"{P} RETURN p.age % 10, avg(p.age)",
     "duckdb": "SELECT age % 10, avg(age) FROM person GROUP BY age % 10"},
    {"name": "group by city and age", "graph": "persons", "columns": ["city", "age", "n"], "ordered": False,
     "kelvra": f"{P} RETURN p.city AS city, p.age AS age, count(*) AS n GROUP BY p.city, p.age",
     "kuzu": f"{P} RETURN p.city, p.age, count(*)",
     "duckdb": "SELECT city, age, count(*) FROM person GROUP BY city, age"},
    {"name": "edge order by sum limit 5", "graph": "persons", "columns": ["x", "y"], "ordered": True,
     "kelvra": f"{KNOWS_AB} RETURN a.id AS x, b.id AS y ORDER BY a.score + b.score DESC, a.id, b.id LIMIT 5",
     "kuzu": f"{KNOWS_AB} RETURN a.id, b.id ORDER BY a.score + b.score DESC, a.id, b.id LIMIT 5",
     "duckdb": "SELECT a.id, b.id FROM knows k JOIN person a ON a.id = k.src JOIN person b ON b.id = k.dst "
               "ORDER BY a.score + b.score DESC, a.id, b.id LIMIT 5"},
    {"name": "out-degree top 5", "graph": "persons", "columns": ["i", "d"], "ordered": True,
     "kelvra": "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.id AS i, count(*) AS d GROUP BY a.id ORDER BY d DESC, i LIMIT 5",
     "kuzu": f"{KNOWS_AB} RETURN a.id AS i, count(*) AS d ORDER BY d DESC, i LIMIT 5",
     "duckdb": "SELECT src, count(*) AS d FROM knows GROUP BY src ORDER BY d DESC, src LIMIT 5"},
    count_workload("exists with filter count", "persons",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->(q) WHERE q.age > 95 }} RETURN count(*) AS c",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 95 }} RETURN count(*)",
                   "SELECT count(*) FROM person p WHERE EXISTS (SELECT 1 FROM knows k JOIN person q ON q.id = k.dst "
                   "WHERE k.src = p.id AND q.age > 95)"),
    count_workload("comma join on two equalities", "persons",
                   "MATCH (a:Person WHERE a.id < 20000), (b:Person WHERE b.id < 20000) "
                   "WHERE a.age = b.age AND a.city = b.city RETURN count(*) AS c",
                   "MATCH (a:Person), (b:Person) WHERE a.id < 20000 AND b.id < 20000 "
                   "AND a.age = b.age AND a.city = b.city RETURN count(*)",
                   "SELECT count(*) FROM person a, person b WHERE a.id < 20000 AND b.id < 20000 "
                   "AND a.age = b.age AND a.city = b.city"),
    count_workload("exists same city count", "persons",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->(q) WHERE q.city = p.city }} RETURN count(*) AS c",
                   f"{P} WHERE EXISTS {{ MATCH (p)-[:KNOWS]->(q:Person) WHERE q.city = p.city }} RETURN count(*)",
                   "SELECT count(*) FROM person p WHERE EXISTS (SELECT 1 FROM knows k JOIN person q ON q.id = k.dst "
                   "WHERE k.src = p.id AND q.city = p.city)"),
    count_workload("edge same city count", "persons",
                   "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.city = b.city RETURN count(*) AS c",
                   f"{KNOWS_AB} WHERE a.city = b.city RETURN count(*)",
                   "SELECT count(*) FROM knows k JOIN person a ON a.id = k.src JOIN person b ON b.id = k.dst "
                   "WHERE a.city = b.city"),
    {"name": "distinct city pairs", "graph": "persons", "columns": ["x", "y"], "ordered": False,
     "kelvra": "MATCH (a:Person)-[:KNOWS]->(b) RETURN DISTINCT a.city AS x, b.city AS y",
     "kuzu": f"{KNOWS_AB} RETURN DISTINCT a.city, b.city",
     "duckdb": "SELECT DISTINCT a.city, b.city FROM knows k JOIN person a ON a.id = k.src "
               "JOIN person b ON b.id = k.dst"},
    {"name": "order by two keys limit 10", "graph": "persons", "columns": ["i"], "ordered": True,
     "kelvra": f"{P} RETURN p.id AS i ORDER BY p.age DESC, p.score, p.id LIMIT 10",
     "kuzu": f"{P} RETURN p.id ORDER BY p.age DESC, p.score, p.id LIMIT 10",
     "duckdb": "SELECT id FROM person ORDER BY age DESC, score, id LIMIT 10"},
    count_workload("walks 1..3 from id<100", "walks",
                   "MATCH (a:Person WHERE a.id < 100)-[:KNOWS]->{1,3}(b) RETURN count(*) AS c",
                   "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id < 100 RETURN count(*)",
                   walk_sql("person", "knows", "s.id < 100", 1, 3)),
    count_workload("walks 1..3 id<10k distinct", "walks",
                   "MATCH (a:Person WHERE a.id < 10000)-[:KNOWS]->{1,3}(b) RETURN count(DISTINCT b) AS c",
                   "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id < 10000 RETURN count(DISTINCT b)",
                   walk_sql("person", "knows", "s.id < 10000", 1, 3, distinct=True)),
    count_workload("cross a.i+b.i = -1", "cross",
                   "MATCH (a:N), (b:N) WHERE a.i + b.i = -1 RETURN count(*) AS c",
                   "MATCH (a:N), (b:N) WHERE a.i + b.i = -1 RETURN count(*)",
                   "SELECT count(*) FROM n a, n b WHERE a.i + b.i = -1"),
    count_workload("cross a.i+b.i < 2000", "cross",
                   "MATCH (a:N), (b:N) WHERE a.i + b.i < 2000 RETURN count(*) AS c",
                   "MATCH (a:N), (b:N) WHERE a.i + b.i < 2000 RETURN count(*)",
                   "SELECT count(*) FROM n a, n b WHERE a.i + b.i < 2000"),
    count_workload("cross a.i = b.i", "cross",
                   "MATCH (a:N), (b:N) WHERE a.i = b.i RETURN count(*) AS c",
                   "MATCH (a:N), (b:N) WHERE a.i = b.i RETURN count(*)",
                   "SELECT count(*) FROM n a, n b WHERE a.i = b.i"),
    count_workload("cross more arithmetic", "cross",
                   "MATCH (a:N), (b:N) WHERE a.i * 3 - b.i * 2 + 5 > a.i + b.i RETURN count(*) AS c",
                   "MATCH (a:N), (b:N) WHERE a.i * 3 - b.i * 2 + 5 > a.i + b.i RETURN count(*)",
                   "SELECT count(*) FROM n a, n b WHERE a.i * 3 - b.i * 2 + 5 > a.i + b.i"),
    count_workload("pa walks 1..3 from 10 hubs", "pa",
                   f"MATCH (a:V WHERE a.rank < {HUBS_PA})-[:E]->{{1,3}}(b) RETURN count(*) AS c",
                   f"MATCH (a:V)-[:E*1..3]->(b:V) WHERE a.rank < {HUBS_PA} RETURN count(*)",
                   walk_sql("v", "e", f"s.rank < {HUBS_PA}", 1, 3)),
    count_workload("grid walks 1..20 corner", "grid",
                   "MATCH (a:G WHERE a.id = 0)-[:E]->{1,20}(b) RETURN count(*) AS c",
                   "MATCH (a:G)-[:E*1..20]->(b:G) WHERE a.id = 0 RETURN count(*)",
                   walk_sql("g", "e", "s.id = 0", 1, 20)),
    count_workload("layered walks 1..5", "layered",
                   "MATCH (a:L WHERE a.layer = 0)-[:E]->{1,5}(b) RETURN count(*) AS c",
                   "MATCH (a:L)-[:E*1..5]->(b:L) WHERE a.layer = 0 RETURN count(*)",
                   walk_sql("l", "e", "s.layer = 0", 1, 5)),
    count_workload("powerlaw 2-hop distinct c", "powerlaw",
                   f"MATCH (a:V WHERE a.rank < {HUBS_PL})-[:E]->(b)-[:E]->(c) RETURN count(DISTINCT c) AS c",
                   f"MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) WHERE a.rank < {HUBS_PL} RETURN count(DISTINCT c)",
                   "SELECT count(DISTINCT e2.dst) FROM v a JOIN e e1 ON e1.src = a.id "
                   f"JOIN e e2 ON e2.src = e1.dst WHERE a.rank < {HUBS_PL}"),
    count_workload("pa 2-hop a <> c", "pa",
                   "MATCH (a:V)-[:E]->(b)-[:E]->(c) WHERE a <> c RETURN count(*) AS c",
                   "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) WHERE id(a) <> id(c) RETURN count(*)",
                   "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src WHERE e1.src <> e2.dst"),
]
BY_NAME = {w["name"]: w for w in WORKLOADS}


def normalized(rows, ordered):
    """Rows as lists with floats rounded, sorted unless the order is part of
    the answer: comparable between the systems."""
    out = [[round(v, 6) if isinstance(v, float) else int(v) if isinstance(v, int) else v for v in r]
           for r in rows]
    return out if ordered else sorted(out)


# --------------------------------------------------------------- workers ---

def kelvra_open(data, prepare):
    import kelvra
    db = os.path.join(data, "kelvra.db")
    if not os.path.exists(db):
        if not prepare:
            raise RuntimeError("kelvra database missing")
        kelvra.import_csv(db, data)
    conn = kelvra.open(db)
    return lambda w: [[r[c] for c in w["columns"]] for r in conn.execute(w["kelvra"])]


def kuzu_open(data, prepare):
    import kuzu
    g = read_graph(data)
    path = os.path.join(data, "kuzu.db")
    if not os.path.exists(path):
        if not prepare:
            raise RuntimeError("Kùzu database missing")
        tmp = path + ".tmp"
        shutil.rmtree(tmp, True)
        if os.path.exists(tmp):
            os.remove(tmp)
        db = kuzu.Database(tmp, max_num_threads=1)
        con = kuzu.Connection(db, num_threads=1)
        key = f"{g.label.lower()}_id"
        cols = ", ".join(f"{c} {t}" for c, t in g.columns)
        con.execute(f"CREATE NODE TABLE {g.label}({key} INT64, {cols}, PRIMARY KEY({key}))")
        con.execute(f"COPY {g.label} FROM '{data}/{g.label}.csv' (header=true)")
        if g.edge:
            con.execute(f"CREATE REL TABLE {g.edge}(FROM {g.label} TO {g.label})")
            con.execute(f"COPY {g.edge} FROM '{data}/{g.label}_{g.edge}_{g.label}.csv' (header=true)")
        con.close()
        db.close()
        os.rename(tmp, path)
    db = kuzu.Database(path, max_num_threads=1, read_only=True)
    con = kuzu.Connection(db, num_threads=1)
    return lambda w: con.execute(w["kuzu"]).get_all()


def duckdb_open(data, prepare):
    import duckdb
    g = read_graph(data)
    path = os.path.join(data, "duck.db")
    if not os.path.exists(path):
        if not prepare:
            raise RuntimeError("DuckDB database missing")
        tmp = path + ".tmp"
        if os.path.exists(tmp):
            os.remove(tmp)
        con = duckdb.connect(tmp)
        con.execute("SET threads TO 1")
        cols = ", ".join(c for c, _ in g.columns)
        types = ", ".join(f"'{c}': '{'VARCHAR' if t == 'STRING' else t.replace('INT64', 'BIGINT')}'"
                          for c, t in g.columns)
        con.execute(f"CREATE TABLE {g.label.lower()} AS SELECT {cols} FROM read_csv('{data}/{g.label}.csv', "
                    f"header=true, columns={{'{g.label.lower()}_id': 'BIGINT', {types}}})")
        if g.edge:
            con.execute(f"CREATE TABLE {g.edge.lower()} AS SELECT SRC_ID::BIGINT AS src, DST_ID::BIGINT AS dst "
                        f"FROM read_csv('{data}/{g.label}_{g.edge}_{g.label}.csv', header=true)")
        con.close()
        os.rename(tmp, path)
    con = duckdb.connect(path, read_only=True)
    con.execute("SET threads TO 1")
    return lambda w: con.execute(w["duckdb"]).fetchall()


OPENERS = {"kelvra": kelvra_open, "kuzu": kuzu_open, "duckdb": duckdb_open}


def worker(system, workload, data, repeats, timeout):
    """Prepares the system's database when workload is None; else runs the
    workload, best of `repeats` runs, stopping early once the runs have
    taken over a third of the timeout."""
    try:
        run = OPENERS[system](data, workload is None)
        if workload is None:
            return {"prepared": True}
        w = BY_NAME[workload]
        best, value, spent = float("inf"), None, 0.0
        for _ in range(repeats):
            t0 = time.perf_counter()
            value = run(w)
            took = time.perf_counter() - t0
            best, spent = min(best, took), spent + took
            if spent > timeout / 3:
                break
        return {"seconds": best, "value": normalized(value, w["ordered"]), "rss_mib": common.peak_rss_mib()}
    except MemoryError:
        return {"error": "failed (memory)"}
    except Exception as e:  # a peer's or kelvra's error becomes the cell's text
        text = str(e).strip().splitlines()
        if "memory" in str(e).lower() and ("out of" in str(e).lower() or "buffer" in str(e).lower()):
            return {"error": "failed (memory)"}
        return {"error": f"error: {text[0] if text else type(e).__name__}"}


def vm_rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def run_capped(args_list, cores, timeout, memory_mib):
    """Runs this script with args_list in a fresh process pinned to `cores`
    with one thread; kills it past `timeout` seconds or once its resident
    set passes `memory_mib`. Answers the worker's JSON object or an error."""
    env = dict(os.environ, **common.ONE_THREAD_ENV)
    cmd = ["taskset", "-c", cores, sys.executable, os.path.abspath(__file__), *args_list]
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen(cmd, env=env, stdout=out, stderr=err, text=True)
        start, peak = time.monotonic(), 0.0
        while proc.poll() is None:
            peak = max(peak, vm_rss_mib(proc.pid))
            if peak > memory_mib:
                proc.kill()
                proc.wait()
                return {"error": "failed (memory)"}
            if time.monotonic() - start > timeout:
                proc.kill()
                proc.wait()
                return {"error": "timeout"}
            time.sleep(0.02)
        out.seek(0)
        err.seek(0)
        lines = out.read().strip().splitlines()
        if proc.returncode != 0 or not lines:
            if proc.returncode in (-9, 137):
                return {"error": "failed (memory)"}
            tail = (err.read().strip().splitlines() or ["?"])[-1]
            return {"error": f"exit {proc.returncode}: {tail}"}
        return json.loads(lines[-1])


def main():
    parser = common.argument_parser(__doc__, OPENERS, timeout=120)
    parser.add_argument("--memory-mib", type=int, default=6000, help="resident set cap per worker")
    parser.add_argument("--workloads", default=",".join(w["name"] for w in WORKLOADS),
                        help="comma separated, of: " + ", ".join(w["name"] for w in WORKLOADS))
    parser.add_argument("--persons", type=int, default=1_000_000)
    parser.add_argument("--knows", type=int, default=1_000_000)
    parser.add_argument("--walk-nodes", type=int, default=100_000)
    parser.add_argument("--walk-edges", type=int, default=1_000_000)
    parser.add_argument("--cross", type=int, default=2000)
    parser.add_argument("--pa-nodes", type=int, default=100_000)
    parser.add_argument("--pa-m", type=int, default=5)
    parser.add_argument("--grid", type=int, default=100, help="side of the square grid")
    parser.add_argument("--layers", type=int, default=6)
    parser.add_argument("--layer-width", type=int, default=1000)
    parser.add_argument("--layer-degree", type=int, default=8)
    parser.add_argument("--pl-nodes", type=int, default=100_000)
    parser.add_argument("--pl-edges", type=int, default=1_000_000)
    parser.add_argument("--pl-exponent", type=float, default=2.5,
                        help="degree exponent of the power-law graph; lower is more skewed")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workload", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(worker(args.worker, args.workload, args.data, args.repeats, args.timeout)))
        return

    workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
    for w in workloads:
        if w not in BY_NAME:
            parser.error(f"unknown workload {w!r}")
    systems = args.systems.split(",")
    dirs = graph_dirs(args)
    needed = []
    for w in workloads:
        if BY_NAME[w]["graph"] not in needed:
            needed.append(BY_NAME[w]["graph"])
    failed_prepare = {}
    for graph in needed:
        directory, generate = dirs[graph]
        t0 = time.perf_counter()
        generate(directory)
        print(f"{graph}: data ready in {time.perf_counter() - t0:.1f} s", flush=True)
        for system in systems:
            out = run_capped(["--worker", system, "--data", directory], args.cores, 3600, 4 * args.memory_mib)
            if "error" in out:
                failed_prepare[(graph, system)] = f"load: {out['error']}"
                print(f"{graph}: {system} failed to load: {out['error']}", flush=True)

    results = {w: {} for w in workloads}
    for w in workloads:
        graph = BY_NAME[w]["graph"]
        for system in systems:
            if (graph, system) in failed_prepare:
                results[w][system] = {"error": failed_prepare[(graph, system)]}
                continue
            results[w][system] = run_capped(
                ["--worker", system, "--workload", w, "--data", dirs[graph][0],
                 "--repeats", str(args.repeats), "--timeout", str(args.timeout)],
                args.cores, args.timeout, args.memory_mib)
        cells = ", ".join(f"{s} {r['seconds']:.3f}s" if "seconds" in r else f"{s} {r['error']}"
                          for s, r in results[w].items())
        print(f"{w}: {cells}", flush=True)

    disagreements = 0
    for w in workloads:
        values = {json.dumps(r["value"]) for r in results[w].values() if "value" in r}
        if len(values) > 1:
            disagreements += 1
            print(f"\n!!! DISAGREEMENT on {w}: " + ", ".join(
                f"{s}={json.dumps(r.get('value'))[:80]}" for s, r in results[w].items() if "value" in r))
    common.print_table(
        f"general workloads, persons {args.persons:,}/{args.knows:,}, walks {args.walk_nodes:,}/{args.walk_edges:,}, "
        f"cross {args.cross:,}, pa {args.pa_nodes:,}x{args.pa_m}, grid {args.grid}^2, layered "
        f"{args.layers}x{args.layer_width}x{args.layer_degree}, "
        f"powerlaw {args.pl_nodes:,}/{args.pl_edges:,}^{args.pl_exponent}, "
        f"seed {args.seed}, best of {args.repeats}, cores {args.cores}, timeout {args.timeout} s, "
        f"cap {args.memory_mib} MiB", systems, results)
    if disagreements:
        print(f"!!! {disagreements} workload(s) with answers that differ between the systems")


if __name__ == "__main__":
    main()
