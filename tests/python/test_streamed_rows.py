"""Rows handed from the join engine as it finds them: LIMIT under conditions
the caller evaluates stops the search, counts need no row list; and the
any-direction index that the connection keeps follows data manipulation."""
import json
import re

import pytest

import kelvra

N = 30


@pytest.fixture
def dense(tmp_path):
    """N nodes with k = 0..N-1 and an edge i -> j for every i != j."""
    path = str(tmp_path / "dense.db")
    nodes = [{"id": f"n{i}", "labels": ["N"], "props": {"k": i}} for i in range(N)]
    edges = [{"id": f"e{i}_{j}", "labels": ["E"], "endpoints": [f"n{i}", f"n{j}"], "directionality": "->",
              "props": {}} for i in range(N) for j in range(N) if i != j]
    kelvra.import_json_str(path, json.dumps({"nodes": nodes, "edges": edges}))
    return kelvra.open(path)


def searched_rows(conn, query, capfd, monkeypatch):
    """The rows and the row counts that the join engine's searches reported."""
    monkeypatch.setenv("KELVRA_DEBUG_VEO", "1")
    capfd.readouterr()
    rows = conn.execute(query)
    err = capfd.readouterr().err
    monkeypatch.delenv("KELVRA_DEBUG_VEO")
    return rows, [int(n) for n in re.findall(r"^ltj: .* rows=(\d+)$", err, re.M)]


def test_limit_under_a_condition_stops_the_search(dense, capfd, monkeypatch):
    walks = "MATCH (a)-[]->(b)-[]->(c) WHERE a.k + c.k >= 3 RETURN a.k AS a, b.k AS b, c.k AS c"
    every, searched = searched_rows(dense, walks, capfd, monkeypatch)
    assert searched == [N * (N - 1) * (N - 1)]
    limited, searched = searched_rows(dense, walks + " LIMIT 5", capfd, monkeypatch)
    assert limited == every[:5]
    # The first rows found that hold the condition end the search: those
    # that fail it were passed over on the way.
    assert len(searched) == 1 and searched[0] < 100


def test_counts_match_the_collected_route(dense, capfd, monkeypatch):
    count, searched = searched_rows(dense, "MATCH (a)-[]->(b)-[]->(c) WHERE a.k < c.k RETURN count(*) AS n",
                                    capfd, monkeypatch)
    # The same count through an aggregate inside an expression, which
    # collects the rows first.
    collected = dense.execute("MATCH (a)-[]->(b)-[]->(c) WHERE a.k < c.k RETURN count(*) + 0 AS n")
    assert count == collected
    assert searched == [N * (N - 1) * (N - 1)]


def test_the_kept_any_direction_index_follows_changes(small_db):
    conn = kelvra.open(small_db)
    both_ways = "MATCH (a)-[]-(b) RETURN count(*) AS n"
    before = conn.execute(both_ways)[0]["n"]
    assert conn.execute(both_ways)[0]["n"] == before
    conn.execute("MATCH (c:City) INSERT (c)<-[:VISITS]-(:Person {name: 'Eve'})")
    assert conn.execute(both_ways)[0]["n"] == before + 2
    conn.execute("MATCH (p:Person)-[v:VISITS]->() DELETE v")
    assert conn.execute(both_ways)[0]["n"] == before


def test_optional_chain_counts_equal_its_rows(tmp_path, monkeypatch):
    """Counts over trailing OPTIONAL statements, made without their rows,
    equal the number of rows the same chain returns: messages with no, one
    or many likes and replies, and a null shared binding."""
    path = str(tmp_path / "opt.db")
    nodes = [{"id": f"m{i}", "labels": ["M"], "props": {"k": i}} for i in range(40)]
    nodes += [{"id": f"p{i}", "labels": ["P"], "props": {}} for i in range(4)]
    edges = []

    def edge(a, b, label):
        edges.append({"id": f"e{len(edges)}", "labels": [label], "endpoints": [a, b], "directionality": "->",
                      "props": {}})

    for i in range(40):
        for k in range(i % 4):
            edge(f"p{k}", f"m{i}", "LIKES")
        if i % 5 < 2 and i + 1 < 40:
            edge(f"m{i + 1}", f"m{i}", "REPLY_OF")
        if i % 3 == 0:
            edge(f"m{i}", f"p{i % 4}", "BY")
    kelvra.import_json_str(path, json.dumps({"nodes": nodes, "edges": edges}))
    conn = kelvra.open(path)
    chains = [
        "MATCH (m:M) OPTIONAL MATCH (m)<-[:LIKES]-(p:P) OPTIONAL MATCH (m)<-[:REPLY_OF]-(c:M)",
        "MATCH (m:M) OPTIONAL MATCH (m)-[:BY]->(q) OPTIONAL MATCH (q)-[:LIKES]->(r)",
    ]
    for chain in chains:
        rows = conn.execute(chain + " RETURN m")
        assert conn.execute(chain + " RETURN count(*) AS n") == [{"n": len(rows)}]
        assert conn.execute(chain + " RETURN count(*) AS n") == conn.execute(chain + " RETURN count(*) + 0 AS n")
    monkeypatch.setenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN", "1")
    for chain in chains:
        assert conn.execute(chain + " RETURN count(*) AS n") == [{"n": len(conn.execute(chain + " RETURN m"))}]
