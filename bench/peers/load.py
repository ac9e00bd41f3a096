#!/usr/bin/env python3
"""From files to the first answer, beside Kùzu, DuckDB and the file system.

    python bench/peers/load.py [--nodes 200000] [--edges 2000000] [--json-edges 500000]
                               [--cores 0-3] [--systems kelvra,kelvra-index-at-open,kuzu-1,kuzu,duckdb]

A seeded random graph (Person nodes with person_id, name and age, KNOWS
edges with an INT64 "since") is written once as a CSV directory. Every
system then runs in a fresh process pinned to the same cores, once:

- load: kelvra.import_csv; Kùzu's COPY with one thread (kuzu-1) and with its
  default thread count (kuzu); DuckDB's read_csv into two tables of a
  database file. kelvra-index-at-open imports without writing the triple
  index file (KELVRA_LTJ_PERSIST=0 during the import), which leaves its build
  to the first open, as imports did before.
- first open: the database opened again in the same process after the
  loader's handle is dropped; first query: the edges leaving the nodes of
  age 20, counted (the answers must agree).
- save: kelvra's save() of the imported database, right after open and
  after a few changes (properties set, a node and an edge inserted, the
  edges of one node deleted; the run stops if one matches nothing), beside a plain sequential write (8 MiB blocks, then fsync, as
  the save syncs) of as many bytes to a file in the same directory. The
  saves and the write run --repeats times each in their process; every
  run is printed, and the ratios are of the best runs.
- JSON import: kelvra.import_json of a JSON graph document of the same nodes
  and the first --json-edges edges, beside json.load of the same document.

Prints each system's time and its process's peak memory, and kelvra's time
as a multiple of each other column's (x), one run, same cores. --parts
picks the tables (load, save, json; all by default).
"""
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

AGE = 20
LOAD = ["load", "first open", "first query", "load + open + query"]


def write_data(directory, nodes, edges, json_edges, seed):
    marker = os.path.join(directory, "spanner_import_config.json")
    if os.path.exists(marker):
        return directory
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    ages = [18 + rng.randrange(70) for _ in range(nodes)]
    with open(os.path.join(directory, "Person.csv"), "w") as f:
        f.write("person_id,name,age\n")
        f.write("".join(f"{i},Person {i},{ages[i]}\n" for i in range(nodes)))
    ends = []
    with open(os.path.join(directory, "Person_KNOWS_Person.csv"), "w") as f:
        f.write("SRC_ID,DST_ID,since\n")
        chunk = 200_000
        for start in range(0, edges, chunk):
            rows = [(rng.randrange(nodes), rng.randrange(nodes), 2000 + rng.randrange(25))
                    for _ in range(start, min(edges, start + chunk))]
            if len(ends) < json_edges:
                ends.extend(rows[:json_edges - len(ends)])
            f.write("".join(f"{s},{d},{y}\n" for s, d, y in rows))
    with open(os.path.join(directory, "graph.json"), "w") as f:
        f.write('{"nodes": [')
        f.write(",".join(json.dumps({"id": str(i), "labels": ["Person"],
                                     "props": {"person_id": str(i), "name": f"Person {i}", "age": ages[i]}})
                         for i in range(nodes)))
        f.write('], "edges": [')
        f.write(",".join(json.dumps({"id": f"e{k}", "labels": ["KNOWS"], "endpoints": [str(s), str(d)],
                                     "directionality": "->", "props": {"since": y}})
                         for k, (s, d, y) in enumerate(ends)))
        f.write("]}")
    with open(marker, "w") as f:
        json.dump({"files": [
            {"path": "Person.csv", "columns": {"person_id": "STRING", "name": "STRING", "age": "INT64"}},
            {"path": "Person_KNOWS_Person.csv", "columns": {"SRC_ID": "STRING", "DST_ID": "STRING",
                                                            "since": "INT64"}},
        ]}, f)
    return directory


def timed(fn):
    """One run of fn: (seconds, result)."""
    return common.best_of(1, fn)


# How many times each save and sequential write runs in its process (--repeats).
REPEATS = 1


def repeated(fn):
    """The seconds of REPEATS runs of fn, in order."""
    return [timed(fn)[0] for _ in range(REPEATS)]


def load_rows(load, open_s, query, rss_load, rss):
    """The four rows of the load table from the phases' (seconds, value)."""
    return {
        "load": {"seconds": load[0], "rss_mib": rss_load},
        "first open": {"seconds": open_s, "rss_mib": rss},
        "first query": {"seconds": query[0], "rss_mib": rss, "value": query[1]},
        "load + open + query": {"seconds": load[0] + open_s + query[0], "rss_mib": rss},
    }


def load_open_query(load, reopen, query):
    """Times load(), then reopen(), whose result query() is given, and
    gives the rows of the load table."""
    t_load = timed(load)
    rss_load = common.peak_rss_mib()
    open_s, handle = timed(reopen)
    answer = timed(lambda: query(handle))
    return load_rows(t_load, open_s, answer, rss_load, common.peak_rss_mib())


def kelvra_load(data, scratch, index_at_open):
    import kelvra
    db = os.path.join(scratch, "kelvra.db")
    if index_at_open:
        os.environ["KELVRA_LTJ_PERSIST"] = "0"
    load = timed(lambda: kelvra.import_csv(db, data))
    os.environ.pop("KELVRA_LTJ_PERSIST", None)
    rss_load = common.peak_rss_mib()
    written = [os.path.getsize(p) for p in (db, db + ".ltj") if os.path.exists(p)]
    open_s, conn = timed(lambda: kelvra.open(db))
    query = timed(lambda: conn.execute(
        f"MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.age = {AGE} RETURN count(*) AS c")[0]["c"])
    rows = load_rows(load, open_s, query, rss_load, common.peak_rss_mib())
    rows["load"]["written_mib"] = [round(n / 2**20) for n in written]
    return rows


def kuzu_load(data, scratch, threads):
    import kuzu
    path = os.path.join(scratch, "kuzu")
    kw = {"max_num_threads": threads} if threads else {}

    def load():
        db = kuzu.Database(path, **kw)
        con = kuzu.Connection(db, **({"num_threads": threads} if threads else {}))
        con.execute("CREATE NODE TABLE Person(person_id INT64, name STRING, age INT64, PRIMARY KEY(person_id))")
        con.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
        con.execute(f"COPY Person FROM '{data}/Person.csv' (header=true)")
        con.execute(f"COPY KNOWS FROM '{data}/Person_KNOWS_Person.csv' (header=true)")
        con.close()
        db.close()

    def reopen():
        db = kuzu.Database(path, **kw)
        return db, kuzu.Connection(db, **({"num_threads": threads} if threads else {}))
    return load_open_query(load, reopen, lambda db_con: db_con[1].execute(
        f"MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE a.age = {AGE} RETURN count(*)").get_next()[0])


def duckdb_load(data, scratch):
    import duckdb
    path = os.path.join(scratch, "duck.db")

    def load():
        con = duckdb.connect(path)
        con.execute("SET threads TO 1")
        con.execute(f"CREATE TABLE person AS SELECT * FROM read_csv('{data}/Person.csv', header=true)")
        con.execute(f"CREATE TABLE knows AS SELECT * FROM read_csv('{data}/Person_KNOWS_Person.csv', header=true)")
        con.close()

    def reopen():
        con = duckdb.connect(path)
        con.execute("SET threads TO 1")
        return con
    return load_open_query(load, reopen, lambda con: con.execute(
        f"SELECT count(*) FROM person p JOIN knows k ON p.person_id = k.SRC_ID WHERE p.age = {AGE}").fetchone()[0])


def kelvra_save(data, scratch, changed):
    import kelvra
    db = os.path.join(scratch, "kelvra.db")
    kelvra.import_csv(db, data)
    conn = kelvra.open(db)
    if changed:
        # A few changes: properties set on some stored elements, a node and an
        # edge inserted, the edges of one node deleted. (The import takes
        # person_id as the element names, so the nodes are found by name.)
        changes = [conn.execute("MATCH (a:Person) WHERE a.name = 'Person 7' SET a.age = 99"),
                   conn.execute("MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.name = 'Person 11' SET e.since = 1999"),
                   conn.execute("MATCH (a:Person) WHERE a.name = 'Person 13' "
                                "INSERT (a)-[:KNOWS {since: 2024}]->(:Person {name: 'New', age: 30})"),
                   conn.execute("MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.name = 'Person 17' DELETE e")]
        counted = ("nodes_modified", "edges_modified", "nodes_inserted", "edges_deleted")
        if not all(change.get(key, 0) > 0 for change, key in zip(changes, counted)):
            raise RuntimeError(f"a change of the save benchmark matched nothing: {changes}")
    runs = repeated(conn.save)
    size = os.path.getsize(db)
    return {"save": {"seconds": min(runs), "runs": runs, "rss_mib": common.peak_rss_mib(), "bytes": size}}


def sequential_write(scratch, size):
    path = os.path.join(scratch, "plain.bin")
    block = os.urandom(8 << 20)

    def write():
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        left = size
        while left > 0:
            left -= os.write(fd, block[:min(left, len(block))])
        os.fsync(fd)
        os.close(fd)
        os.unlink(path)
    runs = repeated(write)
    return {"save": {"seconds": min(runs), "runs": runs, "rss_mib": common.peak_rss_mib(), "bytes": size}}


def kelvra_json(data, scratch):
    import kelvra
    db = os.path.join(scratch, "json.db")
    before = common.peak_rss_mib()
    seconds, _ = timed(lambda: kelvra.import_json(db, os.path.join(data, "graph.json")))
    written = [os.path.getsize(p) for p in (db, db + ".ltj") if os.path.exists(p)]
    return {"JSON import": {"seconds": seconds, "rss_mib": common.peak_rss_mib(), "rss_before_mib": before,
                            "written_mib": [round(n / 2**20) for n in written]}}


def json_loads(data, scratch):
    with open(os.path.join(data, "graph.json")) as f:
        text = f.read()
    seconds, _ = timed(lambda: json.loads(text))
    return {"JSON import": {"seconds": seconds, "rss_mib": common.peak_rss_mib()}}


WORKERS = {
    "kelvra": lambda d, s, a: kelvra_load(d, s, False),
    "kelvra-index-at-open": lambda d, s, a: kelvra_load(d, s, True),
    "kuzu-1": lambda d, s, a: kuzu_load(d, s, 1),
    "kuzu": lambda d, s, a: kuzu_load(d, s, 0),
    "duckdb": lambda d, s, a: duckdb_load(d, s),
    "kelvra-save": lambda d, s, a: kelvra_save(d, s, False),
    "kelvra-save-changed": lambda d, s, a: kelvra_save(d, s, True),
    "sequential-write": lambda d, s, a: sequential_write(s, int(a)),
    "kelvra-json": lambda d, s, a: kelvra_json(d, s),
    "json.loads": lambda d, s, a: json_loads(d, s),
}


def main():
    parser = common.argument_parser(__doc__, ["kelvra", "kelvra-index-at-open", "kuzu-1", "kuzu", "duckdb"],
                                    timeout=1800)
    parser.set_defaults(cores="0-3")
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--edges", type=int, default=2_000_000)
    parser.add_argument("--json-edges", type=int, default=500_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--parts", default="load,save,json",
                        help="which tables to print: load, save (unchanged and after a few changes), json")
    parser.add_argument("--scratch-root", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the databases are written")
    parser.add_argument("--arg", help=argparse_suppress())
    args = parser.parse_args()

    if args.worker:
        global REPEATS
        REPEATS = max(1, args.repeats)
        scratch = tempfile.mkdtemp(prefix="kelvra_load_", dir=args.scratch_root)
        try:
            print(json.dumps(WORKERS[args.worker](args.data, scratch, args.arg)))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return

    data = os.path.join(args.data_root, f"load_{args.nodes}_{args.edges}_{args.json_edges}_{args.seed}")
    write_data(data, args.nodes, args.edges, args.json_edges, args.seed)

    def run(system, arg=None):
        extra = ["--arg", str(arg)] if arg is not None else []
        extra += ["--repeats", str(args.repeats)]
        if args.scratch_root:
            extra += ["--scratch-root", args.scratch_root]
        return common.run_worker(os.path.abspath(__file__), args.cores,
                                 ["--worker", system, "--data", data, *extra], args.timeout)

    def table(title, workloads, systems, outs):
        results = {w: {} for w in workloads}
        for system, out in zip(systems, outs):
            for w in workloads:
                results[w][system] = out if "error" in out else out[w]
        for w in workloads:
            values = {json.dumps(r["value"]) for r in results[w].values() if "value" in r}
            if len(values) > 1:
                print(f"DISAGREEMENT on {w}: " + ", ".join(
                    f"{s}={r.get('value')}" for s, r in results[w].items()))
        common.print_table(title, systems, results, base=systems[0])

    systems = args.systems.split(",")
    parts = set(args.parts.split(","))
    if "load" in parts:
        load_table(args, systems, run, table)
    if "save" in parts:
        save_table(run, table)
    if "json" in parts:
        json_table(args, data, run, table)


def load_table(args, systems, run, table):
    table(f"CSV load to first answer, {args.nodes:,} nodes / {args.edges:,} edges, cores {args.cores}, one run",
          LOAD, systems, outs := [run(s) for s in systems])
    for system, out in zip(systems, outs):
        if "written_mib" in out.get("load", {}):
            print(f"  {system}: peak {out['load']['rss_mib']:.0f} MiB during the import, files written "
                  f"(database, triple index): {out['load']['written_mib']} MiB")


def save_table(run, table):
    saved = run("kelvra-save")
    changed = run("kelvra-save-changed")
    plain = run("sequential-write", saved.get("save", {}).get("bytes", 0)) if "error" not in saved else saved
    table("save() unchanged since open, after a few changes, and a sequential write of as many bytes "
          "(same file system, fsync)", ["save"],
          ["kelvra-save", "kelvra-save-changed", "sequential-write"], [saved, changed, plain])
    for name, out in (("unchanged", saved), ("changed", changed)):
        if "error" not in out and "error" not in plain:
            mib = out["save"]["bytes"] / 2**20
            print(f"  {name}, {mib:.0f} MiB: save {mib / out['save']['seconds']:.0f} MiB/s, sequential "
                  f"{mib / plain['save']['seconds']:.0f} MiB/s, save at "
                  f"{plain['save']['seconds'] / out['save']['seconds']:.2f} of the sequential rate (best of each)")
    for name, out in (("unchanged", saved), ("changed", changed), ("sequential", plain)):
        if "error" not in out and "runs" in out["save"]:
            print(f"  {name} runs (s): " + ", ".join(f"{t:.3f}" for t in out["save"]["runs"]))


def json_table(args, data, run, table):
    doc_mib = os.path.getsize(os.path.join(data, "graph.json")) / 2**20
    outs = [run("kelvra-json"), run("json.loads")]
    table(f"JSON import of a {doc_mib:.0f} MiB document ({args.nodes:,} nodes / {args.json_edges:,} edges) "
          "beside json.loads", ["JSON import"], ["kelvra-json", "json.loads"], outs)
    if "error" not in outs[0]:
        out = outs[0]["JSON import"]
        print(f"  kelvra-json: peak {out['rss_mib']:.0f} MiB during the import ({out['rss_before_mib']:.0f} MiB "
              f"before it), files written (database, triple index): {out['written_mib']} MiB")


def argparse_suppress():
    import argparse
    return argparse.SUPPRESS


if __name__ == "__main__":
    main()
