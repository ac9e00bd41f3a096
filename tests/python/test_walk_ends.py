"""Folds over the walks of a bounded repetition that read only the end node
(its properties or itself) under counts, minima, maxima and set functions of
distinct values: the end nodes come level by level with their counts of
walks, never a walk listed. Each query is compared with the walks listed by
the repetition itself (KELVRA_DISABLE_WALK_COUNTS with
KELVRA_DISABLE_REPEAT_UNROLL): the same groups in the same order. Parallel
edges, self loops, undirected edges, missing and mixed-kind properties, a
label on the end, unsaved changes."""
import contextlib
import gc
import json
import os
import random

import pytest

import kelvra

OFF = {"KELVRA_DISABLE_WALK_COUNTS": "1", "KELVRA_DISABLE_REPEAT_UNROLL": "1"}


def graph(seed):
    rng = random.Random(seed)
    nodes, edges = [], []
    for i in range(300):
        props = {"k": i, "age": rng.randrange(20), "score": rng.random() * 10}
        if rng.random() < 0.1:
            del props["age"]
        if rng.random() < 0.05:
            props["age"] = rng.choice([2.0, 3.5, "x", 7.0])
        if rng.random() < 0.9:
            props["city"] = f"c{rng.randrange(6)}"
        labels = ["A"] if rng.random() < 0.7 else ["B"]
        nodes.append({"id": f"n{i}", "labels": labels, "props": props})
    for e in range(900):
        a = rng.randrange(300)
        b = a if rng.random() < 0.05 else rng.randrange(300)
        label = "E" if rng.random() < 0.8 else "F"
        way = "~~" if rng.random() < 0.1 else "->"
        for copy in range(2 if rng.random() < 0.05 else 1):
            edges.append({"id": f"e{e}_{copy}", "labels": [label], "endpoints": [f"n{a}", f"n{b}"],
                          "directionality": way, "props": {}})
    return {"nodes": nodes, "edges": edges}


QUERIES = [
    "MATCH (a:A WHERE a.k < 20)-[:E]->{1,3}(b) RETURN b.age AS g, count(*) AS n GROUP BY b.age",
    "MATCH (a WHERE a.k < 5)-[:E]->{2,4}(b) RETURN b.city AS c, count(b.age) AS n, min(b.age) AS lo, "
    "max(b.age) AS hi GROUP BY b.city",
    "MATCH (a:B)<-[:E]-{0,2}(b:A) RETURN b.city AS c, count(DISTINCT b.age) AS d, count(*) AS n GROUP BY b.city",
    "MATCH (a WHERE a.k = 7)-[]-{1,3}(b) RETURN b AS b, count(*) AS n GROUP BY b",
    "MATCH (a:A WHERE a.k < 30)~[:E]~{1,4}(b) RETURN b.age AS g, count(*) AS n GROUP BY b.age",
    "MATCH (a:A WHERE a.k < 50)-[:E]->{1,6}(b) RETURN min(b.city) AS lo, max(b.k) AS hi, count(*) AS n, "
    "sum(DISTINCT b.age) AS s, avg(DISTINCT b.k) AS m",
    "MATCH (a:A)-[:F]->{3,5}(b) RETURN b.city AS c, b.age AS g, count(*) AS n GROUP BY b.city, b.age",
    "MATCH (a WHERE a.k < 40)-[]->{1,3}(b:B WHERE b.age > 5) RETURN b.k AS k, count(*) AS n GROUP BY b.k "
    "ORDER BY n DESC, k LIMIT 7",
    # Starts read from the label's columns: a comparison over missing and
    # mixed-kind values.
    "MATCH (a:A WHERE a.age >= 17)-[:E]->{1,4}(b) RETURN b.age AS g, count(*) AS n GROUP BY b.age",
    "MATCH (a:B WHERE a.age < 3.5)-[:E]->{2,3}(b) RETURN count(*) AS n",
    "MATCH (a:A WHERE a.city = 'c1')-[:E]->{1,3}(b) RETURN count(DISTINCT b) AS n",
    # Sums and averages of the end's values: Int sums exact, mixed kinds
    # skipped, a Float met midway.
    "MATCH (a:A WHERE a.k < 40)-[:E]->{1,4}(b) RETURN b.city AS c, sum(b.age) AS s, avg(b.k) AS m, "
    "count(b.age) AS n GROUP BY b.city",
    "MATCH (a WHERE a.k < 9)~[]~{0,3}(b:A) RETURN sum(b.k) AS s, sum(b.age) AS t, avg(b.age) AS m",
]

# Folds that read the start node too (its keys, both ends' keys, folds of
# both) take the ends per start node.
STARTS = [
    "MATCH (a:A WHERE a.k < 60)-[:E]->{1,3}(b) RETURN a.k AS k, count(*) AS n, count(DISTINCT b) AS d GROUP BY a.k",
    "MATCH (a WHERE a.k < 80)<-[:E]-{0,2}(b) RETURN a.city AS c, max(b.age) AS hi, min(a.age) AS lo, "
    "sum(b.k) AS s, avg(a.k) AS m GROUP BY a.city",
    "MATCH (a:B)~[:E]~{2,4}(b) RETURN a.age AS g, b.city AS c, count(*) AS n GROUP BY a.age, b.city",
    # Nothing of the end read: the rows of one start go as one.
    "MATCH (a WHERE a.k < 90)-[:E]->{0,3}(b:B) RETURN a.city AS c, count(*) AS n, max(a.age) AS hi, "
    "sum(a.k) AS s, count(DISTINCT a.age) AS d GROUP BY a.city",
    "MATCH (a:A WHERE a.k < 150)<-[]-{1,2}(b) RETURN a AS a, count(*) AS n GROUP BY a",
    "MATCH (a WHERE a.k < 30)-[]->{1,2}(b:B) RETURN a AS a, b AS b, count(*) AS n GROUP BY a, b",
    "MATCH (a:A WHERE a.age < 4)-[:F]->{2,5}(b) RETURN b.age AS g, a.city AS c, count(b.city) AS n, "
    "min(a.k) AS lo GROUP BY b.age, a.city",
    "MATCH (a:A WHERE a.k < 50)-[:E]->{2,3}(b) RETURN a.city AS c, count(DISTINCT b.city) AS d, "
    "max(b.k) AS hi GROUP BY a.city ORDER BY d DESC, c LIMIT 4",
]
# Listed: the starts' walks interleave over an edge of any direction, and a
# repeated group lists its walks in an order of its own.
LISTED = [
    "MATCH (a WHERE a.k < 25)-[:E]-{1,2}(b) RETURN a.k AS k, count(*) AS n GROUP BY a.k",
    "MATCH (a WHERE a.k < 40)((x)-[:E]->(y)){1,3}(b) RETURN a.city AS c, b.age AS g, count(*) AS n "
    "GROUP BY a.city, b.age",
    "MATCH (a WHERE a.k < 40)((x)<-[:E]-(y)){0,3}(b) RETURN b.age AS g, count(*) AS n GROUP BY b.age",
]

# Float sums and averages: the walks of one end come as one count, so the
# last bits may differ from the listed rows' additions.
FLOAT_QUERIES = [
    "MATCH (a:A WHERE a.k < 40)-[:E]->{1,4}(b) RETURN b.city AS c, sum(b.score) AS s, avg(b.score) AS m "
    "GROUP BY b.city",
    "MATCH (a WHERE a.k < 70)<-[:E]-{1,3}(b) RETURN a.k AS k, sum(b.score) AS s, avg(a.score) AS m GROUP BY a.k",
]


def run(conn, query, env):
    return [repr(r) for r in run_rows(conn, query, env)]


@contextlib.contextmanager
def switches(env):
    kept = {name: os.environ.get(name) for name in list(OFF) + ["KELVRA_DEBUG_PLAN"]}
    try:
        for name in kept:
            os.environ.pop(name, None)
        os.environ.update(env)
        yield
    finally:
        for name, value in kept.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def run_rows(conn, query, env):
    with switches(env):
        # The connection keeps compiled statements by their text, and the
        # repetition is unrolled (or not) when a statement is compiled: the
        # listed walks get a text of their own.
        if env:
            query += "\n"
        return [list(r.items()) for r in conn.execute(query)]


@pytest.fixture(scope="module", params=[1, 2, 4])
def conn(request, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("walks") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(request.param)))
    return kelvra.open(path)


def plan_of(conn, query, capfd):
    capfd.readouterr()
    with switches({"KELVRA_DEBUG_PLAN": "1"}):
        conn.execute(query)
    return capfd.readouterr().err


@pytest.mark.parametrize("query,per_start", [(q, False) for q in QUERIES] + [(q, True) for q in STARTS] +
                         [(q, None) for q in LISTED])
def test_walk_ends_agree_with_the_listed_walks(conn, query, per_start, capfd):
    ends = run(conn, query, {})
    assert ends, query
    plan = plan_of(conn, query, capfd)
    if per_start is None:
        # Listed by another route, whose rows may come in another order.
        assert "walk ends" not in plan, plan
        assert sorted(ends) == sorted(run(conn, query, OFF)), query
    else:
        assert ends == run(conn, query, OFF), query
        # A count alone is counted whole.
        assert "walk ends" in plan or "WalkCounts" in plan, plan
        assert ("per start node" in plan) == per_start, plan


@pytest.mark.parametrize("query", FLOAT_QUERIES)
def test_walk_float_sums_agree_up_to_rounding(conn, query):
    ends, listed = run_rows(conn, query, {}), run_rows(conn, query, OFF)
    assert ends
    assert [[k for k, _ in r] for r in ends] == [[k for k, _ in r] for r in listed]
    for got, want in zip(ends, listed):
        for (_, g), (_, w) in zip(got, want):
            # Group keys are compared exactly, sums and averages up to rounding.
            assert g == (pytest.approx(w, rel=1e-12) if isinstance(w, float) else w), query


def test_walk_ends_route_and_unsaved_changes(tmp_path, capfd):
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(3)))
    conn = kelvra.open(path)
    conn.execute("MATCH (a {k: 1}), (b {k: 2}) INSERT (a)-[:E]->(b), (b)-[:E]->(b), (a)-[:E]->(b)")
    conn.execute("MATCH (a {k: 3})-[e]->() DELETE e")
    conn.execute("MATCH (a {k: 4}) SET a.age = 'four'")
    queries = [
        "MATCH (a WHERE a.k < 10)-[:E]->{1,3}(b) RETURN b.age AS g, count(*) AS n, max(b.k) AS m GROUP BY b.age",
        "MATCH (a WHERE a.k < 10)-[:E]->{1,3}(b) RETURN a.k AS k, count(*) AS n, sum(b.k) AS s GROUP BY a.k",
    ]
    ends = []
    for query in queries:
        assert "walk ends" in plan_of(conn, query, capfd)
        ends.append(run(conn, query, {}))
        assert ends[-1] == run(conn, query, OFF)
    conn.save()
    del conn
    gc.collect()
    reopened = kelvra.open(path)
    assert [run(reopened, query, {}) for query in queries] == ends
