"""The triple index is obtained by the first statement that searches it, not
by open: statements that never search it leave its ".ltj" file unread, a
save and a reopen work without it, and writes made before its first use are
in it when it comes."""
import os

import pytest

import kelvra
from conftest import open_copy

KNOWS = "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b, e.since AS since"

# Statements that need no triple index: a lookup, counts, writes of nodes
# and properties.
NO_INDEX = [
    "MATCH (n:Person WHERE n.name = 'Ann') RETURN n.age AS age",
    "MATCH (n) RETURN count(n) AS n",
    "MATCH (n:Person WHERE n.name = 'Ann') SET n.age = 31",
]


def rows(conn, query=KNOWS):
    return sorted(tuple(sorted(r.items())) for r in conn.execute(query))


def traced(monkeypatch, capfd, action):
    """What `action()` gives and the trace lines it printed about the triple index."""
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    try:
        out = action()
    finally:
        monkeypatch.delenv("KELVRA_TRACE_OPEN")
    return out, [line for line in capfd.readouterr().err.splitlines() if "LTJ" in line]


def reference_rows(path, statements):
    """The rows of KNOWS on a copy of `path` after `statements`, from an index
    built from the graph rather than read from a file."""
    copy = open_copy(path)
    for statement in statements:
        copy.execute(statement)
    os.environ["KELVRA_LTJ_SOURCE"] = "build"
    try:
        return rows(copy)
    finally:
        del os.environ["KELVRA_LTJ_SOURCE"]


def test_statements_that_need_no_index_do_not_read_it_and_save_without_it(small_db, monkeypatch, capfd):
    ltj = small_db + ".ltj"
    with open(ltj, "rb") as f:
        before = f.read()
    conn, trace = traced(monkeypatch, capfd, lambda: kelvra.open(small_db))
    assert trace == []
    for statement in NO_INDEX:
        _, trace = traced(monkeypatch, capfd, lambda: conn.execute(statement))
        assert trace == [], statement
    # The save keeps every edge: the unread file is carried over to the new
    # database, whose first query reads it as it is.
    _, trace = traced(monkeypatch, capfd, conn.save)
    assert trace == []
    with open(ltj, "rb") as f:
        after = f.read()
    assert after != before and len(after) == len(before)
    assert rows(conn) == [(("a", "Ann"), ("b", "Bob"), ("since", 2020)), (("a", "Bob"), ("b", "Ann"), ("since", 2021))]
    del conn
    again = kelvra.open(small_db)
    assert [r["age"] for r in again.execute(NO_INDEX[0])] == [31]
    _, trace = traced(monkeypatch, capfd, lambda: rows(again))
    assert [line for line in trace if "sidecar" in line] == []
    with open(ltj, "rb") as f:
        assert f.read() == after


@pytest.mark.parametrize("change", ["INSERT (:Person {name: 'Cy', age: 5})",
                                    "MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 1}]->(:City {name: 'Rome'})"])
def test_a_save_that_changes_the_ids_before_the_first_use_leaves_no_file(small_db, monkeypatch, capfd, change):
    conn = kelvra.open(small_db)
    conn.execute(change)
    conn.save()
    assert not os.path.exists(small_db + ".ltj")
    expected = reference_rows(small_db, [])
    del conn
    again = kelvra.open(small_db)
    got, trace = traced(monkeypatch, capfd, lambda: rows(again))
    assert got == expected
    assert [line for line in trace if "sidecar" in line] == [f"  LTJ sidecar written: {small_db}.ltj"]


# Writes of edges whose MATCH part, if any, is one node pattern: none of
# them searches the triple index.
WRITES = [
    ["INSERT (:Person {name: 'Eve'})-[:KNOWS {since: 3}]->(:Person {name: 'Fay'})"],
    ["MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 7}]->(:Person {name: 'Dee'})"],
    ["MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 7}]->(:Person {name: 'Dee'})",
     "MATCH (b {name: 'Bob', age: 41}) DETACH DELETE b"],
    ["MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 7}]->(:Person {name: 'Dee'})",
     "MATCH (d {name: 'Dee'}) DETACH DELETE d",
     "MATCH (b {name: 'Bob', age: 41}) DETACH DELETE b",
     "INSERT (:Person {name: 'Eve'})-[:KNOWS {since: 3}]->(:Person {name: 'Fay'})"],
]


@pytest.mark.parametrize("statements", WRITES)
@pytest.mark.parametrize("file", ["whole", "damaged", "absent"])
def test_writes_before_the_first_use_are_seen_by_the_index(small_db, monkeypatch, capfd, statements, file):
    ltj = small_db + ".ltj"
    expected = reference_rows(small_db, statements)
    if file == "absent":
        os.remove(ltj)
    elif file == "damaged":
        with open(ltj, "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 1]))
    kept = open(ltj, "rb").read() if file != "absent" else None
    conn = kelvra.open(small_db)
    for statement in statements:
        _, trace = traced(monkeypatch, capfd, lambda: conn.execute(statement))
        assert trace == [], statement
    got, trace = traced(monkeypatch, capfd, lambda: rows(conn))
    assert got == expected
    # A file that is not used is not replaced while the graph holds unsaved
    # changes: no file can name that graph.
    sidecar = [line for line in trace if "sidecar" in line]
    if file == "damaged":
        assert len(sidecar) == 1 and sidecar[0].startswith("  LTJ sidecar not used: sidecar is damaged"), trace
    else:
        assert sidecar == []
    assert (open(ltj, "rb").read() if os.path.exists(ltj) else None) == kept
    # Later writes refresh the index the first query obtained.
    conn.execute("MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 9}]->(:City {name: 'Rome'})")
    assert rows(conn) == reference_rows(small_db, statements + [
        "MATCH (a {name: 'Ann'}) INSERT (a)-[:KNOWS {since: 9}]->(:City {name: 'Rome'})"])
