"""Shortest-path selectors over a bounded quantifier: the search is the
breadth-first one of the unbounded form, cut at the bound, so a large bound
costs no more than no bound at all, and the rows are those (in the order) of
the full expansion that the selector then narrows."""
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

import kelvra

SELECTORS = ["ANY SHORTEST", "ALL SHORTEST", "SHORTEST 2 PATHS", "SHORTEST 2 GROUPS"]


def random_graph(seed, nodes, edges):
    rnd = random.Random(seed)
    return {
        "nodes": [{"id": f"n{i}", "labels": ["N"] + (["A"] if rnd.random() < 0.4 else []), "props": {"nid": i}}
                  for i in range(nodes)],
        "edges": [{"id": f"e{i}", "labels": [rnd.choice(["E", "F"])],
                   "endpoints": [f"n{rnd.randrange(nodes)}", f"n{rnd.randrange(nodes)}"],
                   "directionality": "->" if rnd.random() < 0.7 else "~~", "props": {}}
                  for i in range(edges)],
    }


# Runs in a child process whose address space is capped: listing every walk
# of up to 20 edges would exhaust it long before the time limit.
CHILD = textwrap.dedent("""
    import json, resource, sys, time
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    import kelvra
    conn = kelvra.open(sys.argv[1])
    out = {}
    for sel in json.loads(sys.argv[2]):
        for form in ["{0,20}", "*"]:
            start = time.monotonic()
            rows = conn.execute(f"MATCH p = {sel} (a)-[]-{form}(b) "
                                "RETURN a.nid AS a, b.nid AS b, path_length(p) AS l")
            out[sel + " " + form] = {"rows": sorted((r["a"], r["b"], r["l"]) for r in rows),
                                     "seconds": time.monotonic() - start}
    print(json.dumps(out))
""")


def test_large_bound_searches_like_no_bound(tmp_path):
    path = str(tmp_path / "g.db")
    kelvra.import_json_str(path, json.dumps(random_graph(40, 81, 157)))
    done = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps(SELECTORS)], capture_output=True,
                          text=True, timeout=120, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    for sel in SELECTORS:
        bounded, unbounded = out[sel + " {0,20}"], out[sel + " *"]
        assert bounded["seconds"] < 10
        # Every shortest walk of this graph is shorter than 20 edges.
        assert max(l for _, _, l in unbounded["rows"]) <= 20
        assert bounded["rows"] == unbounded["rows"], sel


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("small") / "g.db")
    kelvra.import_json_str(path, json.dumps(random_graph(7, 14, 30)))
    return kelvra.open(path)


@pytest.mark.parametrize("switch", [None, "KELVRA_DISABLE_SEEDED_REPEAT", "KELVRA_DISABLE_SHORTEST_BFS"])
@pytest.mark.parametrize("sel", SELECTORS)
def test_rows_and_order_of_the_full_expansion(small, sel, switch, monkeypatch):
    if switch:
        monkeypatch.setenv(switch, "1")
    for edge in ["-[e]-", "-[e:E]->", "~[e]~"]:
        for bounds in ["{0,3}", "{1,4}", "{2,4}", "{3,3}"]:
            for shape in ["(a){e}{b}(b)", "(a:A){e}{b}(b)-[f]->(c)", "(a)-[g:F]->(x){e}{b}(b:A)"]:
                pattern = shape.format(e=edge, b=bounds)
                # A condition reading the repetition's variable keeps every
                # walk: the pattern is then expanded in full and selected.
                searched = list(small.execute(f"MATCH p = {sel} {pattern} RETURN p"))
                expanded = list(small.execute(f"MATCH p = {sel} ({pattern} WHERE e IS NOT NULL) RETURN p"))
                assert searched == expanded, pattern
