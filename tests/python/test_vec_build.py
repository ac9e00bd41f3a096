"""The vec_build command: the sidecars it writes serve NEAREST, rows are
matched to nodes in node order or by a key property, and every refusal is
one clear line that leaves nothing beside the database, as does a build
that is killed."""
import gc
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sysconfig
import time

import numpy as np
import pytest

import kelvra


def vec_build_command():
    """The tool of the module under test: beside a module built in place,
    else among the environment's commands (an installed package)."""
    candidates = [
        os.environ.get("KELVRA_VEC_BUILD"),
        os.path.join(os.path.dirname(kelvra.__file__), "vec_build"),
        os.path.join(sysconfig.get_path("scripts"), "vec_build"),
        shutil.which("vec_build"),
    ]
    for path in candidates:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    pytest.fail("vec_build not found beside the module nor among the environment's commands")


VEC_BUILD = vec_build_command()


def run(*args, timeout=60):
    return subprocess.run([VEC_BUILD, *map(str, args)], capture_output=True, text=True, timeout=timeout)


def make_db(path, n, key=lambda i: f"k{i}"):
    nodes = [{"id": f"n{i}", "labels": ["Item"], "props": {"key": key(i), "i": i}} for i in range(n)]
    kelvra.import_json_str(str(path), json.dumps({"nodes": nodes, "edges": []}))
    return str(path)


def listing(directory):
    return sorted(os.listdir(directory))


def literal(q):
    return "[" + ", ".join(repr(float(x)) for x in q) + "]"


def exact_ids(x, q, k):
    d = ((x.astype(np.float64) - q) ** 2).sum(axis=1)
    return list(np.argsort(d, kind="stable")[:k])


def test_sidecar_in_node_order_serves_nearest(tmp_path):
    db = make_db(tmp_path / "g.db", 400)
    rng = np.random.default_rng(5)
    x = rng.standard_normal((400, 12))  # float64, rounded to float32 by the tool
    np.save(tmp_path / "v.npy", x)
    before = listing(tmp_path)
    done = run(db, "emb", tmp_path / "v.npy", "--m", 8, "--ef-construction", 64)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert listing(tmp_path) == sorted(before + ["g.db.vec.emb"])
    x32 = x.astype(np.float32)
    conn = kelvra.open(db)
    for q in rng.standard_normal((5, 12)).astype(np.float32):
        rows = conn.execute(f"MATCH (n:Item) NEAREST 5 n.emb TO {literal(q)} AS d RETURN n.i AS i, d")
        assert [r["i"] for r in rows] == exact_ids(x32, q, 5)
    assert conn.execute("MATCH (n:Item {i: 7}) RETURN VECTOR(n, 'emb') AS v")[0]["v"] == pytest.approx(
        [float(v) for v in x32[7]])
    del conn
    gc.collect()
    # The same input builds the same file.
    first = (tmp_path / "g.db.vec.emb").read_bytes()
    assert run(db, "emb", tmp_path / "v.npy", "--m", 8, "--ef-construction", 64).returncode == 0
    assert (tmp_path / "g.db.vec.emb").read_bytes() == first


def test_every_real_number_matrix_builds_the_float32_sidecar(tmp_path):
    """Integers of every width (Fashion-MNIST ships uint8), floats of every
    width, either byte order, C or Fortran order: each value becomes the
    nearest float32, and the sidecar is the one a float32 matrix gives."""
    db = make_db(tmp_path / "g.db", 60)
    pixels = np.random.default_rng(11).integers(0, 256, size=(60, 28), dtype=np.uint8)
    np.save(tmp_path / "reference.npy", pixels.astype(np.float32))
    assert run(db, "emb", tmp_path / "reference.npy", "--seed", 3).returncode == 0
    reference = (tmp_path / "g.db.vec.emb").read_bytes()
    variants = {
        "u1": pixels, "i2": pixels.astype(">i2"), "u4": pixels.astype("<u4"), "i8": pixels.astype(np.int64),
        "f2": pixels.astype(np.float16), "f8": pixels.astype(np.float64), "f8be": pixels.astype(">f8"),
        "fortran": np.asfortranarray(pixels), "fortran_f8": np.asfortranarray(pixels.astype(np.float64)),
    }
    for name, matrix in variants.items():
        np.save(tmp_path / f"{name}.npy", matrix)
        done = run(db, "emb", tmp_path / f"{name}.npy", "--seed", 3)
        assert done.returncode == 0, (name, done.stderr)
        assert (tmp_path / "g.db.vec.emb").read_bytes() == reference, name


def test_rows_matched_by_key_property(tmp_path):
    db = make_db(tmp_path / "g.db", 50, key=lambda i: f"k{i}" if i % 2 else 1000 + i)
    keys = ["k7", "1010", "k31", "1000", "k49"]
    x = np.array([[7, 0], [10, 0], [31, 0], [0, 0], [49, 0]], dtype=np.float32)
    np.save(tmp_path / "v.npy", x)
    (tmp_path / "keys.txt").write_text("\r\n".join(keys) + "\n")
    done = run(db, "emb", tmp_path / "v.npy", "--key", "key", "--keys", tmp_path / "keys.txt", "--metric", "l2")
    assert done.returncode == 0, done.stderr
    conn = kelvra.open(db)
    rows = conn.execute("MATCH (n:Item) NEAREST 10 n.emb TO [9, 0] AS d RETURN n.i AS i, d")
    assert rows == [{"i": 10, "d": 1.0}, {"i": 7, "d": 4.0}, {"i": 0, "d": 81.0},
                    {"i": 31, "d": 484.0}, {"i": 49, "d": 1600.0}]


def test_each_refusal_is_one_line_and_writes_nothing(tmp_path):
    db = make_db(tmp_path / "g.db", 6, key=lambda i: "dup" if i in (4, 5) else f"k{i}")
    good = np.ones((6, 3), dtype=np.float32)
    nan = good.copy()
    nan[2, 1] = np.nan
    inf = good.astype(np.float64)
    inf[4, 0] = 1e300
    files = {
        "good.npy": good, "short.npy": good[:5], "cube.npy": good[:, :, None], "bools.npy": good.astype(bool),
        "complex.npy": good.astype(np.complex64), "texts.npy": good.astype(str), "nan.npy": nan, "inf.npy": inf,
        "two.npy": good[:2], "empty.npy": np.zeros((6, 0), dtype=np.float32),
    }
    for name, arr in files.items():
        np.save(tmp_path / name, arr)
    (tmp_path / "keys.txt").write_text("k0\nk9\n")
    (tmp_path / "twice.txt").write_text("k1\nk1\n")
    (tmp_path / "dup.txt").write_text("k1\ndup\n")
    (tmp_path / "one.txt").write_text("k1\n")
    (tmp_path / "junk.npy").write_bytes(b"not a matrix")
    cases = [
        (["short.npy"], "short.npy holds 5 vectors but the database has 6 nodes"),
        (["cube.npy"], "has 3 dimensions (6, 3, 1), expected a 2-D matrix"),
        (["bools.npy"], "dtype '|b1' is not supported (expected a real number type"),
        (["complex.npy"], "dtype '<c8' is not supported"),
        (["texts.npy"], "dtype '<U32' is not supported"),
        (["junk.npy"], "not a NumPy .npy file"),
        (["nan.npy"], "row 2 holds NaN at column 1"),
        (["inf.npy"], "row 4 holds +inf at column 0 (or a value beyond single precision)"),
        (["empty.npy"], "has vectors of dimension 0"),
        (["missing.npy"], "missing.npy: "),
        (["two.npy", "--key", "key", "--keys", "keys.txt"], "key `k9` (line 2 of"),
        (["two.npy", "--key", "key", "--keys", "twice.txt"], "key `k1` stands on lines 1 and 2"),
        (["two.npy", "--key", "key", "--keys", "dup.txt"], "key `dup` (line 2 of"),
        (["two.npy", "--key", "key", "--keys", "one.txt"], "holds 2 vectors but the keys file"),
        (["two.npy", "--key", "key"], "--key and --keys go together"),
        (["good.npy", "--metric", "hamming"], "unknown metric `hamming`"),
        (["good.npy", "--m", "1"], "--m must lie between 2 and"),
        (["good.npy", "--ef-construction", "x"], "--ef-construction needs a whole number"),
    ]
    before = listing(tmp_path)
    for args, message in cases:
        args = [str(tmp_path / a) if a.endswith((".npy", ".txt")) else a for a in args]
        done = run(db, "emb", *args)
        assert done.returncode == 1, (args, done.stderr)
        assert done.stderr.startswith("vec_build: error: ") and message in done.stderr, (message, done.stderr)
        assert listing(tmp_path) == before
    done = run(tmp_path / "absent.db", "emb", tmp_path / "good.npy")
    assert done.returncode == 1 and "cannot open the database" in done.stderr
    # A database held by a connection is refused, not read under it.
    conn = kelvra.open(db)
    done = run(db, "emb", tmp_path / "good.npy")
    assert done.returncode == 1 and "already open in another connection" in done.stderr, done.stderr
    del conn
    gc.collect()
    assert [f for f in listing(tmp_path) if ".vec." in f or f.startswith(".")] == []


class PtyBuild:
    """vec_build with its standard error on a terminal, so that its
    progress bar shows when the build is under way."""

    def __init__(self, *args):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([VEC_BUILD, *map(str, args)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        self.text = ""

    def read_until(self, needle, timeout=60):
        deadline = time.monotonic() + timeout
        while needle not in self.text:
            left = deadline - time.monotonic()
            assert left > 0, f"no {needle!r} in {self.text!r}"
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    assert needle in self.text, f"no {needle!r} in {self.text!r}"
                self.text += chunk.decode(errors="replace")

    def wait(self, timeout=120):
        code = self.proc.wait(timeout=timeout)
        try:
            while select.select([self.master], [], [], 0.1)[0]:
                chunk = os.read(self.master, 4096)
                if not chunk:
                    break
                self.text += chunk.decode(errors="replace")
        except OSError:
            pass
        os.close(self.master)
        return code


@pytest.fixture
def slow_build(tmp_path):
    """A database and a matrix big enough that the build lasts a while."""
    n = 12000
    db = make_db(tmp_path / "g.db", n)
    np.save(tmp_path / "v.npy", np.random.default_rng(3).standard_normal((n, 64)).astype(np.float32))
    return db, tmp_path / "v.npy", ["--ef-construction", 400]


def test_killed_build_leaves_nothing(tmp_path, slow_build):
    db, npy, opts = slow_build
    before = listing(tmp_path)
    for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
        build = PtyBuild(db, "emb", npy, *opts)
        try:
            build.read_until("building HNSW [")
            build.proc.send_signal(sig)
            assert build.wait() == -sig
        finally:
            if build.proc.poll() is None:
                build.proc.kill()
        assert listing(tmp_path) == before


def test_database_changed_during_the_build_is_refused(tmp_path, slow_build):
    db, npy, opts = slow_build
    build = PtyBuild(db, "emb", npy, *opts)
    try:
        build.read_until("building HNSW [")
        conn = kelvra.open(db)
        conn.execute("INSERT (:Item {i: -1})")
        conn.save()
        del conn
        gc.collect()
        assert build.wait() == 1
    finally:
        if build.proc.poll() is None:
            build.proc.kill()
    assert "changed while the sidecar was built (12000 nodes and 0 edges, now 12001 and 0)" in build.text, build.text
    assert "g.db.vec.emb" not in listing(tmp_path)
