"""The triple index behind the join engine: its ".ltj" file written by the
first query that searches the index, read by the first such query after the
next open, ignored and replaced when damaged or stale, written
by a save for the new database when the save keeps the edges; and
the connection's index refreshed after data manipulation."""
import os

import pytest

import kelvra
from conftest import open_copy

KNOWS = "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b"


def rows(conn, query=KNOWS):
    return sorted(tuple(sorted(r.items())) for r in conn.execute(query))


def trace_of_open(path, capfd, monkeypatch):
    """Opens the database and runs a query that searches the triple index,
    traced: the connection and the trace's lines about the ".ltj" file, none
    of which the open itself may print."""
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    conn = kelvra.open(path)
    at_open = capfd.readouterr().err
    assert "LTJ" not in at_open
    rows(conn)
    err = capfd.readouterr().err
    monkeypatch.delenv("KELVRA_TRACE_OPEN")
    return conn, [line for line in err.splitlines() if line.startswith("  LTJ sidecar")]


def test_open_writes_then_reads_the_file(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    os.remove(ltj)  # the one the import wrote
    conn, trace = trace_of_open(small_db, capfd, monkeypatch)
    assert trace == [f"  LTJ sidecar written: {ltj}"]
    assert os.path.exists(ltj)
    expected = rows(conn)
    del conn
    again, trace = trace_of_open(small_db, capfd, monkeypatch)
    assert trace == []
    assert rows(again) == expected == [(("a", "Ann"), ("b", "Bob")), (("a", "Bob"), ("b", "Ann"))]


def saved_then_reopened(path, change, capfd, monkeypatch):
    """Opens the database, runs `change`, saves, and reopens it traced: the
    rows before and after, the trace of the reopen, and the triple index
    file's bytes from before the save and right after it (None when absent)."""
    ltj = path + ".ltj"
    conn = kelvra.open(path)
    with open(ltj, "rb") as f:
        before = f.read()
    if change:
        conn.execute(change)
    expected = rows(conn)
    conn.save()
    # The connection goes on with its index after the save.
    assert rows(conn) == expected
    after = None
    if os.path.exists(ltj):
        with open(ltj, "rb") as f:
            after = f.read()
    del conn
    again, trace = trace_of_open(path, capfd, monkeypatch)
    assert rows(again) == expected
    return again, trace, before, after


@pytest.mark.parametrize("change", [None, "MATCH (a {name: 'Ann'}) SET a.age = 31",
                                    "MATCH (a)-[e:KNOWS]->(b) SET e.since = 1999",
                                    "MATCH (a {name: 'Ann'}) REMOVE a:Person"])
def test_a_save_that_keeps_the_edges_leaves_the_file_the_reopen_reads(small_db, capfd, monkeypatch, change):
    ltj = small_db + ".ltj"
    again, trace, before, after = saved_then_reopened(small_db, change, capfd, monkeypatch)
    # Made for the new file; with nothing to save, the file stays, and so does its own.
    assert after == before if change is None else after not in (None, before)
    assert trace == []  # read as it is: neither refused nor rebuilt
    with open(ltj, "rb") as f:
        assert f.read() == after


@pytest.mark.parametrize("change", [
    "MATCH (a {name: 'Ann'}), (c:City) INSERT (c)-[:KNOWS]->(a)",
    "MATCH (a)-[e:KNOWS]->(b {name: 'Ann'}) DELETE e",
    "MATCH (a)-[e:KNOWS]->(b {name: 'Ann'}) SET e:OLD",
    "INSERT (:Person {name: 'Cy'})",
])
def test_a_save_that_changes_the_edges_or_their_ids_leaves_no_file(small_db, capfd, monkeypatch, change):
    again, trace, _, after = saved_then_reopened(small_db, change, capfd, monkeypatch)
    assert after is None
    assert trace == [f"  LTJ sidecar written: {small_db}.ltj"]


@pytest.mark.parametrize("replace", ["from before the save", "damaged"])
def test_a_stale_or_damaged_file_beside_a_saved_database_is_refused(small_db, capfd, monkeypatch, replace):
    """A crash between the rename of the saved database and the write of its
    triple index file leaves the old file beside the new database: its
    fingerprint names the replaced database, so it is never read for the new one."""
    ltj = small_db + ".ltj"
    again, _, before, after = saved_then_reopened(small_db, "MATCH (a {name: 'Ann'}) SET a.age = 31", capfd,
                                                  monkeypatch)
    expected = rows(again)
    del again
    with open(ltj, "wb") as f:
        f.write(before if replace == "from before the save" else after[:300] + bytes([after[300] ^ 1]) + after[301:])
    conn, trace = trace_of_open(small_db, capfd, monkeypatch)
    reason = "graph changed" if replace == "from before the save" else "sidecar is damaged"
    assert trace[0].startswith(f"  LTJ sidecar not used: {reason}"), trace
    assert trace[1:] == [f"  LTJ sidecar written: {ltj}"]
    assert rows(conn) == expected
    with open(ltj, "rb") as f:
        assert f.read() == after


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
    with open(ltj, "rb") as f:
        good = f.read()
    with open(ltj, "wb") as f:
        f.write(damage(good))
    conn, trace = trace_of_open(small_db, capfd, monkeypatch)
    assert trace[0].startswith("  LTJ sidecar not used: ")
    assert trace[1:] == [f"  LTJ sidecar written: {ltj}"]
    assert rows(conn) == expected
    with open(ltj, "rb") as f:
        assert f.read() == good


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


ANY_DIRECTION = [
    "MATCH (a)-[]-(b)-[]-(c) RETURN count(*) AS n",
    "MATCH (a)-[e]-(b) RETURN a.name AS a, b.name AS b, e.since AS since",
]


def shown(conn, query):
    return sorted(repr(sorted(r.items())) for r in conn.execute(query))


def matched(conn, query, monkeypatch):
    """The query's rows from the matcher alone."""
    monkeypatch.setenv("KELVRA_DISABLE_ANYDIR_LTJ", "")
    try:
        return shown(conn, query)
    finally:
        monkeypatch.delenv("KELVRA_DISABLE_ANYDIR_LTJ")


def test_any_direction_queries_see_data_manipulation(small, monkeypatch):
    monkeypatch.delenv("KELVRA_DISABLE_ANYDIR_LTJ", raising=False)
    for query in ANY_DIRECTION:
        assert shown(small, query) == matched(small, query, monkeypatch)
    for change in [
        "MATCH (a {name: 'Ann'}), (c:City) INSERT (c)-[:KNOWS {since: 1}]->(a), (a)-[:SELF]->(a)",
        "MATCH (a)-[e:KNOWS]->(b {name: 'Ann'}) WHERE a.name = 'Bob' DELETE e",
        "MATCH (a)-[e:KNOWS]->(b) SET e.since = 1999",
        "MATCH (a {name: 'Ann'})-[e:SELF]->(a) DELETE e",
        "MATCH (a {age: 12}) INSERT (a)~[:NEAR]~(a)",
    ]:
        small.execute(change)
        for query in ANY_DIRECTION:
            assert shown(small, query) == matched(small, query, monkeypatch), change


def test_data_manipulation_matching_any_direction_agrees_with_the_matcher(small, small_db, monkeypatch):
    """Statements whose MATCH has an any-direction edge change the graph as the
    matcher alone would have them change it, and the queries after them agree."""
    monkeypatch.delenv("KELVRA_DISABLE_ANYDIR_LTJ", raising=False)
    reference = open_copy(small_db)

    def on_reference(statement):
        monkeypatch.setenv("KELVRA_DISABLE_ANYDIR_LTJ", "")
        try:
            return reference.execute(statement)
        finally:
            monkeypatch.delenv("KELVRA_DISABLE_ANYDIR_LTJ")

    for query in ANY_DIRECTION:
        shown(small, query)  # keeps an any-direction index on the connection
    for change in [
        "MATCH (a {name: 'Ann'})-[]-(b) SET b.seen = true",
        "MATCH (a:Person)-[]-(b:City) INSERT (b)-[:HOME]->(a)",
        "MATCH (a)-[e:KNOWS]-(b) WHERE a.age > b.age DELETE e",
        "MATCH (a {name: 'Ann'})-[]-(b) NODETACH DELETE a",
        "MATCH (a)-[e:HOME]-(b) SET e.since = 1999",
        "MATCH (a {age: 12})-[]-(b) REMOVE b.seen",
        "MATCH (a)-[]-(b:City) DETACH DELETE b",
    ]:
        if "NODETACH" in change:
            for conn in (small, reference):
                with pytest.raises(ValueError):
                    conn.execute(change)
        else:
            result = small.execute(change)
            assert result == on_reference(change), change
            assert result["rows"] > 0, change
        for query in ANY_DIRECTION:
            assert shown(small, query) == matched(reference, query, monkeypatch), change
