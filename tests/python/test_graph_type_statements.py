"""CREATE, USE, DROP, SHOW, SHOW CURRENT and VALIDATE GRAPH TYPE: result
shapes, messages, name resolution and the catalog written at once."""
import json
import time

import pytest

import kelvra
from conftest import open_copy

# Admits every Person of the small graph that has a name and an age, and the
# KNOWS edges; the Person&Robot node and the other edges do not conform.
PEOPLE = (
    "CREATE GRAPH TYPE People AS { (:Person {name STRING, age INT}), "
    "(:Person)-[:KNOWS {since INT}]->(:Person) }"
)


def ddl(message):
    return {"ok": True, "kind": "ddl", "message": message}


def test_create_use_show_drop_round(small):
    assert small.execute(PEOPLE) == ddl("GRAPH TYPE 'People' created (1 node types, 1 edge types).")
    assert small.execute("SHOW GRAPH TYPES") == [
        {"name": "DEFAULT", "active": True, "nodes": 3, "edges": 3},
        {"name": "People", "active": False, "nodes": 1, "edges": 1},
    ]
    assert small.execute("USE GRAPH TYPE People") == ddl("Active GRAPH TYPE: People.")
    current = small.execute("SHOW CURRENT GRAPH TYPE")
    assert list(current) == ["active", "nodes", "edges", "formatted"]
    assert current["active"] == "People" and (current["nodes"], current["edges"]) == (1, 1)
    assert "Person" in current["formatted"] and "KNOWS" in current["formatted"]
    shown = small.execute("SHOW GRAPH TYPE People")
    assert shown == {"name": "People", "active": True, "nodes": 1, "edges": 1, "formatted": current["formatted"]}

    assert small.execute("DROP GRAPH TYPE People") == ddl("GRAPH TYPE 'People' dropped.")
    assert small.execute("SHOW CURRENT GRAPH TYPE") == {"active": None, "formatted": "(none)"}
    assert small.graph_types() == [{"name": "DEFAULT", "active": False, "nodes": 3, "edges": 3}]


def test_use_default_infers_installs_and_activates(small, tmp_path):
    small.execute(PEOPLE)
    small.execute("USE GRAPH TYPE People")
    assert small.execute("USE GRAPH TYPE DEFAULT") == ddl(
        "GRAPH TYPE 'DEFAULT' refreshed (3 node types, 3 edge types) and activated."
    )
    assert small.execute("SHOW CURRENT GRAPH TYPE")["active"] == "DEFAULT"
    fresh = kelvra.open(str(tmp_path / "fresh.db"))
    assert fresh.execute("USE GRAPH TYPE DEFAULT") == ddl(
        "GRAPH TYPE 'DEFAULT' refreshed (0 node types, 0 edge types) and activated."
    )
    assert fresh.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 0, "edges": 0}]


def test_catalog_changes_reach_the_file_at_once(small, small_db):
    small.execute(PEOPLE)
    small.execute("USE GRAPH TYPE People")
    small.execute("VALIDATE GRAPH TYPE DEFAULT")
    other = open_copy(small_db)
    assert [(t["name"], t["active"]) for t in other.graph_types()] == [("DEFAULT", False), ("People", True)]
    assert "validation" in other.execute("SHOW GRAPH TYPE DEFAULT")
    small.execute("DROP GRAPH TYPE People")
    assert [t["name"] for t in open_copy(small_db).graph_types()] == ["DEFAULT"]


@pytest.mark.parametrize("written", ["default", "Default", "DEFAULT", "dEfAuLt"])
def test_show_and_validate_fold_any_case_of_default(small, written):
    assert small.execute(f"SHOW GRAPH TYPE {written}")["name"] == "DEFAULT"
    assert small.execute(f"VALIDATE GRAPH TYPE {written}")["name"] == "DEFAULT"


@pytest.mark.parametrize(
    "statement, message",
    [
        ("USE GRAPH TYPE Nope", "graph type 'Nope' not found"),
        ("DROP GRAPH TYPE Nope", "graph type 'Nope' not found"),
        ("SHOW GRAPH TYPE Nope", "graph type 'Nope' not found"),
        ("VALIDATE GRAPH TYPE Nope", "graph type 'Nope' not found"),
        # Only the keyword form of USE means DEFAULT; a name is taken as written.
        ("USE GRAPH TYPE default", "graph type 'default' not found"),
        ("DROP GRAPH TYPE DEFAULT", "DEFAULT is a reserved graph type and cannot be dropped"),
        ("CREATE GRAPH TYPE default AS { (:A) }", "DEFAULT is a reserved graph type name"),
        # Names differing only in case are different types.
        ("USE GRAPH TYPE people", "graph type 'people' not found"),
    ],
)
def test_refusals(small, statement, message):
    small.execute(PEOPLE)
    before = small.graph_types()
    with pytest.raises(ValueError) as raised:
        small.execute(statement)
    assert str(raised.value) == message
    assert small.graph_types() == before


def test_default_activated_but_never_inferred(db_path):
    conn = kelvra.open(db_path)
    assert conn.execute("SHOW CURRENT GRAPH TYPE") == {"active": "DEFAULT"}
    with pytest.raises(ValueError, match=r"^graph type 'Default' not found$"):
        conn.execute("SHOW GRAPH TYPE Default")
    with pytest.raises(ValueError, match=r"^graph type 'default' not found$"):
        conn.execute("VALIDATE GRAPH TYPE default")


def test_validate_conforming_data_records_the_validation(small):
    before = int(time.time())
    result = small.execute("VALIDATE GRAPH TYPE DEFAULT")
    assert result == {
        "ok": True,
        "name": "DEFAULT",
        "nodes_checked": 5,
        "edges_checked": 4,
        "node_violations": 0,
        "edge_violations": 0,
        "samples": [],
    }
    record = small.execute("SHOW GRAPH TYPE DEFAULT")["validation"]
    assert list(record) == ["nodes_checked", "edges_checked", "violations", "validated_at_unix"]
    assert (record["nodes_checked"], record["edges_checked"], record["violations"]) == (5, 4, 0)
    assert before <= record["validated_at_unix"] <= int(time.time())
    assert small.execute("SHOW CURRENT GRAPH TYPE")["validation"] == record


def test_validate_reports_violations_with_samples(small):
    small.execute(PEOPLE)
    result = small.execute("VALIDATE GRAPH TYPE People")
    assert (result["ok"], result["name"]) == (False, "People")
    assert (result["nodes_checked"], result["edges_checked"]) == (5, 4)
    # The city and the Person&Robot node; the LIVES_IN and NEAR edges.
    assert (result["node_violations"], result["edge_violations"]) == (2, 2)
    samples = {(s["kind"], tuple(s["labels"])): s for s in result["samples"]}
    assert set(samples) == {("node", ("City",)), ("node", ("Person", "Robot")), ("edge", ("LIVES_IN",)), ("edge", ("NEAR",))}
    assert samples[("node", ("City",))]["props"] == {"name": "str"}
    assert list(samples[("node", ("City",))]) == ["kind", "id", "labels", "props"]
    assert small.execute("SHOW GRAPH TYPE People")["validation"]["violations"] == 4
    # Re-creating the type forgets its validation.
    small.execute(PEOPLE)
    assert "validation" not in small.execute("SHOW GRAPH TYPE People")


def test_validate_samples_are_capped_per_kind(db_path):
    nodes = [{"id": f"n{i}", "labels": ["N"], "props": {"x": i}} for i in range(40)]
    edges = [
        {"id": f"e{i}", "labels": ["E"], "endpoints": [f"n{i}", f"n{i + 1}"], "directionality": "->", "props": {}}
        for i in range(39)
    ]
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": edges}))
    conn = kelvra.open(db_path)
    conn.execute("CREATE GRAPH TYPE Other AS { (:M) }")
    result = conn.execute("VALIDATE GRAPH TYPE Other")
    assert (result["node_violations"], result["edge_violations"]) == (40, 39)
    kinds = [s["kind"] for s in result["samples"]]
    assert kinds.count("node") == 16 and kinds.count("edge") == 16


# Run in a child process, whose file-size limit lets only the header page of
# the database be written: every catalog write fails after the statement has
# decided its change.
FAILING_WRITES = r"""
import json, resource, sys
import kelvra
conn = kelvra.open(sys.argv[1])
statements = json.loads(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, hard))
outcome = []
for statement in statements:
    try:
        conn.execute(statement)
        outcome.append(None)
    except Exception as e:
        outcome.append(f"{type(e).__name__}: {e}")
    outcome.append(conn.graph_types())
    outcome.append(conn.execute("SHOW GRAPH TYPE People"))
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
conn.save()
print(json.dumps(outcome))
"""


def test_a_catalog_statement_whose_write_fails_changes_nothing(small_db):
    import subprocess
    import sys

    small = kelvra.open(small_db)
    small.execute(PEOPLE)
    types = small.graph_types()
    people = small.execute("SHOW GRAPH TYPE People")
    assert "validation" not in people
    del small
    statements = [
        "CREATE GRAPH TYPE Other AS { (:Person) }",
        PEOPLE.replace("age INT", "age STRING"),
        "DROP GRAPH TYPE People",
        "USE GRAPH TYPE People",
        "USE GRAPH TYPE DEFAULT",
        "VALIDATE GRAPH TYPE People",
    ]
    child = subprocess.run([sys.executable, "-c", FAILING_WRITES, small_db, json.dumps(statements)],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    outcome = json.loads(child.stdout)
    for i, statement in enumerate(statements):
        error, listed, shown = outcome[3 * i:3 * i + 3]
        assert error == "RuntimeError: save catalog: File too large (os error 27)", statement
        assert listed == types, statement
        assert shown == people, statement
    # Neither the failed writes nor the save that followed changed the catalog.
    reopened = kelvra.open(small_db)
    assert reopened.graph_types() == types
    assert reopened.execute("SHOW GRAPH TYPE People") == people


def test_validate_default_accepts_the_data_it_was_inferred_from(db_path):
    # note is on some items only, so DEFAULT lists it as nullable: the items
    # without it and the edges that reach them conform.
    nodes = [
        {"id": "a", "labels": ["Item"], "props": {"nid": 1, "note": "first"}},
        {"id": "b", "labels": ["Item"], "props": {"nid": 2}},
        {"id": "c", "labels": ["Item"], "props": {"nid": 3, "note": None}},
    ]
    edges = [
        {"id": "e1", "labels": ["NEXT"], "endpoints": ["a", "b"], "directionality": "->", "props": {}},
        {"id": "e2", "labels": ["NEXT"], "endpoints": ["b", "c"], "directionality": "->", "props": {}},
        {"id": "e3", "labels": ["NEAR"], "endpoints": ["c", "a"], "directionality": "~~", "props": {}},
    ]
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": edges}))
    conn = kelvra.open(db_path)
    assert "note STRING | NULL" in conn.execute("SHOW GRAPH TYPE DEFAULT")["formatted"]
    clean = {"ok": True, "name": "DEFAULT", "nodes_checked": 3, "edges_checked": 3, "node_violations": 0,
             "edge_violations": 0, "samples": []}
    assert conn.execute("VALIDATE GRAPH TYPE DEFAULT") == clean
    # The same holds for the type inferred again after a change.
    conn.execute("MATCH (n:Item) WHERE n.nid = 1 SET n.note = null")
    conn.execute("MATCH (n:Item) WHERE n.nid = 2 SET n.note = 'second'")
    assert conn.execute("VALIDATE GRAPH TYPE DEFAULT") == clean
    # A real violation still fails: a value of a type the property never had.
    conn.execute("CREATE GRAPH TYPE Items AS { (:Item {nid INT, note ANY}), (:Item)-[:NEXT]->(:Item) }")
    result = conn.execute("VALIDATE GRAPH TYPE Items")
    assert (result["node_violations"], result["edge_violations"]) == (0, 1)  # NEAR is not declared
    conn.execute("MATCH (n:Item) WHERE n.nid = 3 SET n.nid = 'three'")
    result = conn.execute("VALIDATE GRAPH TYPE Items")
    assert (result["node_violations"], result["edge_violations"]) == (1, 1)
    assert result["samples"][0]["props"] == {"nid": "str"}
