"""Streamed aggregates whose keys, plain items and set function arguments are
expressions over labelled nodes' properties, whose set functions take
DISTINCT values, and COUNT(DISTINCT v) of a node variable, on a graph past
several batches of rows: each query compared with the same query under
KELVRA_DISABLE_COLUMN_SCAN, where the general fold evaluates the rows one
by one. The same rows in the same order, Int and Float told apart; missing
and mixed-kind properties, failing expressions, parallel edges and self
loops; a WHERE over two variables' properties."""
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
        props = {"k": i, "score": round(rng.random() * 10, 1), "age": rng.randrange(60), "w": rng.randrange(9)}
        if rng.random() < 0.1:
            del props["score"]
        if rng.random() < 0.05:
            del props["age"]
        if rng.random() < 0.05:
            props["w"] = rng.choice([2.0, 3.5, "x", 0.0, 1])
        if rng.random() < 0.95:
            props["city"] = f"c{rng.randrange(7)}"
        labels = ["Person"] if rng.random() < 0.9 else ["Robot"]
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for e in range(8000):
        a = rng.randrange(3000)
        b = a if rng.random() < 0.05 else rng.randrange(3000)
        for copy in range(2 if rng.random() < 0.05 else 1):
            edges.append({"id": f"e{e}_{copy}", "labels": ["KNOWS"], "endpoints": [f"n{a}", f"n{b}"],
                          "directionality": "->", "props": {}})
    return {"nodes": nodes, "edges": edges}


YOUNG = "CASE WHEN p.age < 30 THEN 'y' WHEN p.age >= 30 THEN 'o' END"
SAME = "CASE WHEN a.city = b.city THEN 1 WHEN a.age > b.age THEN 2.5 END"
AB = "MATCH (a:Person)-[:KNOWS]->(b:Person) "
QUERIES = [
    # The label's node scan.
    "MATCH (p:Person) RETURN count(DISTINCT p.age) AS n, count(DISTINCT p.w) AS w, sum(DISTINCT p.w) AS s",
    f"MATCH (p:Person) RETURN {YOUNG} AS g, count(*) AS n, avg(p.score) AS a GROUP BY {YOUNG}",
    "MATCH (p:Person) RETURN p.city AS c, count(DISTINCT p.age) AS n, avg(DISTINCT p.w) AS a, "
    "sum(DISTINCT p.score) AS s GROUP BY p.city",
    "MATCH (p:Person) WHERE p.score > 5.0 RETURN MOD(p.age, 7) AS m, sum(p.w / (p.age - 20)) AS s, "
    "count(DISTINCT ROUND(p.score)) AS r GROUP BY MOD(p.age, 7)",
    # The join's rows.
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(DISTINCT b) AS n, count(DISTINCT a) AS m",
    AB + "RETURN a.city AS c, count(DISTINCT b) AS n, count(DISTINCT b.age) AS d, sum(DISTINCT b.w) AS s "
    "GROUP BY a.city",
    AB + f"RETURN {SAME} AS k, count(*) AS n, sum(a.score - b.score) AS d, min(a.w * b.w) AS lo GROUP BY {SAME}",
    AB + "RETURN a.w + b.w AS k, count(*) AS n GROUP BY a.w + b.w",
    AB + "RETURN MOD(a.age, 5) AS m, b.city AS c, max(ABS(a.score - b.score)) AS x, count(DISTINCT b.w * 2) AS w "
    "GROUP BY MOD(a.age, 5), b.city",
    # A WHERE over both ends, tested a batch at a time before the fold.
    AB + "WHERE a.city = b.city RETURN count(*) AS n",
    AB + "WHERE a.age < b.age AND a.w / (b.w - 2) > 1 RETURN b.city AS c, count(*) AS n, sum(a.score) AS s, "
    "count(DISTINCT a) AS d GROUP BY b.city",
    AB + "WHERE a.score > b.score OR a.city IS NULL RETURN a.k AS k, count(*) AS n GROUP BY a.k",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("fold") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(5)))
    return kelvra.open(path)


def rows(conn, query, off):
    kept = os.environ.get(SWITCH)
    try:
        if off:
            os.environ[SWITCH] = "1"
        else:
            os.environ.pop(SWITCH, None)
        return [repr(sorted(r.items())) for r in conn.execute(query)]
    finally:
        if kept is None:
            os.environ.pop(SWITCH, None)
        else:
            os.environ[SWITCH] = kept


@pytest.mark.parametrize("query", QUERIES)
def test_column_folds_agree_with_the_general_fold(conn, query):
    on = rows(conn, query, False)
    assert on, query
    assert on == rows(conn, query, True), query
