"""A CSV directory that lists a node key twice gives the node its file's
label twice; the database still matches the node once under that label."""
import json
import warnings

import kelvra


def test_csv_node_listed_twice_matches_once(tmp_path, db_path):
    directory = tmp_path / "csv"
    directory.mkdir()
    (directory / "spanner_import_config.json").write_text(
        json.dumps(
            {
                "files": [
                    {"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING"}},
                    {"path": "person_knows_person.csv", "columns": {"src_id": "STRING", "dst_id": "STRING"}},
                ]
            }
        )
    )
    (directory / "person.csv").write_text("person_id,name\np1,Ann\np1,Ann\np2,Bob\n")
    (directory / "person_knows_person.csv").write_text("src_id,dst_id\np1,p2\n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        kelvra.import_csv(db_path, str(directory))
    conn = kelvra.open(db_path)
    assert conn.execute("MATCH (n:person) RETURN count(*) AS c") == [{"c": 2}]
    assert conn.execute("MATCH (a:person)-[e:knows]->(b:person) RETURN count(*) AS c") == [{"c": 1}]
    [row] = conn.execute("MATCH (n:person {name: 'Ann'}) RETURN n")
    assert row["n"]["labels"] == ["person"]
    # The inferred DEFAULT type names the label once, as the data reads.
    assert conn.execute("VALIDATE GRAPH TYPE DEFAULT")["ok"] is True
    assert conn.graph_types() == [{"name": "DEFAULT", "active": True, "nodes": 1, "edges": 1}]
