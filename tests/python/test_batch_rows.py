"""Rows projected a batch at a time over property columns (a one-label scan,
and the rows of an edge pattern), on a graph past several batches, each
query compared with the same query under KELVRA_DISABLE_COLUMN_SCAN, which
projects the binding rows one at a time: the same rows in the same order,
the same kinds of values. Missing and mixed-kind properties, integers that
wrap at the top of their range, failing items, strings repeated across
rows, parallel edges, conditions over both ends, a node without a label,
the statement's and the caller's cuts, an ORDER BY above, and the collected
rows of an OPTIONAL statement."""
import json
import os
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_COLUMN_SCAN"


def graph(seed):
    rng = random.Random(seed)
    nodes, edges = [], []
    for i in range(3000):
        props = {"k": i, "score": round(rng.random() * 100, 1), "age": rng.randrange(90), "w": rng.randrange(9)}
        if rng.random() < 0.1:
            del props["score"]
        if rng.random() < 0.05:
            del props["age"]
        if rng.random() < 0.02:
            props["age"] = 2**63 - 1 - rng.randrange(3)
        if rng.random() < 0.03:
            props["w"] = rng.choice([2.5, "x", 0.0, True])
        if rng.random() < 0.95:
            props["city"] = f"c{rng.randrange(7)}"
        props["name"] = f"n{rng.randrange(2500)}"
        labels = ["Person"] if rng.random() < 0.9 else ["Robot"]
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for e in range(8000):
        a = rng.randrange(3000)
        b = a if rng.random() < 0.05 else rng.randrange(3000)
        for copy in range(2 if rng.random() < 0.05 else 1):
            edges.append({"id": f"e{e}_{copy}", "labels": ["KNOWS"], "endpoints": [f"n{a}", f"n{b}"],
                          "directionality": "->", "props": {}})
    return {"nodes": nodes, "edges": edges}


AB = "MATCH (a:Person)-[:KNOWS]->(b:Person) "
QUERIES = [
    ("MATCH (p:Person) RETURN p.k AS k, p.name AS n, p.age + 1 AS a, p.w AS w, p.score * 2 AS s", 0),
    ("MATCH (p:Person) WHERE p.age > 40 RETURN p.city AS c, p.age * 2 AS d, p.k / (p.w - 3) AS q", 0),
    ("MATCH (p:Person) WHERE p.k > 100 RETURN p.name AS n, p.k AS k LIMIT 2500", 0),
    ("MATCH (p:Person) RETURN p.name AS n, p.k AS k", 1500),
    ("MATCH (p:Person) RETURN p.city AS c, p.k AS k ORDER BY c DESC, k LIMIT 2100", 0),
    (AB + "RETURN a.k AS x, b.name AS n, b.age * 2 AS d, a.w + b.w AS w", 0),
    (AB + "WHERE a.k < 1000 AND b.age > 30 RETURN a.k AS i, b.name AS n, b.age * 2 AS d", 0),
    (AB + "WHERE a.city = b.city RETURN a.k AS x, b.k AS y, a.score - b.score AS s", 0),
    (AB + "WHERE a.age + b.age > 100 AND a.k <> b.k RETURN a.name AS x, b.city AS c", 0),
    (AB + "RETURN a.k AS x, b.k AS y LIMIT 1500", 0),
    (AB + "RETURN a.k AS x, b.k AS y", 2100),
    (AB + "RETURN a.name AS x, b.k AS y ORDER BY x, y DESC", 0),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 60 RETURN a.name AS n, b.k AS i, b.w AS w", 0),
    ("MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Robot) RETURN a.k AS x, c.name AS z, b.age AS y", 0),
]
# OPTIONAL statements run by the chain: their rows are collected, some
# binding no node.
OPTIONAL_QUERIES = [
    "MATCH (a:Person) WHERE a.age > 20 OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name AS n, b.k AS i, b.age + a.age AS s",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Robot) RETURN a.k AS k, b.name AS n, b.w AS w",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("rows") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(5)))
    return kelvra.open(path)


def rows(conn, query, limit, off):
    kept = os.environ.get(SWITCH)
    try:
        if off:
            os.environ[SWITCH] = "1"
        else:
            os.environ.pop(SWITCH, None)
        out = conn.execute(query, limit=limit) if limit else conn.execute(query)
        return [repr(list(r.items())) for r in out]
    finally:
        if kept is None:
            os.environ.pop(SWITCH, None)
        else:
            os.environ[SWITCH] = kept


@pytest.mark.parametrize("query,limit", QUERIES)
def test_batches_agree_with_rows_one_at_a_time(conn, query, limit):
    on = rows(conn, query, limit, False)
    assert len(on) > 1024, query
    assert on == rows(conn, query, limit, True), query


@pytest.mark.parametrize("query", OPTIONAL_QUERIES)
def test_collected_rows_agree_with_rows_one_at_a_time(conn, query, monkeypatch):
    monkeypatch.setenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN", "1")
    on = rows(conn, query, 0, False)
    assert len(on) > 1024, query
    assert on == rows(conn, query, 0, True), query


def test_strings_of_one_value_are_one_object(conn, monkeypatch):
    monkeypatch.delenv(SWITCH, raising=False)
    out = conn.execute("MATCH (p:Person) RETURN p.city AS c")
    cities = {}
    for r in out:
        if r["c"] is not None:
            assert cities.setdefault(r["c"], r["c"]) is r["c"]
    assert len(cities) == 7
