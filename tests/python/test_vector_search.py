"""NEAREST and VECTOR through the module, over sidecars written beside an
imported database."""
import pytest

import kelvra
from vecfile import COSINE, fingerprint, full_graph, write_sidecar

# SMALL_GRAPH has 5 nodes (ann 0, bob 1, bob2 2, oslo 3, both 4) and 4 edges.
FP = fingerprint(5, 4)
# Squared distances to [0, 0]: bob 1, bob2 4, ann 9, oslo 16; `both` has no row.
IDS = [0, 1, 2, 3]
VECTORS = [[3.0, 0.0], [0.0, 1.0], [2.0, 0.0], [0.0, 4.0]]


@pytest.fixture
def vec_db(small_db):
    write_sidecar(small_db, "emb", IDS, VECTORS, fp=FP, hnsw=full_graph(4))
    return small_db


def test_nearest_returns_k_nodes_nearest_first(vec_db):
    conn = kelvra.open(vec_db)
    rows = conn.execute("MATCH (p:Person) NEAREST 2 p.emb TO [0, 0] AS d RETURN p.name AS name, d")
    assert rows == [{"name": "Bob", "d": 1.0}, {"name": "Bob", "d": 4.0}]
    rows = conn.execute("MATCH (p) NEAREST 10 p.emb TO [0.0, 0.0] RETURN p.name AS name")
    assert [r["name"] for r in rows] == ["Bob", "Bob", "Ann", "Oslo"]
    # The caller's limit cuts the nearest rows.
    assert len(conn.execute("MATCH (p) NEAREST 3 p.emb TO [0, 0] RETURN p", 2)) == 2


def test_nearest_rows_per_edge_and_correlated_anchor(vec_db):
    conn = kelvra.open(vec_db)
    # ann and bob know each other: each anchor's nearest other person.
    rows = conn.execute(
        "MATCH (a:Person)-[k:KNOWS]->(b) NEAREST 1 b.emb TO VECTOR(a, 'emb') AS d "
        "RETURN a.name AS a, b.name AS b, d ORDER BY a")
    assert rows == [{"a": "Ann", "b": "Bob", "d": 10.0}, {"a": "Bob", "b": "Ann", "d": 10.0}]


def test_vector_builtin(vec_db):
    conn = kelvra.open(vec_db)
    rows = conn.execute("MATCH (p:City) RETURN VECTOR(p, 'emb') AS v, VECTOR(4, 'emb') AS none")
    assert rows == [{"v": [0.0, 4.0], "none": None}]


def test_debug_line_and_fallback(vec_db, capfd, monkeypatch):
    monkeypatch.setenv("KELVRA_DEBUG_VEC", "1")
    monkeypatch.setenv("KELVRA_VEC_STRATEGY", "Interleave")
    conn = kelvra.open(vec_db)
    conn.execute("MATCH (p:Person) NEAREST 1 p.emb TO [0, 0] RETURN p")
    err = capfd.readouterr().err
    assert ("vsearch arm=post+hnsw accepted=1 ") in err
    assert err.rstrip("\n").endswith(
        "fallback=the pattern does not decompose with `p` at a variable-elimination level")
    assert conn.execute("MATCH (p:Person) NEAREST 1 p.emb TO [0, 0, 0] RETURN p") == []
    assert capfd.readouterr().err.rstrip("\n").endswith(
        "fallback=vector attribute `emb` has dimension 2, query vector has 3")


@pytest.mark.parametrize("strategy", ["interleave", "memo"])
def test_in_search_strategies_match_the_post_filter(vec_db, capfd, monkeypatch, strategy):
    monkeypatch.setenv("KELVRA_DEBUG_VEC", "1")
    queries = [
        "MATCH (a)-[k:KNOWS]->(b) NEAREST 1 b.emb TO [0, 0] AS d RETURN a.name AS a, b.name AS b, d",
        "MATCH (a:Person)-[k:KNOWS]->(b) NEAREST 1 b.emb TO VECTOR(a, 'emb') AS d "
        "RETURN a.name AS a, b.name AS b, d",
    ]
    conn = kelvra.open(vec_db)
    expected = [conn.execute(q) for q in queries]
    capfd.readouterr()
    monkeypatch.setenv("KELVRA_VEC_STRATEGY", strategy)
    del conn
    conn = kelvra.open(vec_db)
    for q, rows in zip(queries, expected):
        assert conn.execute(q) == rows
        assert f"vsearch arm={strategy}+hnsw " in capfd.readouterr().err


def test_cosine_sidecar_without_graph(small_db):
    write_sidecar(small_db, "dir", IDS, VECTORS, metric=COSINE, fp=FP)
    conn = kelvra.open(small_db)
    rows = conn.execute("MATCH (p) NEAREST 2 p.dir TO [1, 0] AS d RETURN p.name AS name, d")
    assert rows == [{"name": "Ann", "d": 0.0}, {"name": "Bob", "d": 0.0}]


def test_stale_and_broken_sidecars_warn_at_open(small_db, capfd):
    write_sidecar(small_db, "emb", IDS, VECTORS, fp=fingerprint(5, 5))
    with open(small_db + ".vec.bad", "wb") as f:
        f.write(b"KLVEC")
    conn = kelvra.open(small_db)
    err = capfd.readouterr().err
    assert (f"warning: vector sidecar `{small_db}.vec.bad`: {small_db}.vec.bad: "
            "truncated sidecar: wanted 8 bytes at offset 0, 5 left") in err
    assert (f"warning: vector sidecar `{small_db}.vec.emb` was built for a different graph (fingerprint "
            f"{fingerprint(5, 5):#x} vs {FP:#x}); skipping. Rebuild it with vec_build.") in err
    assert conn.execute("MATCH (p) NEAREST 2 p.emb TO [0, 0] RETURN p") == []


def test_unsaved_node_changes_hide_vectors(vec_db):
    conn = kelvra.open(vec_db)
    assert len(conn.execute("MATCH (p) NEAREST 2 p.emb TO [0, 0] RETURN p")) == 2
    conn.execute("INSERT (:Person {name: 'Cy'})")
    assert conn.execute("MATCH (p) NEAREST 2 p.emb TO [0, 0] RETURN p") == []
    assert conn.execute("MATCH (p:City) RETURN VECTOR(p, 'emb') AS v") == [{"v": None}]
