"""What a save does to the files beside the database: a save that keeps every
edge carries the triple index file over in place (the same file, its
fingerprint and checksum rewritten), so that the reopen reads it; a save
with nothing changed
leaves the database file and its triple index file as they are."""
import os

import kelvra

QUERIES = [
    "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a) RETURN a.name AS n, a.age AS age",
]


def answers(conn):
    return [sorted(repr(sorted(r.items())) for r in conn.execute(q)) for q in QUERIES]


def ltj_trace_of_open(path, capfd, monkeypatch):
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    conn = kelvra.open(path)
    err = capfd.readouterr().err
    monkeypatch.delenv("KELVRA_TRACE_OPEN")
    return conn, [line for line in err.splitlines() if line.startswith("  LTJ sidecar")]


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def test_a_save_that_keeps_the_edges_carries_the_index_file_over(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    inode = os.stat(ltj).st_ino
    before = file_bytes(ltj)
    conn = kelvra.open(small_db)
    conn.execute("MATCH (a {name: 'Ann'}) SET a.age = 31")
    expected = answers(conn)
    conn.save()
    after = file_bytes(ltj)
    assert os.stat(ltj).st_ino == inode
    assert len(after) == len(before) and after != before
    # Only the fingerprint and the checksum differ.
    assert [i for i in range(len(after)) if after[i] != before[i] and not (24 <= i < 32 or i >= len(after) - 8)] == []
    assert answers(conn) == expected
    del conn
    again, trace = ltj_trace_of_open(small_db, capfd, monkeypatch)
    assert trace == []  # read as it is: neither refused nor rebuilt
    assert answers(again) == expected
    # Saved again after another change: carried over once more.
    again.execute("MATCH (a {name: 'Bob'}) SET a.age = 40")
    expected = answers(again)
    again.save()
    del again
    third, trace = ltj_trace_of_open(small_db, capfd, monkeypatch)
    assert trace == []
    assert answers(third) == expected
    assert os.stat(ltj).st_ino == inode


def test_a_save_with_nothing_changed_leaves_both_files(small_db, capfd, monkeypatch):
    ltj = small_db + ".ltj"
    conn = kelvra.open(small_db)
    conn.save()  # the first save stores the inferred graph type
    database, index = file_bytes(small_db), file_bytes(ltj)
    expected = answers(conn)
    conn.save()
    assert file_bytes(small_db) == database and file_bytes(ltj) == index
    del conn
    again, trace = ltj_trace_of_open(small_db, capfd, monkeypatch)
    assert trace == []
    assert answers(again) == expected
    again.save()
    assert file_bytes(small_db) == database and file_bytes(ltj) == index
