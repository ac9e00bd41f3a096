"""Queries through execute: column keys, the limit argument, binding rows, and
the conversion of every kind of value into Python objects."""
import json
import math

import pytest

import kelvra

OSLO = {"kind": "node", "id": 3, "labels": ["City"], "props": {"name": "Oslo"}}
ANN = {"kind": "node", "id": 0, "labels": ["Person"], "props": {"name": "Ann", "age": 30}}
LIVES_IN = {"kind": "edge", "id": 2, "labels": ["LIVES_IN"], "props": {}}


COLUMN_KEY_CASES = [
    ("MATCH (n:City) RETURN n.name", [{"col0": "Oslo"}]),
    ("MATCH (n:City) RETURN n.name AS city", [{"city": "Oslo"}]),
    ("MATCH (n:City) RETURN n", [{"n": OSLO}]),
    ("MATCH (n:City) RETURN n, n.name", [{"n": OSLO, "col1": "Oslo"}]),
    ("MATCH (n:City) RETURN 1 AS x, n.name AS x", [{"x": "Oslo"}]),
    ("MATCH (n:City) RETURN n.name AS a, n.name AS b, n.name", [{"a": "Oslo", "b": "Oslo", "col2": "Oslo"}]),
]


@pytest.mark.parametrize("query, rows", COLUMN_KEY_CASES)
def test_column_keys(small, query, rows):
    result = small.execute(query)
    assert result == rows
    assert [list(r) for r in result] == [list(r) for r in rows]


def test_column_keys_follow_each_statement_of_a_connection(small):
    # Each statement after another on one connection: repeated, changed,
    # widened and narrowed column names.
    for query, rows in COLUMN_KEY_CASES + COLUMN_KEY_CASES[::-1] + COLUMN_KEY_CASES:
        result = small.execute(query)
        assert [list(r) for r in result] == [list(r) for r in rows], query
        assert result == rows


def test_values_convert_to_plain_objects(small):
    [row] = small.execute(
        "MATCH (n:City) RETURN [1, 2.5, true, false, null, 'x', [2]] AS l, {b: 1, a: 'x'} AS r, "
        "9223372036854775807 AS big, -9223372036854775807 - 1 AS small, -0.0 AS z, 0.0 / 0.0 AS nan, "
        "DATE('1970-01-01') AS d, LOCAL_DATETIME('1970-01-01T00:00:00') AS t, "
        "LOCAL_DATETIME('1970-01-01T00:00:00.001') AS u, DATE('2024-02-29') AS leap"
    )
    assert row["l"] == [1, 2.5, True, False, None, "x", [2]]
    assert [type(v) for v in row["l"][:3]] == [int, float, bool]
    assert list(row["r"]) == ["a", "b"] and row["r"] == {"a": "x", "b": 1}
    assert (row["big"], row["small"]) == (2**63 - 1, -(2**63))
    assert row["z"] == 0.0 and math.copysign(1.0, row["z"]) == -1.0
    assert math.isnan(row["nan"])
    assert (row["d"], row["t"], row["u"], row["leap"]) == (
        "1970-01-01", "1970-01-01T00:00:00", "1970-01-01T00:00:00.001", "2024-02-29",
    )


def test_elements_and_paths_convert_to_dicts(small):
    assert small.execute("MATCH (a)-[e:LIVES_IN]->(b) RETURN e, a") == [{"e": LIVES_IN, "a": ANN}]
    assert small.execute("MATCH p = (c:City)<-[e]-(x) RETURN p") == [{"p": [OSLO, LIVES_IN, ANN]}]
    # Labels in the store's order; an element without properties has an empty dict.
    [row] = small.execute("MATCH (n:Robot) RETURN n")
    assert row["n"] == {"kind": "node", "id": 4, "labels": ["Robot", "Person"], "props": {}}
    # An undirected edge carries no direction: both traversals give the same dict.
    rows = small.execute("MATCH (a)-[e:NEAR]-(b) RETURN e")
    assert rows == [{"e": {"kind": "edge", "id": 3, "labels": ["NEAR"], "props": {}}}] * 2


def test_binding_rows_without_return(small):
    assert small.execute("MATCH (n:City)") == [{"_paths": [[OSLO]], "n": OSLO}]
    [row] = small.execute("MATCH (c:City)<-[e:LIVES_IN]-(p)")
    assert row["_paths"] == [[OSLO, LIVES_IN, ANN]]
    assert list(row)[0] == "_paths"
    assert {k: row[k] for k in ("c", "e", "p")} == {"c": OSLO, "e": LIVES_IN, "p": ANN}
    # An optional part without a match binds None.
    [row] = small.execute("MATCH (n:City) OPTIONAL MATCH (n)-[e:KNOWS]->(m)")
    assert (row["n"], row["e"], row["m"]) == (OSLO, None, None)


@pytest.mark.parametrize(
    "query, limit, count",
    [
        ("MATCH (n) RETURN n.name AS x", 0, 5),
        ("MATCH (n) RETURN n.name AS x", 2, 2),
        ("MATCH (n) RETURN n.name AS x", 99, 5),
        ("MATCH (n) RETURN n.name AS x LIMIT 3", 0, 3),
        ("MATCH (n) RETURN n.name AS x LIMIT 3", 2, 2),
        ("MATCH (n) RETURN n.name AS x LIMIT 1", 2, 1),
        ("MATCH (n) RETURN n.name AS x LIMIT 0", 2, 0),
        ("MATCH (n)", 2, 2),
        ("MATCH (n) RETURN COUNT(*) AS c", 1, 1),
    ],
)
def test_limit_argument_and_query_limit(small, query, limit, count):
    assert len(small.execute(query, limit=limit)) == count
    assert len(small.execute(query, limit)) == count


@pytest.mark.parametrize("enabled", [True, False])
def test_results_leave_the_collector_as_they_found_it(small, enabled):
    import gc
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        for query in ["MATCH (n) RETURN n.name AS x", "MATCH (n)", "MATCH (n) RETURN COUNT(*) AS c"]:
            assert small.execute(query)
            assert gc.isenabled() == enabled
        with pytest.raises(Exception):
            small.execute("MATCH (n RETURN n")
        assert gc.isenabled() == enabled
    finally:
        gc.enable() if was else gc.disable()


def test_text_survives_the_round_trip(db_path):
    names = ["Zoë", "日本語", "emoji 🚀", "quote \" and \\ backslash", "nul \x00 inside", ""]
    doc = {"nodes": [{"id": str(i), "labels": ["T"], "props": {"s": s}} for i, s in enumerate(names)], "edges": []}
    kelvra.import_json_str(db_path, json.dumps(doc))
    conn = kelvra.open(db_path)
    assert sorted(r["s"] for r in conn.execute("MATCH (n:T) RETURN n.s AS s")) == sorted(names)


def test_query_against_a_declared_graph_type(small):
    small.execute("CREATE GRAPH TYPE Cities AS { (:City {name STRING}) }")
    small.execute("USE GRAPH TYPE Cities")
    assert small.execute("MATCH (n:City) RETURN n.name AS x") == [{"x": "Oslo"}]
    # Under this type there are no persons: the query is proven empty.
    with pytest.warns(UserWarning):
        assert small.execute("MATCH (n:Person) RETURN n") == []
