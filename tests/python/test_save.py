"""Connection.save: the file rewritten in place of the old one, the
connection going on unchanged, and a file beside it that blocks nothing."""
import os

import pytest

import kelvra
from conftest import open_copy


def test_save_twice_and_reopen(small, small_db):
    before = small.execute("MATCH (n) RETURN n")
    assert small.save() is None
    assert small.save() is None
    # Beside the database only the triple index file made for the saved one.
    assert sorted(os.listdir(os.path.dirname(small_db))) == ["g.db", "g.db.ltj"]
    again = open_copy(small_db)
    assert repr(again) == repr(small) == "<kelvra.Connection nodes=5 edges=4>"
    assert again.execute("MATCH (n) RETURN n") == before == small.execute("MATCH (n) RETURN n")
    assert again.graph_types() == small.graph_types()


def test_save_infers_and_stores_default(db_path):
    conn = kelvra.open(db_path)
    assert conn.graph_types() == []
    conn.save()
    assert conn.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 0, "edges": 0}]
    assert open_copy(db_path).graph_types() == conn.graph_types()


def test_a_file_beside_the_database_blocks_no_save(small, small_db):
    tmp = small_db + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"someone else's")
    small.save()
    assert open(tmp, "rb").read() == b"someone else's"
    assert sorted(os.listdir(os.path.dirname(small_db))) == ["g.db", "g.db.ltj", "g.db.tmp"]


def test_save_keeps_declared_indexes_and_later_catalog_changes(small, small_db):
    small.execute("CREATE INDEX by_name ON :Person(name)")
    small.save()
    # Graph-type statements after a save reach the saved file at once.
    small.execute("CREATE GRAPH TYPE Later AS { (:City) }")
    small.execute("USE GRAPH TYPE Later")
    again = open_copy(small_db)
    declared = [i for i in again.execute("SHOW INDEXES") if not i["auto"]]
    assert declared == [{"name": "by_name", "label": "Person", "prop": "name", "kind": "HASH", "auto": False, "entries": 2}]
    assert [(t["name"], t["active"]) for t in again.graph_types()] == [("DEFAULT", False), ("Later", True)]
    # The saving connection still answers from the file image it opened.
    assert small.execute("MATCH (n:City) RETURN n.name AS x") == [{"x": "Oslo"}]


def test_a_damaged_name_table_fails_the_save_and_writes_nothing(small_db):
    # The pages of type NameTable (10) have their entries overwritten.
    with open(small_db, "rb") as f:
        data = bytearray(f.read())
    damaged = 0
    for at in range(4096, len(data), 4096):
        if data[at] == 10:
            data[at + 8:at + 4096] = b"\xff" * (4096 - 8)
            damaged += 1
    assert damaged > 0
    with open(small_db, "wb") as f:
        f.write(data)
    conn = kelvra.open(small_db)
    conn.execute("MATCH (a {name: 'Ann'}) SET a.age = 31")  # something to save
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^storage error: name table: "):
            conn.save()
    with open(small_db, "rb") as f:
        assert f.read() == data
    assert not os.path.exists(small_db + ".tmp")
    # Queries that need no element name still answer.
    assert len(conn.execute("MATCH (a) RETURN a")) > 0


def ints(n):
    return "[" + ", ".join(["1"] * n) + "]"


def too_large(kind, name, size):
    return rf"^{kind} `{name}` does not fit in a page: its labels and properties take {size} bytes, at most 4086 fit$"


def test_a_record_that_no_save_could_write_is_refused(small, small_db):
    # A record of one label, a list of n integers and a flag takes 27 + 9n
    # bytes for a node and 9 more for an edge: these fill a page exactly.
    small.execute(f"INSERT (:B {{l: {ints(451)}, f: true}})")
    small.execute(f"MATCH (c:City) INSERT (c)-[:R {{l: {ints(450)}, f: true}}]->(c)")
    many = ", ".join(f"p{i}: 0" for i in range(600))
    refused = [
        (f"INSERT (:B {{l: {ints(452)}, f: true}})", too_large("node", r"auto-n-\d+", 4095)),
        (f"MATCH (c:City) INSERT (c)-[:R {{l: {ints(451)}, f: true}}]->(c)", too_large("edge", r"auto-e-\d+", 4095)),
        # Oslo's record: its label, its name and the list.
        (f"MATCH (c:City) SET c.l = {ints(451)}", too_large("node", "oslo", 4089)),
        (f"MATCH (c:City) SET c = {{{many}}}", too_large("node", "oslo", 12 + 600 * 13)),
        ("MATCH (b:B) SET b:C", too_large("node", r"auto-n-\d+", 4090)),
        ("MATCH ()-[e:R]->() SET e.g = false", too_large("edge", r"auto-e-\d+", 4092)),
        # The first item is undone with the second, and every row with the first.
        (f"MATCH (n:Person) SET n.k = 1, n.l = {ints(450)}", too_large("node", "ann", 4106)),
    ]
    def everything():
        queries = ["MATCH (n) RETURN n", "MATCH ()-[e]->() RETURN e", "MATCH ()~[e]~() RETURN e"]
        return [small.execute(q) for q in queries]

    before = everything()
    for statement, message in refused:
        with pytest.raises(ValueError, match=message):
            small.execute(statement)
        assert everything() == before, statement
    small.save()
    again = open_copy(small_db)
    assert [len(r["l"]) for r in again.execute("MATCH (b:B) RETURN b.l AS l")] == [451]
    assert [len(r["l"]) for r in again.execute("MATCH ()-[e:R]->() RETURN e.l AS l")] == [450]
    # Stored, the full node still takes a smaller value in place of its list,
    # and refuses a larger one under the name it was saved with.
    with pytest.raises(ValueError, match=too_large("node", "auto-n-5", 4095)):
        again.execute(f"MATCH (b:B) SET b.l = {ints(452)}")
    assert again.execute("MATCH (b:B) SET b.l = [1], b.g = true")["nodes_modified"] == 1
    assert again.execute("MATCH (b:B) RETURN b.l AS l, b.g AS g") == [{"l": [1], "g": True}]


def test_a_save_with_nothing_to_save_leaves_the_files(small, small_db):
    """Right after the open the file in place is what a save would write: it
    stays, with its triple index file, however often the save runs."""
    def files():
        return [(os.stat(p).st_ino, open(p, "rb").read()) for p in (small_db, small_db + ".ltj")]

    before = files()
    small.save()
    small.save()
    assert files() == before
    small.execute("MATCH (a {name: 'Ann'}) SET a.age = 31")
    small.save()
    assert files()[0] != before[0]
    assert open_copy(small_db).execute("MATCH (a {name: 'Ann'}) RETURN a.age AS age") == [{"age": 31}]
