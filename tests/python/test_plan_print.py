"""The plan print of a NEAREST statement (KELVRA_DEBUG_PLAN): the vector
search source, the strategy planning settled from the switches and the query
(the post-filter in place of a strategy that needs a plain match the query
does not have), the strategy that answered and the rows each operator gave.
Statement files check the other routes; a NEAREST fixture needs a vector
side file, written here."""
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


def plan_of(db, monkeypatch, capfd, query, **env):
    monkeypatch.setenv("KELVRA_DEBUG_PLAN", "1")
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    capfd.readouterr()
    rows = kelvra.open(db).execute(query)
    return rows, capfd.readouterr().err.splitlines()


@pytest.mark.parametrize("strategy", ["post", "pre"])
def test_nearest_prints_the_strategy_that_answered(db, monkeypatch, capfd, strategy):
    query = "MATCH (n:Doc)-[:CITES]->(t:Topic) NEAREST 2 n.emb TO [0] AS d RETURN n.name AS n, d"
    rows, lines = plan_of(db, monkeypatch, capfd, query, KELVRA_VEC_STRATEGY=strategy)
    assert rows == [{"n": "d1", "d": 1.0}, {"n": "d2", "d": 4.0}]
    assert lines[0] == "plan:"
    assert lines[1] == "Projection n.name AS n, d | rows: 2"
    nearest = lines[2].strip()
    assert nearest.startswith("Nearest n | route: vector search")
    assert f"ran: strategy {strategy}+" in nearest and nearest.endswith("| rows: 2")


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
    got, lines = plan_of(db, monkeypatch, capfd, query, KELVRA_VEC_STRATEGY=strategy)
    assert got == rows
    line = next(line.strip() for line in lines if line.strip().startswith("Nearest "))
    assert route in line, line
