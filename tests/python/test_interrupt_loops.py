"""Ctrl-C reaches every loop whose trip count the data decides: a SIGINT
sent from another process while the statement is in such a loop raises
KeyboardInterrupt within half a second, and the connection goes on working.
Each case runs in a child interpreter with a hard timeout."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import os, resource, subprocess, sys, time
    import kelvra

    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))

    path, statement, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    conn = kelvra.open(path)
    nodes = conn.execute("MATCH (n) RETURN count(*) AS c")
    # The killer notes when it sends the signal, so a slow start of the
    # shell on a busy machine is not taken for a late answer.
    sent = path + ".sent"
    killer = subprocess.Popen(["sh", "-c", f"sleep {delay}; date +%s.%N > {sent}; kill -INT {os.getpid()}"])
    try:
        conn.execute(statement)
    except KeyboardInterrupt:
        answered = time.time()
        killer.wait()
        with open(sent) as f:
            late = answered - float(f.read())
    else:
        raise AssertionError("the statement finished before the interrupt")
    finally:
        killer.wait()
    assert late < 0.5, late
    assert conn.execute("MATCH (n) RETURN count(*) AS c") == nodes
    print("ok")
    """
)


def write_graph(path, nodes, edges):
    import kelvra

    kelvra.import_json_str(
        path,
        json.dumps(
            {
                "nodes": [{"id": f"n{i}", "labels": ["N"], "props": {"i": i}} for i in range(nodes)],
                "edges": [
                    {"id": f"e{i}_{j}", "labels": ["E"], "endpoints": [f"n{i}", f"n{j}"], "directionality": "->",
                     "props": {}}
                    for i, j in edges
                ],
            }
        ),
    )
    return path


@pytest.fixture(scope="module")
def graphs(tmp_path_factory):
    root = tmp_path_factory.mktemp("loops")
    dense = 40
    return {
        # Nodes only: a comma join of two scans is a cross product of 490,000 rows.
        "nodes": write_graph(str(root / "nodes.db"), 700, []),
        # Every ordered pair joined: trails grow long, and every step of the
        # search expands one.
        "dense": write_graph(
            str(root / "dense.db"), dense, [(i, j) for i in range(dense) for j in range(dense) if i != j]
        ),
    }


@pytest.mark.parametrize(
    "graph, statement, delay",
    [
        # Each row of the cross product runs a scan of every node.
        pytest.param("nodes", "MATCH (a), (b) OPTIONAL MATCH (d) WHERE d.i = a.i + b.i + 5000 RETURN count(*) AS n",
                     0.6, id="optional-after-cross-product"),
        pytest.param("nodes",
                     "MATCH (a), (b) WHERE EXISTS { MATCH (d) WHERE d.i = a.i + b.i + 5000 } RETURN count(*) AS n",
                     0.6, id="exists-over-cross-product"),
        pytest.param("dense", "MATCH TRAIL (a)-[]->{1,}(b) RETURN count(*) AS n", 0.3, id="trail-over-dense-graph"),
        # The rows are matched within the delay; their conversion, a dict per
        # node, takes longer.
        pytest.param("nodes", "MATCH (a:N), (b:N) RETURN a, b", 0.5, id="result-conversion"),
    ],
)
def test_sigint_honoured_soon(graphs, graph, statement, delay):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, graphs[graph], statement, str(delay)],
        capture_output=True,
        text=True,
        timeout=30,
        env=os.environ.copy(),
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"
