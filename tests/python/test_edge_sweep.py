"""One edge pattern whose rows the typed top-k or the typed fold takes as
node batches is swept off the triple index instead of searched edge by
edge. Over graphs of several batches of rows (self loops, ends that lack
the label, a second edge label; with and without parallel edges, for which
the index is walked differently) each
query must give the same rows in the same order as under
KELVRA_DISABLE_NODE_SETS, where the join engine's search hands the rows over
one at a time."""
import json
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_NODE_SETS"


def graph(seed, parallel):
    rng = random.Random(seed)
    pairs = set()
    nodes, edges = [], []
    for i in range(2500):
        labels = ["Person"] if rng.random() < 0.85 else ["Robot"]
        props = {"k": i, "score": round(rng.random() * 10, 3), "city": f"c{rng.randrange(5)}"}
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for e in range(7000):
        a = rng.randrange(2500)
        b = a if rng.random() < 0.05 else rng.randrange(2500)
        label = "KNOWS" if rng.random() < 0.8 else "LIKES"
        if not parallel and (a, label, b) in pairs:
            continue
        pairs.add((a, label, b))
        for copy in range(3 if parallel and rng.random() < 0.05 else 1):
            edges.append({"id": f"e{e}_{copy}", "labels": [label], "endpoints": [f"n{a}", f"n{b}"],
                          "directionality": "->", "props": {}})
    return {"nodes": nodes, "edges": edges}


AB = "MATCH (a:Person)-[:KNOWS]->(b:Person) "
# One end of a pattern the search binds from the target: with parallel
# edges each pair's would be looked up, and the count by elimination answers.
TARGET_FIRST_ONE_END = "MATCH (b:Person)<-[:KNOWS]-(a:Person) RETURN a.k AS x, count(*) AS n GROUP BY a.k"
# The same with the far end tested on its node set: a's nodes are summed
# off the source-first trie and come in the order b's walk meets them.
TARGET_FIRST_FILTERED = ("MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.score > 5.0 "
                         "RETURN a.k AS x, count(*) AS n GROUP BY a.k")
# The far end tested: the search binds b first, a is read alone as above.
SOURCE_BY_TESTED_TARGET = "MATCH (a:Person)-[:KNOWS]->(b) WHERE b.k < 1200 RETURN a.k AS x, count(*) AS n GROUP BY a.k"
# With parallel edges this goes as the count by elimination goes.
COUNTED = (TARGET_FIRST_ONE_END,)
QUERIES = [
    # Every key tied: every row in the stream's order, copies included.
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.city = a.city LIMIT 100000",
    AB + "RETURN a.k AS x, b.k AS y ORDER BY a.score + b.score DESC, a.k, b.k LIMIT 5",
    # Written from the target, the search binds b first.
    "MATCH (b:Person)<-[:KNOWS]-(a:Robot) RETURN a.k AS x, b.k AS y ORDER BY b.city LIMIT 300",
    # Groups in the order the rows first meet them; float sums in row order.
    AB + "RETURN a.k AS x, count(*) AS n, sum(b.score) AS s, avg(a.score) AS m GROUP BY a.k",
    AB + "RETURN b.city AS c, count(*) AS n, avg(a.score) AS m GROUP BY b.city",
    # One end read: the end bound first once per node with its count (its
    # degree, the far end unlabelled), the end bound second per pair.
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.k AS x, count(*) AS n GROUP BY a.k",
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.k AS x, count(*) AS d GROUP BY a.k ORDER BY d DESC, x LIMIT 5",
    AB + "RETURN a.k AS x, count(*) AS n GROUP BY a.k",
    AB + "RETURN b.k AS y, count(*) AS n, max(b.score) AS m GROUP BY b.k",
    TARGET_FIRST_ONE_END,
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(DISTINCT b) AS d, count(*) AS n",
    "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.k AS x ORDER BY a.city = a.city LIMIT 100000",
    # Property comparisons on the ends, tested on their node sets. The end
    # bound second read alone comes once per node with its rows, in the
    # order first met, as the count by elimination hands it over: float
    # sums fold in that order.
    AB + "WHERE a.score > 5.0 RETURN sum(b.score) AS s, count(*) AS n, avg(b.k) AS m",
    AB + "WHERE a.score > 5.0 RETURN b.k AS y, sum(b.score) AS s GROUP BY b.k",
    AB + "WHERE a.score > 2.0 AND b.score < 8.0 RETURN a.k AS x, b.k AS y ORDER BY a.city = a.city LIMIT 100000",
    AB + "WHERE a.score > 5.0 AND b.city <> 'c1' RETURN b.city AS c, count(*) AS n, sum(a.score) AS m GROUP BY b.city",
    AB + "WHERE a.city = 'c2' AND a.score < b.score RETURN count(*) AS n, sum(a.score) AS m",
    SOURCE_BY_TESTED_TARGET,
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE b.k < 1200 RETURN count(DISTINCT b) AS d, count(*) AS n",
    TARGET_FIRST_FILTERED,
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.k < 1500 RETURN sum(a.score) AS s, count(*) AS n",
    # A count that reads no end sums the passing pairs off the index.
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.score > 3.0 AND b.k >= 700 RETURN count(*) AS c",
    # Few nodes in the first end's set: each sought in the index, at its
    # start, its end and past it.
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.k < 40 RETURN b.k AS y, count(*) AS n GROUP BY b.k",
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.k > 2470 RETURN b.k AS y, count(*) AS n, sum(a.score) AS s GROUP BY b.k",
    AB + "WHERE a.k < 30 RETURN a.k AS x, count(*) AS n, sum(b.score) AS s GROUP BY a.k",
    AB + "WHERE a.k > 2460 AND b.score > 2.0 RETURN a.k AS x, b.k AS y ORDER BY a.city = a.city LIMIT 100000",
]


@pytest.fixture(scope="module", params=[True, False], ids=["parallel", "distinct"])
def parallel(request):
    return request.param


@pytest.fixture(scope="module")
def conn(tmp_path_factory, parallel):
    path = str(tmp_path_factory.mktemp("sweep") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(5, parallel)))
    return kelvra.open(path)


# The switches of the routes that take the rows as node batches, which the
# run with the route on clears whatever the environment sets.
ROUTES = ["KELVRA_DISABLE_COLUMN_SCAN", "KELVRA_DISABLE_TYPED_TOPK"]


def rows(conn, query, monkeypatch, off):
    with monkeypatch.context() as m:
        for name in ROUTES:
            m.delenv(name, raising=False)
        if off:
            m.setenv(SWITCH, "1")
        else:
            m.delenv(SWITCH, raising=False)
        return [repr(sorted(r.items())) for r in conn.execute(query)]


@pytest.mark.parametrize("query", QUERIES)
def test_the_sweep_gives_the_searchs_rows_in_order(conn, parallel, query, monkeypatch, capfd):
    monkeypatch.setenv("KELVRA_DEBUG_VEO", "1")
    capfd.readouterr()
    on = rows(conn, query, monkeypatch, False)
    swept = not (parallel and query in COUNTED)
    assert ("ltj: edge sweep rows=" in capfd.readouterr().err) == swept, query
    off = rows(conn, query, monkeypatch, True)
    assert "ltj: edge sweep rows=" not in capfd.readouterr().err, query
    assert on and on == off, query


def test_the_first_query_spans_several_batches(conn, monkeypatch):
    assert len(rows(conn, QUERIES[0], monkeypatch, False)) > 3 * 1024
    # So do the groups of the out-degrees, the pairs of two tested ends and
    # the nodes of a tested end's far end.
    assert len(rows(conn, QUERIES[5], monkeypatch, False)) > 1024
    assert len(rows(conn, QUERIES[14], monkeypatch, False)) > 1024
    assert len(rows(conn, QUERIES[13], monkeypatch, False)) > 1024


def test_the_plan_names_the_route(conn, monkeypatch, capfd):
    monkeypatch.setenv("KELVRA_DEBUG_PLAN", "1")
    for query in (QUERIES[1], QUERIES[5]):
        capfd.readouterr()
        rows(conn, query, monkeypatch, False)
        printed = capfd.readouterr().err
        assert "node batches: one edge swept off the index in batches" in printed, query
        stream = next(line for line in printed.splitlines() if "EngineStream" in line)
        assert "ran: join engine; swept in batches" in stream, query
        rows(conn, query, monkeypatch, True)
        assert "node batches" not in capfd.readouterr().err, query
    # A count that reads neither end takes no batches, nor does the general
    # fold when the typed routes are switched off.
    capfd.readouterr()
    rows(conn, "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(*) AS n", monkeypatch, False)
    assert "node batches" not in capfd.readouterr().err
    with monkeypatch.context() as m:
        m.delenv(SWITCH, raising=False)
        m.setenv("KELVRA_DISABLE_COLUMN_SCAN", "1")
        list(conn.execute(QUERIES[5]))
    assert "node batches" not in capfd.readouterr().err
