"""What a connection keeps for reads (property columns, automatic indexes)
after data manipulation: a read that built them before a SET, REMOVE,
label change or delete answers after it as a fresh connection on a copy
does, and as the change implies."""
import json

import pytest

import kelvra
from conftest import open_copy

N = 300


@pytest.fixture
def people(db_path):
    nodes = [{"id": f"p{i}", "labels": ["Person"], "props": {"id": i, "age": i % 50}} for i in range(N)]
    nodes.append({"id": "c", "labels": ["City"], "props": {"id": 0}})
    kelvra.import_json_str(db_path, json.dumps({"nodes": nodes, "edges": []}))
    return db_path


READS = [
    "MATCH (n:Person) WHERE n.age > 40 RETURN count(*) AS c, sum(n.age) AS s",
    "MATCH (n:Person) RETURN min(n.id) AS lo, max(n.id) AS hi, count(n.age) AS c",
    "MATCH (n:Person WHERE n.id = 7) RETURN n.age AS a",
    "MATCH (n:Person WHERE n.id = 1007) RETURN n.age AS a",
    "MATCH (n:Person) WHERE n.id >= 290 RETURN n.id AS i, n.age AS a",
]


@pytest.mark.parametrize(
    "change",
    [
        "MATCH (n:Person) WHERE MOD(n.id, 10) = 7 SET n.age = n.age + 100",
        "MATCH (n:Person) WHERE n.id > 280 SET n.id = n.id + 1000",
        "MATCH (n:Person) WHERE n.age > 45 REMOVE n.age",
        "MATCH (n:Person) WHERE n.id < 10 REMOVE n:Person",
        "MATCH (n:Person) WHERE n.age = 3 DETACH DELETE n",
        "MATCH (n:City) SET n:Person, n.age = 99",
    ],
)
def test_reads_after_a_change_see_it(people, change):
    conn = kelvra.open(people)
    # The reads build the columns and the automatic index they use.
    before = [conn.execute(q) for q in READS]
    done = conn.execute(change)
    assert done["nodes_modified"] + done["nodes_deleted"] > 0
    after = [conn.execute(q) for q in READS]
    assert after != before
    conn.save()
    fresh = open_copy(people)
    assert [fresh.execute(q) for q in READS] == after


def test_a_failed_change_leaves_the_reads_as_they_were(people):
    conn = kelvra.open(people)
    before = [conn.execute(q) for q in READS]
    with pytest.raises(ValueError, match="division by zero"):
        conn.execute("MATCH (n:Person) WHERE n.age > 10 SET n.age = 0, n.x = 1 / (n.id - 149)")
    assert [conn.execute(q) for q in READS] == before
