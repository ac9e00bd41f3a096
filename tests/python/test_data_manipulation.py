"""INSERT, SET, REMOVE and DELETE through execute: the counters, what a
connection shows before and after a save, validation under a declared graph
type, and statements that fail leaving their own changes undone."""
import json

import pytest

import kelvra
from conftest import SMALL_GRAPH, open_copy


def counters(ni=0, ei=0, nd=0, ed=0, nm=0, em=0, rows=0):
    return {
        "nodes_inserted": ni, "edges_inserted": ei, "nodes_deleted": nd, "edges_deleted": ed,
        "nodes_modified": nm, "edges_modified": em, "rows": rows,
    }


def names(conn):
    """The names of the named persons, sorted."""
    return sorted(r["x"] for r in conn.execute("MATCH (n:Person) RETURN n.name AS x") if r["x"] is not None)


@pytest.mark.parametrize(
    "statement, expected",
    [
        ("INSERT (:Person {name: 'Dee'})", counters(ni=1, rows=1)),
        ("INSERT (:A)-[:R]->(:B), (:C)", counters(ni=3, ei=1, rows=1)),
        ("MATCH (c:City) INSERT (c)<-[:VISITS]-(:Person {name: 'Eve'})", counters(ni=1, ei=1, rows=1)),
        ("MATCH (n:Person) SET n.seen = true", counters(nm=4, rows=4)),
        ("MATCH (n:Person) WHERE n.name = 'Bob' REMOVE n.age", counters(nm=2, rows=2)),
        ("MATCH ()-[e:KNOWS]->() SET e.w = 1.5", counters(em=2, rows=2)),
        ("MATCH (n:City) SET n:Place", counters(nm=1, rows=1)),
        # Two rows reach Ann, who is changed once.
        ("MATCH (n:Person)-[:KNOWS]-() WHERE n.name = 'Ann' SET n.x = 1", counters(nm=1, rows=2)),
        ("MATCH (n:City) DETACH DELETE n", counters(nd=1, ed=1, rows=1)),
        # Ann, reached by two rows, is deleted once, with her three edges.
        ("MATCH (n:Person)-[:KNOWS]-() WHERE n.name = 'Ann' DETACH DELETE n", counters(nd=1, ed=3, rows=2)),
        # Without RETURN, LIMIT bounds the rows the operation applies to.
        ("MATCH (n:Person) SET n.x = 1 LIMIT 1", counters(nm=1, rows=1)),
        ("MATCH ()-[e:KNOWS]->() DELETE e", counters(ed=2, rows=2)),
        ("MATCH (n:Robot) NODETACH DELETE n", counters(nd=1, rows=1)),
        ("MATCH (n:Nobody) SET n.x = 1", counters()),
        # Subqueries in the MATCH part, run for each row: Ann and the younger Bob
        # have someone older; Ann and the older Bob someone younger (the robot
        # has no age, so neither).
        ("MATCH (n:Person) WHERE EXISTS { MATCH (m:Person) WHERE m.age > n.age } SET n.x = 1",
         counters(nm=2, rows=2)),
        ("MATCH (n:Person) WHERE NOT EXISTS { MATCH (m:Person) WHERE m.age < n.age "
         "OPTIONAL MATCH (m)-[:LIVES_IN]->(c) } SET n.x = 1", counters(nm=2, rows=2)),
    ],
)
def test_counters(small, statement, expected):
    result = small.execute(statement)
    assert result == expected
    assert list(result) == list(expected)


def test_changes_show_at_once_and_counts_only_after_reopening(small, small_db):
    small.execute("INSERT (:Robot {name: 'R2'})-[:BUILT_BY]->(:Maker)")
    small.execute("MATCH (n:City) SET n.name = 'Bergen'")
    # Queries read the unsaved changes, elements included.
    assert small.execute("MATCH (n:City) RETURN n")[0]["n"]["props"] == {"name": "Bergen"}
    assert len(small.execute("MATCH (r:Robot)-[:BUILT_BY]->(m:Maker) RETURN m")) == 1
    # Counts, representation and label summary describe the file as opened.
    for _ in range(2):
        assert repr(small) == "<kelvra.Connection nodes=5 edges=4>"
        assert small.schema()["node_labels"] == ["City", "Person", "Robot"]
        assert small.schema()["edge_labels"] == ["KNOWS", "LIVES_IN", "NEAR"]
        small.save()
    again = open_copy(small_db)
    assert repr(again) == "<kelvra.Connection nodes=7 edges=5>"
    assert again.schema()["node_labels"] == ["City", "Maker", "Person", "Robot"]
    assert again.execute("MATCH (n:City) RETURN n.name AS x") == [{"x": "Bergen"}]


def test_an_element_without_labels_adds_no_label(small, small_db):
    small.execute("INSERT ()")
    small.save()
    again = open_copy(small_db)
    assert again.node_count == 6
    assert again.schema()["node_labels"] == ["City", "Person", "Robot"]
    unnamed = [r["n"] for r in again.execute("MATCH (n) WHERE n.name IS NULL RETURN n")]
    assert {"kind": "node", "id": 5, "labels": [], "props": {}} in unnamed


def test_default_is_inferred_again_at_the_next_query(small):
    small.execute("INSERT (:Gadget {size: 3})")
    # The listings show DEFAULT as last inferred ...
    assert small.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 3, "edges": 3}]
    # ... and a query infers it again, so it knows the new type.
    assert small.execute("MATCH (g:Gadget) RETURN g.size AS s") == [{"s": 3}]
    assert small.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 4, "edges": 3}]


@pytest.mark.parametrize(
    "statement, message",
    [
        ("MATCH (n:City) NODETACH DELETE n",
         "DELETE (NODETACH) on node id 3: G1001 dependent object error — 1 edges still exist; use DETACH DELETE"),
        ("INSERT (:N {x: 1 / 0})", "division by zero"),
        ("INSERT (:A&!B)", "INSERT: negated labels (!:L) are not allowed in element creation"),
        ("MATCH (n:Person) SET n.n = 1 / 0", "division by zero"),
    ],
)
def test_failing_statement_undoes_only_its_own_changes(small, statement, message):
    small.execute("INSERT (:Person {name: 'Dee'})")
    before = small.execute("MATCH (n) RETURN n")
    with pytest.raises(ValueError) as raised:
        small.execute(statement)
    assert str(raised.value) == message
    assert small.execute("MATCH (n) RETURN n") == before
    assert "Dee" in names(small)


PEOPLE = "CREATE GRAPH TYPE People AS { (:Person {name STRING, age INT}), (:Person)-[:KNOWS {since INT}]->(:Person) }"


def test_declared_graph_type_validates_each_change(small):
    small.execute(PEOPLE)
    small.execute("USE GRAPH TYPE People")
    assert small.execute("INSERT (:Person {name: 'Dee', age: 5})")["nodes_inserted"] == 1
    refusals = [
        ("INSERT (:City {name: 'Rome'})", "G2000 graph type violation: inserted node with labels "),
        ("INSERT (:Person {name: 'Eve'})", "G2000 graph type violation: inserted node with labels "),
        ("MATCH (a:Person), (b:Person) WHERE a.name = 'Ann' AND b.name = 'Dee' INSERT (a)-[:LIKES]->(b)",
         "G2000 graph type violation: inserted edge with labels "),
        ("MATCH (n:Person) WHERE n.name = 'Dee' SET n.age = 'five'", "G2000 graph type violation: "),
    ]
    for statement, prefix in refusals:
        with pytest.raises(ValueError) as raised:
            small.execute(statement)
        assert str(raised.value).startswith(prefix), statement
    assert names(small) == ["Ann", "Bob", "Bob", "Dee"]
    # With DEFAULT active nothing is validated.
    small.execute("USE GRAPH TYPE DEFAULT")
    assert small.execute("INSERT (:City {name: 'Rome'})")["nodes_inserted"] == 1


def test_round_trip(db_path):
    kelvra.import_json_str(db_path, json.dumps(SMALL_GRAPH))
    conn = kelvra.open(db_path)
    assert names(conn) == ["Ann", "Bob", "Bob"]
    conn.execute("MATCH (c:City) INSERT (c)<-[:LIVES_IN]-(:Person {name: 'Dee', age: 7})")
    conn.execute("MATCH (n:Person) WHERE n.name = 'Ann' SET n.age = 31")
    conn.save()
    again = open_copy(db_path)
    assert names(again) == ["Ann", "Bob", "Bob", "Dee"]
    rows = again.execute("MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN p.name AS p, p.age AS a ORDER BY p")
    assert rows == [{"p": "Ann", "a": 31}, {"p": "Dee", "a": 7}]
    assert again.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 3, "edges": 3}]


@pytest.mark.filterwarnings("ignore:Attribute x not found")
def test_a_null_property_is_absent_however_it_came(db_path):
    # x: 5 indexed on stored and inserted nodes, then made null by each route.
    graph = {
        "nodes": [
            {"id": "a", "labels": ["A"], "props": {"nid": 1, "x": None}},
            {"id": "b", "labels": ["A"], "props": {"nid": 2, "x": 5}},
            {"id": "c", "labels": ["A"], "props": {"nid": 3, "x": 5}},
        ],
        "edges": [{"id": "e", "labels": ["R"], "endpoints": ["b", "c"], "directionality": "->", "props": {"w": 1}}],
    }
    kelvra.import_json_str(db_path, json.dumps(graph))
    conn = kelvra.open(db_path)
    conn.execute("CREATE BTREE INDEX ON :A(x)")
    conn.execute("INSERT (:A {nid: 4, x: null})")
    conn.execute("INSERT (:A {nid: 5, x: 5})")
    conn.execute("MATCH (n:A) WHERE n.nid = 2 OR n.nid = 5 SET n.x = null")
    conn.execute("MATCH (n:A) WHERE n.nid = 3 SET n = {nid: 3, x: null}")
    conn.execute("MATCH ()-[e:R]->() SET e.w = null")

    def shown(c):
        nodes = [r["n"]["props"] for r in c.execute("MATCH (n:A) RETURN n ORDER BY n.nid")]
        edges = [r["e"]["props"] for r in c.execute("MATCH ()-[e:R]->() RETURN e")]
        return nodes, edges, c.execute("MATCH (n:A) WHERE n.x = 5 RETURN count(*) AS c")

    expected = ([{"nid": i} for i in range(1, 6)], [{}], [{"c": 0}])
    assert shown(conn) == expected
    assert "(:A {nid INT})" in conn.execute("SHOW GRAPH TYPE DEFAULT")["formatted"]
    conn.save()
    again = open_copy(db_path)
    assert shown(again) == expected
    assert "(:A {nid INT})" in again.execute("SHOW GRAPH TYPE DEFAULT")["formatted"]


def test_a_declared_nullable_property_may_be_absent(small):
    small.execute("CREATE GRAPH TYPE Tagged AS { (:Person {name STRING, tag ANY}) }")
    small.execute("USE GRAPH TYPE Tagged")
    for statement in ["INSERT (:Person {name: 'Dee'})", "INSERT (:Person {name: 'Eve', tag: null})",
                      "INSERT (:Person {name: 'Fay', tag: 3})"]:
        assert small.execute(statement)["nodes_inserted"] == 1
    with pytest.raises(ValueError, match="^G2000 graph type violation: inserted node"):
        small.execute("INSERT (:Person {tag: 3})")
