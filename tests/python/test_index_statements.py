"""CREATE INDEX, DROP INDEX and SHOW INDEXES: names, kinds, refusals and
changes that stay in memory until a save."""
import pytest

import kelvra
from conftest import open_copy


def declared(conn):
    """SHOW INDEXES without the indexes built automatically at open."""
    return [i for i in conn.execute("SHOW INDEXES") if not i["auto"]]


@pytest.mark.parametrize(
    "statement, name, kind",
    [
        ("CREATE INDEX ON :Person(name)", "Person_name_hash", "HASH"),
        ("CREATE HASH INDEX ON :Person(name)", "Person_name_hash", "HASH"),
        ("CREATE BTREE INDEX ON :Person(name)", "Person_name_btree", "BTREE"),
        ("CREATE INDEX ON :Person(name) USING BTREE", "Person_name_btree", "BTREE"),
        ("CREATE INDEX by_name ON :Person(name) USING BTREE", "by_name", "BTREE"),
    ],
)
def test_create_index_names_and_kinds(small, statement, name, kind):
    result = small.execute(statement)
    # Two distinct names among the Person nodes: Ann and Bob.
    assert result == {
        "ok": True, "kind": "index", "name": name, "label": "Person", "prop": "name", "index_kind": kind, "entries": 2,
    }
    assert declared(small) == [
        {"name": name, "label": "Person", "prop": "name", "kind": kind, "auto": False, "entries": 2}
    ]


def test_second_index_of_a_kind_on_a_pair_is_refused(small):
    small.execute("CREATE BTREE INDEX ON :Person(name)")
    with pytest.raises(ValueError) as raised:
        small.execute("CREATE INDEX other ON :Person(name) USING BTREE")
    assert str(raised.value) == "a BTree index already exists on (:Person {name}); drop it first"
    # The other kind is still free.
    assert small.execute("CREATE INDEX ON :Person(name)")["index_kind"] == "HASH"
    assert [i["name"] for i in declared(small)] == ["Person_name_btree", "Person_name_hash"]


def test_drop_index(small):
    small.execute("CREATE INDEX ix ON :Person(name)")
    assert small.execute("DROP INDEX ix") == {"ok": True, "kind": "index", "name": "ix"}
    assert declared(small) == []
    assert small.execute("DROP INDEX ix") == {"ok": False, "kind": "index", "name": "ix", "error": "index not found"}


def test_index_on_a_missing_label_is_empty(small):
    assert small.execute("CREATE INDEX ON :Nobody(name)")["entries"] == 0


def test_index_changes_stay_in_memory_until_save(small, small_db):
    small.execute("CREATE INDEX ix ON :Person(name)")
    assert declared(open_copy(small_db)) == []
