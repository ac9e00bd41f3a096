"""The triple index behind the join engine: its ".ltj" file read by the first
statement that needs the index (not by open), written when it was missing or
did not match, ignored and replaced when damaged, deleted by save; and the
connection's index refreshed after data manipulation."""
import json
import os

import pytest

import kelvra
from conftest import SMALL_GRAPH

KNOWS = "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b"


def rows(conn, query=KNOWS):
    return sorted(tuple(sorted(r.items())) for r in conn.execute(query))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def traced(capfd, monkeypatch, action):
    """What action() returns, and the triple-index file lines it traced."""
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    try:
        result = action()
    finally:
        monkeypatch.delenv("KELVRA_TRACE_OPEN")
    return result, [line for line in capfd.readouterr().err.splitlines() if line.startswith("  LTJ sidecar")]


def trace_of_first_query(path, capfd, monkeypatch):
    conn, at_open = traced(capfd, monkeypatch, lambda: kelvra.open(path))
    assert at_open == []
    answer, trace = traced(capfd, monkeypatch, lambda: rows(conn))
    return conn, answer, trace


def test_first_query_writes_then_reads_the_file_and_save_deletes_it(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    os.remove(ltj)  # the one the import wrote
    conn, expected, trace = trace_of_first_query(small_db, capfd, monkeypatch)
    assert trace == [f"  LTJ sidecar written: {ltj}"]
    assert os.path.exists(ltj)
    del conn
    again, answer, trace = trace_of_first_query(small_db, capfd, monkeypatch)
    assert trace == []
    assert answer == expected == [(("a", "Ann"), ("b", "Bob")), (("a", "Bob"), ("b", "Ann"))]
    again.save()
    assert not os.path.exists(ltj)
    # The connection goes on with its index after the save.
    assert rows(again) == expected


@pytest.mark.parametrize("damage", [
    lambda b: b[:39],
    lambda b: b"NOTLTJ01" + b[8:],
    lambda b: b[:8] + b"\x02" + b[9:],  # the version before the checksum
    lambda b: b[:-5],
    lambda b: b[:40] + b"\xff" * 8 + b[48:],
    lambda b: b[:221] + bytes([b[221] ^ 1]) + b[222:],  # one bit of the body
    lambda b: b + b"\0",
])
def test_a_damaged_file_is_ignored_and_replaced(small_db, capfd, monkeypatch, damage):
    ltj = small_db + ".ltj"
    expected = rows(kelvra.open(small_db))
    good = read(ltj)
    write(ltj, damage(good))
    conn, answer, trace = trace_of_first_query(small_db, capfd, monkeypatch)
    assert trace[0].startswith("  LTJ sidecar not used: ")
    assert trace[1:] == [f"  LTJ sidecar written: {ltj}"]
    assert answer == expected
    assert read(ltj) == good


@pytest.mark.parametrize("replacement", ["damaged", "another database's"])
def test_a_file_replaced_after_open_is_checked_when_first_read(small_db, tmp_path, capfd, monkeypatch, replacement):
    ltj = small_db + ".ltj"
    expected = rows(kelvra.open(small_db))
    good = read(ltj)
    conn = kelvra.open(small_db)
    if replacement == "damaged":
        write(ltj, good[:-5])
        reason = "  LTJ sidecar not used: "
    else:
        # The same graph imported again: a file of the same form and checksum
        # rules, written for another graph id.
        other = str(tmp_path / "other.db")
        kelvra.import_json_str(other, json.dumps(SMALL_GRAPH))
        write(ltj, read(other + ".ltj"))
        reason = "  LTJ sidecar not used: graph changed (fingerprint 0x"
    answer, trace = traced(capfd, monkeypatch, lambda: rows(conn))
    assert trace[0].startswith(reason)
    assert trace[1:] == [f"  LTJ sidecar written: {ltj}"]
    assert answer == expected
    assert read(ltj) == good


def test_statements_that_need_no_join_leave_the_file_unread(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    # Any read of this file would report it and, with nothing pending, replace it.
    write(ltj, b"KELVLTJ1")

    def no_join():
        conn = kelvra.open(small_db)
        conn.execute("SHOW INDEXES")
        conn.execute("CREATE BTREE INDEX ON :Person(name)")
        conn.execute("SHOW GRAPH TYPES")
        conn.execute("MATCH (a)-[e:KNOWS]->(b) RETURN a LIMIT 0")
        conn.schema()
        return conn

    conn, trace = traced(capfd, monkeypatch, no_join)
    assert trace == []
    assert read(ltj) == b"KELVLTJ1"
    _, trace = traced(capfd, monkeypatch, lambda: conn.execute("INSERT (:City {name: 'Rome'})"))
    assert trace == []
    # The first query reads it; with a change pending the index is built
    # and the file not written.
    answer, trace = traced(capfd, monkeypatch, lambda: rows(conn))
    assert trace == ["  LTJ sidecar not used: sidecar is shorter than its header"]
    assert answer == [(("a", "Ann"), ("b", "Bob")), (("a", "Bob"), ("b", "Ann"))]
    assert read(ltj) == b"KELVLTJ1"


CHANGES = [
    "INSERT (:City {name: 'Rome'})-[:KNOWS]->(:Person {name: 'Zoe'})",
    "MATCH (a {name: 'Ann'}), (c:City {name: 'Oslo'}) INSERT (c)-[:KNOWS]->(a)",
    "MATCH (a)-[e:KNOWS]->(b {name: 'Ann'}) WHERE a.name = 'Bob' DELETE e",
]


def test_changes_made_before_the_first_query_are_seen(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    good = read(ltj)
    # The index obtained before any change, refreshed after each one.
    first = kelvra.open(small_db)
    rows(first)
    results = [(first.execute(c), rows(first)) for c in CHANGES]
    del first
    for k in range(len(CHANGES)):
        # The same changes with the first query after the k-th of them.
        conn = kelvra.open(small_db)
        for i, change in enumerate(CHANGES):
            answer, trace = traced(capfd, monkeypatch, lambda: (conn.execute(change), rows(conn) if i >= k else None))
            assert answer[0] == results[i][0]
            if i >= k:
                assert answer[1] == results[i][1]
            # The stored graph's file matches: nothing rebuilt or rewritten.
            assert trace == []
        del conn
        assert read(ltj) == good


def test_save_before_the_first_query_keeps_the_index_it_deletes(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    conn = kelvra.open(small_db)
    _, trace = traced(capfd, monkeypatch, conn.save)
    assert trace == []
    assert not os.path.exists(ltj)
    # No rebuild: the index was read before the save deleted its file.
    answer, trace = traced(capfd, monkeypatch, lambda: rows(conn))
    assert trace == []
    assert answer == [(("a", "Ann"), ("b", "Bob")), (("a", "Bob"), ("b", "Ann"))]
    assert not os.path.exists(ltj)


@pytest.mark.parametrize("delta", [None, "1"])
def test_queries_see_data_manipulation_through_the_index(small, monkeypatch, delta):
    if delta is not None:
        monkeypatch.setenv("KELVRA_DISABLE_LTJ_DELTA", delta)
    original = rows(small)
    small.execute("MATCH (a {name: 'Ann'}), (c:City) INSERT (c)-[:KNOWS]->(a)")
    small.execute("MATCH (a)-[e:KNOWS]->(b {name: 'Ann'}) WHERE a.name = 'Bob' DELETE e")
    changed = [(("a", "Ann"), ("b", "Bob")), (("a", "Oslo"), ("b", "Ann"))]
    assert rows(small) == changed
    # A failing statement takes changes back and empties the cache; the next
    # query obtains an index that matches what the store holds.
    with pytest.raises(ValueError):
        small.execute("MATCH (a {name: 'Ann'}) DELETE a")
    assert rows(small) in (original, changed)
