#!/usr/bin/env python3
"""Data manipulation beside Kùzu, DuckDB and SQLite.

    python bench/peers/writes.py [--nodes 100000] [--edges 1000000] [--changes 10000]
                                 [--set-nodes 100000] [--repeats 3] [--cores 0]
                                 [--systems kelvra,kuzu,duckdb,sqlite] [--workloads ...]

A seeded random directed graph (Person nodes with id and age, KNOWS edges)
is written once as CSV and loaded once per system (not timed). Every run of a
workload starts from a fresh copy of that loaded graph (the copy is not
timed) and times the workload alone:

- node inserts: --changes statements `INSERT (:Person {id: .., age: ..})`;
- edge inserts: --changes statements `MATCH (a:Person WHERE a.id = x),
  (b:Person WHERE b.id = y) INSERT (a)-[:KNOWS]->(b)` on seeded pairs;
- set: one statement setting the age of the --set-nodes people with the
  smallest ids (`n.age = n.age + 1`);
- detach delete: one statement deleting the --changes people with the
  smallest ids and every edge at them.

Statements are sent as text, one at a time; the peers run each loop in one
transaction and commit it inside the timing (kelvra keeps its changes in
memory until a save, which is not part of these workloads). The peers take
the natural keys of their model: Kùzu's primary key, DuckDB's and SQLite's
primary key on the person id and SQLite's indexes on both edge endpoints.
After each run the node count, the edge count and the sum of the ages are
read back; every system must give the same numbers. Best of N per system,
each system in a fresh process on the same cores with one thread; the table
prints kelvra's time as a multiple of each peer's.
Needs the peers installed in the running environment (see README.md).
"""
import atexit
import json
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

WORKLOADS = ["node inserts", "edge inserts", "set", "detach delete"]


class Plan:
    """What the workloads change, the same for every system."""

    def __init__(self, nodes, changes, set_nodes, seed):
        rng = random.Random(seed + 1)
        self.nodes = nodes
        self.new_nodes = [(nodes + i, rng.randrange(100)) for i in range(changes)]
        self.pairs = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(changes)]
        self.set_below = min(set_nodes, nodes)
        self.delete_below = min(changes, nodes)


def number(v):
    """A checked count or sum as an int; the sum over no rows (every node
    deleted, at small sizes) is null in every system."""
    return None if v is None else int(v)


def timed_runs(repeats, fresh, run, check):
    """Best of `repeats` runs of `run(state)`, each on `fresh()`; answers
    (best seconds, check(state) of the last run)."""
    best, value = float("inf"), None
    for _ in range(repeats):
        state = fresh()
        t0 = time.perf_counter()
        run(state)
        best = min(best, time.perf_counter() - t0)
        value = check(state)
    return best, value


def kelvra_worker(data, plan, workloads, repeats):
    import kelvra
    master = os.path.join(data, "kelvra", "g.db")
    if not os.path.exists(master):
        os.makedirs(os.path.dirname(master), exist_ok=True)
        kelvra.import_csv(master, data)
    scratch = tempfile.mkdtemp(prefix="kelvra_writes_")
    atexit.register(shutil.rmtree, scratch, True)

    def fresh():
        return kelvra.open(common.copy_files(master, scratch))

    def check(conn):
        one = lambda q: conn.execute(q)[0]["v"]  # noqa: E731
        return [one("MATCH (n:Person) RETURN count(*) AS v"),
                one("MATCH ()-[e:KNOWS]->() RETURN count(*) AS v"),
                one("MATCH (n:Person) RETURN sum(n.age) AS v")]

    runs = {
        "node inserts": lambda c: [c.execute(f"INSERT (:Person {{id: {i}, age: {a}}})") for i, a in plan.new_nodes],
        "edge inserts": lambda c: [c.execute(f"MATCH (a:Person WHERE a.id = {x}), (b:Person WHERE b.id = {y}) "
                                             "INSERT (a)-[:KNOWS]->(b)") for x, y in plan.pairs],
        "set": lambda c: c.execute(f"MATCH (n:Person) WHERE n.id < {plan.set_below} SET n.age = n.age + 1"),
        "detach delete": lambda c: c.execute(f"MATCH (n:Person) WHERE n.id < {plan.delete_below} DETACH DELETE n"),
    }
    return {w: timed_runs(repeats, fresh, runs[w], check) for w in workloads}


def kuzu_worker(data, plan, workloads, repeats):
    import kuzu
    master = common.kuzu_random_graph_master(data)
    scratch = tempfile.mkdtemp(prefix="kuzu_writes_")
    atexit.register(shutil.rmtree, scratch, True)
    kept = []

    def fresh():
        for db, con in kept:
            con.close()
            db.close()
        kept.clear()
        db = kuzu.Database(common.copy_files(master, scratch), max_num_threads=1)
        con = kuzu.Connection(db, num_threads=1)
        kept.append((db, con))
        return con

    def check(con):
        one = lambda q: number(con.execute(q).get_next()[0])  # noqa: E731
        return [one("MATCH (n:Person) RETURN count(*)"),
                one("MATCH ()-[e:KNOWS]->() RETURN count(*)"),
                one("MATCH (n:Person) RETURN sum(n.age)")]

    def in_transaction(statements):
        def run(con):
            con.execute("BEGIN TRANSACTION")
            for s in statements:
                con.execute(s)
            con.execute("COMMIT")
        return run

    runs = {
        "node inserts": in_transaction([f"CREATE (:Person {{id: {i}, age: {a}}})" for i, a in plan.new_nodes]),
        "edge inserts": in_transaction([f"MATCH (a:Person), (b:Person) WHERE a.id = {x} AND b.id = {y} "
                                        "CREATE (a)-[:KNOWS]->(b)" for x, y in plan.pairs]),
        "set": in_transaction([f"MATCH (n:Person) WHERE n.id < {plan.set_below} SET n.age = n.age + 1"]),
        "detach delete": in_transaction([f"MATCH (n:Person) WHERE n.id < {plan.delete_below} DETACH DELETE n"]),
    }
    return {w: timed_runs(repeats, fresh, runs[w], check) for w in workloads}


def sql_runs(plan):
    """The workloads as SQL statements for DuckDB and SQLite."""
    return {
        "node inserts": [f"INSERT INTO person VALUES ({i}, {a})" for i, a in plan.new_nodes],
        "edge inserts": [f"INSERT INTO knows SELECT a.id, b.id FROM person a, person b "
                         f"WHERE a.id = {x} AND b.id = {y}" for x, y in plan.pairs],
        "set": [f"UPDATE person SET age = age + 1 WHERE id < {plan.set_below}"],
        "detach delete": [f"DELETE FROM knows WHERE src < {plan.delete_below} OR dst < {plan.delete_below}",
                          f"DELETE FROM person WHERE id < {plan.delete_below}"],
    }


SQL_CHECK = ["SELECT count(*) FROM person", "SELECT count(*) FROM knows", "SELECT sum(age) FROM person"]


def sql_counts(con):
    """The checked counts and sums, through a SQL connection."""
    return [number(con.execute(q).fetchone()[0]) for q in SQL_CHECK]


def in_transaction(statements):
    """A run of the statements in one transaction, committed inside the timing."""
    def run(con):
        con.execute("BEGIN")
        for s in statements:
            con.execute(s)
        con.execute("COMMIT")
    return run


def duckdb_worker(data, plan, workloads, repeats):
    import duckdb

    def fresh():
        con = duckdb.connect()
        con.execute("SET threads TO 1")
        con.execute("CREATE TABLE person(id BIGINT PRIMARY KEY, age BIGINT)")
        con.execute(f"INSERT INTO person SELECT id, age FROM read_csv('{data}/Person.csv', header=true)")
        con.execute("CREATE TABLE knows AS SELECT SRC_ID::BIGINT AS src, DST_ID::BIGINT AS dst "
                    f"FROM read_csv('{data}/Person_KNOWS_Person.csv', header=true)")
        return con

    runs = sql_runs(plan)
    return {w: timed_runs(repeats, fresh, in_transaction(runs[w]), sql_counts) for w in workloads}


def sqlite_worker(data, plan, workloads, repeats):
    master = common.sqlite_master(data)
    scratch = tempfile.mkdtemp(prefix="sqlite_writes_")
    atexit.register(shutil.rmtree, scratch, True)
    kept = []

    def fresh():
        for con in kept:
            con.close()
        kept.clear()
        con = sqlite3.connect(common.copy_files(master, scratch), isolation_level=None)
        kept.append(con)
        return con

    runs = sql_runs(plan)
    return {w: timed_runs(repeats, fresh, in_transaction(runs[w]), sql_counts) for w in workloads}


WORKERS = {"kelvra": kelvra_worker, "kuzu": kuzu_worker, "duckdb": duckdb_worker, "sqlite": sqlite_worker}


def main():
    parser = common.argument_parser(__doc__, WORKERS, timeout=3600)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--changes", type=int, default=10_000,
                        help="statements of the insert loops, and people deleted")
    parser.add_argument("--set-nodes", type=int, default=100_000, help="people whose age one SET changes")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workloads", default=",".join(WORKLOADS), help="comma separated, of: " + ", ".join(WORKLOADS))
    args = parser.parse_args()
    workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
    for w in workloads:
        if w not in WORKLOADS:
            parser.error(f"unknown workload {w!r}")
    plan = Plan(args.nodes, args.changes, args.set_nodes, args.seed)

    if args.worker:
        timed = WORKERS[args.worker](args.data, plan, workloads, args.repeats)
        print(json.dumps({name: {"seconds": s, "value": v} for name, (s, v) in timed.items()}
                         | {"rss_mib": common.peak_rss_mib()}))
        return

    data = os.path.join(args.data_root, f"writes_{args.nodes}_{args.edges}_{args.seed}")
    common.write_random_graph_csv(data, args.nodes, args.edges, args.seed)
    systems = args.systems.split(",")
    results = {w: {} for w in workloads}
    for system in systems:
        out = common.run_worker(os.path.abspath(__file__), args.cores,
                                ["--worker", system, "--data", data, "--repeats", str(args.repeats),
                                 "--nodes", str(args.nodes), "--edges", str(args.edges),
                                 "--changes", str(args.changes), "--set-nodes", str(args.set_nodes),
                                 "--seed", str(args.seed), "--workloads", ",".join(workloads)],
                                args.timeout)
        for w in workloads:
            if "error" in out:
                results[w][system] = {"error": out["error"]}
            else:
                results[w][system] = dict(out[w], rss_mib=out["rss_mib"])
    for w in workloads:
        values = {json.dumps(r["value"]) for r in results[w].values() if "value" in r}
        if len(values) > 1:
            print(f"DISAGREEMENT on {w}: " + ", ".join(
                f"{s}={json.dumps(r.get('value'))[:60]}" for s, r in results[w].items()))
    common.print_table(f"writes, {args.nodes:,} nodes / {args.edges:,} edges, seed {args.seed}, "
                       f"{args.changes:,} changes, SET over {plan.set_below:,}, best of {args.repeats}, "
                       f"cores {args.cores}", systems, results)


if __name__ == "__main__":
    main()
