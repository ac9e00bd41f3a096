#!/usr/bin/env python3
"""LSQB q1..q9 beside Kùzu, one thread each.

    python bench/peers/lsqb.py [--copies 1,10,30] [--repeats 3] [--cores 0]

Uses the LSQB sf0.003 data in ../shared/bench-data/lsqb (or --lsqb DIR); K
disjoint copies are made with its replicate.py, so every count is exactly K
times the published sf0.003 count, which both systems must give. kelvra
imports the graph through its JSON document (convert.py); Kùzu loads the CSV
files with COPY into one node table per label and one relationship table per
relation. Loading is not timed; each query is timed best of N.
"""
import atexit
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LSQB = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "bench-data", "lsqb"))
BASE = "social-network-sf0.003-projected-fk"

MESSAGE = "Comment:Post"
KUZU_QUERIES = [
    "MATCH (:Country)<-[:isPartOf]-(:City)<-[:isLocatedIn]-(:Person)<-[:hasMember]-(:Forum)-[:containerOf]->"
    "(:Post)<-[:replyOf]-(:Comment)-[:hasTag]->(:Tag)-[:hasType]->(:TagClass) RETURN count(*)",
    "MATCH (person1:Person)-[:knows]-(person2:Person), (person1)<-[:hasCreator]-(comment:Comment)-[:replyOf]->"
    "(post:Post)-[:hasCreator]->(person2) RETURN count(*)",
    "MATCH (country:Country)<-[:isPartOf]-(city1:City)<-[:isLocatedIn]-(person1:Person), "
    "(country)<-[:isPartOf]-(city2:City)<-[:isLocatedIn]-(person2:Person), "
    "(country)<-[:isPartOf]-(city3:City)<-[:isLocatedIn]-(person3:Person), "
    "(person1)-[:knows]-(person2)-[:knows]-(person3)-[:knows]-(person1) RETURN count(*)",
    f"MATCH (:Tag)<-[:hasTag]-(message:{MESSAGE})-[:hasCreator]->(creator:Person), "
    "(message)<-[:likes]-(liker:Person), (message)<-[:replyOf]-(comment:Comment) RETURN count(*)",
    f"MATCH (tag1:Tag)<-[:hasTag]-(message:{MESSAGE})<-[:replyOf]-(comment:Comment)-[:hasTag]->(tag2:Tag) "
    "WHERE id(tag1) <> id(tag2) RETURN count(*)",
    "MATCH (person1:Person)-[:knows]-(person2:Person)-[:knows]-(person3:Person)-[:hasInterest]->(tag:Tag) "
    "WHERE id(person1) <> id(person3) RETURN count(*)",
    f"MATCH (:Tag)<-[:hasTag]-(message:{MESSAGE})-[:hasCreator]->(creator:Person) "
    "OPTIONAL MATCH (message)<-[:likes]-(liker:Person) OPTIONAL MATCH (message)<-[:replyOf]-(comment:Comment) "
    "RETURN count(*)",
    f"MATCH (tag1:Tag)<-[:hasTag]-(message:{MESSAGE})<-[:replyOf]-(comment:Comment)-[:hasTag]->(tag2:Tag) "
    "WHERE NOT EXISTS { MATCH (comment)-[:hasTag]->(tag1) } AND id(tag1) <> id(tag2) RETURN count(*)",
    "MATCH (person1:Person)-[:knows]-(person2:Person)-[:knows]-(person3:Person)-[:hasInterest]->(tag:Tag) "
    "WHERE NOT EXISTS { MATCH (person1)-[:knows]-(person3) } AND id(person1) <> id(person3) RETURN count(*)",
]


def kelvra_queries(lsqb):
    text = open(os.path.join(lsqb, "queries.gql")).read()
    blocks = ["\n".join(line for line in b.splitlines() if not line.startswith("--")).strip()
              for b in text.split("\n\n")]
    return [b for b in blocks if b]


def expected_counts(lsqb):
    for line in open(os.path.join(lsqb, "expected.txt")):
        if line.startswith("0.003 "):
            return [int(x) for x in line.split()[1:]]
    raise SystemExit("no sf0.003 line in expected.txt")


def kelvra_worker(data, lsqb, repeats):
    import kelvra
    db = os.path.join(data, "kelvra.db")
    if not os.path.exists(db):
        doc = os.path.join(data, "graph.json")
        subprocess.run([sys.executable, os.path.join(lsqb, "convert.py"), data, doc], check=True,
                       stdout=subprocess.DEVNULL)
        kelvra.import_json(db, doc)
        os.remove(doc)
    conn = kelvra.open(db)
    return [common.best_of(repeats, lambda q=q: conn.execute(q)[0]["count"]) for q in kelvra_queries(lsqb)]


def kuzu_worker(data, lsqb, repeats):
    import kuzu
    scratch = tempfile.mkdtemp(prefix="kuzu_lsqb_")
    atexit.register(shutil.rmtree, scratch, True)
    path = os.path.join(scratch, "db")
    db = kuzu.Database(path, max_num_threads=1)
    con = kuzu.Connection(db, num_threads=1)
    files = sorted(f[:-4] for f in os.listdir(data) if f.endswith(".csv"))
    labels = [f for f in files if "_" not in f]
    rels = {}
    for f in files:
        parts = f.split("_")
        if len(parts) == 3:
            rels.setdefault(parts[1], []).append((parts[0], parts[2], f))
    for label in labels:
        con.execute(f"CREATE NODE TABLE {label}(id INT64, PRIMARY KEY(id))")
        con.execute(f"COPY {label} FROM '{data}/{label}.csv' (header=true, delim='|')")
    for rel, pairs in rels.items():
        con.execute(f"CREATE REL TABLE {rel}(" + ", ".join(f"FROM {s} TO {d}" for s, d, _ in pairs) + ")")
        for s, d, f in pairs:
            option = f", from='{s}', to='{d}'" if len(pairs) > 1 else ""
            con.execute(f"COPY {rel} FROM '{data}/{f}.csv' (header=true, delim='|'{option})")
    return [common.best_of(repeats, lambda q=q: con.execute(q).get_next()[0]) for q in KUZU_QUERIES]


WORKERS = {"kelvra": kelvra_worker, "kuzu": kuzu_worker}


def main():
    parser = common.argument_parser(__doc__, WORKERS, timeout=3600)
    parser.add_argument("--lsqb", default=DEFAULT_LSQB)
    parser.add_argument("--copies", default="1")
    args = parser.parse_args()

    if args.worker:
        timed = WORKERS[args.worker](args.data, args.lsqb, args.repeats)
        print(json.dumps({"queries": timed, "rss_mib": common.peak_rss_mib()}))
        return

    expected = expected_counts(args.lsqb)
    systems = args.systems.split(",")
    for k in map(int, args.copies.split(",")):
        data = os.path.join(args.data_root, f"lsqb_sf0.003_x{k}")
        if not os.path.isdir(data):
            subprocess.run([sys.executable, os.path.join(args.lsqb, "replicate.py"),
                            os.path.join(args.lsqb, BASE), str(k), data], check=True, stdout=subprocess.DEVNULL)
        results = {f"q{i + 1}": {} for i in range(9)}
        for system in systems:
            out = common.run_worker(os.path.abspath(__file__), args.cores,
                                    ["--worker", system, "--data", data, "--lsqb", args.lsqb,
                                     "--repeats", str(args.repeats)], args.timeout)
            for i in range(9):
                if "error" in out:
                    results[f"q{i + 1}"][system] = {"error": out["error"]}
                    continue
                seconds, value = out["queries"][i]
                results[f"q{i + 1}"][system] = {"seconds": seconds, "rss_mib": out["rss_mib"]}
                if value != expected[i] * k:
                    print(f"WRONG COUNT: {system} q{i + 1} gave {value}, expected {expected[i] * k}")
        common.print_table(f"LSQB sf0.003 x{k}, best of {args.repeats}, cores {args.cores}", systems, results)


if __name__ == "__main__":
    main()
