"""Opening databases, the stored counts, the label summary and the graph-type
list of a Connection."""
import os

import pytest

import kelvra
from conftest import open_copy


def test_open_creates_an_empty_database_that_reopens(db_path):
    conn = kelvra.open(db_path)
    assert os.path.isfile(db_path)
    assert (conn.node_count, conn.edge_count) == (0, 0)
    assert conn.schema() == {"node_labels": [], "edge_labels": [], "node_count": 0, "edge_count": 0}
    del conn
    again = kelvra.open(db_path)
    assert repr(again) == "<kelvra.Connection nodes=0 edges=0>"


def test_open_refuses_damaged_databases(small_db, tmp_path):
    """Every truncation of a real database fails cleanly with "open failed: "."""
    data = open(small_db, "rb").read()
    damaged = tmp_path / "damaged.db"
    for size in (0, 1, 100, 4095, 4096, 4097, len(data) // 2, len(data) - 4096, len(data) - 1):
        damaged.write_bytes(data[:size])
        with pytest.raises(RuntimeError, match="^open failed: "):
            kelvra.open(str(damaged))
        assert damaged.read_bytes() == data[:size], size


def test_open_refuses_a_directory_and_a_path_with_nul(tmp_path):
    with pytest.raises(RuntimeError, match="^open failed: "):
        kelvra.open(str(tmp_path))
    with pytest.raises(RuntimeError, match="^open failed: "):
        kelvra.open(str(tmp_path / "a.db") + "\0tail")
    assert list(tmp_path.iterdir()) == []


def test_counts_repr_and_label_summary(small):
    assert (small.node_count, small.edge_count) == (5, 4)
    assert repr(small) == "<kelvra.Connection nodes=5 edges=4>"
    # Each label once, sorted.
    assert small.schema() == {
        "node_labels": ["City", "Person", "Robot"],
        "edge_labels": ["KNOWS", "LIVES_IN", "NEAR"],
        "node_count": 5,
        "edge_count": 4,
    }


def test_imported_database_lists_its_inferred_default(small):
    # Node groups [City], [Person], [Person, Robot]; edge groups KNOWS,
    # LIVES_IN and the undirected NEAR.
    assert small.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 3, "edges": 3}]
    assert small.execute("SHOW GRAPH TYPES") == small.graph_types()


def test_fresh_database_lists_default_only_once_a_query_inferred_it(db_path):
    conn = kelvra.open(db_path)
    assert conn.graph_types() == []
    assert conn.execute("SHOW CURRENT GRAPH TYPE") == {"active": "DEFAULT"}
    with pytest.warns(UserWarning):
        assert conn.execute("MATCH (n:Person) RETURN n") == []  # proven empty: no Person type
    assert conn.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 0, "edges": 0}]
    # Inference alone writes nothing to the file.
    assert open_copy(db_path).graph_types() == []


def test_damage_after_open_becomes_runtime_errors(small_db):
    """Records read lazily from a file damaged under an open connection fail
    the statement with RuntimeError; nothing crashes and nothing passes as an
    empty element."""
    # The first open built the triple index from the edge records and wrote
    # it beside the database; this one reads that file and no record.
    kelvra.open(small_db)
    small = kelvra.open(small_db)
    size = os.path.getsize(small_db)
    with open(small_db, "r+b") as f:
        for offset in range(4096, size, 4096):
            f.seek(offset)
            f.write(b"\xff" * 4096)
    calls = [
        small.schema,
        lambda: small.execute("MATCH ()-[e]->() RETURN e"),
        lambda: small.execute("MATCH (n) RETURN n"),
        lambda: small.execute("VALIDATE GRAPH TYPE DEFAULT"),
        lambda: small.execute("USE GRAPH TYPE DEFAULT"),
    ]
    failures = []
    for call in calls:
        try:
            call()
        except RuntimeError as e:
            failures.append(str(e))
    assert failures and all(f.startswith("storage error: ") for f in failures), failures
