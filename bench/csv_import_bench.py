"""Benchmark of kelvra.import_csv over a generated CSV directory.

Generates person.csv (person_id, name, age) with N nodes and
person_knows_person.csv (SRC_ID, DST_ID and, unless --no-edge-props, an
INT64 "since") with M edges, then times one import_csv call, the whole of it:
reading the files, writing the database file and its inferred DEFAULT graph
type. Prints edges per second (wall clock and CPU time of this process) and
the peak resident memory against the size of the database file.

Usage: python3 bench/csv_import_bench.py [--nodes N] [--edges M]
       [--dir DIR] [--db-dir DIR] [--no-edge-props]

The CSV directory is generated only when it holds no configuration yet; by
default it and the database go to a temporary directory (/dev/shm when it
exists, which leaves the storage device out of the figures).
"""

import argparse
import os
import random
import resource
import shutil
import tempfile
import time

import kelvra


def generate(directory, nodes, edges, edge_props):
    os.makedirs(directory, exist_ok=True)
    since = ', "since": "INT64"' if edge_props else ""
    with open(os.path.join(directory, "spanner_import_config.json"), "w") as f:
        f.write('{"files": [\n'
                '  {"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING", "age": "INT64"}},\n'
                '  {"path": "person_knows_person.csv", "columns": {"SRC_ID": "STRING", "DST_ID": "STRING"'
                + since + '}}\n]}\n')
    chunk = 100_000
    with open(os.path.join(directory, "person.csv"), "w") as f:
        f.write("person_id,name,age\n")
        for start in range(0, nodes, chunk):
            f.write("".join(f"{i},Person {i},{18 + i % 70}\n" for i in range(start, min(nodes, start + chunk))))
    rng = random.Random(7)
    with open(os.path.join(directory, "person_knows_person.csv"), "w") as f:
        f.write("SRC_ID,DST_ID,since\n" if edge_props else "SRC_ID,DST_ID\n")
        for start in range(0, edges, chunk):
            rows = []
            for i in range(start, min(edges, start + chunk)):
                row = f"{i % nodes},{rng.randrange(nodes)}"
                rows.append(f"{row},{2000 + i % 25}\n" if edge_props else row + "\n")
            f.write("".join(rows))


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--dir", help="CSV directory (generated when it holds no configuration)")
    parser.add_argument("--db-dir", help="where the database file is written")
    parser.add_argument("--no-edge-props", action="store_true")
    args = parser.parse_args()

    scratch_root = "/dev/shm" if os.path.isdir("/dev/shm") else None
    scratch = tempfile.mkdtemp(prefix="kelvra_csv_bench_", dir=scratch_root)
    try:
        directory = args.dir or os.path.join(scratch, "csv")
        if not os.path.exists(os.path.join(directory, "spanner_import_config.json")):
            t0 = time.perf_counter()
            generate(directory, args.nodes, args.edges, not args.no_edge_props)
            print(f"generated {args.nodes:,} nodes and {args.edges:,} edges in {time.perf_counter() - t0:.1f} s")
        csv_bytes = sum(os.path.getsize(os.path.join(directory, name)) for name in os.listdir(directory))
        db = os.path.join(args.db_dir or scratch, "imported.db")
        if os.path.exists(db):
            os.remove(db)

        rss_before = peak_rss_mib()
        cpu0, sys0 = cpu_seconds()
        t0 = time.perf_counter()
        kelvra.import_csv(db, directory)
        wall = time.perf_counter() - t0
        cpu1, sys1 = cpu_seconds()
        cpu, system = cpu1 - cpu0, sys1 - sys0
        rss = peak_rss_mib()

        conn = kelvra.open(db)
        edges = conn.execute("MATCH ()-[e]->() RETURN count(e) AS n")[0]["n"]
        del conn
        db_mib = os.path.getsize(db) / 2**20
        print(f"import_csv: {edges:,} edges from {csv_bytes / 2**20:.0f} MiB of CSV into a {db_mib:.0f} MiB file")
        print(f"  {wall:.2f} s wall, {cpu:.2f} s CPU ({system:.2f} s system)")
        print(f"  {edges / wall / 1e6:.2f} M edges/s wall, {edges / cpu / 1e6:.2f} M edges/s CPU")
        print(f"  peak RSS {rss:.0f} MiB ({rss_before:.0f} MiB before the import): {rss / db_mib:.1f} x the file")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
