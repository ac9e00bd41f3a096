"""The routes planning settles, as the plan print (KELVRA_DEBUG_PLAN) shows
them: the NEAREST strategy taken from the switches and the query before the
statement runs, the post-filter in place of a strategy that needs a plain
match the query does not have."""
import json

import pytest

import kelvra
from vecfile import fingerprint, write_sidecar

GRAPH = {
    "nodes": [{"id": f"d{i}", "labels": ["Doc"], "props": {"name": f"d{i}"}} for i in range(4)]
    + [{"id": "t", "labels": ["Topic"], "props": {}}],
    "edges": [{"id": f"e{i}", "labels": ["CITES"], "endpoints": [f"d{i}", "t"], "directionality": "->", "props": {}}
              for i in range(1, 4)],
}


@pytest.fixture
def db(db_path):
    kelvra.import_json_str(db_path, json.dumps(GRAPH))
    fp = fingerprint(len(GRAPH["nodes"]), len(GRAPH["edges"]))
    write_sidecar(db_path, "emb", [0, 1, 2, 3], [[0.0], [1.0], [2.0], [3.0]], fp=fp)
    return db_path


def nearest_line(db, monkeypatch, capfd, query, strategy):
    monkeypatch.setenv("KELVRA_DEBUG_PLAN", "1")
    monkeypatch.setenv("KELVRA_VEC_STRATEGY", strategy)
    capfd.readouterr()
    rows = kelvra.open(db).execute(query)
    lines = [line.strip() for line in capfd.readouterr().err.splitlines()]
    return rows, next(line for line in lines if line.startswith("Nearest "))


@pytest.mark.parametrize("strategy, query, rows, route", [
    ("pre", "MATCH (n:Doc)-[:CITES]->(t:Topic) NEAREST 2 n.emb TO [0] AS d RETURN n.name AS n",
     [{"n": "d1"}, {"n": "d2"}],
     "route: vector search, pre strategy, else post-filter when it declines on the data |"),
    ("post", "MATCH (n:Doc)-[:CITES]->(t:Topic) NEAREST 2 n.emb TO [0] AS d RETURN n.name AS n",
     [{"n": "d1"}, {"n": "d2"}],
     "route: vector search, post strategy |"),
    # An OPTIONAL statement: the in-search strategies need one plain match.
    ("interleave", "MATCH (n:Doc) OPTIONAL MATCH (n)-[:CITES]->(t:Topic) NEAREST 2 n.emb TO [0] AS d "
     "RETURN n.name AS n",
     [{"n": "d0"}, {"n": "d1"}],
     "route: vector search, post strategy (interleave needs a single non-optional, non-selective match) |"),
])
def test_nearest_route_is_settled_at_planning(db, monkeypatch, capfd, strategy, query, rows, route):
    got, line = nearest_line(db, monkeypatch, capfd, query, strategy)
    assert got == rows
    assert route in line, line
