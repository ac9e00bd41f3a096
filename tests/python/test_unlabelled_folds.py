"""Streamed folds and DISTINCT rows over an edge pattern whose far end has no
label, on a graph past several batches of rows: runs of rows whose far
nodes all carry the near end's label (read from that label's columns) meet
runs whose far nodes are of another label, of two labels or of none (read
over the batch's own nodes), and back. Each query is compared with the same
query under KELVRA_DISABLE_COLUMN_SCAN, where the rows are folded and kept
distinct one at a time: the same rows in the same order, Int and Float told
apart, missing properties null."""
import json
import os
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_COLUMN_SCAN"


def graph(seed):
    rng = random.Random(seed)
    nodes, edges = [], []
    for i in range(3500):
        if i < 3000:
            labels = ["Person"]
        elif i < 3300:
            labels = ["Robot"]
        elif i < 3400:
            # The import wants a label: this one is removed after it.
            labels = ["Bare"]
        else:
            labels = ["Person", "Robot"]
        props = {"k": i, "score": round(rng.random() * 10, 1), "age": rng.randrange(60),
                 "w": rng.choice([1, 2, 1.0, 2.5, 3]), "name": f"n{rng.randrange(1500)}"}
        if rng.random() < 0.95:
            props["city"] = f"c{rng.randrange(7)}"
        if rng.random() < 0.05:
            del props["age"]
        if labels == ["Bare"] and rng.random() < 0.3:
            props = {}
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for a in range(3000):
        # Sources in the middle reach any node; the others Person nodes only.
        top = 3500 if 1200 <= a < 1800 else 3000
        for _ in range(rng.randrange(1, 6)):
            b = rng.randrange(top)
            for copy in range(2 if rng.random() < 0.03 else 1):
                edges.append({"id": f"e{len(edges)}_{copy}", "labels": ["KNOWS"],
                              "endpoints": [f"n{a}", f"n{b}"], "directionality": "->", "props": {}})
    return {"nodes": nodes, "edges": edges}


AB = "MATCH (a:Person)-[:KNOWS]->(b) "
QUERIES = [
    AB + "WHERE a.city = b.city RETURN count(*) AS n",
    AB + "RETURN a.city AS x, b.city AS y, count(*) AS n GROUP BY a.city, b.city",
    # Only the far end read: the search may hand each far node once with its
    # count of rows, in the order first met, so float sums read both ends.
    AB + "RETURN b.city AS c, count(*) AS n, sum(b.age) AS s, count(DISTINCT b.name) AS d, min(b.w) AS lo "
    "GROUP BY b.city",
    AB + "RETURN b.city AS c, sum(b.score + a.age) AS s GROUP BY b.city",
    AB + "RETURN b.w AS w, count(*) AS n, avg(a.score) AS m GROUP BY b.w",
    AB + "WHERE a.age < b.age RETURN a.city AS c, avg(b.score) AS m, count(DISTINCT b) AS d GROUP BY a.city",
    AB + "RETURN count(DISTINCT b.name) AS d, sum(DISTINCT b.age) AS s, max(b.name) AS hi",
    AB + "RETURN b.k AS k, count(*) AS n GROUP BY b.k",
    "MATCH (a)-[:KNOWS]->(b) RETURN b.city AS c, count(*) AS n, sum(a.w) AS s GROUP BY b.city",
    # DISTINCT rows in the order of their first occurrence.
    AB + "RETURN DISTINCT a.city AS x, b.city AS y",
    AB + "RETURN DISTINCT b.w AS w",
    AB + "RETURN DISTINCT b.name AS n, b.city AS c",
    AB + "WHERE a.age > b.age RETURN DISTINCT b.name AS n",
    AB + "RETURN DISTINCT a.city AS c, b.age AS g ORDER BY g DESC, c",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN DISTINCT a.city AS x, b.w AS w",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("unlabelled") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(7)))
    conn = kelvra.open(path)
    conn.execute("MATCH (n:Bare) REMOVE n:Bare")
    return conn


def rows(conn, query, off):
    kept = os.environ.get(SWITCH)
    try:
        if off:
            os.environ[SWITCH] = "1"
        else:
            os.environ.pop(SWITCH, None)
        return [repr(list(r.items())) for r in conn.execute(query)]
    finally:
        if kept is None:
            os.environ.pop(SWITCH, None)
        else:
            os.environ[SWITCH] = kept


def test_the_stream_passes_several_batches(conn):
    (n,) = conn.execute(AB + "RETURN count(*) AS n")[0].values()
    assert n > 4 * 1024


@pytest.mark.parametrize("query", QUERIES)
def test_batches_agree_with_rows_one_at_a_time(conn, query):
    on = rows(conn, query, False)
    assert on, query
    assert on == rows(conn, query, True), query
