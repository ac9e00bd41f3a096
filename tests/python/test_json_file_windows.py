"""import_json reads a document file a stretch at a time: a document several
times longer than one stretch imports as the same text given whole does, and
a document it refuses is refused with the same error, wherever that lies."""
import json

import pytest

import kelvra
from test_bulk_import import describe

# Longer than the stretches the import reads (1 MiB), with strings that
# escape and carry multi-byte characters, numbers of every kind and one
# element longer than a stretch.
NODES = 12000


def long_document():
    nodes = [
        {
            "id": f"n{i}",
            "labels": ["Person"] if i % 3 else ["Person", "Städter"],
            "props": {
                "name": f"Person \"{i}\" 日本 😀 é\n\t{'x' * (i % 97)}",
                "age": i % 90,
                "score": i / 7,
                "big": 2**63 + i,
                "tags": [i, None, True, "ü"],
            },
        }
        for i in range(NODES)
    ]
    nodes[NODES // 2]["props"]["essay"] = "Wörter und Sätze. " * 80000  # about 1.5 MB
    edges = [
        {
            "id": f"e{e}",
            "labels": ["KNOWS"],
            "endpoints": [f"n{e * 7 % NODES}", f"n{e * 13 % NODES}"],
            "directionality": "->" if e % 4 else "~~",
            "props": {"since": 1990 + e % 30},
        }
        for e in range(2 * NODES)
    ]
    return {"nodes": nodes, "edges": edges}


def rows(path):
    conn = kelvra.open(path)
    return (
        conn.execute("MATCH (p:Person) RETURN p.name AS name, p.age AS age, p.score AS score ORDER BY name"),
        conn.execute("MATCH (a)-[k:KNOWS]->(b) RETURN count(k) AS n, sum(k.since) AS s"),
        conn.execute("MATCH (p {age: 45}) RETURN p.big AS big, p.tags AS tags, p.essay AS essay ORDER BY big"),
    )


@pytest.mark.parametrize("indent", [None, 1])
def test_a_long_document_file_imports_as_its_text(tmp_path, indent):
    text = json.dumps(long_document(), ensure_ascii=False, indent=indent)
    doc = tmp_path / "g.json"
    doc.write_bytes(b"\xef\xbb\xbf" + text.encode())
    assert doc.stat().st_size > 4 << 20
    kelvra.import_json(str(tmp_path / "file.db"), str(doc))
    kelvra.import_json_str(str(tmp_path / "text.db"), text)
    assert describe(str(tmp_path / "file.db")) == describe(str(tmp_path / "text.db"))
    assert rows(str(tmp_path / "file.db")) == rows(str(tmp_path / "text.db"))


@pytest.mark.parametrize(
    "tail, error",
    [
        ("", "EOF while parsing a value"),
        ("2019}}]}  x", "trailing characters"),
        ("2019, }}]}", "trailing comma"),
        ("2019}}, 7]}", "edge missing 'id'"),
    ],
)
def test_a_long_refused_document_file_fails_as_its_text(tmp_path, tail, error):
    text = json.dumps(long_document(), ensure_ascii=False)
    text = text[: text.rindex('"since": ') + len('"since": ')] + tail
    doc = tmp_path / "g.json"
    doc.write_text(text, encoding="utf-8")
    with pytest.raises(RuntimeError) as from_text:
        kelvra.import_json_str(str(tmp_path / "text.db"), text)
    with pytest.raises(RuntimeError) as from_file:
        kelvra.import_json(str(tmp_path / "file.db"), str(doc))
    assert str(from_file.value) == str(from_text.value)
    assert str(from_file.value).startswith("load json: parse error: " + error)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.json"]
