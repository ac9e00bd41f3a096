"""The typed top-k (an ORDER BY under a cut over labelled nodes' property
columns) on a graph past several batches of rows, each query compared with
the same query under KELVRA_DISABLE_TYPED_TOPK, which keeps the binding rows
in a heap: the same rows in the same order. Missing, mixed-kind and
non-finite-producing properties, integers near the top of their range, ties
on every key, parallel edges and a cut larger than the rows."""
import json
import os
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_TYPED_TOPK"


def graph(seed):
    rng = random.Random(seed)
    nodes, edges = [], []
    for i in range(3000):
        props = {"k": i, "score": round(rng.random() * 100, 1), "age": rng.randrange(20), "w": rng.randrange(9)}
        if rng.random() < 0.1:
            del props["score"]
        if rng.random() < 0.05:
            del props["age"]
        if rng.random() < 0.02:
            props["age"] = 2**63 - 1 - rng.randrange(3)
        if rng.random() < 0.03:
            props["w"] = rng.choice([2.5, "x", 0.0])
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


AB = "MATCH (a:Person)-[:KNOWS]->(b:Person) "
QUERIES = [
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.score + b.score DESC, a.k, b.k LIMIT 5",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.score + b.score LIMIT 7",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.score - b.score DESC NULLS FIRST LIMIT 9",
    # Integer keys with ties, wrap-around near the top of the range and
    # mixed kinds; a division by zero makes an absent key.
    AB + "RETURN a.k AS x, b.k AS y, a.age + b.age AS s ORDER BY a.age + b.age DESC LIMIT 20",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.age * 2 + b.age LIMIT 30",
    AB + "RETURN a.k AS x, b.age AS y ORDER BY b.age / (a.age - 3) DESC, a.k LIMIT 12",
    AB + "RETURN a.k AS x, a.w / (b.age - 3) AS q ORDER BY a.age NULLS FIRST, b.k DESC LIMIT 12",
    # Ties on the first key at the cut, broken by later keys: later rows
    # that tie the k-th row's first key still enter.
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.k / 3000 + b.k / 1000 DESC, a.k DESC, b.k LIMIT 25",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY b.age * 1.5, a.k DESC, b.k LIMIT 40",
    AB + "RETURN a.k AS x, b.w AS y ORDER BY a.w - b.w DESC, a.k, b.k LIMIT 25",
    # Every key tied: the first rows in the stream's order.
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.city = a.city LIMIT 10",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY b.city DESC, a.score > b.score, a.k LIMIT 25",
    AB + "RETURN a.city AS c, b.score AS s ORDER BY a.city, b.score DESC LIMIT 2000",
    "MATCH (a:Person)-[:KNOWS]->(b:Robot) WHERE a.age < 10 "
    "RETURN a.k AS x, b.k AS y, a.score / b.score AS r ORDER BY a.score / b.score DESC, a.k, b.k LIMIT 15",
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
    "RETURN a.k AS x, c.k AS z ORDER BY a.score + c.score DESC, b.age LIMIT 6",
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.k AS x, b.k AS y ORDER BY a.score + b.score DESC LIMIT 5",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("topk") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(11)))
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
def test_typed_topk_agrees_with_the_heap_of_binding_rows(conn, query):
    on = rows(conn, query, False)
    assert on, query
    assert on == rows(conn, query, True), query


def test_the_rows_past_one_batch_take_the_typed_route(conn, capfd, monkeypatch):
    monkeypatch.setenv("KELVRA_DEBUG_PLAN", "1")
    monkeypatch.delenv(SWITCH, raising=False)
    monkeypatch.delenv("KELVRA_DISABLE_COLUMN_SCAN", raising=False)
    capfd.readouterr()
    conn.execute(QUERIES[0])
    printed = capfd.readouterr().err
    assert "ran: typed top-k" in printed, printed
