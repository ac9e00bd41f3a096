"""Shortest-path queries whose endpoints are narrowed by WHERE conditions: the
conditions may be written in the node patterns, after the pattern or as
property maps inside a named path, and every form gives the same rows."""
import gc
import json
import random

import pytest

import kelvra

# s1 -> m -> t and s1 -> t2; s2 -> s1; t -> s2 closes a cycle s2 -> s1 -> m -> t -> s2.
# Every node has an integer key k; z1 and z2 hold 0 and -0.0, f holds 1.0 and
# g holds the text "1" next to s1's integer 1.
NODES = [("s1", 1), ("s2", 2), ("m", 3), ("t", 4), ("t2", 5), ("z1", 0), ("z2", -0.0), ("f", 1.0), ("g", "1")]
EDGES = [("s1", "m"), ("m", "t"), ("s1", "t2"), ("s2", "s1"), ("t", "s2"), ("z1", "t"), ("z2", "t"), ("f", "t"),
         ("g", "t")]


@pytest.fixture(params=["no index", "hash index"])
def chain(db_path, request):
    graph = {
        "nodes": [{"id": n, "labels": ["N"], "props": {"k": k, "name": n}} for n, k in NODES],
        "edges": [{"id": f"e{i}", "labels": ["E"], "endpoints": [s, t], "directionality": "->", "props": {}}
                  for i, (s, t) in enumerate(EDGES)],
    }
    kelvra.import_json_str(db_path, json.dumps(graph))
    conn = kelvra.open(db_path)
    if request.param == "hash index":
        # Equality conditions then take their candidates from the index.
        conn.execute("CREATE INDEX ON :N(k)")
    return conn


def names(conn, query):
    return sorted((r["a"], r["b"], r["l"]) for r in conn.execute(query))


RETURN = " RETURN a.name AS a, b.name AS b, path_length(p) AS l"


@pytest.mark.parametrize("pattern", [
    "MATCH p = ANY SHORTEST (a:N WHERE a.k = 1)-[]->{1,}(b:N WHERE b.k = 4)",
    "MATCH p = ANY SHORTEST (a:N)-[]->{1,}(b:N) WHERE a.k = 1 AND b.k = 4",
    "MATCH p = ANY SHORTEST (a:N {k: 1})-[]->{1,}(b:N {k: 4})",
    "MATCH p = SHORTEST 1 PATH GROUP (a:N)-[]->{1,}(b:N) WHERE b.k = 4 AND a.k = 1",
])
def test_endpoint_conditions_in_every_form(chain, pattern):
    # The integer 1 also equals the float 1.0, never the text "1".
    assert names(chain, pattern + RETURN) == [("f", "t", 1), ("s1", "t", 2)]


def test_zero_matches_negative_zero_and_pair_conditions_stay(chain):
    assert names(chain, "MATCH p = ANY SHORTEST (a:N WHERE a.k = 0)-[]->{1,}(b:N WHERE b.k = 4)" + RETURN) == [
        ("z1", "t", 1), ("z2", "t", 1)]
    # A condition over both ends is applied to the selected rows.
    assert names(chain, "MATCH p = ANY SHORTEST (a:N)-[]->{1,}(b:N) WHERE a.k = 2 AND b.k > a.k" + RETURN) == [
        ("s2", "m", 2), ("s2", "t", 3), ("s2", "t2", 2)]


def test_single_source_reaches_each_node_once(chain):
    rows = names(chain, "MATCH p = ANY SHORTEST (a:N WHERE a.k = 2)-[]->{1,}(b:N)" + RETURN)
    # s2 comes back to itself over its shortest cycle.
    assert rows == [("s2", "m", 2), ("s2", "s1", 1), ("s2", "s2", 4), ("s2", "t", 3), ("s2", "t2", 2)]
    assert rows == names(chain, "MATCH p = ANY SHORTEST (a:N)-[]->{1,}(b) WHERE a.k = 2" + RETURN)
    # The list of rows is handed over under the collector's watch, so that a
    # cycle made through it is freed.
    assert gc.is_tracked(chain.execute("MATCH p = ANY SHORTEST (a:N WHERE a.k = 2)-[]->{1,}(b:N)" + RETURN))


@pytest.mark.parametrize("search", ["ANY SHORTEST", "SHORTEST 1 PATH GROUP"])
@pytest.mark.parametrize("pattern", [
    "MATCH {p}{search} (a:N WHERE a.k = 2)-[]->{{1,}}(b)",
    "MATCH {p}{search} (a:N)-[]-{{0,3}}(b:N WHERE b.k = 4)",
    "MATCH {p}{search} (a:N WHERE a.k = 1)<-[]-{{1,}}(a)",
])
def test_counts_and_aggregates_agree_with_the_rows(chain, search, pattern, monkeypatch):
    # A count reads no paths or bindings and an aggregate no paths; both see
    # every row the statement returns, with or without the path variable.
    for p in ["", "p = "]:
        query = pattern.format(p=p, search=search)
        rows = chain.execute(query + " RETURN a.name AS a, b.name AS b" if "(b" in query else query + " RETURN a.name AS a")
        assert chain.execute(query + " RETURN count(*) AS c") == [{"c": len(rows)}]
        if p:
            total = sum(r["l"] for r in chain.execute(query + " RETURN path_length(p) AS l"))
            assert chain.execute(query + " RETURN sum(path_length(p)) AS s") == [{"s": total if rows else None}]
        monkeypatch.setenv("KELVRA_DISABLE_SHORTEST_BFS", "1")
        assert chain.execute(query + " RETURN count(*) AS c") == [{"c": len(rows)}]
        monkeypatch.delenv("KELVRA_DISABLE_SHORTEST_BFS")


@pytest.mark.parametrize("pattern", [
    # Both ends fixed by an earlier statement, or one of them.
    "MATCH (a:N WHERE a.k < 3), (b:N WHERE b.k > 2) MATCH p = ANY SHORTEST (a)-[]->{1,}(b)",
    "MATCH (a:N WHERE a.k < 3) MATCH p = SHORTEST 1 PATH GROUP (a)-[]-{1,3}(b)",
    # Fixed by a comma join.
    "MATCH (a:N WHERE a.k < 3), p = ANY SHORTEST (a)-[]->{1,}(b:N WHERE b.k > 3)",
    "MATCH (b:N WHERE b.k = 4), p = ANY SHORTEST (a)-[]->{0,}(b)",
])
def test_ends_fixed_by_earlier_patterns(chain, pattern, monkeypatch):
    fast = names(chain, pattern + RETURN)
    assert fast
    # The whole search between every pair, then joined, gives the same rows.
    monkeypatch.setenv("KELVRA_DISABLE_SHORTEST_BFS", "1")
    assert names(chain, pattern + RETURN) == fast


SOURCE = "MATCH p = ANY SHORTEST (a:N WHERE a.k = 2)-[]->{1,}(b:N)"


def strip_paths(rows):
    return [{k: v for k, v in r.items() if k != "p"} for r in rows]


@pytest.mark.parametrize("tail", [
    " RETURN b.name AS b, path_length(p) AS l",
    " RETURN a.k AS k, b AS node, path_length(p) AS l",
    " RETURN b.name AS b, path_length(p) AS l LIMIT 2",
    " RETURN DISTINCT path_length(p) AS l",
    " RETURN b.name AS b, path_length(p) AS l ORDER BY l DESC, b LIMIT 3",
    " RETURN b.name AS b, path_length(p) AS l ORDER BY l, b",
])
def test_lengths_and_ends_read_without_paths(chain, tail, monkeypatch):
    # Reading only the ends and the length gives the rows, in the order, of
    # the same statement that also returns the path, and the values of the
    # search without the shortcut.
    rows = chain.execute(SOURCE + tail)
    assert rows
    with_path = tail.replace(" AS l", " AS l, p", 1) if "DISTINCT" not in tail else None
    if with_path:
        assert strip_paths(chain.execute(SOURCE + with_path)) == rows
    monkeypatch.setenv("KELVRA_DISABLE_SHORTEST_BFS", "1")
    general = chain.execute(SOURCE + tail)
    if "ORDER BY" in tail:
        assert general == rows
    elif "LIMIT" in tail:
        # The shortcut's order differs from the general search's: the rows
        # cut are some of the statement's rows.
        every = chain.execute(SOURCE + tail.split(" LIMIT")[0])
        assert len(rows) == 2 and all(r in every for r in rows)
    else:
        key = lambda r: json.dumps(r, sort_keys=True)
        assert sorted(general, key=key) == sorted(rows, key=key)


def test_property_reads_see_unsaved_changes(chain):
    # A property read alone agrees with the element's whole property map
    # after SET, REMOVE and INSERT in the same connection.
    chain.execute("MATCH (n:N) WHERE n.name = 's1' SET n.k = 10")
    chain.execute("MATCH (n:N) WHERE n.name = 'm' REMOVE n.k")
    chain.execute("INSERT (:N {k: 7, name: 'new'})")
    rows = chain.execute("MATCH (n:N) RETURN n.name AS name, n.k AS k, n AS node")
    assert {r["name"]: r["k"] for r in rows}["s1"] == 10
    for r in rows:
        assert r["k"] == r["node"]["props"].get("k")
        assert r["name"] == r["node"]["props"]["name"]
    assert {r["name"] for r in rows if r["k"] is None} == {"m"}
    assert "new" in {r["name"] for r in rows}


# A star from hub to nodes whose property v takes every kind a record can
# hold: integers, floats, texts, booleans, lists, maps, or nothing at all.
VALUES = [7, -2.5, "text", "", True, False, [1, "two", [3.0]], {"b": 1, "a": [2]}, None]


@pytest.fixture
def star(db_path):
    nodes = [{"id": "hub", "labels": ["N"], "props": {"name": "hub"}}]
    nodes += [{"id": f"n{i}", "labels": ["N"], "props": {"name": f"n{i}", **({} if v is None else {"v": v})}}
              for i, v in enumerate(VALUES)]
    edges = [{"id": f"e{i}", "labels": ["E"], "endpoints": ["hub", f"n{i}"], "directionality": "->", "props": {}}
             for i in range(len(VALUES))]
    edges.append({"id": "back", "labels": ["E"], "endpoints": ["n0", "hub"], "directionality": "->", "props": {}})
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": edges}))
    return kelvra.open(db_path)


def test_end_properties_of_every_kind_read_as_the_path_reads_them(star):
    # The rows read from the ends alone equal, in order, those of the same
    # statement that also returns the path, and each value equals the one in
    # the node's whole property map, before and after unsaved changes:
    # values set and removed, a node deleted, a node and an edge inserted.
    query = "MATCH p = ANY SHORTEST (a:N WHERE a.name = 'hub')-[]->{1,}(b:N) RETURN b.v AS v, path_length(p) AS l"
    with_node = query + ", b AS node, p"

    def check(expected_values):
        rows = star.execute(query)
        full = star.execute(with_node)
        assert [{"v": r["v"], "l": r["l"]} for r in full] == rows
        for r in full:
            assert r["v"] == r["node"]["props"].get("v")
        values = [r["v"] for r in rows]
        key = lambda v: json.dumps(v, sort_keys=True)
        assert sorted(map(key, values)) == sorted(map(key, expected_values))

    check(VALUES + [None])  # the hub itself, by its cycle through n0
    star.execute("MATCH (n:N) WHERE n.name = 'n0' SET n.v = 'changed'")
    star.execute("MATCH (n:N) WHERE n.name = 'n1' REMOVE n.v")
    star.execute("MATCH (n:N) WHERE n.name = 'n8' SET n.v = 1.5")
    star.execute("MATCH (n:N) WHERE n.name = 'n2' DETACH DELETE n")
    star.execute("MATCH (h:N) WHERE h.name = 'hub' INSERT (h)-[:E]->(:N {name: 'new', v: [true]})")
    check(["changed", None, "", True, False, [1, "two", [3.0]], {"a": [2], "b": 1}, 1.5, [True], None])


@pytest.fixture
def wide(db_path):
    # A hub reaching 600 nodes over two levels, their records over many
    # pages; v cycles through integers, texts, floats, lists and nothing.
    kinds = [lambda i: i, lambda i: f"t{i % 7}", lambda i: i / 4, lambda i: [i, "x"], lambda i: None]
    nodes = [{"id": "hub", "labels": ["N"], "props": {"name": "hub"}}]
    for i in range(600):
        v = kinds[i % len(kinds)](i)
        nodes.append({"id": f"n{i}", "labels": ["N"], "props": {"name": f"n{i}", **({} if v is None else {"v": v})}})
    edges = [{"id": f"e{i}", "labels": ["E"], "endpoints": ["hub" if i < 30 else f"n{i % 30}", f"n{i}"],
              "directionality": "->", "props": {}} for i in range(600)]
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": edges}))
    return kelvra.open(db_path)


@pytest.mark.parametrize("tail", ["", " LIMIT 7", " ORDER BY l DESC, name", " ORDER BY name DESC", " ORDER BY name LIMIT 3"])
def test_end_properties_over_many_pages_under_cuts_and_orders(wide, tail):
    # Rows read from the ends equal those of the statement that also reads
    # the path, in the same order, with and without unsaved changes.
    query = ("MATCH p = ANY SHORTEST (a:N WHERE a.name = 'hub')-[]->{1,}(b:N) "
             "RETURN b.name AS name, b.v AS v, path_length(p) AS l")

    def check():
        rows = wide.execute(query + tail)
        full = wide.execute(query + ", p" + tail)
        assert rows == [{k: r[k] for k in ("name", "v", "l")} for r in full]
        return rows

    assert len(check()) == (600 if tail == "" or "LIMIT" not in tail else int(tail.split()[-1]))
    wide.execute("MATCH (n:N) WHERE n.name = 'n31' SET n.v = 'changed'")
    wide.execute("MATCH (n:N) WHERE n.name = 'n400' REMOVE n.v")
    wide.execute("MATCH (n:N) WHERE n.name = 'n7' SET n.v = 0.25, n.name = 'n7b'")
    check()


@pytest.mark.parametrize("query", [
    # One end read from the enclosing row, unbounded and bounded, and the
    # last end instead of the first.
    "MATCH (o:N) WHERE EXISTS { MATCH ANY SHORTEST (c:N WHERE c.k = o.k)-[]->{1,}(b:N WHERE b.name = 't') }"
    " RETURN o.name AS n",
    "MATCH (o:N) WHERE EXISTS { MATCH ANY SHORTEST (c:N WHERE c.k = o.k)-[]->{1,3}(b:N WHERE b.name = 't') }"
    " RETURN o.name AS n",
    "MATCH (o:N) WHERE NOT EXISTS { MATCH ANY SHORTEST (c:N WHERE c.name = 's2')-[]-{0,2}(b:N WHERE b.k > o.k) }"
    " RETURN o.name AS n",
    # Both ends read the enclosing row: each end keeps its condition.
    "MATCH (o:N) WHERE EXISTS { MATCH SHORTEST 1 PATH GROUP (c:N WHERE c.k = o.k)<-[]-{1,}(b:N WHERE b.k <> o.k) }"
    " RETURN o.name AS n",
    # A condition reading both ends and the enclosing row.
    "MATCH (o:N) WHERE EXISTS { MATCH ANY SHORTEST (c:N WHERE c.k = o.k)-[]->{1,}(b:N WHERE b.k > c.k + o.k) }"
    " RETURN o.name AS n",
    # A condition on the path stays over the path.
    "MATCH (o:N) WHERE EXISTS { MATCH p = ANY SHORTEST (c:N WHERE c.k = o.k)-[]->{1,}(b:N WHERE b.name = 't')"
    " WHERE path_length(p) > 1 } RETURN o.name AS n",
    "MATCH (o:N) RETURN o.name AS n,"
    " VALUE { MATCH ANY SHORTEST (c:N WHERE c.k = o.k)-[]->{1,}(b:N WHERE b.name = 's2') RETURN count(*) } AS c",
])
def test_ends_read_from_the_enclosing_row(chain, query, monkeypatch):
    fast = sorted(json.dumps(r, sort_keys=True) for r in chain.execute(query))
    assert fast
    monkeypatch.setenv("KELVRA_DISABLE_SHORTEST_BFS", "1")
    assert sorted(json.dumps(r, sort_keys=True) for r in chain.execute(query)) == fast


def reached_lengths(edges, source, forward, ub):
    """Node -> edge count of its shortest path from `source` over 1 to `ub`
    edges (None: any), the source itself by its shortest cycle."""
    step = {}
    for s, t in edges:
        a, b = (s, t) if forward else (t, s)
        step.setdefault(a, []).append(b)
    lengths, seen, frontier, level = {}, {source}, [source], 0
    while frontier and (ub is None or level < ub):
        level += 1
        following = []
        for u in frontier:
            for v in step.get(u, []):
                if v == source:
                    lengths.setdefault(source, level)
                if v not in seen:
                    seen.add(v)
                    lengths[v] = level
                    following.append(v)
        frontier = following
    return lengths


@pytest.fixture
def random_graph(db_path):
    # 400 nodes, every fifth labelled M instead of N, and 1,600 seeded random
    # edges with self-loops and parallel edges: searches wide enough for
    # levels taken both from the frontier and from the nodes not reached.
    rnd = random.Random(2024)
    labels = {i: "M" if i % 5 == 4 else "N" for i in range(400)}
    edges = [(rnd.randrange(400), rnd.randrange(400)) for _ in range(1600)]
    graph = {
        "nodes": [{"id": f"n{i}", "labels": [labels[i]], "props": {"id": i}} for i in range(400)],
        "edges": [{"id": f"e{k}", "labels": ["E"], "endpoints": [f"n{s}", f"n{t}"], "directionality": "->",
                   "props": {}} for k, (s, t) in enumerate(edges)],
    }
    kelvra.import_json_str(db_path, json.dumps(graph))
    return kelvra.open(db_path), labels, edges


def test_single_source_lengths_over_a_random_graph(random_graph):
    # Ends and lengths read without the path give, in the order of the rows
    # that also return it, one row per N node reached with the length of its
    # shortest path (the source's shortest cycle included), in both
    # directions, bounded or not, cut or not, before and after unsaved
    # changes (an inserted node and edges, a node's outgoing edges deleted,
    # and last a text in place of one node's integer).
    conn, labels, edges = random_graph

    def check():
        for arrow, forward in [("-[]->", True), ("<-[]-", False)]:
            for ub in [None, 3]:
                for s in [0, 17, 123, 398]:
                    query = (f"MATCH p = ANY SHORTEST (a:N WHERE a.id = {s}){arrow}{{1,{'' if ub is None else ub}}}"
                             f"(b:N) RETURN b.id AS id, path_length(p) AS d, a.id AS s")
                    rows = conn.execute(query)
                    want = {v: d for v, d in reached_lengths(edges, s, forward, ub).items() if labels[v] == "N"}
                    assert {r["id"]: r["d"] for r in rows} == want and len(rows) == len(want), query
                    assert all(r["s"] == s for r in rows), query
                    assert [{k: r[k] for k in ("id", "d", "s")} for r in conn.execute(query + ", p")] == rows, query
                    assert conn.execute(query + " LIMIT 5") == rows[:5], query

    check()
    conn.execute("MATCH (x:N WHERE x.id = 0), (y:N WHERE y.id = 123) INSERT (x)-[:E]->(:N {id: 400})-[:E]->(y)")
    conn.execute("MATCH (x:N WHERE x.id = 17), (y:M WHERE y.id = 4) INSERT (x)-[:E]->(y), (y)-[:E]->(x)")
    conn.execute("MATCH (x:N WHERE x.id = 5)-[e]->() DELETE e")
    labels[400] = "N"
    edges = [(s, t) for s, t in edges if s != 5] + [(0, 400), (400, 123), (17, 4), (4, 17)]
    check()
    # The integers of the other nodes still read as they are beside a text.
    conn.execute("MATCH (x:N WHERE x.id = 400) SET x.id = 'four hundred'")
    rows = conn.execute("MATCH p = ANY SHORTEST (a:N WHERE a.id = 0)-[]->{1,}(b:N) RETURN b.id AS id")
    assert sorted(map(str, (r["id"] for r in rows))) == sorted(
        str(v) if v != 400 else "four hundred" for v, _ in reached_lengths(edges, 0, True, None).items()
        if labels[v] == "N")
