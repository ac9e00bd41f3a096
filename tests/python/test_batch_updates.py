"""SET and REMOVE over many nodes applied as batches agree with the same
statements applied row by row (KELVRA_DISABLE_BATCH_SET): the counts, the
errors, what reads answer through the connection's columns and indexes
after each statement, and what a saved file holds."""
import json
import shutil

import pytest

import kelvra
from conftest import open_copy

N = 3000


@pytest.fixture
def people(db_path):
    nodes = []
    for i in range(N):
        props = {"id": i, "name": f"p{i % 17}"}
        if i % 7:
            props["age"] = i % 90
        if i % 11 == 0:
            props["score"] = 1.5 * i
        nodes.append({"id": f"p{i}", "labels": ["Person"] if i % 13 else ["Person", "Vip"], "props": props})
    nodes.append({"id": "c", "labels": ["City"], "props": {"id": 0, "age": 5}})
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": []}))
    return db_path


READS = [
    "MATCH (n:Person) WHERE n.age > 60 RETURN count(*) AS c, sum(n.age) AS s",
    "MATCH (n:Person) RETURN count(n.age) AS a, count(n.score) AS b, count(n.tag) AS t, sum(n.id) AS i",
    "MATCH (n:Person) RETURN count(n.twice) AS c, sum(n.twice) AS s",
    "MATCH (n:Person WHERE n.age = 42) RETURN n.id AS i ORDER BY i",
    "MATCH (n:Person WHERE n.id = 1300) RETURN n.age AS a, n.tag AS t, n.score AS s",
    "MATCH (n:Vip) RETURN count(*) AS c",
    "MATCH (n:Person) WHERE n.tag IS NOT NULL RETURN n.tag AS t, count(*) AS c GROUP BY t ORDER BY t",
]

STATEMENTS = [
    "MATCH (n:Person) WHERE n.id < 1500 SET n.twice = n.id * 2, n.id = n.id + 0",
    "MATCH (n:Vip) SET n.twice = n.id - 1",
    "INSERT (:Person {id: 5000, age: 42}), (:Person {id: 5001, name: 'late'})",
    "MATCH (n:Person) WHERE n.id >= 2990 SET n.age = 42",
    "MATCH (n:Person) WHERE n.id < 2500 SET n.age = n.age + 1, n.tag = n.name, n:Seen",
    "MATCH (n:Person) WHERE MOD(n.id, 3) = 0 SET n.score = n.score * 2, n.age = NULL",
    "MATCH (n:Person) SET n.tag = n.age, n.age = n.tag",
    "MATCH (n:Person WHERE n.id = 1300) SET n.age = 42, n.tag = 'one'",
    "MATCH (n:Person) WHERE n.age > 80 REMOVE n.age, n:Vip",
    "MATCH (n:Person) WHERE n.id > 100 SET n.age = n.id / (n.id - 2999)",
    "MATCH (n:Person) WHERE n.id > 100 SET n.x = 1, n.big = n.id * 9223372036854775807",
    "MATCH (n:Person) WHERE n.id < 50 SET n.age = n.name",
    "MATCH (n) WHERE n.id > 2900 SET n.age = n.id - 2900, n:Late",
]


def outcome(conn, statement):
    try:
        return conn.execute(statement)
    except ValueError as e:
        return f"error: {e}"


def test_batches_agree_with_rows(people, monkeypatch):
    other = people + ".rows"
    shutil.copyfile(people, other)
    batch, rows = kelvra.open(people), kelvra.open(other)
    batch.execute("CREATE INDEX ON :Person(age)")
    rows.execute("CREATE INDEX ON :Person(age)")
    # The reads build the columns and indexes the statements must keep true.
    assert [batch.execute(q) for q in READS] == [rows.execute(q) for q in READS]
    for statement in STATEMENTS:
        by_batch = outcome(batch, statement)
        monkeypatch.setenv("KELVRA_DISABLE_BATCH_SET", "1")
        by_rows = outcome(rows, statement)
        monkeypatch.delenv("KELVRA_DISABLE_BATCH_SET")
        assert by_batch == by_rows, statement
        assert [batch.execute(q) for q in READS] == [rows.execute(q) for q in READS], statement
    batch.save()
    rows.save()
    assert [open_copy(people).execute(q) for q in READS] == [open_copy(other).execute(q) for q in READS]


def test_a_failed_batch_changes_nothing(people):
    conn = kelvra.open(people)
    conn.execute("MATCH (n:Person) WHERE n.id < 2000 SET n.age = n.id, n.tag = 'a'")
    before = [conn.execute(q) for q in READS]
    # The value fails on the last node of the label (id 2999), after every
    # other node took its first item.
    with pytest.raises(ValueError, match="division by zero"):
        conn.execute("MATCH (n:Person) SET n.tag = 'b', n.age = 1 / (n.id - 2999)")
    assert [conn.execute(q) for q in READS] == before
    conn.save()
    assert [open_copy(people).execute(q) for q in READS] == before
