"""A writer of vector sidecar files for the tests: "<database>.vec.<attr>"
beside the database, in the layout the database reads (little-endian:
magic, version, dim, rows, metric, flags, reserved, fingerprint, name,
ids, float32 vectors, optional HNSW block)."""
import struct

import kelvra

SQUARED_EUCLIDEAN, COSINE, NEGATIVE_DOT = 0, 1, 2


def fingerprint(node_count, edge_count):
    """FNV-1a 64 over both counts as little-endian u64s."""
    h = 0xCBF29CE484222325
    for byte in struct.pack("<QQ", node_count, edge_count):
        h ^= byte
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def full_graph(rows):
    """An HNSW block where every row is one layer deep and links to all others."""
    return [[[o for o in range(rows) if o != r]] for r in range(rows)]


def encode(attr, ids, vectors, metric=SQUARED_EUCLIDEAN, fp=0, hnsw=None, entry=0):
    dim = len(vectors[0]) if vectors else 0
    name = attr.encode()
    out = bytearray(b"KLVEC1\0\0")
    out += struct.pack("<IIIBBHQI", 1, dim, len(ids), metric, 1 if hnsw is not None else 0, 0, fp, len(name))
    out += name
    out += struct.pack(f"<{len(ids)}I", *ids)
    for row in vectors:
        out += struct.pack(f"<{dim}f", *row)
    if hnsw is not None:
        out += struct.pack("<IIIII", 16, 100, 0, entry, len(hnsw))
        for layers in hnsw:
            out += struct.pack("<I", len(layers))
            for nbrs in layers:
                out += struct.pack(f"<I{len(nbrs)}I", len(nbrs), *nbrs)
    return bytes(out)


def write_sidecar(db_path, attr, ids, vectors, **kwargs):
    with open(f"{db_path}.vec.{attr}", "wb") as f:
        f.write(encode(attr, ids, vectors, **kwargs))


def run_traced(db, monkeypatch, capfd, query, **env):
    """Runs `query` on the database `db` with the vector search trace on and
    the variables `env` set; gives its rows and what it wrote to stderr."""
    monkeypatch.setenv("KELVRA_DEBUG_VEC", "1")
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    capfd.readouterr()
    rows = kelvra.open(db).execute(query)
    return rows, capfd.readouterr().err
