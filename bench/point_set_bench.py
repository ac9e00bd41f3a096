#!/usr/bin/env python3
"""Point reads whose constant is an expression, and one SET over a whole
label, for builds of the module side by side.

    python bench/point_set_bench.py --builds before=DIR,after=DIR
        [--sizes 100000,1000000] [--repeats 5] [--cores 7]

Each size is a seeded Person graph (ids 0..n-1 unique, so open builds their
automatic indexes; as many KNOWS edges as people) imported from CSV once
under --data-root. Every build runs in a fresh process pinned to the same
cores and times, best of N: the point reads below, then `MATCH (n:Person)
SET n.k = 1` over the whole label, each repeat on a fresh open of a copy.
The answers must agree between builds; each figure is printed with its
ratio to the first build's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "peers"))
import common  # noqa: E402

READS = {
    "id = 5": "MATCH (n:Person WHERE n.id = 5) RETURN n.id AS id",
    "id = -1": "MATCH (n:Person WHERE n.id = -1) RETURN n.id AS id",
    "id = 0 - 1": "MATCH (n:Person WHERE n.id = 0 - 1) RETURN n.id AS id",
    "id = 2 * 3": "MATCH (n:Person WHERE n.id = 2 * 3) RETURN n.id AS id",
    "id = 5 OR id = 6": "MATCH (n:Person WHERE n.id = 5 OR n.id = 6) RETURN n.id AS id",
    "id IN [5, 6, 7]": "MATCH (n:Person WHERE n.id IN [5, 6, 7]) RETURN n.id AS id",
    "WHERE false": "MATCH (n:Person WHERE false) RETURN n.id AS id",
}
SET = "MATCH (n:Person) SET n.k = 1"


def worker(db, repeats):
    import kelvra
    scratch = tempfile.mkdtemp(prefix="kelvra_pointset_")
    try:
        copy = os.path.join(scratch, "g.db")
        shutil.copyfile(db, copy)
        if os.path.exists(db + ".ltj"):
            shutil.copyfile(db + ".ltj", copy + ".ltj")
        out = {}
        conn = kelvra.open(copy)
        conn.execute(READS["id = 5"])  # pays for what the first statement builds
        for name, q in READS.items():
            seconds, rows = common.best_of(repeats, lambda q=q: conn.execute(q))
            out[name] = {"seconds": seconds, "value": sorted(r["id"] for r in rows)}
        del conn
        best, changed = float("inf"), None
        for _ in range(repeats):
            conn = kelvra.open(copy)
            conn.execute(READS["id = 5"])
            t0 = time.perf_counter()
            changed = conn.execute(SET)
            best = min(best, time.perf_counter() - t0)
            del conn
        out["SET n.k = 1"] = {"seconds": best, "value": changed["nodes_modified"]}
        out["rss_mib"] = common.peak_rss_mib()
        return out
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def prepare(root, size, module_dir):
    os.makedirs(root, exist_ok=True)
    db = os.path.join(root, f"person_{size}.db")
    if os.path.exists(db):
        return db
    csv = common.write_random_graph_csv(os.path.join(root, f"person_{size}_csv"), size, size, 1)
    env = dict(os.environ, PYTHONPATH=module_dir)
    code = f"import kelvra; kelvra.import_csv({db!r}, {csv!r}); kelvra.open({db!r})"
    subprocess.run([sys.executable, "-c", code], check=True, env=env)
    return db


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", required=False, default="", help="name=module directory, comma separated")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--cores", default="7")
    parser.add_argument("--data-root", default=os.path.join(tempfile.gettempdir(), "kelvra_pointset"))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(worker(args.worker, args.repeats)))
        return
    if not args.builds:
        parser.error("--builds is required")
    builds = [b.split("=", 1) for b in args.builds.split(",")]
    for size in (int(s) for s in args.sizes.split(",")):
        db = prepare(args.data_root, size, builds[-1][1])
        results = []
        for name, module_dir in builds:
            env = dict(os.environ, PYTHONPATH=module_dir, **common.ONE_THREAD_ENV)
            cmd = ["taskset", "-c", args.cores, sys.executable, os.path.abspath(__file__),
                   "--worker", db, "--repeats", str(args.repeats)]
            done = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
            results.append((name, json.loads(done.stdout.strip().splitlines()[-1])))
        print(f"\n{size} Person nodes, best of {args.repeats}, cores {args.cores}")
        print(f"{'workload':<20}" + "".join(f"{name:>22}" for name, _ in results))
        base = results[0][1]
        for workload in list(READS) + ["SET n.k = 1"]:
            cells = []
            for _, r in results:
                s = r[workload]["seconds"]
                cells.append(f"{s * 1e3:10.3f} ms x{s / base[workload]['seconds']:6.3f}")
            differ = any(r[workload]["value"] != base[workload]["value"] for _, r in results)
            print(f"{workload:<20}" + "".join(f"{c:>22}" for c in cells) + ("  ANSWERS DIFFER" if differ else ""))
        print(f"{'peak RSS MiB':<20}" + "".join(f"{r['rss_mib']:>22.0f}" for _, r in results))


if __name__ == "__main__":
    main()
