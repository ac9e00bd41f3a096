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
