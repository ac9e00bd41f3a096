"""Shared pieces of the peer benchmarks: seeded data, one process per system
pinned to the same cores, best-of-N timing and the ratio table.

Each system runs in a fresh process started under `taskset` on the same
cores with every threading knob set to one thread, so that the figures of
one run can be compared; peak memory is the process's own maximum resident
set, printed beside the time.
"""
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ONE_THREAD_ENV = {
    "OMP_NUM_THREADS": "1",
    "OPENBLAS_NUM_THREADS": "1",
    "MKL_NUM_THREADS": "1",
    "DUCKDB_THREADS": "1",
}


def best_of(repeats, fn):
    """Runs fn repeats times; returns (best seconds, last result)."""
    best, result = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def peak_rss_mib():
    """The process's peak resident set since it started its program (VmHWM):
    unlike ru_maxrss it does not carry the peak of the driver that started
    it, which generated the data."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def write_random_graph_csv(directory, nodes, edges, seed):
    """A seeded random directed graph as a CSV directory for kelvra.import_csv
    and the peers' loaders: Person.csv (person_id, id, age) and
    Person_KNOWS_Person.csv (SRC_ID, DST_ID). Returns the directory."""
    marker = os.path.join(directory, "spanner_import_config.json")
    if os.path.exists(marker):
        return directory
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    with open(os.path.join(directory, "Person.csv"), "w") as f:
        f.write("person_id,id,age\n")
        f.write("".join(f"{i},{i},{rng.randrange(100)}\n" for i in range(nodes)))
    with open(os.path.join(directory, "Person_KNOWS_Person.csv"), "w") as f:
        f.write("SRC_ID,DST_ID\n")
        chunk = 200_000
        for start in range(0, edges, chunk):
            f.write("".join(f"{rng.randrange(nodes)},{rng.randrange(nodes)}\n"
                            for _ in range(start, min(edges, start + chunk))))
    with open(marker, "w") as f:
        json.dump({"files": [
            {"path": "Person.csv", "columns": {"person_id": "STRING", "id": "INT64", "age": "INT64"}},
            {"path": "Person_KNOWS_Person.csv", "columns": {"SRC_ID": "STRING", "DST_ID": "STRING"}},
        ]}, f)
    return directory


def kuzu_random_graph_master(data):
    """The Kùzu database of the graph `write_random_graph_csv` wrote in
    `data`, made once at data/kuzu/g.kz (one thread). Returns its path."""
    import kuzu
    root = os.path.join(data, "kuzu")
    master = os.path.join(root, "g.kz")
    if os.path.exists(master):
        return master
    os.makedirs(root, exist_ok=True)
    db = kuzu.Database(master, max_num_threads=1)
    con = kuzu.Connection(db, num_threads=1)
    con.execute("CREATE NODE TABLE Person(id INT64, age INT64, PRIMARY KEY(id))")
    con.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
    people = os.path.join(root, "person.csv")
    with open(os.path.join(data, "Person.csv")) as src, open(people, "w") as out:
        next(src)
        out.write("id,age\n")
        out.writelines(line.split(",", 1)[1] for line in src)
    con.execute(f"COPY Person FROM '{people}' (header=true)")
    con.execute(f"COPY KNOWS FROM '{data}/Person_KNOWS_Person.csv' (header=true)")
    con.close()
    db.close()
    return master


def copy_files(master, scratch):
    """A copy of `master` (a file with its side files, same name plus a
    suffix, or a directory) under `scratch`; answers the copy's path."""
    directory, name = os.path.split(master)
    shutil.rmtree(scratch, True)
    os.makedirs(scratch)
    for entry in os.listdir(directory):
        if entry.startswith(name):
            source = os.path.join(directory, entry)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(scratch, entry))
            else:
                shutil.copyfile(source, os.path.join(scratch, entry))
    return os.path.join(scratch, name)


def run_worker(script, cores, args, timeout):
    """Runs `script args` in a fresh process pinned to `cores`; the worker
    prints one JSON object on its last line of standard output."""
    env = dict(os.environ, **ONE_THREAD_ENV)
    cmd = ["taskset", "-c", cores, sys.executable, script, *args]
    try:
        done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout} s"}
    if done.returncode != 0:
        tail = (done.stderr.strip().splitlines() or ["?"])[-1]
        return {"error": f"exit {done.returncode}: {tail}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def sqlite_master(data):
    """The SQLite file of the Person/KNOWS graph in `data` (Person.csv with id
    and age, Person_KNOWS_Person.csv), made once at data/sqlite/g.sqlite:
    person(id primary key, age) and knows(src, dst) indexed both ways."""
    import csv
    import sqlite3
    master = os.path.join(data, "sqlite", "g.sqlite")
    if os.path.exists(master):
        return master
    os.makedirs(os.path.dirname(master), exist_ok=True)
    con = sqlite3.connect(master + ".part")
    con.execute("CREATE TABLE person(id INTEGER PRIMARY KEY, age INTEGER)")
    con.execute("CREATE TABLE knows(src INTEGER, dst INTEGER)")
    with open(os.path.join(data, "Person.csv")) as f:
        reader = csv.DictReader(f)
        con.executemany("INSERT INTO person VALUES (?, ?)", ((int(r["id"]), int(r["age"])) for r in reader))
    with open(os.path.join(data, "Person_KNOWS_Person.csv")) as f:
        reader = csv.reader(f)
        next(reader)
        con.executemany("INSERT INTO knows VALUES (?, ?)", ((int(s), int(d)) for s, d in reader))
    con.execute("CREATE INDEX knows_src ON knows(src)")
    con.execute("CREATE INDEX knows_dst ON knows(dst)")
    con.commit()
    con.close()
    os.rename(master + ".part", master)
    return master


def print_table(title, systems, results, base="kelvra"):
    """results: {workload: {system: {"seconds", "rss_mib", "value"} or {"error"}}}.
    Prints each system's time, peak memory and kelvra's time as a ratio of it."""
    print(f"\n{title}")
    header = f"{'workload':<28}" + "".join(f"{s:>24}" for s in systems)
    print(header)
    for workload, per_system in results.items():
        cells = []
        mine = per_system.get(base, {}).get("seconds")
        for s in systems:
            r = per_system.get(s, {})
            if "seconds" not in r:
                cells.append(f"{r.get('error', '-')[:22]:>24}")
                continue
            text = f"{r['seconds']:.3f}s {r['rss_mib']:.0f}M"
            if s != base and mine:
                # A peer with nothing to measure (no memory taken) gives no ratio.
                text += f" x{mine / r['seconds']:.2f}" if r["seconds"] > 0 else " x-"
            cells.append(f"{text:>24}")
        print(f"{workload:<28}" + "".join(cells))
    print(f"(x: {base}'s time / the peer's time, same run, same cores; M: peak RSS MiB of the process)")


def argument_parser(doc, systems, timeout):
    """The options every peer benchmark takes, and its hidden worker options."""
    import argparse
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--cores", default="0", help="cores for taskset, the same for every system")
    parser.add_argument("--timeout", type=int, default=timeout, help="seconds per system")
    parser.add_argument("--systems", default=",".join(systems))
    parser.add_argument("--data-root", default=os.path.join(tempfile.gettempdir(), "kelvra_peers"))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    return parser
