"""Folds over the walks of a bounded repetition that read only the end node
(its properties or itself) under counts, minima, maxima and set functions of
distinct values: the end nodes come level by level with their counts of
walks, never a walk listed. Each query is compared with the walks listed by
the repetition itself (KELVRA_DISABLE_WALK_COUNTS with
KELVRA_DISABLE_REPEAT_UNROLL): the same groups in the same order. Parallel
edges, self loops, undirected edges, missing and mixed-kind properties, a
label on the end, unsaved changes."""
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
        props = {"k": i, "age": rng.randrange(20)}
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
]


def run(conn, query, env):
    kept = {name: os.environ.get(name) for name in OFF}
    try:
        for name in OFF:
            os.environ.pop(name, None)
        os.environ.update(env)
        # The connection keeps compiled statements by their text, and the
        # repetition is unrolled (or not) when a statement is compiled: the
        # listed walks get a text of their own.
        if env:
            query += "\n"
        return [repr(list(r.items())) for r in conn.execute(query)]
    finally:
        for name, value in kept.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.fixture(scope="module", params=[1, 2])
def conn(request, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("walks") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(request.param)))
    return kelvra.open(path)


@pytest.mark.parametrize("query", QUERIES)
def test_walk_ends_agree_with_the_listed_walks(conn, query):
    ends = run(conn, query, {})
    assert ends, query
    assert ends == run(conn, query, OFF), query


def test_walk_ends_route_and_unsaved_changes(tmp_path):
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(3)))
    conn = kelvra.open(path)
    conn.execute("MATCH (a {k: 1}), (b {k: 2}) INSERT (a)-[:E]->(b), (b)-[:E]->(b), (a)-[:E]->(b)")
    conn.execute("MATCH (a {k: 3})-[e]->() DELETE e")
    conn.execute("MATCH (a {k: 4}) SET a.age = 'four'")
    query = "MATCH (a WHERE a.k < 10)-[:E]->{1,3}(b) RETURN b.age AS g, count(*) AS n, max(b.k) AS m GROUP BY b.age"
    os.environ["KELVRA_DEBUG_PLAN"] = "1"
    try:
        ends = run(conn, query, {})
    finally:
        del os.environ["KELVRA_DEBUG_PLAN"]
    assert ends == run(conn, query, OFF)
    conn.save()
    del conn
    gc.collect()
    reopened = kelvra.open(path)
    assert run(reopened, query, {}) == ends
