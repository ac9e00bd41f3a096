"""Property comparisons on the ends of an edge pattern, answered by the join
engine from node sets built over property columns, checked against the rows
the engine gives when it reads the properties node by node
(KELVRA_DISABLE_NODE_SETS)."""
import json
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_NODE_SETS"

LABEL_SETS = [["Person"], ["Person", "Robot"], ["City"], ["Robot"]]
AGES = [None, 0, 5, 9, 10, 11, 50, 90, 91, 99, 9.5, 90.5, float("nan"), "10", "abc", True, False]

QUERIES = [
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 90 AND b.age < 10 RETURN count(*) AS c",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age >= 11 AND b.age <= 10 RETURN count(*) AS c",
    "MATCH (a)-[:KNOWS]->(b) WHERE a.age <> 5 AND b.age = 9 RETURN count(*) AS c",
    "MATCH (a)-[:KNOWS]->(b:Robot) WHERE b.age > 'a' RETURN count(*) AS c",
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 90 AND b.age < 10 RETURN a.name AS a, b.name AS b",
    "MATCH (a:City|Robot)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age < 50 AND c.age >= 10 RETURN a.name, b.name, c.name",
    "MATCH (a {age: 9})-[:KNOWS]->(b) WHERE b.age < 50 RETURN count(*) AS c",
    "MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.age = true AND b.age IS NOT NULL RETURN a.name, e.w, b.name",
]


def random_graph(rng, nodes, edges):
    out = {"nodes": [], "edges": []}
    for i in range(nodes):
        props = {"name": f"n{i}"}
        age = rng.choice(AGES)
        if age is not None or rng.random() < 0.5:
            props["age"] = age
        if isinstance(age, float) and age != age:
            props.pop("age")  # JSON carries no NaN; the float kinds stay
        out["nodes"].append({"id": f"n{i}", "labels": rng.choice(LABEL_SETS), "props": props})
    for j in range(edges):
        s, t = rng.randrange(nodes), rng.randrange(nodes)
        out["edges"].append({"id": f"e{j}", "labels": ["KNOWS"], "endpoints": [f"n{s}", f"n{t}"],
                             "directionality": "->", "props": {"w": j}})
    return out


def rows(conn, query, monkeypatch, sets):
    if sets:
        monkeypatch.delenv(SWITCH, raising=False)
    else:
        monkeypatch.setenv(SWITCH, "1")
    return list(conn.execute(query))


def check_all(conn, monkeypatch):
    for q in QUERIES:
        old = rows(conn, q, monkeypatch, False)
        new = rows(conn, q, monkeypatch, True)
        assert new == old, q


@pytest.mark.parametrize("seed", range(6))
def test_sets_match_row_reads(tmp_path, monkeypatch, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(random_graph(rng, 40, 120)))
    conn = kelvra.open(path)
    # Nodes without labels (the import takes none), saved, with edges.
    for i in range(6):
        age = rng.choice(["1", "9", "10", "95", "null", "'z'"])
        conn.execute(f"INSERT ({{name: 'u{i}', age: {age}}})")
        conn.execute(f"MATCH (a {{name: 'u{i}'}}), (b {{name: 'n{i}'}}) INSERT (a)-[:KNOWS {{w: {i}}}]->(b), (b)-[:KNOWS]->(a)")
    conn.save()
    del conn
    conn = kelvra.open(path)
    check_all(conn, monkeypatch)

    # Unsaved changes: the sets are built over the columns with the overlay.
    changes = [
        "INSERT (:Person {name: 'x1', age: 95})",
        "INSERT ({name: 'x2', age: 3})",
        "MATCH (a {name: 'x1'}), (b {name: 'x2'}) INSERT (a)-[:KNOWS {w: -1}]->(b)",
        "MATCH (n) WHERE n.age = 50 SET n.age = 1",
        "MATCH (n:Person) WHERE n.age = 91 REMOVE n.age",
        "MATCH (n {name: 'n3'}) SET n:Person",
        "MATCH (n {name: 'n4'}) DETACH DELETE n",
    ]
    for change in changes:
        conn.execute(change)
        check_all(conn, monkeypatch)
