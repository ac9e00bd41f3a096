"""NEAREST over a one-node pattern: the post-filter tests the nodes its cursor
meets (or, with the localsort source, ranks the nodes the pattern lists)
instead of matching the pattern first. Each query is compared with a
form that matches first (a WHERE that holds for every node) under every
candidate source: the same rows in the same order, and the same statistics
line, so the walk also stops where the matching one does."""
import json

import pytest

import kelvra
from vecfile import fingerprint, run_traced, write_sidecar

SOURCES = ["hnsw", "globalsort", "localsort"]


def _graph():
    nodes = []
    for i in range(120):
        # Every fifth node is Other, every seventh Item has no vector.
        label = "Other" if i % 5 == 0 else "Item"
        nodes.append({"id": f"v{i}", "labels": [label], "props": {"n": i, "grp": i % 3}})
    return {"nodes": nodes, "edges": []}


GRAPH = _graph()
FP = fingerprint(len(GRAPH["nodes"]), 0)


def _value(i):
    # Distances to [0] come in equal pairs (i and i + 60 share a value), so
    # ties reach both the collector and the cursor.
    return float((i % 60) // 2)


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("direct") / "g.kelvra")
    kelvra.import_json_str(path, json.dumps(GRAPH))
    ids = [i for i in range(120) if i % 7 != 3]
    rows = len(ids)
    # A sparse graph (ring with chords) so that the HNSW cursor's walk ends
    # before it has seen every row.
    hnsw = [[[(r + 1) % rows, (r - 1) % rows, (r + 11) % rows]] for r in range(rows)]
    write_sidecar(path, "emb", ids, [[_value(i)] for i in ids], fp=FP, hnsw=hnsw, entry=rows // 2)
    return path


# One-node patterns; a WHERE that holds everywhere keeps the pattern from
# qualifying, so "WHERE true" behind one gives the matching walk. A WHERE on
# the node's own properties is pushed into the node and qualifies.
SHAPES = {
    "label": "(n:Item)",
    "other-label": "(n:Other)",
    "label-and-prop": "(n:Item {grp: 1})",
    "pushed-where": "(n:Item) WHERE n.grp = 2",
    "negated-label": "(n:!Other)",
    "label-or": "(n:Item|Other)",
    "any-node": "(n)",
    "no-match": "(n:Item {grp: 5})",
}

# (k, mode, query value): k beyond every candidate, ties at the cut, ROWS.
ASKS = [(1, "", 0), (4, "", 3), (7, "ROWS ", 10.5), (10, "", 29), (200, "", 5), (200, "ROWS ", 0)]


def run(db, monkeypatch, capfd, query, source):
    return run_traced(db, monkeypatch, capfd, query, KELVRA_VEC_SOURCE=source)


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("shape", list(SHAPES))
def test_direct_walk_gives_the_rows_of_the_matching_walk(db, monkeypatch, capfd, shape, source):
    direct = SHAPES[shape]
    matched = f"{direct} AND true" if "WHERE" in direct else f"{direct} WHERE true"
    for k, mode, q in ASKS:
        tail = f" NEAREST {k} {mode}n.emb TO [{q}] AS d RETURN n.n AS n, d"
        got, got_err = run(db, monkeypatch, capfd, f"MATCH {direct}{tail}", source)
        want, want_err = run(db, monkeypatch, capfd, f"MATCH {matched}{tail}", source)
        assert got == want, (k, mode, q)
        assert got_err == want_err, (k, mode, q)
        assert len(got) <= k


def test_direct_walk_skips_mismatches_and_nodes_without_vectors(db, monkeypatch, capfd):
    # Nearest to [0]: v0/v60 (Other), v1/v61, v2/v62 (v3 has no vector) ...
    rows, _ = run(db, monkeypatch, capfd, "MATCH (n:Item) NEAREST 5 n.emb TO [0] AS d RETURN n.n AS n, d",
                  "globalsort")
    assert rows == [{"n": 1, "d": 0.0}, {"n": 61, "d": 0.0}, {"n": 2, "d": 1.0}, {"n": 62, "d": 1.0},
                    {"n": 63, "d": 1.0}]


def test_direct_walk_over_a_label_every_node_carries(tmp_path, monkeypatch, capfd):
    # Every node is an Item, so no node need be read to test it until a
    # label change is pending; the sidecar also names a node the graph lacks.
    path = str(tmp_path / "g.kelvra")
    kelvra.import_json_str(path, json.dumps(
        {"nodes": [{"id": f"v{i}", "labels": ["Item"], "props": {"n": i}} for i in range(40)], "edges": []}))
    ids = [i for i in range(40) if i % 7 != 3] + [45]
    hnsw = [[[(r + 1) % len(ids), (r - 1) % len(ids), (r + 5) % len(ids)]] for r in range(len(ids))]
    write_sidecar(path, "emb", ids, [[float(i % 20)] for i in ids], fp=fingerprint(40, 0), hnsw=hnsw, entry=3)
    monkeypatch.setenv("KELVRA_DEBUG_VEC", "1")
    conn = kelvra.open(path)

    def compare():
        for source in ("hnsw", "globalsort"):
            monkeypatch.setenv("KELVRA_VEC_SOURCE", source)
            for shape in ("(n:Item)", "(n)"):
                for k, q in [(3, 0), (8, 12.5), (60, 19)]:
                    tail = f" NEAREST {k} n.emb TO [{q}] AS d RETURN n.n AS n, d"
                    capfd.readouterr()
                    got = conn.execute(f"MATCH {shape}{tail}")
                    got_err = capfd.readouterr().err
                    want = conn.execute(f"MATCH {shape} WHERE true{tail}")
                    assert (got, got_err) == (want, capfd.readouterr().err), (source, shape, k, q)
                    assert all(row["n"] is not None for row in got)

    compare()
    ranked = conn.execute("MATCH (n:Item) NEAREST 60 n.emb TO [0] AS d RETURN n.n AS n")
    assert sorted(row["n"] for row in ranked) == [i for i in range(40) if i % 7 != 3]
    # A label taken from a node, pending: each node is read again.
    conn.execute("MATCH (n) WHERE n.n = 2 REMOVE n:Item")
    compare()
    ranked = conn.execute("MATCH (n:Item) NEAREST 60 n.emb TO [0] AS d RETURN n.n AS n")
    assert sorted(row["n"] for row in ranked) == [i for i in range(40) if i % 7 != 3 and i != 2]
