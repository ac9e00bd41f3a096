"""Import files that begin with a UTF-8 byte-order mark, as editors on
Windows write them, import as the same files without it."""
import json
import warnings

import kelvra
from conftest import SMALL_GRAPH
from test_bulk_import import describe, write_csv_dir

BOM = b"\xef\xbb\xbf"


def add_bom(path):
    path.write_bytes(BOM + path.read_bytes())


def test_csv_directory_with_byte_order_marks(tmp_path):
    plain = write_csv_dir(tmp_path / "plain", clean=True)
    marked = write_csv_dir(tmp_path / "marked", clean=True)
    # The configuration and every data file, the header naming the key column first.
    for path in marked.iterdir():
        add_bom(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvra.import_csv(str(tmp_path / "marked.db"), str(marked))
    kelvra.import_csv(str(tmp_path / "plain.db"), str(plain))
    conn = kelvra.open(str(tmp_path / "marked.db"))
    assert (conn.node_count, conn.edge_count) == (3, 2)
    assert conn.execute("MATCH (p:person) RETURN p.name AS name, p.age AS age ORDER BY name") == [
        {"name": "Ann", "age": 30},
        {"name": "Bob", "age": 41},
    ]
    del conn
    assert describe(str(tmp_path / "marked.db")) == describe(str(tmp_path / "plain.db"))


def test_json_document_with_byte_order_mark(tmp_path):
    doc = tmp_path / "g.json"
    doc.write_bytes(BOM + json.dumps(SMALL_GRAPH).encode())
    kelvra.import_json(str(tmp_path / "g.db"), str(doc))
    kelvra.import_json_str(str(tmp_path / "s.db"), json.dumps(SMALL_GRAPH))
    assert describe(str(tmp_path / "g.db")) == describe(str(tmp_path / "s.db"))
