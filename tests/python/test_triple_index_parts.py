"""A triple index file whose header and counts are sound is taken at open,
and each of its parts (a trie's bit vector, select samples and values, the
leaf offsets, the edge ids) is checked when a statement first uses it. A
part damaged behind a sound header is refused there: the statement runs
again over an index built afresh, whose file replaces the damaged one, and
its answer is the one the sound file gives."""
import json
import os
import struct

import pytest

import kelvra

ORDERS = ["SPO", "SOP", "POS", "PSO", "OSP", "OPS"]


def sections(data):
    """Name, offset and length of every section of a compact file."""
    at = 40
    (labels,) = struct.unpack_from("<Q", data, at)
    at += 8
    for _ in range(labels):
        (n,) = struct.unpack_from("<Q", data, at)
        at += 8 + (n + 7) // 8 * 8
    at += 8  # raw_len
    out = []

    def array(name, size):
        nonlocal at
        (n,) = struct.unpack_from("<Q", data, at)
        out.append((name, at + 8, n * size))
        at += 8 + (n * size + 7) // 8 * 8

    array("leaf offsets", 4)
    array("edge ids", 4)
    for order in ORDERS:
        at += 16  # bit length, zero count
        array(f"{order} trie words", 8)
        array(f"{order} trie samples", 4)
        at += 16  # width, value count
        array(f"{order} trie values", 8)
        at += 8  # leaf base
    return dict((name, (offset, length)) for name, offset, length in out)


# A part, and statements of which the first uses it (a query, or data
# manipulation whose MATCH part does).
CASES = [
    ("SPO trie values", "MATCH (a {name: 'Ann'})-[:KNOWS]->(b) RETURN b.name AS b"),
    ("SPO trie words", "MATCH (a {name: 'Ann'})-[:KNOWS]->(b) RETURN b.name AS b"),
    ("SPO trie samples", "MATCH (a {name: 'Ann'})-[:KNOWS]->(b) RETURN b.name AS b"),
    ("SOP trie values", "MATCH (a)-[r]->(b) RETURN count(*) AS n"),
    ("POS trie values", "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.name AS a, c.name AS c"),
    ("OSP trie words", "MATCH (a)-[r]->(b) RETURN count(*) AS n"),
    ("leaf offsets", "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b, e.since AS since"),
    ("edge ids", "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, b.name AS b, e.since AS since"),
    ("edge ids", "MATCH (a)-[e:KNOWS]->(b) SET e.since = e.since + 1"),
]


ALL_KNOWS = "MATCH (a)-[:KNOWS]->(b) RETURN a.name AS a, b.name AS b"


def answer(conn, statement):
    result = conn.execute(statement)
    if isinstance(result, dict):
        return result, sorted(tuple(sorted(r.items())) for r in conn.execute(
            "MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, e.since AS since"))
    return sorted(tuple(sorted(r.items())) for r in result)


@pytest.mark.parametrize("part, statement", CASES)
def test_a_part_damaged_behind_a_sound_header_is_refused_at_its_first_use(small_db, capfd, monkeypatch, part,
                                                                          statement):
    ltj = small_db + ".ltj"
    with open(ltj, "rb") as f:
        good = f.read()
    sound = kelvra.open(small_db)
    expected = answer(sound, statement)
    expected_after = answer(sound, ALL_KNOWS)
    del sound
    with open(ltj, "rb") as f:
        assert f.read() == good
    offset, length = sections(good)[part]
    assert length > 0
    damaged = bytearray(good)
    damaged[offset + length - 1] ^= 0x40
    with open(ltj, "wb") as f:
        f.write(damaged)

    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    conn = kelvra.open(small_db)
    capfd.readouterr()
    assert answer(conn, statement) == expected
    trace = [line for line in capfd.readouterr().err.splitlines() if line.startswith("  LTJ sidecar")]
    what = part.rsplit(" ", 1)[0] if "trie" in part else part
    assert trace == [f"  LTJ sidecar not used: sidecar is damaged: checksum mismatch in the {what}",
                     f"  LTJ sidecar written: {ltj}"], trace
    with open(ltj, "rb") as f:
        assert f.read() == good
    # The connection goes on with the fresh index.
    assert answer(conn, ALL_KNOWS) == expected_after


def test_a_save_does_not_write_a_damaged_part_it_holds(small_db, capfd, monkeypatch):
    """The index a connection holds is written for the saved database only
    when every part of it passes its checks: a damaged part is never
    written out under a fresh checksum."""
    ltj = small_db + ".ltj"
    with open(ltj, "rb") as f:
        good = f.read()
    offset, length = sections(good)["OPS trie values"]
    damaged = bytearray(good)
    damaged[offset + length - 1] ^= 0x40
    with open(ltj, "wb") as f:
        f.write(damaged)
    # A second name for the file: the save does not change it in place but
    # writes the file anew from the index the connection holds.
    os.link(ltj, small_db + ".other")
    conn = kelvra.open(small_db)
    assert [r["b"] for r in conn.execute("MATCH (a {name: 'Ann'})-[:KNOWS]->(b) RETURN b.name AS b")] == ["Bob"]
    conn.execute("MATCH (a {name: 'Ann'}) SET a.age = 31")
    monkeypatch.setenv("KELVRA_TRACE_OPEN", "")
    capfd.readouterr()
    conn.save()
    err = capfd.readouterr().err
    assert "  LTJ sidecar not written after save: sidecar is damaged: checksum mismatch in the OPS trie" in err, err
    assert not os.path.exists(ltj)


def test_a_dense_first_level_sought_many_times_gives_the_built_index_answers(tmp_path, monkeypatch):
    """Thousands of seeks into the dense first level of a trie read from the
    file (every node a source): past a few thousand the iterator checks the
    level whole and stops reading its values, and the answers stay those of
    an index built afresh."""
    n = 6000
    nodes = [{"id": f"n{i}", "labels": ["N"], "props": {"k": i}} for i in range(n)]
    ends = [(i, (i + 1) % n) for i in range(n)] + [(i, (i + 7) % n) for i in range(n)] + \
        [(i, (i * 13 + 5) % n) for i in range(n)] + [(i, (i + 8) % n) for i in range(0, n, 3)]
    edges = [{"id": f"e{j}", "labels": ["E"], "endpoints": [f"n{a}", f"n{b}"], "directionality": "->", "props": {}}
             for j, (a, b) in enumerate(ends)]
    db = str(tmp_path / "dense.db")
    kelvra.import_json_str(db, json.dumps({"nodes": nodes, "edges": edges}))
    assert os.path.exists(db + ".ltj")
    queries = [
        "MATCH (a)-[:E]->(b)-[:E]->(c), (a)-[:E]->(c) RETURN count(*) AS n",
        "MATCH (a)-[]->(b)-[]->(c), (a)-[]->(c) RETURN count(*) AS n",
        "MATCH (a)-[]->(b)<-[]-(c), (a)-[]->(c) RETURN count(*) AS n",
        "MATCH (a)-[:E]->(b)-[:E]->(c) WHERE a.k < 50 RETURN a.k AS a, count(*) AS n GROUP BY a.k ORDER BY a",
    ]
    from_file = [kelvra.open(db).execute(q) for q in queries]
    monkeypatch.setenv("KELVRA_LTJ_SOURCE", "build")
    monkeypatch.setenv("KELVRA_LTJ_PERSIST", "0")
    built = kelvra.open(db)
    assert from_file == [built.execute(q) for q in queries]
    assert [rows[0]["n"] for rows in from_file[:3]] == [4008, 4008, 4008]
