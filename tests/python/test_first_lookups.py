"""The first lookups after an open build a pair's automatic indexes kind by
kind (an equality lookup the hash index, a range or ordered read the B-tree
index); whatever the order, the rows equal those of an open without
automatic indexes, before and after unsaved changes and across a save."""
import json
import os

import pytest

import kelvra

GRAPH = {
    "nodes": [
        {"id": f"p{i}", "labels": ["P"], "props": {"id": (i * 37) % 101, "name": f"n{(i * 53) % 101:03}"}}
        for i in range(101)
    ],
    "edges": [],
}

QUERIES = {
    "eq": "MATCH (n:P WHERE n.id = 42) RETURN n.name AS v",
    "range": "MATCH (n:P) WHERE n.id >= 95 RETURN n.id AS v ORDER BY v",
    "ordered": "MATCH (n:P) RETURN n.id AS v ORDER BY n.id DESC LIMIT 4",
    "eq_str": "MATCH (n:P WHERE n.name = 'n007') RETURN n.id AS v",
    "range_str": "MATCH (n:P) WHERE n.name < 'n004' RETURN n.name AS v ORDER BY v",
}

CHANGES = [
    "INSERT (:P {id: 500, name: 'n999'})",
    "MATCH (n:P WHERE n.id = 42) SET n.id = 1000",
    "MATCH (n:P WHERE n.id = 96) DETACH DELETE n",
]


@pytest.fixture
def db(db_path):
    kelvra.import_json_str(db_path, json.dumps(GRAPH))
    return db_path


def rows(db_path, order, changes, monkeypatch, indexed, save_first=False):
    if indexed:
        monkeypatch.delenv("KELVRA_DISABLE_AUTO_INDEXES", raising=False)
    else:
        monkeypatch.setenv("KELVRA_DISABLE_AUTO_INDEXES", "1")
    conn = kelvra.open(db_path)
    for statement in changes:
        conn.execute(statement)
    if save_first:
        conn.save()
        del conn  # releases the database for the next open
        conn = kelvra.open(db_path)
    return [(name, conn.execute(QUERIES[name])) for name in order]


@pytest.mark.parametrize("order", [
    ["eq", "range", "ordered", "eq_str", "range_str"],
    ["range", "eq", "range_str", "eq_str", "ordered"],
    ["ordered", "range_str", "eq", "eq_str", "range"],
])
@pytest.mark.parametrize("changes", [[], CHANGES], ids=["stored", "changed"])
def test_first_lookups_in_any_order_answer_as_a_scan(db, order, changes, monkeypatch):
    got = rows(db, order, changes, monkeypatch, indexed=True)
    assert got == rows(db, order, changes, monkeypatch, indexed=False)
    if not changes:
        assert dict(got)["eq"] == [{"v": n["props"]["name"]} for n in GRAPH["nodes"] if n["props"]["id"] == 42]


def test_first_lookups_after_a_save_and_reopen(db, monkeypatch):
    order = ["range", "eq", "ordered", "eq_str"]
    got = rows(db, order, CHANGES, monkeypatch, indexed=True, save_first=True)
    dict_got = dict(got)
    assert dict_got["eq"] == []
    assert dict_got["ordered"] == [{"v": 1000}, {"v": 500}, {"v": 100}, {"v": 99}]
    assert dict_got["range"] == [{"v": v} for v in (95, 97, 98, 99, 100, 500, 1000)]
    assert got == rows(db, order, [], monkeypatch, indexed=False)


KEYED = {
    "nodes": GRAPH["nodes"] + [
        {"id": f"q{i}", "labels": ["Q"], "props": {"k": i + 10, "v": i % 4}} for i in range(60)
    ],
    "edges": [],
}

KEYED_QUERIES = [
    "MATCH (n:P WHERE n.id = 42) RETURN n.name AS v",
    "MATCH (n:P) WHERE n.id >= 95 RETURN n.id AS v ORDER BY v",
    "MATCH (n:Q WHERE n.k = 12) RETURN n.v AS v",
    "MATCH (n:Q) WHERE n.k < 14 RETURN n.k AS v ORDER BY v",
    "MATCH (n:Q) RETURN n.k AS v ORDER BY n.k DESC LIMIT 3",
    "MATCH (n:Q WHERE n.v = 2) RETURN count(n) AS v",
    "MATCH (n:P WHERE n.name = 'n007') RETURN n.id AS v",
]


def test_lookups_served_by_the_key_file_answer_as_a_scan_across_saves(db_path, monkeypatch):
    """The first session's lookups write the key file beside the database;
    later sessions answer from it, also after saves that keep some pairs."""
    kelvra.import_json_str(db_path, json.dumps(KEYED))

    def answers(indexed):
        if indexed:
            monkeypatch.delenv("KELVRA_DISABLE_AUTO_INDEXES", raising=False)
        else:
            monkeypatch.setenv("KELVRA_DISABLE_AUTO_INDEXES", "1")
        conn = kelvra.open(db_path)
        return [conn.execute(q) for q in KEYED_QUERIES]

    expected = answers(indexed=False)
    assert answers(indexed=True) == expected
    assert os.path.exists(db_path + ".kai")
    assert answers(indexed=True) == expected
    for change in ["MATCH (n:Q WHERE n.k = 12) SET n.v = 99",
                   "MATCH (n:Q WHERE n.k = 13) SET n.k = 1000",
                   "INSERT (:P {id: 7000, name: 'new'})"]:
        conn = kelvra.open(db_path)
        conn.execute(change)
        conn.save()
        del conn
        expected = answers(indexed=False)
        assert answers(indexed=True) == expected, change
        assert answers(indexed=True) == expected, change
