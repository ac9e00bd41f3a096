"""ORDER BY over an indexed property walks the B-tree index node by node and
stops once the limit is filled; its rows must equal a full sort's."""
import json

import pytest

import kelvra

# L nodes with distinct x; l2 has three out-edges, l0 none. A-or-B nodes for
# the merge, ab carrying both labels.
GRAPH = {
    "nodes": [
        {"id": "l0", "labels": ["L"], "props": {"x": 5}},
        {"id": "l1", "labels": ["L"], "props": {"x": 3}},
        {"id": "l2", "labels": ["L"], "props": {"x": 1}},
        {"id": "l3", "labels": ["L"], "props": {"x": 4}},
        {"id": "t0", "labels": ["T"], "props": {"y": 9}},
        {"id": "t1", "labels": ["T"], "props": {"y": 7}},
        {"id": "t2", "labels": ["T"], "props": {"y": 8}},
        {"id": "a", "labels": ["A"], "props": {"x": 2}},
        {"id": "b", "labels": ["B"], "props": {"x": 1}},
        {"id": "ab", "labels": ["A", "B"], "props": {"x": 3}},
    ],
    "edges": [
        {"id": "e0", "labels": ["R"], "endpoints": ["l2", "t0"], "directionality": "->", "props": {}},
        {"id": "e1", "labels": ["R"], "endpoints": ["l2", "t1"], "directionality": "->", "props": {}},
        {"id": "e2", "labels": ["R"], "endpoints": ["l2", "t2"], "directionality": "->", "props": {}},
        {"id": "e3", "labels": ["R"], "endpoints": ["l1", "t1"], "directionality": "->", "props": {}},
        {"id": "e4", "labels": ["R"], "endpoints": ["l3", "t0"], "directionality": "->", "props": {}},
        {"id": "e5", "labels": ["R"], "endpoints": ["a", "t0"], "directionality": "->", "props": {}},
        {"id": "e6", "labels": ["R"], "endpoints": ["b", "t1"], "directionality": "->", "props": {}},
        {"id": "e7", "labels": ["R"], "endpoints": ["ab", "t2"], "directionality": "->", "props": {}},
    ],
}


@pytest.fixture
def conn(db_path):
    kelvra.import_json_str(db_path, json.dumps(GRAPH))
    return kelvra.open(db_path)  # unique numeric x: B-tree indexes on L, A and B at open


def run(conn, monkeypatch, query, forced):
    """The query's rows with the index route allowed, or with a full sort forced."""
    if forced:
        monkeypatch.setenv("KELVRA_ORDERBY_FORCE", "driftsort")
    else:
        monkeypatch.delenv("KELVRA_ORDERBY_FORCE", raising=False)
    return conn.execute(query)


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (a:L)-[e]->(t) RETURN a.x AS x ORDER BY a.x LIMIT 2",
        "MATCH (a:L)-[e]->(t) RETURN a.x AS x ORDER BY a.x DESC LIMIT 3",
        "MATCH (a:L)-[e]->(t) RETURN a.x AS x, t.y AS y ORDER BY a.x, t.y LIMIT 1",
        "MATCH (a:L)-[e]->(t) RETURN a.x AS x, t.y AS y ORDER BY a.x DESC, t.y DESC LIMIT 2",
        "MATCH (a:L)-[e]->(t) RETURN a.x AS x, t.y AS y ORDER BY a.x, t.y",
        "MATCH (a:A|B)-[e]->(t) RETURN a.x AS x, t.y AS y ORDER BY a.x",
        "MATCH (a:A|B)-[e]->(t) RETURN a.x AS x ORDER BY a.x DESC LIMIT 2",
    ],
)
def test_index_walk_gives_the_rows_of_a_full_sort(conn, monkeypatch, query):
    assert run(conn, monkeypatch, query, False) == run(conn, monkeypatch, query, True)


def test_first_key_ties_are_collected_before_later_keys_decide(conn, monkeypatch):
    rows = run(conn, monkeypatch, "MATCH (a:L)-[e]->(t) RETURN a.x AS x, t.y AS y ORDER BY a.x, t.y LIMIT 1", False)
    assert rows == [{"x": 1, "y": 7}]


def test_label_merge_runs_a_node_with_both_labels_once(conn, monkeypatch, capfd):
    monkeypatch.setenv("KELVRA_DEBUG_INDEXES", "1")
    rows = run(conn, monkeypatch, "MATCH (a:A|B)-[e]->(t) RETURN a.x AS x ORDER BY a.x", False)
    assert rows == [{"x": 1}, {"x": 2}, {"x": 3}]
    err = capfd.readouterr().err
    assert 'btree-ltj-real: or-merge over labels ["A", "B"] on attr "x"' in err
    assert "btree-ltj-real:   A ids=2 label_total=2" in err
    assert "btree-ltj-real:   B ids=2 label_total=2" in err


def test_label_without_index_falls_back(conn, monkeypatch, capfd):
    conn.execute("DROP INDEX B_x_auto_btree")
    monkeypatch.setenv("KELVRA_DEBUG_INDEXES", "1")
    rows = run(conn, monkeypatch, "MATCH (a:A|B)-[e]->(t) RETURN a.x AS x ORDER BY a.x", False)
    assert rows == [{"x": 1}, {"x": 2}, {"x": 3}]
    assert "btree-ltj-real:   B no btree on (label, attr) — fallback" in capfd.readouterr().err
