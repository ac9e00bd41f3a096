"""Runs of a pattern with one variable fixed per node (the index-ordered
ORDER BY, the vector pre-filter) meet the join engine's own pins: a variable
pinned through an equality on an indexed key, or bound by an edge pattern."""
import json

import pytest

import kelvra
from vecfile import fingerprint, full_graph, write_sidecar

# Docs d0..d3 (ids 0..3, k unique: indexes on Doc.k at open), each with an
# edge labelled R and Doc, k = 10 + i, to t (id 4). Squared distances to
# [0, 0]: d0 1, d1 4, d2 9, d3 16.
DOCS = {
    "nodes": [{"id": f"d{i}", "labels": ["Doc"], "props": {"k": i}} for i in range(4)]
    + [{"id": "t", "labels": ["T"], "props": {}}],
    "edges": [
        {"id": f"r{i}", "labels": ["R", "Doc"], "endpoints": [f"d{i}", "t"], "directionality": "->",
         "props": {"k": 10 + i}}
        for i in range(4)
    ],
}


@pytest.fixture
def doc_db(db_path):
    kelvra.import_json_str(db_path, json.dumps(DOCS))
    vectors = [[float(i + 1), 0.0] for i in range(4)]
    write_sidecar(db_path, "emb", [0, 1, 2, 3], vectors, fp=fingerprint(5, 4), hnsw=full_graph(4))
    return db_path


@pytest.mark.parametrize("strategy", ["post", "pre"])
@pytest.mark.parametrize(
    "query, expected",
    [
        # Only d3 has k = 3: its one row, at its own distance.
        ("MATCH (n:Doc {k: 3})-[:R]->(m) NEAREST 3 n.emb TO [0, 0] AS d RETURN n.k AS k, d",
         [{"k": 3, "d": 16.0}]),
        ("MATCH (n:Doc {k: 3})-[:R]->(m) NEAREST 3 ROWS n.emb TO [0, 0] AS d RETURN n.k AS k, d",
         [{"k": 3, "d": 16.0}]),
        ("MATCH (n:Doc {k: 1})-[:R]->(m) NEAREST 1 n.emb TO [0, 0] AS d RETURN n.k AS k, d",
         [{"k": 1, "d": 4.0}]),
    ],
)
def test_nearest_with_a_key_pinned_variable(doc_db, monkeypatch, strategy, query, expected):
    monkeypatch.setenv("KELVRA_VEC_STRATEGY", strategy)
    assert kelvra.open(doc_db).execute(query) == expected


def test_index_walk_serves_node_variables_only(doc_db, monkeypatch, capfd):
    monkeypatch.setenv("KELVRA_DEBUG_INDEXES", "1")
    conn = kelvra.open(doc_db)
    capfd.readouterr()
    # A node variable: walked through the index, one pinned run per node.
    assert conn.execute("MATCH (n:Doc)-[e:R]->(m) RETURN n.k AS k ORDER BY n.k DESC LIMIT 2") == [
        {"k": 3}, {"k": 2}]
    err = capfd.readouterr().err
    assert 'ltj: pinned 1 variable(s) via secondary index: ["n=3"]' in err
    assert 'ltj: pinned 1 variable(s) via secondary index: ["n=2"]' in err
    assert '["n=1"]' not in err
    assert conn.execute("MATCH (n:Doc|T)-[e:R]->(m) RETURN n.k AS k ORDER BY n.k LIMIT 1") == [{"k": 0}]
    assert 'btree-ltj-real: or-merge over labels ["Doc", "T"] on attr "k"' in capfd.readouterr().err
    # An edge variable whose label is also an indexed node label: sorted the
    # general way, with no walk and no pinned run.
    assert conn.execute("MATCH (n)-[e:Doc]->(m) RETURN e.k AS k ORDER BY e.k DESC LIMIT 2") == [
        {"k": 13}, {"k": 12}]
    assert conn.execute("MATCH (n)-[e:Doc|R]->(m) RETURN e.k AS k ORDER BY e.k LIMIT 2") == [
        {"k": 10}, {"k": 11}]
    err = capfd.readouterr().err
    assert "pinned" not in err and "btree-ltj-real" not in err
