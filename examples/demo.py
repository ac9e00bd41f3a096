"""A short tour of kelvra: build a small database from a JSON graph document,
open it, look at its inferred graph type, run a few statements, change the
data and save it."""
import json
import os
import tempfile
import warnings

import kelvra

GRAPH = {
    "nodes": [
        {"id": "ann", "labels": ["Person"], "props": {"name": "Ann", "born": 1985, "team": "red"}},
        {"id": "bob", "labels": ["Person"], "props": {"name": "Bob", "born": 1990, "team": "blue"}},
        {"id": "cy", "labels": ["Person"], "props": {"name": "Cy", "born": 2001, "team": "red"}},
        {"id": "oslo", "labels": ["City"], "props": {"name": "Oslo"}},
    ],
    "edges": [
        {"id": "k1", "labels": ["KNOWS"], "endpoints": ["ann", "bob"], "directionality": "->", "props": {"since": 2010}},
        {"id": "k2", "labels": ["KNOWS"], "endpoints": ["bob", "cy"], "directionality": "->", "props": {"since": 2019}},
        {"id": "l1", "labels": ["LIVES_IN"], "endpoints": ["ann", "oslo"], "directionality": "->", "props": {}},
        {"id": "l2", "labels": ["LIVES_IN"], "endpoints": ["cy", "oslo"], "directionality": "->", "props": {}},
    ],
}

QUERIES = [
    "MATCH (p:Person) RETURN p.name AS name, p.born AS born ORDER BY born",
    "MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS who, b.name AS knows, k.since AS since",
    "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name AS city, COLLECT_LIST(p.name) AS people GROUP BY city",
    "MATCH (p:Robot) RETURN p",
]


def run(conn, statement):
    print(f"\n> {statement}")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = conn.execute(statement)
        except NotImplementedError as e:
            print(f"  (not available in this build: {e})")
            return
    for warning in caught:
        print(f"  warning: {warning.message}")
    for row in result if isinstance(result, list) else [result]:
        print(f"  {row}")
    if result == []:
        print("  (no rows)")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "demo.db")
        kelvra.import_json_str(path, json.dumps(GRAPH))
        conn = kelvra.open(path)
        print(conn)
        print("labels:", conn.schema())
        print("graph types:", conn.graph_types())
        print("\nThe graph type inferred from the data:")
        print(conn.execute("SHOW GRAPH TYPE DEFAULT")["formatted"])
        for query in QUERIES:
            run(conn, query)
        # Properties whose values are unique get indexes automatically at open.
        run(conn, "CREATE INDEX ON :Person(team)")
        run(conn, "SHOW INDEXES")
        run(conn, "VALIDATE GRAPH TYPE DEFAULT")
        run(conn, "MATCH (c:City) INSERT (c)<-[:LIVES_IN]-(:Person {name: 'Dee', born: 1999, team: 'blue'})")
        run(conn, QUERIES[2])
        conn.save()
        # A connection holds its file until it is gone; then it opens again.
        del conn
        print("\nsaved; reopened:", kelvra.open(path))


if __name__ == "__main__":
    main()
