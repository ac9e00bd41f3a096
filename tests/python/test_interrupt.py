"""Ctrl-C during a long statement: a real SIGINT raises KeyboardInterrupt
within a fraction of a second, leaves no change and no partial result, and
the connection goes on working. Each case runs in a child interpreter with a
hard timeout, so that a statement that cannot be stopped fails the test
instead of hanging it."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# 81 nodes on a ring, each with edges to the next two: the number of walks
# doubles with every step.
RING = {
    "nodes": [{"id": f"n{i}", "labels": ["N"], "props": {"i": i}} for i in range(81)],
    "edges": [
        {"id": f"e{i}_{d}", "labels": ["E"], "endpoints": [f"n{i}", f"n{(i + d) % 81}"], "directionality": "->",
         "props": {}}
        for i in range(81)
        for d in (1, 2)
    ],
}

CHILD = textwrap.dedent(
    """
    import os, resource, subprocess, sys, time
    import kelvra

    # A statement that is not stopped fails with MemoryError, not by
    # exhausting the machine (not under a sanitizer, whose shadow memory is
    # already mapped).
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))

    def interrupted(conn, statement):
        # A real SIGINT from another process, whatever the interpreter lock does.
        killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
        start = time.monotonic()
        try:
            conn.execute(statement)
        except KeyboardInterrupt:
            elapsed = time.monotonic() - start
        else:
            raise AssertionError("the statement finished before the interrupt: " + statement)
        finally:
            killer.wait()
        assert elapsed < 2.0, (statement, elapsed)

    conn = kelvra.open(sys.argv[1])
    count = "MATCH (a)-[e]->(b) RETURN count(*) AS c"
    assert conn.execute(count) == [{"c": 162}]
    for statement in sys.argv[2:]:
        interrupted(conn, statement)
        # Usable afterwards, with nothing changed.
        assert conn.execute(count) == [{"c": 162}], statement
        assert conn.execute("MATCH (n:N) RETURN count(*) AS c") == [{"c": 81}]
        assert conn.execute("MATCH (n) WHERE n.mark IS NOT NULL RETURN count(*) AS c") == [{"c": 0}]
    print("ok")
    """
)


@pytest.fixture
def ring_db(db_path):
    import kelvra

    kelvra.import_json_str(db_path, json.dumps(RING))
    return db_path


@pytest.mark.parametrize(
    "statements",
    [
        # The walks are read (a bare count of them is taken by frontiers, far too
        # quickly to be stopped), so every one is listed.
        pytest.param(["MATCH p = ((a)-[]->(b)){0,10000} RETURN max(path_length(p)) AS c"], id="repetition"),
        pytest.param(["MATCH (a), (b), (c), (d), (e) RETURN count(*) AS c"], id="cross-product"),
        pytest.param(["MATCH (a), (b), (c), (d) RETURN a.i AS x ORDER BY x"], id="sort"),
        pytest.param(
            [
                "MATCH (a), (b), (c) INSERT (a)-[:X]->(b)",
                "MATCH (a), (b), (c), (d) SET a.mark = 1",
                "MATCH ((a)-[]->(b)){0,10000} SET a.mark = 1",
            ],
            id="data-manipulation",
        ),
    ],
)
def test_sigint_stops_a_running_statement(ring_db, statements):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, ring_db, *statements],
        capture_output=True,
        text=True,
        timeout=60,
        env=os.environ.copy(),
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"


REENTRANT_CHILD = textwrap.dedent(
    """
    import os, signal, subprocess, sys
    import kelvra

    conn = kelvra.open(sys.argv[1])
    def handler(signum, frame):
        conn.execute("MATCH (n) RETURN count(*) AS c")
    signal.signal(signal.SIGINT, handler)
    killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    try:
        conn.execute("MATCH p = ((a)-[]->(b)){0,10000} RETURN max(path_length(p)) AS c")
    except RuntimeError as e:
        assert "signal handler" in str(e), e
    else:
        raise AssertionError("the statement finished")
    finally:
        killer.wait()
    assert conn.execute("MATCH (n) RETURN count(*) AS c") == [{"c": 81}]
    print("ok")
    """
)


def test_a_signal_handler_cannot_start_a_statement_inside_a_running_one(ring_db):
    # The handler's error ends the running statement in place of KeyboardInterrupt.
    child = subprocess.run(
        [sys.executable, "-c", REENTRANT_CHILD, ring_db], capture_output=True, text=True, timeout=60
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"
