"""NEAREST under every strategy: post, pre, interleave and memo must return
the same rows on queries where a strategy could see the MATCH part other
than the post-filter does (a path union, an OPTIONAL MATCH) and on negative
dot-product distances with a slack."""
import json

import pytest

import kelvra
from vecfile import NEGATIVE_DOT, fingerprint, full_graph, run_traced, write_sidecar

STRATEGIES = ["post", "pre", "interleave", "memo"]

FILLERS = 64  # one more than the HNSW cursor expands before its first answer


def _graph():
    nodes = [
        ("t", ["Topic"], {"name": "t"}),
        ("d1", ["Doc"], {"name": "d1", "k": 1}),
        ("d2", ["Doc"], {"name": "d2", "k": 2}),
        ("d3", ["Doc"], {"name": "d3", "k": 3}),
        ("o1", ["Other"], {"name": "o1"}),
        ("a", ["Person"], {"name": "a"}),
        ("b1", ["Person"], {"name": "b1"}),
        ("b2", ["Person"], {"name": "b2"}),
        ("city", ["City"], {"name": "city"}),
        ("A", ["Note"], {"name": "A"}),
    ]
    nodes += [(f"f{i}", ["Filler"], {}) for i in range(FILLERS)]
    nodes += [("X", ["Filler"], {}), ("C", ["Note"], {"name": "C"})]
    edges = [
        ("d2", "CITES", "t"), ("d3", "CITES", "t"), ("o1", "CITES", "t"),
        ("a", "KNOWS", "b1"), ("a", "KNOWS", "b2"), ("b2", "LIVES_IN", "city"),
        ("A", "TAGGED", "t"), ("C", "TAGGED", "t"),
    ]
    return {
        "nodes": [{"id": i, "labels": l, "props": p} for i, l, p in nodes],
        "edges": [{"id": f"e{n}", "labels": [l], "endpoints": [s, d], "directionality": "->", "props": {}}
                  for n, (s, l, d) in enumerate(edges)],
    }


GRAPH = _graph()
IDS = {n["id"]: i for i, n in enumerate(GRAPH["nodes"])}
FP = fingerprint(len(GRAPH["nodes"]), len(GRAPH["edges"]))


@pytest.fixture
def db(db_path):
    kelvra.import_json_str(db_path, json.dumps(GRAPH))
    # Squared distances to [0]: a 0, o1 0.25, d1 1, b1 1 (and 1 from a), d2 4, d3 9, b2 25.
    emb = {"d1": 1.0, "d2": 2.0, "d3": 3.0, "o1": 0.5, "a": 0.0, "b1": 1.0, "b2": 5.0}
    write_sidecar(db_path, "emb", [IDS[n] for n in emb], [[v] for v in emb.values()], fp=FP)
    # Negative dot products with [1]: A -65, the fillers -40, X 100, C -200.
    # The graph links A to every filler and to X, and only X to C: the HNSW
    # cursor hands out A, one filler, then C, so with the slack the walk has
    # to go past a filler farther than A to find C.
    order = ["A"] + [f"f{i}" for i in range(FILLERS)] + ["X", "C"]
    values = [65.0] + [40.0] * FILLERS + [-100.0, 200.0]
    hnsw = [[list(range(1, FILLERS + 2))]] + [[[]] for _ in range(FILLERS)] + [[[FILLERS + 2]], [[FILLERS + 1]]]
    write_sidecar(db_path, "dot", [IDS[n] for n in order], [[v] for v in values], metric=NEGATIVE_DOT, fp=FP,
                  hnsw=hnsw)
    return db_path


UNION = ("MATCH (n:Doc)-[:CITES]->(c:Topic) | (m:Other)-[:CITES]->(c:Topic) "
         "NEAREST 2 n.emb TO [0] AS d RETURN n.name AS n, m.name AS m, d")
OPTIONAL = ("MATCH (a:Person)-[:KNOWS]->(b) OPTIONAL MATCH (b)-[:LIVES_IN]->(c) "
            "NEAREST 1 b.emb TO VECTOR(a, 'emb') AS d RETURN a.name AS a, b.name AS b, c.name AS c, d")
SLACK = "MATCH (n:Note)-[:TAGGED]->(t:Topic) NEAREST 1 n.dot TO [1] AS d RETURN n.name AS n, d"

# case -> (query, extra settings, the rows every strategy returns)
CASES = {
    "union": (UNION, {}, [{"n": "d2", "m": None, "d": 4.0}, {"n": "d3", "m": None, "d": 9.0}]),
    "optional": (OPTIONAL, {}, [{"a": "a", "b": "b1", "c": None, "d": 1.0}]),
    "negative-slack": (SLACK, {"KELVRA_VEC_TAU_EPS": "0.5"}, [{"n": "C", "d": -200.0}]),
    "negative-exact": (SLACK, {"KELVRA_VEC_TAU_EPS": "0.5", "KELVRA_VEC_SOURCE": "globalsort"},
                       [{"n": "C", "d": -200.0}]),
}

# The arm each strategy is expected to answer with, where it matters that the
# strategy itself ran rather than a fallback.
ARMS = {
    # The join engine declines a pin that one branch of the union does not
    # bind as a node, so pre hands the query to the post-filter.
    ("union", "pre"): "post+globalsort",
    ("negative-slack", "pre"): "pre+hnsw",
    ("negative-slack", "interleave"): "interleave+hnsw",
    ("negative-slack", "memo"): "memo+hnsw",
    ("optional", "interleave"): "correlated+globalsort",
    ("optional", "memo"): "correlated+globalsort",
}


def run(db, monkeypatch, capfd, query, env, strategy):
    return run_traced(db, monkeypatch, capfd, query, KELVRA_VEC_STRATEGY=strategy, **env)


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("case", list(CASES))
def test_every_strategy_returns_the_same_rows(db, monkeypatch, capfd, case, strategy):
    query, env, expected = CASES[case]
    if case == "negative-slack" and strategy == "post":
        # The post-filter has no slack: over the HNSW order it stops at A.
        env = dict(env, KELVRA_VEC_SOURCE="globalsort")
    rows, err = run(db, monkeypatch, capfd, query, env, strategy)
    assert rows == expected
    if (case, strategy) in ARMS:
        assert f"vsearch arm={ARMS[case, strategy]} " in err


@pytest.mark.parametrize("strategy", ["interleave", "memo"])
def test_correlated_in_search_declines_an_optional_match(db, monkeypatch, capfd, strategy):
    _, err = run(db, monkeypatch, capfd, OPTIONAL, {"KELVRA_VEC_SOURCE": "globalsort"}, strategy)
    assert err.rstrip("\n").endswith(f"fallback={strategy} needs a single non-optional, non-selective match")


def test_pre_filter_says_why_it_declines_a_single_node_pattern(db, monkeypatch, capfd):
    rows, err = run(db, monkeypatch, capfd, "MATCH (n:Doc) NEAREST 1 n.emb TO [0] AS d RETURN n.name AS n, d", {},
                    "pre")
    assert rows == [{"n": "d1", "d": 1.0}]
    assert "vsearch arm=post+globalsort " in err
    assert err.rstrip("\n").endswith(
        "fallback=the join engine does not take the pattern, so pre cannot run it pinned to `n`")


def test_pre_filter_ranks_only_rows_of_the_pinned_candidate(db, monkeypatch, capfd):
    # Doc.k is unique, so open indexes it and the engine can pin n itself
    # through an equality lookup; the pre-filter still ranks each candidate by
    # its own rows.
    assert any(i["name"] == "Doc_k_auto_hash" for i in kelvra.open(db).execute("SHOW INDEXES"))
    query = "MATCH (n:Doc {k: 3})-[:CITES]->(c) NEAREST 2 n.emb TO [0] AS d RETURN n.name AS n, d"
    for strategy in ["post", "pre"]:
        rows, _ = run(db, monkeypatch, capfd, query, {}, strategy)
        assert rows == [{"n": "d3", "d": 9.0}], strategy
