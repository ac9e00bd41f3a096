#!/usr/bin/env python3
"""Opening a database that was written to, beside Kùzu, DuckDB and SQLite.

    python bench/peers/reopen.py [--nodes 1000000] [--edges 10000000] [--repeats 3] [--cores 0]
                                 [--systems kelvra,kuzu,duckdb,sqlite]

A seeded random directed graph (Person nodes with id and age, KNOWS edges)
is written once as CSV and loaded once per system into a database file (not
timed). Every run
starts from a fresh copy of the loaded database (not timed) and times, in
one process per system on the same cores with one thread:

- open: opening the copy;
- memory at rest: the process's resident set right after the first open
  less the one before it (MiB; reported in place of seconds); later runs
  would reuse memory an earlier run freed, so only the first run counts;
- change 1%: one statement changing 1% of the nodes of the copy just opened
  (`SET n.age = n.age + 1` where `id % 100 = 7`; DuckDB and SQLite: the
  same UPDATE);
- save: that change made durable (kelvra: save(), which rewrites the
  whole file; Kùzu and DuckDB: a checkpoint; SQLite: the commit of its
  transaction);
- reopen after save: the saved database closed, then opened again;
- first query after the reopen: the 1-hop count of one person
  (`MATCH (a:Person WHERE a.id = x)-[:KNOWS]->(b) RETURN count(b)`).

The answer of the first query and the sum of the ages after the change are
checked equal between the systems. Best of N per system; the table prints
kelvra's figure as a multiple of each peer's.
Needs the peers installed in the running environment (see README.md).
"""
import atexit
import gc
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

WORKLOADS = ["open", "memory at rest", "change 1%", "save", "reopen after save", "first query after the reopen"]


def resident_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def measure(repeats, fresh, open_db, close_db, change, save, ages, first_query):
    """Best figures over `repeats` runs; answers (figures, checked values)."""
    best = {w: float("inf") for w in WORKLOADS}
    values = None
    for run in range(repeats):
        path = fresh()
        gc.collect()
        before = resident_mib()
        t0 = time.perf_counter()
        db = open_db(path)
        best["open"] = min(best["open"], time.perf_counter() - t0)
        if run == 0:
            best["memory at rest"] = resident_mib() - before
        t0 = time.perf_counter()
        change(db)
        best["change 1%"] = min(best["change 1%"], time.perf_counter() - t0)
        t0 = time.perf_counter()
        save(db)
        best["save"] = min(best["save"], time.perf_counter() - t0)
        total = ages(db)
        close_db(db)
        db = None
        gc.collect()
        t0 = time.perf_counter()
        db = open_db(path)
        best["reopen after save"] = min(best["reopen after save"], time.perf_counter() - t0)
        t0 = time.perf_counter()
        hop = first_query(db)
        best["first query after the reopen"] = min(best["first query after the reopen"], time.perf_counter() - t0)
        close_db(db)
        db = None
        gc.collect()
        values = [total, hop]
    return best, values


def kelvra_worker(data, nodes, repeats):
    import kelvra
    master = os.path.join(data, "kelvra", "g.db")
    if not os.path.exists(master):
        os.makedirs(os.path.dirname(master), exist_ok=True)
        kelvra.import_csv(master, data)
    scratch = tempfile.mkdtemp(prefix="kelvra_reopen_")
    atexit.register(shutil.rmtree, scratch, True)

    def change(conn):
        conn.execute("MATCH (n:Person) WHERE MOD(n.id, 100) = 7 SET n.age = n.age + 1")

    def save(conn):
        conn.save()

    def ages(conn):
        return conn.execute("MATCH (n:Person) RETURN sum(n.age) AS v")[0]["v"]

    def first_query(conn):
        return conn.execute(f"MATCH (a:Person WHERE a.id = {nodes // 2})-[:KNOWS]->(b) RETURN count(b) AS c")[0]["c"]

    return measure(repeats, lambda: common.copy_files(master, scratch), kelvra.open, lambda conn: None,
                   change, save, ages, first_query)


def kuzu_worker(data, nodes, repeats):
    import kuzu
    master = common.kuzu_random_graph_master(data)
    scratch = tempfile.mkdtemp(prefix="kuzu_reopen_")
    atexit.register(shutil.rmtree, scratch, True)

    def open_db(path):
        db = kuzu.Database(path, max_num_threads=1)
        return db, kuzu.Connection(db, num_threads=1)

    def close_db(pair):
        pair[1].close()
        pair[0].close()

    def change(pair):
        pair[1].execute("MATCH (n:Person) WHERE n.id % 100 = 7 SET n.age = n.age + 1")

    def save(pair):
        pair[1].execute("CHECKPOINT")

    def ages(pair):
        return int(pair[1].execute("MATCH (n:Person) RETURN sum(n.age)").get_next()[0])

    def first_query(pair):
        result = pair[1].execute(f"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id = {nodes // 2} RETURN count(b)")
        return int(result.get_next()[0])

    return measure(repeats, lambda: common.copy_files(master, scratch), open_db, close_db, change, save, ages,
                   first_query)


def duckdb_master(data):
    """The DuckDB file of the graph in `data`, made once at data/duckdb/g.duckdb."""
    import duckdb
    master = os.path.join(data, "duckdb", "g.duckdb")
    if os.path.exists(master):
        return master
    os.makedirs(os.path.dirname(master), exist_ok=True)
    con = duckdb.connect(master)
    con.execute("SET threads TO 1")
    con.execute("CREATE TABLE person(id BIGINT PRIMARY KEY, age BIGINT)")
    con.execute(f"INSERT INTO person SELECT id, age FROM read_csv('{data}/Person.csv', header=true)")
    con.execute("CREATE TABLE knows AS SELECT SRC_ID::BIGINT AS src, DST_ID::BIGINT AS dst "
                f"FROM read_csv('{data}/Person_KNOWS_Person.csv', header=true)")
    con.close()
    return master


def duckdb_worker(data, nodes, repeats):
    import duckdb
    master = duckdb_master(data)
    scratch = tempfile.mkdtemp(prefix="duckdb_reopen_")
    atexit.register(shutil.rmtree, scratch, True)

    def open_db(path):
        con = duckdb.connect(path)
        con.execute("SET threads TO 1")
        return con

    def change(con):
        con.execute("UPDATE person SET age = age + 1 WHERE id % 100 = 7")

    def save(con):
        con.execute("CHECKPOINT")

    def ages(con):
        return int(con.execute("SELECT sum(age) FROM person").fetchone()[0])

    def first_query(con):
        return int(con.execute(f"SELECT count(*) FROM knows WHERE src = {nodes // 2}").fetchone()[0])

    return measure(repeats, lambda: common.copy_files(master, scratch), open_db, lambda con: con.close(), change, save,
                   ages, first_query)


def sqlite_worker(data, nodes, repeats):
    import sqlite3
    master = common.sqlite_master(data)
    scratch = tempfile.mkdtemp(prefix="sqlite_reopen_")
    atexit.register(shutil.rmtree, scratch, True)

    def change(con):
        con.execute("UPDATE person SET age = age + 1 WHERE id % 100 = 7")

    def save(con):
        con.commit()

    def ages(con):
        return int(con.execute("SELECT sum(age) FROM person").fetchone()[0])

    def first_query(con):
        return int(con.execute(f"SELECT count(*) FROM knows WHERE src = {nodes // 2}").fetchone()[0])

    return measure(repeats, lambda: common.copy_files(master, scratch), sqlite3.connect, lambda con: con.close(),
                   change, save, ages, first_query)


WORKERS = {"kelvra": kelvra_worker, "kuzu": kuzu_worker, "duckdb": duckdb_worker, "sqlite": sqlite_worker}


def main():
    parser = common.argument_parser(__doc__, WORKERS, timeout=3600)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--seed", type=int, default=42)
    args = parser.parse_args()

    if args.worker:
        best, values = WORKERS[args.worker](args.data, args.nodes, args.repeats)
        print(json.dumps({"figures": best, "values": values, "rss_mib": common.peak_rss_mib()}))
        return

    data = os.path.join(args.data_root, f"reopen_{args.nodes}_{args.edges}_{args.seed}")
    common.write_random_graph_csv(data, args.nodes, args.edges, args.seed)
    systems = args.systems.split(",")
    results = {w: {} for w in WORKLOADS}
    values = {}
    for system in systems:
        out = common.run_worker(os.path.abspath(__file__), args.cores,
                                ["--worker", system, "--data", data, "--repeats", str(args.repeats),
                                 "--nodes", str(args.nodes), "--edges", str(args.edges), "--seed", str(args.seed)],
                                args.timeout)
        for w in WORKLOADS:
            if "error" in out:
                results[w][system] = {"error": out["error"]}
            else:
                # The memory row carries MiB where the others carry seconds.
                results[w][system] = {"seconds": out["figures"][w], "rss_mib": out["rss_mib"]}
        if "values" in out:
            values[system] = out["values"]
    if len({json.dumps(v) for v in values.values()}) > 1:
        print("DISAGREEMENT: " + ", ".join(f"{s}={json.dumps(v)}" for s, v in values.items()))
    common.print_table(f"reopen, {args.nodes:,} nodes / {args.edges:,} edges, seed {args.seed}, "
                       f"best of {args.repeats}, cores {args.cores} (memory at rest in MiB, not seconds)",
                       systems, results)


if __name__ == "__main__":
    main()
