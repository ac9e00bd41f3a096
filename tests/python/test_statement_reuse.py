"""A statement text run again on a connection: it answers as a first run
would, after every change of the data, the graph type or the indexes, and
passes on its compile warnings every time."""
import warnings

import pytest

PEOPLE = (
    "CREATE GRAPH TYPE People AS { (:Person {name STRING, age INT}), "
    "(:Person)-[:KNOWS {since INT}]->(:Person) }"
)
ROBOTS = "MATCH (r:Robot) RETURN r.name AS name"


def run(conn, text):
    """The rows (or result dict) of `text` and the warning texts it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = conn.execute(text)
    rows = sorted(repr(sorted(r.items())) for r in out) if isinstance(out, list) else out
    return rows, [str(w.message) for w in caught]


_unseen = iter(range(1, 10**6))


def as_if_new(conn, text):
    """What `text` gives when run as a text the connection has not seen:
    the same statement with trailing blanks it has not had before."""
    return run(conn, text + " " * next(_unseen))


def test_query_proven_empty_sees_the_label_a_later_insert_adds(empty):
    # Under the inferred graph type a label that no node carries proves the
    # query empty; the insert makes the inferred type another one.
    text = "MATCH (n:Fresh) RETURN n.v AS v"
    rows, said = run(empty, text)
    assert rows == [] and any("(:Fresh)" in w for w in said)
    empty.execute("INSERT (:Fresh {v: 1})")
    assert run(empty, text) == (["[('v', 1)]"], [])
    empty.execute("MATCH (n:Fresh) REMOVE n:Fresh")
    assert run(empty, text) == as_if_new(empty, text)
    assert run(empty, text)[0] == []


def test_query_follows_the_active_graph_type(small):
    text = "MATCH (n:Person) RETURN n.name AS name, n.age AS age"
    under_default = run(small, text)
    small.execute(PEOPLE)
    assert run(small, text) == under_default
    small.execute("USE GRAPH TYPE People")
    # The stricter type gives its own warnings, or none, every time.
    under_people = run(small, text)
    assert run(small, text) == under_people
    # A type that lacks the label proves the query empty.
    small.execute("CREATE GRAPH TYPE Cities AS { (:City {name STRING}) }")
    small.execute("USE GRAPH TYPE Cities")
    rows, said = run(small, text)
    assert rows == [] and said
    small.execute("USE GRAPH TYPE People")
    assert run(small, text) == under_people
    small.execute("DROP GRAPH TYPE People")
    small.execute("USE GRAPH TYPE DEFAULT")
    assert run(small, text) == under_default


def test_warnings_are_given_on_every_run(small):
    text = "MATCH (a:Nope) RETURN a"
    for _ in range(3):
        assert run(small, text) == ([], [
            "node pattern (:Nope) does not match any node type in the active schema (label not in schema)"])


@pytest.mark.parametrize("change", [
    "CREATE INDEX ON :Robot(name)",
    "MATCH (r:Robot) SET r.name = 'Robbie'",
    "MATCH (r:Robot) REMOVE r:Robot",
    "INSERT (:Robot {name: 'R2'})",
])
def test_answers_follow_data_and_index_changes(small, change):
    before = run(small, ROBOTS)
    small.execute(change)
    assert run(small, ROBOTS) == as_if_new(small, ROBOTS)
    assert run(small, ROBOTS) != before or change.startswith("CREATE INDEX")


def test_point_query_across_index_creation_and_drop(small):
    text = "MATCH (n:Person WHERE n.name = 'Bob') RETURN n.age AS a"
    steps = ["CREATE INDEX ON :Person(name)", "MATCH (n:Person WHERE n.age = 12) SET n.name = 'Ann'",
             "DROP INDEX Person_name_hash", "INSERT (:Person {name: 'Bob', age: 7})",
             "CREATE INDEX ON :Person(name) USING BTREE"]
    seen = [run(small, text)]
    for step in steps:
        small.execute(step)
        seen.append(run(small, text))
        assert seen[-1] == as_if_new(small, text)
    assert [rows for rows, _ in seen] == [
        ["[('a', 12)]", "[('a', 41)]"], ["[('a', 12)]", "[('a', 41)]"], ["[('a', 41)]"], ["[('a', 41)]"],
        ["[('a', 41)]", "[('a', 7)]"], ["[('a', 41)]", "[('a', 7)]"]]


def test_data_manipulation_run_again_changes_again(small):
    text = "MATCH (n:Person WHERE n.name = 'Ann') SET n.age = n.age + 1"
    for _ in range(3):
        assert small.execute(text)["nodes_modified"] == 1
    assert small.execute("MATCH (n:Person WHERE n.name = 'Ann') RETURN n.age AS a") == [{"a": 33}]
    # A refused statement is refused every time.
    bad = "MATCH (n:Person) SET m.age = 1"
    for _ in range(2):
        with pytest.raises(ValueError, match="variable m is not bound"):
            small.execute(bad)


def test_many_texts_keep_their_answers(small):
    texts = [f"MATCH (n:Person) WHERE n.age > {k} RETURN count(*) AS c" for k in range(100)]
    first = [small.execute(t) for t in texts]
    small.execute("MATCH (n:Person WHERE n.name = 'Bob') SET n.age = 100")
    again = [small.execute(t) for t in reversed(texts)][::-1]
    expected = [[{"c": sum(a > k for a in (30, 100, 100))}] for k in range(100)]
    assert again == expected and first != again
