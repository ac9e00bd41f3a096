"""EXISTS and NOT EXISTS under a filtered node scan of more than one batch of
nodes, tested batch by batch against the body's set of nodes, checked
against the rows the per-row evaluation gives (KELVRA_DISABLE_SEMI_JOIN) and
those of a scan that tests each node (KELVRA_DISABLE_COLUMN_SCAN)."""
import json
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_SEMI_JOIN"

AGES = [None, 0, 5, 19, 20, 21, 50, 51, 90, 19.5, "10", "abc", True]

QUERIES = [
    "MATCH (p:Person) WHERE p.age > 10 AND NOT EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age < 20 } RETURN count(*) AS c",
    "MATCH (p:Person) WHERE p.age > 10 AND EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age < 20 } RETURN count(*) AS c",
    "MATCH (p:Person) WHERE p.age >= 20 AND NOT EXISTS { MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age < 20 } RETURN p.name AS n",
    "MATCH (p:Person) WHERE p.age < 51 AND EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age <> 5 } RETURN p.name AS n",
    "MATCH (p:Person) WHERE p.age > 0 AND EXISTS { MATCH (p)-[:KNOWS]->() } AND NOT EXISTS { MATCH (p)-[:KNOWS]->(p) } RETURN p.name AS n",
]


def random_graph(rng, nodes, edges):
    out = {"nodes": [], "edges": []}
    for i in range(nodes):
        props = {"name": f"n{i}"}
        age = rng.choice(AGES)
        if age is not None or rng.random() < 0.5:
            props["age"] = age
        labels = ["Person"] if rng.random() < 0.8 else ["Robot"]
        out["nodes"].append({"id": f"n{i}", "labels": labels, "props": props})
    for j in range(edges):
        s = rng.randrange(nodes)
        t = s if rng.random() < 0.05 else rng.randrange(nodes)
        out["edges"].append({"id": f"e{j}", "labels": ["KNOWS"], "endpoints": [f"n{s}", f"n{t}"],
                             "directionality": "->", "props": {}})
    return out


def check_all(conn, monkeypatch):
    for q in QUERIES:
        monkeypatch.setenv(SWITCH, "1")
        old = list(conn.execute(q))
        monkeypatch.delenv(SWITCH, raising=False)
        new = list(conn.execute(q))
        assert new == old, q
        # The scan's nodes by node tests instead of property columns.
        monkeypatch.setenv("KELVRA_DISABLE_COLUMN_SCAN", "1")
        tested = list(conn.execute(q))
        monkeypatch.delenv("KELVRA_DISABLE_COLUMN_SCAN")
        assert tested == old, q


@pytest.mark.parametrize("seed", range(3))
def test_batches_match_rows(tmp_path, monkeypatch, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(random_graph(rng, 8000, 6000)))
    conn = kelvra.open(path)
    check_all(conn, monkeypatch)
    # Unsaved changes, then saved and reopened.
    for change in [
        "MATCH (a {name: 'n1'}), (b {name: 'n2'}) INSERT (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(b)",
        "MATCH (n:Person) WHERE n.age = 5 SET n.age = 60",
        "MATCH (n:Person) WHERE n.age = 21 SET n.age = 1",
        "MATCH (a)-[e:KNOWS]->(b) WHERE b.age = 19 DELETE e",
    ]:
        conn.execute(change)
        check_all(conn, monkeypatch)
    conn.save()
    del conn
    conn = kelvra.open(path)
    check_all(conn, monkeypatch)
