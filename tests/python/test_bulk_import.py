"""import_json, import_json_str and import_csv: the new database with its
DEFAULT graph type, the error prefixes, and the file system left as it was
by a failed import."""
import json
import os
import time
import warnings

import pytest

import kelvra
from conftest import SMALL_GRAPH


def describe(path):
    """What an imported database shows without running queries."""
    conn = kelvra.open(path)
    return (
        conn.schema(),
        conn.graph_types(),
        conn.execute("SHOW GRAPH TYPE DEFAULT")["formatted"],
        conn.execute("VALIDATE GRAPH TYPE DEFAULT")["ok"],
    )


def test_json_file_and_text_give_the_same_database(tmp_path):
    doc = tmp_path / "g.json"
    doc.write_text(json.dumps(SMALL_GRAPH))
    kelvra.import_json(str(tmp_path / "a.db"), str(doc))
    kelvra.import_json_str(db_path=str(tmp_path / "b.db"), json=json.dumps(SMALL_GRAPH))
    # The imports write the database and its triple index file, nothing else.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.db", "a.db.ltj", "b.db", "b.db.ltj", "g.json"]
    a = describe(str(tmp_path / "a.db"))
    assert a == describe(str(tmp_path / "b.db"))
    assert a[1] == [{"name": "DEFAULT", "active": True, "nodes": 3, "edges": 3}]
    assert a[3] is True


def test_empty_document_gives_an_empty_stored_default(db_path):
    assert kelvra.import_json_str(db_path, '{"nodes": [], "edges": []}') is None
    conn = kelvra.open(db_path)
    assert (conn.node_count, conn.edge_count) == (0, 0)
    assert conn.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 0, "edges": 0}]


def test_import_refuses_an_existing_file_and_leaves_it_unchanged(small_db, tmp_path):
    before = open(small_db, "rb").read()
    for call in (
        lambda: kelvra.import_json_str(small_db, json.dumps(SMALL_GRAPH)),
        lambda: kelvra.import_csv(small_db, str(write_csv_dir(tmp_path / "csv", clean=True))),
    ):
        with pytest.raises(RuntimeError, match=r"^save: I/O error: "):
            call()
        assert open(small_db, "rb").read() == before
    assert not os.path.exists(small_db + ".tmp")


@pytest.mark.parametrize(
    "call, pattern",
    [
        (lambda p, d: kelvra.import_json_str(p, "{"), r"^load json: parse error: "),
        (lambda p, d: kelvra.import_json_str(p, '{"nodes": [{"id": "a"}], "edges": []}'), r"^load json: parse error: "),
        (lambda p, d: kelvra.import_json(p, str(d / "missing.json")), r"^load json: I/O error: "),
        (lambda p, d: kelvra.import_json(p, str(d)), r"^load json: I/O error: "),
        (lambda p, d: kelvra.import_csv(p, str(d / "missing")), r"^load csv: "),
        (lambda p, d: kelvra.import_csv(p, str(d)), r"^load csv: "),  # no configuration file
        (lambda p, d: kelvra.import_json_str(str(d / "no dir" / "g.db"), "{}"), r"^load json: parse error: "),
        (lambda p, d: kelvra.import_json_str(str(d / "no dir" / "g.db"), '{"nodes": [], "edges": []}'), r"^save: I/O error: "),
        (lambda p, d: kelvra.import_json_str(p + "\0x", '{"nodes": [], "edges": []}'), r"^save: I/O error: "),
        (lambda p, d: kelvra.import_json_str(str(d), '{"nodes": [], "edges": []}'), r"^save: I/O error: "),
    ],
)
def test_failed_imports_leave_no_file(tmp_path, call, pattern):
    src = tmp_path / "src"
    src.mkdir()
    db = tmp_path / "out.db"
    with pytest.raises(RuntimeError, match=pattern):
        call(str(db), src)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["src"]
    assert list(src.iterdir()) == []


# --- CSV directories ---------------------------------------------------------


def write_csv_dir(directory, clean):
    """Persons and a city; knows edges between persons and lives_in edges to
    the city. Unless `clean`, one person row has no key, one age does not
    parse and one edge names an unknown person."""
    directory.mkdir()
    (directory / "spanner_import_config.json").write_text(
        json.dumps(
            {
                "files": [
                    {"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING", "age": "INT64"}},
                    {"path": "city.csv", "columns": {"city_id": "STRING", "name": "STRING"}},
                    {"path": "person_knows_person.csv", "columns": {"src_id": "STRING", "dst_id": "STRING"}},
                    {"path": "person_lives_in_city.csv", "columns": {"src_id": "STRING", "dst_id": "STRING"}},
                ]
            }
        )
    )
    person = "person_id,name,age\np1,Ann,30\np2,Bob,41\n"
    knows = "src_id,dst_id\np1,p2\n"
    if not clean:
        person += ",Nobody,3\np3,Cy,old\n"
        knows += "p2,p404\n"
    (directory / "person.csv").write_text(person)
    (directory / "city.csv").write_text("city_id,name\nc1,Oslo\n")
    (directory / "person_knows_person.csv").write_text(knows)
    (directory / "person_lives_in_city.csv").write_text("src_id,dst_id\np1,c1\n")
    return directory


def test_csv_import_of_a_clean_directory_warns_nothing(tmp_path, db_path):
    directory = write_csv_dir(tmp_path / "csv", clean=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert kelvra.import_csv(db_path=db_path, csv_dir=str(directory)) is None
    conn = kelvra.open(db_path)
    assert conn.schema() == {
        "node_labels": ["city", "person"],
        "edge_labels": ["knows", "lives_in"],
        "node_count": 3,
        "edge_count": 2,
    }
    assert conn.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 2, "edges": 2}]
    assert conn.execute("VALIDATE GRAPH TYPE DEFAULT")["ok"] is True


def test_csv_import_reports_what_it_left_out_in_one_warning(tmp_path, db_path):
    directory = write_csv_dir(tmp_path / "csv", clean=False)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kelvra.import_csv(db_path, str(directory))
    assert [str(w.message) for w in caught] == [
        "CSV import: 2 rows were skipped (no key, or an endpoint key that names no node) and 1 cell was dropped "
        "(not a number of the column's type); first at person.csv:4, person.csv:5, person_knows_person.csv:3"
    ]
    conn = kelvra.open(db_path)
    assert (conn.node_count, conn.edge_count) == (4, 2)


def test_csv_warning_as_error_ends_the_import_before_any_file(tmp_path, db_path):
    directory = write_csv_dir(tmp_path / "csv", clean=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^CSV import: "):
            kelvra.import_csv(db_path, str(directory))
    assert not os.path.exists(db_path)


@pytest.mark.parametrize("labels", [3000, 200_000])
def test_an_element_too_large_for_a_page_is_named(tmp_path, labels):
    db = tmp_path / "big.db"
    doc = {"nodes": [{"id": "big", "labels": [f"L{i}" for i in range(labels)], "props": {}}], "edges": []}
    text = json.dumps(doc)
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^save: I/O error: node `big` does not fit in a page: "
                                           r"its labels and properties take \d+ bytes, at most 4086 fit$"):
        kelvra.import_json_str(str(db), text)
    # Refused in time linear in the labels, without building their set.
    assert time.monotonic() - started < 5
    assert os.listdir(tmp_path) == []


# Undirected edges before directed ones and with labels of their own, an
# undirected self-loop, repeated and several labels on one edge.
MIXED_DIRECTIONS = {
    "nodes": [{"id": "a", "labels": ["P"], "props": {"name": "A"}}, {"id": "b", "labels": ["P", "Q"]},
              {"id": "a", "labels": ["Q"], "props": {"name": "A2"}}],
    "edges": [{"id": "u1", "labels": ["NEAR", "NEAR"], "endpoints": ["a", "b"], "directionality": "~~"},
              {"id": "u2", "labels": ["LOOP"], "endpoints": ["b", "b"], "directionality": "~~"},
              {"id": "d1", "labels": ["KNOWS", "NEAR"], "endpoints": ["b", "a"], "directionality": "->",
               "props": {"since": 3}},
              {"id": "d2", "labels": ["KNOWS"], "endpoints": ["a", "a"], "directionality": "->"},
              {"id": "u3", "labels": ["NEAR"], "endpoints": ["b", "a"], "directionality": "~~"}],
}


def import_small(kind, tmp_path, db_path):
    if kind == "json-mixed":
        kelvra.import_json_str(db_path, json.dumps(MIXED_DIRECTIONS))
    elif kind == "csv":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            kelvra.import_csv(db_path, str(write_csv_dir(tmp_path / "csv", clean=False)))
    else:
        kelvra.import_json_str(db_path, json.dumps(SMALL_GRAPH))


@pytest.mark.parametrize("kind", ["csv", "json", "json-mixed"])
def test_an_import_leaves_the_triple_index_that_a_first_open_would_build(tmp_path, db_path, capfd, monkeypatch, kind):
    import_small(kind, tmp_path, db_path)
    ltj = db_path + ".ltj"
    with open(ltj, "rb") as f:
        written = f.read()
    query = "MATCH (a)-[e]->(b) RETURN a.name AS a, b.name AS b, e.since AS s ORDER BY a, b, s"
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    conn = kelvra.open(db_path)
    answer = conn.execute(query)
    del conn
    # The first query takes the import's file: no rejection, no rebuild.
    assert [line for line in capfd.readouterr().err.splitlines() if line.startswith("  LTJ sidecar")] == []
    os.remove(ltj)
    conn = kelvra.open(db_path)
    assert conn.execute(query) == answer
    assert capfd.readouterr().err.count(f"  LTJ sidecar written: {ltj}") == 1
    with open(ltj, "rb") as f:
        assert f.read() == written


@pytest.mark.parametrize("kind", ["csv", "json"])
def test_an_import_writes_no_triple_index_when_writing_is_switched_off(tmp_path, db_path, monkeypatch, kind):
    monkeypatch.setenv("KELVRA_LTJ_PERSIST", "0")
    import_small(kind, tmp_path, db_path)
    assert os.path.exists(db_path) and not os.path.exists(db_path + ".ltj")

