"""Statements that must not take the process down or eat the machine: large
repetition counts (run in a child process that must end by no signal), and
the type check of bounded repetitions after edges on random graphs with an
inferred graph type (in a child whose address space is capped)."""
import json
import random
import subprocess
import sys
import textwrap

import pytest

import kelvra

# A directed five-cycle of R edges: every walk of n edges exists, five of them.
CYCLE = {
    "nodes": [{"id": f"n{i}", "labels": ["N"], "props": {"k": i}} for i in range(5)],
    "edges": [
        {"id": f"e{i}", "labels": ["R"], "endpoints": [f"n{i}", f"n{(i + 1) % 5}"], "directionality": "->", "props": {}}
        for i in range(5)
    ],
}


def run_child(code, *args, timeout=120):
    """Runs Python code in a fresh interpreter that imports the same module."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True, timeout=timeout
    )


STATEMENT_IN_CHILD = """
    import sys, kelvra
    c = kelvra.open(sys.argv[1])
    try:
        print("ok", c.execute(sys.argv[2]))
    except ValueError as e:
        print("ValueError", e)
"""


@pytest.mark.parametrize(
    "text, outcome",
    [
        # Large counts run as repetitions, not as chains thousands of levels deep.
        ("MATCH (a)-[:R]->{5000}(b) RETURN count(*) AS n", "ok [{'n': 5}]"),
        ("MATCH (a)-[:R]->{4000, 4001}(b) RETURN count(*) AS n", "ok [{'n': 10}]"),
        ("MATCH (a)-[:R]->{17}(b) WHERE a.k = 0 RETURN b.k AS k", "ok [{'k': 2}]"),
        # Counts beyond what the runtime can walk are refused.
        (
            "MATCH (a)-[:R]->{2147483648}(b) RETURN count(*) AS n",
            "ValueError Type error: Repetition bound 2147483648 is larger than the largest supported bound, 10000.",
        ),
        (
            "MATCH (a)-[:R]->{1, 2147483648}(b) RETURN count(*) AS n",
            "ValueError Type error: Repetition bound 2147483648 is larger than the largest supported bound, 10000.",
        ),
        (
            "MATCH (a)-[:R]->{10001}(b) SET a.x = 1",
            "ValueError Repetition bound 10001 is larger than the largest supported bound, 10000.",
        ),
    ],
)
def test_large_repetition_counts_end_normally(db_path, text, outcome):
    kelvra.import_json_str(db_path, json.dumps(CYCLE))
    done = run_child(STATEMENT_IN_CHILD, db_path, text)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == outcome


def random_graph(nodes, edges, seed):
    """Nodes of one or two labels and mixed properties, edges of three labels
    in both directionalities: an inferred graph type of many node and edge
    types."""
    r = random.Random(seed)
    graph = {"nodes": [], "edges": []}
    for i in range(nodes):
        props = {"k": i}
        for key in ("x", "y", "z"):
            if r.random() < 0.4:
                props[key] = r.choice([1, "s", 1.5, True])
        labels = r.sample(["A", "B", "C", "D"], r.randint(1, 2))
        graph["nodes"].append({"id": f"n{i}", "labels": labels, "props": props})
    for j in range(edges):
        graph["edges"].append(
            {
                "id": f"e{j}",
                "labels": [r.choice(["R", "S", "T"])],
                "endpoints": [f"n{r.randrange(nodes)}", f"n{r.randrange(nodes)}"],
                "directionality": r.choice(["->", "->", "~~"]),
                "props": {"w": j} if r.random() < 0.3 else {},
            }
        )
    return graph


COMPILE_UNDER_A_CAP = """
    import resource, sys, warnings, kelvra
    warnings.simplefilter("ignore")
    c = kelvra.open(sys.argv[1])
    cap = 768 << 20
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    for text in sys.argv[2:]:
        print(c.execute(text))
"""


@pytest.mark.parametrize("nodes, edges", [(20, 44), (30, 66), (50, 110)])
def test_bounded_repetitions_after_edges_compile_within_a_memory_cap(tmp_path, nodes, edges):
    # Before, the 50-node graphs took 15 s and 2.5 GB to compile the first
    # statement (18 GB on one graph of 49 nodes).
    texts = [
        "MATCH (a)-[:R]-(b)-{1,1}(c) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)-[:R]->(b)-[]->{1,2}(c) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)((x)-[]->(y)){1,2}(b)-[:S]-(c) RETURN count(*) AS n LIMIT 0",
    ]
    for seed in (1, 2):
        path = str(tmp_path / f"g{seed}.db")
        kelvra.import_json_str(path, json.dumps(random_graph(nodes, edges, seed)))
        done = run_child(COMPILE_UNDER_A_CAP, path, *texts, timeout=60)
        assert done.returncode == 0, done.stderr
        assert done.stdout.split("\n")[:3] == ["[]"] * 3


INTERRUPTED_COMPILE = """
    import os, subprocess, sys, time, warnings, kelvra
    warnings.simplefilter("ignore")
    c = kelvra.open(sys.argv[1])
    text = "MATCH (a)" + "-[]-()" * 400 + "-[]-(z:Nope) RETURN z"
    # SIGINT from another process, as a terminal's Ctrl-C is.
    subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        c.execute(text)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start < 1.0)
"""


def test_ctrl_c_stops_a_long_type_check(tmp_path):
    # A long chain of edges of any direction over many node types keeps the
    # type checker busy for seconds (before, minutes) before it gives up.
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(random_graph(50, 110, 1)))
    done = run_child(INTERRUPTED_COMPILE, path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "interrupted True"
