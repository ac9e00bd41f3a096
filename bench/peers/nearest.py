"""NEAREST beside hnswlib on Fashion-MNIST (60,000 training vectors of 784
values as nodes, the test vectors as queries; the Debian package
dataset-fashion-mnist), or on a seeded stand-in of the same shape when the
package is not installed. Both build their HNSW graph with the same M and
efConstruction on one thread (kelvra with its `vec_build` command) and search
with the same ef; recall@10 is against exact ground truth from numpy, and
kelvra's queries go through Connection.execute, statement parsing included.

On a shared machine the speed of memory drifts from minute to minute, so
the systems take turns: every round runs each system's queries in a fresh
process, in an order rotated from round to round, and the table keeps each
system's best round. The graphs are built in the first round (build times
from there) and reused by the later ones.

    /work/benchvenv/bin/pip install hnswlib
    PYTHONPATH=build/rel VEC_BUILD=build/rel/vec_build python bench/peers/nearest.py

With KELVRA_ALT_PATH naming the folder of another build of the module, the
system "kelvra-alt" runs that build over the same sidecar (list it after
"kelvra" in --systems), so a change is measured before and after in one run.
"""
import argparse
import gzip
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

FASHION = "/usr/share/datasets/fashion-mnist"
K = 10


def load_idx_images(path):
    import numpy as np
    with gzip.open(path, "rb") as f:
        raw = f.read()
    n, rows, cols = (int.from_bytes(raw[i:i + 4], "big") for i in (4, 8, 12))
    return np.frombuffer(raw, dtype=np.uint8, offset=16).reshape(n, rows * cols).astype(np.float32)


def prepare(root, queries, seed):
    """Writes base.npy, queries.npy and truth.npy into root; returns its name."""
    import numpy as np
    if os.path.exists(os.path.join(FASHION, "train-images-idx3-ubyte.gz")):
        name = "fashion-mnist"
        base = load_idx_images(os.path.join(FASHION, "train-images-idx3-ubyte.gz"))
        query = load_idx_images(os.path.join(FASHION, "t10k-images-idx3-ubyte.gz"))[:queries]
    else:
        name = "seeded stand-in"
        rng = np.random.default_rng(seed)
        centres = rng.uniform(0, 255, (10, 784)).astype(np.float32)
        base = (centres[rng.integers(0, 10, 60000)] + rng.normal(0, 40, (60000, 784))).astype(np.float32)
        query = (centres[rng.integers(0, 10, queries)] + rng.normal(0, 40, (queries, 784))).astype(np.float32)
    d = os.path.join(root, f"nearest_{name.replace(' ', '_')}_{queries}")
    os.makedirs(d, exist_ok=True)
    if not os.path.exists(os.path.join(d, "truth.npy")):
        np.save(os.path.join(d, "base.npy"), base)
        np.save(os.path.join(d, "queries.npy"), query)
        b64 = base.astype(np.float64)
        norms = (b64 ** 2).sum(1)
        truth = []
        for q in query.astype(np.float64):
            dist = norms - 2 * b64 @ q
            truth.append(np.argsort(dist, kind="stable")[:K])
        np.save(os.path.join(d, "truth.npy"), np.array(truth))
    return name, d


def recall(found, truth):
    return sum(len(set(f) & set(t.tolist())) for f, t in zip(found, truth)) / (len(truth) * K)


def worker_kelvra(data, m, efc, ef, repeats, build):
    import numpy as np
    import kelvra
    base = np.load(os.path.join(data, "base.npy"), mmap_mode="r")
    queries = np.load(os.path.join(data, "queries.npy"))
    truth = np.load(os.path.join(data, "truth.npy"))
    db = os.path.join(data, "kelvra", "g.db")
    if not os.path.exists(db):
        os.makedirs(os.path.dirname(db), exist_ok=True)
        nodes = [{"id": f"n{i}", "labels": ["Item"], "props": {"id": i}} for i in range(len(base))]
        kelvra.import_json_str(db, json.dumps({"nodes": nodes, "edges": []}))
    build_s = None
    if build:
        tool = os.environ.get("VEC_BUILD") or shutil.which("vec_build")
        t0 = time.perf_counter()
        subprocess.run([tool, db, "emb", os.path.join(data, "base.npy"), "--m", str(m),
                        "--ef-construction", str(efc)], check=True)
        build_s = time.perf_counter() - t0
    conn = kelvra.open(db)
    texts = ["MATCH (n:Item) NEAREST 10 n.emb TO [" + ", ".join(repr(float(x)) for x in q) + "] AS d "
             "RETURN n.id AS id, d" for q in queries]
    best, found = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        found = [[r["id"] for r in conn.execute(t)] for t in texts]
        best = min(best, time.perf_counter() - t0)
    return {"build_s": build_s, "qps": len(texts) / best, "recall": recall(found, truth), "ef": 64}


def worker_hnswlib(data, m, efc, ef, repeats, build):
    import numpy as np
    import hnswlib
    base = np.load(os.path.join(data, "base.npy"))
    queries = np.load(os.path.join(data, "queries.npy"))
    truth = np.load(os.path.join(data, "truth.npy"))
    index = hnswlib.Index(space="l2", dim=base.shape[1])
    saved = os.path.join(data, "hnswlib.bin")
    build_s = None
    if build:
        t0 = time.perf_counter()
        index.init_index(max_elements=len(base), M=m, ef_construction=efc, random_seed=100)
        index.add_items(base, np.arange(len(base)), num_threads=1)
        build_s = time.perf_counter() - t0
        index.save_index(saved)
    else:
        index.load_index(saved)
    index.set_ef(ef)
    index.set_num_threads(1)
    best, found = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        found = [index.knn_query(q, k=K)[0][0].tolist() for q in queries]
        best = min(best, time.perf_counter() - t0)
    return {"build_s": build_s, "qps": len(queries) / best, "recall": recall(found, truth), "ef": ef}


def worker_numpy(data, m, efc, ef, repeats, build):
    import numpy as np
    base = np.load(os.path.join(data, "base.npy"))
    queries = np.load(os.path.join(data, "queries.npy"))
    truth = np.load(os.path.join(data, "truth.npy"))
    best, found = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        found = [np.argsort(((base - q) ** 2).sum(1), kind="stable")[:K].tolist() for q in queries]
        best = min(best, time.perf_counter() - t0)
    return {"build_s": 0.0, "qps": len(queries) / best, "recall": recall(found, truth), "ef": 0}


def worker_kelvra_alt(data, m, efc, ef, repeats, build):
    # Another build of the module (KELVRA_ALT_PATH), over the sidecar the
    # kelvra worker wrote: before and after a change, in the same run.
    sys.path.insert(0, os.environ["KELVRA_ALT_PATH"])
    return worker_kelvra(data, m, efc, ef, repeats, False)


WORKERS = {"kelvra": worker_kelvra, "hnswlib": worker_hnswlib, "numpy": worker_numpy,
           "kelvra-alt": worker_kelvra_alt}


def main():
    parser = common.argument_parser(__doc__, [s for s in WORKERS if s != "kelvra-alt"], timeout=3600)
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--m", type=int, default=16)
    parser.add_argument("--ef-construction", type=int, default=200)
    parser.add_argument("--ef", type=int, default=64, help="hnswlib's ef; kelvra's cursor searches with 64")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3, help="turns each system takes, each in a fresh process")
    parser.add_argument("--build", type=int, default=1, help="0: reuse the graphs built by an earlier run")
    args = parser.parse_args()
    if args.worker:
        out = WORKERS[args.worker](args.data, args.m, args.ef_construction, args.ef, args.repeats, args.build)
        print(json.dumps(out | {"rss_mib": common.peak_rss_mib()}))
        return
    name, data = prepare(args.data_root, args.queries, args.seed)
    systems = args.systems.split(",")
    results, by_round = {}, {s: [] for s in systems}
    for round_ in range(max(1, args.rounds)):
        shift = round_ % len(systems)
        for system in systems[shift:] + systems[:shift]:
            if "error" in results.get(system, {}):
                continue
            r = common.run_worker(
                os.path.abspath(__file__), args.cores,
                ["--worker", system, "--data", data, "--repeats", str(args.repeats), "--m", str(args.m),
                 "--ef-construction", str(args.ef_construction), "--ef", str(args.ef),
                 "--build", "1" if round_ == 0 and args.build else "0"], args.timeout)
            by_round[system].append(r.get("qps"))
            if round_ == 0 or "error" in r:
                results[system] = r
            elif r["qps"] > results[system]["qps"]:
                results[system] = r | {"build_s": results[system]["build_s"]}
    print(f"\nNEAREST {K} on {name}, {args.queries} queries, M {args.m}, efConstruction {args.ef_construction}, "
          f"one thread, cores {args.cores}, best of {args.rounds} rounds of {args.repeats} runs")
    print(f"{'system':<10}{'ef':>5}{'recall@10':>12}{'queries/s':>12}{'build s':>10}{'RSS MiB':>10}")
    for s, r in results.items():
        if "error" in r:
            print(f"{s:<10} {r['error']}")
            continue
        build = "-" if r["build_s"] is None else f"{r['build_s']:.1f}"
        print(f"{s:<10}{r['ef']:>5}{r['recall']:>12.4f}{r['qps']:>12.1f}{build:>10}{r['rss_mib']:>10.0f}")
    for s, qps in by_round.items():
        print(f"{s} queries/s by round: " + ", ".join("-" if q is None else f"{q:.0f}" for q in qps))
    # Systems that ran one after the other in a round met about the same
    # machine: the ratio within each round, and its median, drift less
    # than the ratio of best rounds.
    for a, b in (("kelvra", "hnswlib"), ("kelvra", "kelvra-alt"), ("kelvra-alt", "hnswlib")):
        pairs = [x / y for x, y in zip(by_round.get(a, []), by_round.get(b, [])) if x and y]
        if pairs:
            print(f"{a} / {b} by round: " + ", ".join(f"x{r:.3f}" for r in pairs) +
                  f"; median x{statistics.median(pairs):.3f}")
    k, h = results.get("kelvra", {}), results.get("hnswlib", {})
    if "qps" in k and "qps" in h:
        built = f", build time x{k['build_s'] / h['build_s']:.2f}" if k["build_s"] and h["build_s"] else ""
        print(f"kelvra / hnswlib: queries/s x{k['qps'] / h['qps']:.3f}{built}, "
              f"recall {k['recall']:.4f} vs {h['recall']:.4f}")
    a = results.get("kelvra-alt", {})
    if "qps" in k and "qps" in a:
        print(f"kelvra / kelvra-alt: queries/s x{k['qps'] / a['qps']:.3f}, recall {k['recall']:.4f} vs {a['recall']:.4f}")
    if "qps" in a and "qps" in h:
        print(f"kelvra-alt / hnswlib: queries/s x{a['qps'] / h['qps']:.3f}")


if __name__ == "__main__":
    main()
