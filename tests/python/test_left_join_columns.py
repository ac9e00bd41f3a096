"""The left join over the head's nodes, the typed fold over pattern rows and
the count of a comma join under equalities on a graph past one batch of
rows (the labels' whole columns read), each
query compared with the same query under KELVRA_DISABLE_LEFT_JOIN and
KELVRA_DISABLE_COLUMN_SCAN, which take the rows one by one: the same rows in
the same order. Missing and mixed-kind properties, integers near the top of
their range, self-loops and parallel edges."""
import json
import os
import random

import pytest

import kelvra

SWITCHES = ("KELVRA_DISABLE_LEFT_JOIN", "KELVRA_DISABLE_COLUMN_SCAN")


def graph(seed):
    rng = random.Random(seed)
    nodes, edges = [], []
    for i in range(3000):
        props = {"k": i}
        if rng.random() < 0.9:
            props["age"] = rng.randrange(100)
        if rng.random() < 0.02:
            props["age"] = rng.choice([2**63 - 1 - rng.randrange(3), 2.5, "x"])
        if rng.random() < 0.95:
            props["city"] = f"c{rng.randrange(7)}"
        labels = ["Person"] if rng.random() < 0.9 else ["Robot"]
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for e in range(6000):
        a = rng.randrange(3000)
        b = a if rng.random() < 0.05 else rng.randrange(3000)
        for copy in range(2 if rng.random() < 0.05 else 1):
            edges.append({"id": f"e{e}_{copy}", "labels": ["KNOWS"], "endpoints": [f"n{a}", f"n{b}"],
                          "directionality": "->", "props": {}})
    return {"nodes": nodes, "edges": edges}


QUERIES = [
    "MATCH (p:Person WHERE p.age > 20) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN count(*) AS n, count(q) AS m",
    "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 "
    "RETURN p.city AS c, count(q) AS n, count(*) AS r, sum(p.age) AS s, avg(p.age) AS a, "
    "min(p.age) AS lo, max(p.age) AS hi GROUP BY p.city",
    "MATCH (p:Person WHERE p.age < 50) OPTIONAL MATCH (p)<-[e:KNOWS]-(q) RETURN p.age AS a, count(e) AS n GROUP BY p.age",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.city AS c, count(*) AS n, avg(a.age) AS a, sum(a.age) AS s, "
    "max(a.city) AS m GROUP BY b.city",
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN a.age AS a, count(*) AS n, min(c.age) AS m "
    "GROUP BY a.age",
    "MATCH (p:Person WHERE p.age >= 10) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.k AS pk, q.k AS qk ORDER BY p.age",
    # Few heads against the edges: each one's rows from its adjacency,
    # collected for an order and streamed; many heads stream as before.
    "MATCH (p:Person WHERE p.k < 400) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.k AS pk, q.k AS qk ORDER BY p.age",
    "MATCH (p:Person WHERE p.k < 400) OPTIONAL MATCH (p)<-[e:KNOWS]-(q:Person) WHERE q.age > p.age "
    "RETURN p.k AS pk, q.k AS qk",
    "MATCH (p:Person WHERE p.k < 2000) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.k AS pk, q.k AS qk",
    # Matches counted per head node by one pass over the step's edges, the
    # far node's tests over its columns (mixed kinds and missing values
    # among them), or by the whole run when the heads are few.
    "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q) WHERE q.age > 90 RETURN count(*) AS n",
    "MATCH (p:Person) OPTIONAL MATCH (p)<-[:KNOWS]-(q:Robot) WHERE q.age < 30 RETURN count(*) AS n",
    "MATCH (p:Person WHERE p.age > 20) OPTIONAL MATCH (p)-[e:KNOWS]->(q) WHERE q.age >= 50 AND q.city <> 'c3' "
    "RETURN p.city AS c, count(e) AS n, count(*) AS r, max(p.age) AS m GROUP BY p.city",
    "MATCH (p:Person WHERE p.k < 100) OPTIONAL MATCH (p)-[:KNOWS]->(q) WHERE q.age > 50 "
    "RETURN count(*) AS n, count(q) AS m",
    # Grouped counts under one key, cut by an order on a count: ties at the
    # cut broken by the next key or by the groups' first rows.
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.k AS k, count(*) AS d GROUP BY a.k ORDER BY d DESC, k LIMIT 5",
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.city AS c, count(b.age) AS n, count(*) AS r GROUP BY a.city "
    "ORDER BY n LIMIT 3",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.k AS k, count(a) AS n GROUP BY b.k ORDER BY n DESC LIMIT 7",
    # Comma joins under equalities counted per key: strings of two labels'
    # columns, and an integer key with a string one.
    "MATCH (a:Person WHERE a.k < 800), (b:Robot) WHERE a.city = b.city RETURN count(*) AS n",
    "MATCH (a:Person), (b:Person WHERE b.k < 300) WHERE a.k = b.k AND b.city = a.city RETURN count(*) AS n",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("leftjoin") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(7)))
    return kelvra.open(path)


def rows(conn, query, off):
    kept = {name: os.environ.get(name) for name in SWITCHES}
    try:
        for name in SWITCHES:
            if off:
                os.environ[name] = "1"
            else:
                os.environ.pop(name, None)
        return [repr(sorted(r.items())) for r in conn.execute(query)]
    finally:
        for name, value in kept.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.mark.parametrize("query", QUERIES)
def test_left_join_and_typed_fold_agree_with_the_rows_one_by_one(conn, query):
    on = rows(conn, query, False)
    assert on, query
    assert on == rows(conn, query, True), query


CHANGES = [
    # New edges (a parallel one among them) and a self-loop, unsaved.
    "MATCH (a:Person WHERE a.k < 40), (b:Person WHERE b.k = 2999) INSERT (a)-[:KNOWS]->(b), (a)-[:KNOWS]->(b)",
    "MATCH (a:Person WHERE a.k >= 40 AND a.k < 60) INSERT (a)-[:KNOWS]->(a)",
    # Far nodes' tests that change, and edges and a node gone.
    "MATCH (q:Person) WHERE q.k >= 2500 SET q.age = 95",
    "MATCH (a:Person WHERE a.k < 300)-[e:KNOWS]->() DELETE e",
    "MATCH (a:Robot WHERE a.k > 2900) DETACH DELETE a",
]


def test_left_join_sees_unsaved_changes_and_the_saved_file(db_path):
    kelvra.import_json_str(db_path, json.dumps(graph(11)))
    conn = kelvra.open(db_path)
    counted = [q for q in QUERIES if "OPTIONAL" in q]
    before = [rows(conn, q, False) for q in counted]
    for change in CHANGES:
        conn.execute(change)
    after = [rows(conn, q, False) for q in counted]
    assert after != before
    assert after == [rows(conn, q, True) for q in counted]
    conn.save()
    del conn
    reopened = kelvra.open(db_path)
    assert [rows(reopened, q, False) for q in counted] == after
