"""Ctrl-C is all or nothing: a statement stopped by a SIGINT sent from
another process raises KeyboardInterrupt and leaves no change, in the
connection and in the file; a statement that returns has made its whole
change. Each case sweeps the signal's delay across the statement's run, each
run on a fresh copy of the database in a child interpreter."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

NODES = 30000

# Prepended to each child: the sender of the signals, another process started
# once and told each delay through a pipe, so that its own start-up (which a
# loaded machine can stretch past a short statement) is no part of the delay.
SENDER = textwrap.dedent(
    """
    import os, signal, subprocess, sys, time

    _sender = subprocess.Popen(
        [sys.executable, "-c",
         "import os, signal, sys, time\\n"
         "for line in sys.stdin:\\n"
         "    time.sleep(float(line))\\n"
         "    os.kill(os.getppid(), signal.SIGINT)\\n"
         "    print(flush=True)\\n"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def stopped_by_sigint(call, delay):
        # Runs call() with a SIGINT sent `delay` seconds after it starts:
        # True when the signal stopped it, False when it returned. A signal
        # that comes after the return is taken here: the sender answers once
        # it has sent it, and until then it is held back, so that it is
        # neither lost nor raised later.
        stopped = None
        try:
            try:
                _sender.stdin.write(f"{delay:.4f}\\n")
                _sender.stdin.flush()
                call()
                stopped = False
            except KeyboardInterrupt:
                stopped = True
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        except KeyboardInterrupt:
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        _sender.stdout.readline()
        if signal.SIGINT in signal.sigpending():
            signal.sigwait({signal.SIGINT})
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        return stopped
    """
)


CHILD = textwrap.dedent(
    """
    import gc, os, shutil, signal, subprocess, sys, time
    import kelvra

    base, statement, probe = sys.argv[1], sys.argv[2], sys.argv[3]
    before, after = int(sys.argv[4]), int(sys.argv[5])
    # A signal that comes after the statement's last check is raised by
    # Python after the return, with the change made: once in a sweep at most.
    # That window is a few microseconds, or the last milliseconds of a
    # statement that writes its change into the file (a validation's record),
    # which must not find it more than once either.
    late = 0
    work = base + ".work"

    def fresh():
        for suffix in ("", ".ltj"):
            if os.path.exists(base + suffix):
                shutil.copyfile(base + suffix, work + suffix)
        return kelvra.open(work)

    def state(conn):
        return eval(probe, {"conn": conn})

    conn = fresh()
    assert state(conn) == before
    start = time.monotonic()
    conn.execute(statement)
    duration = time.monotonic() - start
    assert state(conn) == after
    del conn
    gc.collect()

    def sweep():
        steps = 12
        for k in range(steps):
            yield duration * 1.5 * k / (steps - 1)
        # A run slower than the first: later signals, until one finds the
        # statement done.
        for k in range(2, 6):
            if False in outcomes:
                break
            yield duration * k
        # A statement of a few milliseconds can end before a loaded machine
        # wakes the sender, whatever the delay: more signals at once, until
        # one finds the statement running.
        for k in range(30):
            if True in outcomes:
                return
            yield 0.0

    outcomes = []
    for delay in sweep():
        conn = fresh()
        stopped = stopped_by_sigint(lambda: conn.execute(statement), delay)
        want = before if stopped else after
        seen = state(conn)
        if stopped and seen == after and late == 0:
            late += 1
            want = after
        assert seen == want, (delay, duration, stopped, seen)
        conn.save()
        del conn
        gc.collect()
        conn = kelvra.open(work)
        assert state(conn) == want, (delay, duration, stopped, "after save")
        del conn
        gc.collect()
        outcomes.append(stopped)
    # The sweep saw both outcomes.
    assert True in outcomes and False in outcomes, (outcomes, duration)
    print("ok")
    """
)


@pytest.fixture(scope="module")
def ring_db(tmp_path_factory):
    import kelvra

    path = str(tmp_path_factory.mktemp("ring") / "ring.db")
    graph = {
        "nodes": [{"id": f"n{i}", "labels": ["N"], "props": {"i": i, "j": i % 1000}} for i in range(NODES)],
        "edges": [
            {"id": f"e{i}", "labels": ["E"], "endpoints": [f"n{i}", f"n{(i + 1) % NODES}"], "directionality": "->",
             "props": {}}
            for i in range(NODES)
        ],
    }
    kelvra.import_json_str(path, json.dumps(graph))
    conn = kelvra.open(path)
    conn.execute("CREATE GRAPH TYPE T AS { (:N {i INT, j INT}), (:N)-[:E]->(:N) }")
    del conn
    return path


def count(query):
    return f"conn.execute({query!r})[0]['c']"


@pytest.mark.parametrize(
    "statement, probe, before, after",
    [
        pytest.param("MATCH (n:N) DETACH DELETE n", count("MATCH (n:N) RETURN count(*) AS c"), NODES, 0,
                     id="detach-delete"),
        pytest.param("MATCH (n:N) SET n.k = 1", count("MATCH (n:N) WHERE n.k IS NOT NULL RETURN count(*) AS c"), 0,
                     NODES, id="set-property"),
        pytest.param("MATCH (n:N) SET n:X", count("MATCH (n:X) RETURN count(*) AS c"), 0, NODES, id="set-label"),
        pytest.param("CREATE BTREE INDEX ON :N(j)",
                     "sum(i['name'] == 'N_j_btree' for i in conn.execute('SHOW INDEXES'))", 0, 1, id="btree-index"),
        pytest.param("CREATE HASH INDEX ON :N(j)",
                     "sum(i['name'] == 'N_j_hash' for i in conn.execute('SHOW INDEXES'))", 0, 1, id="hash-index"),
        pytest.param("VALIDATE GRAPH TYPE T", "int('validation' in conn.execute('SHOW GRAPH TYPE T'))", 0, 1,
                     id="validate"),
    ],
)
def test_sigint_at_any_moment_leaves_all_or_nothing(ring_db, statement, probe, before, after):
    child = subprocess.run(
        [sys.executable, "-c", SENDER + CHILD, ring_db, statement, probe, str(before), str(after)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"


CSV_CHILD = textwrap.dedent(
    """
    import os, signal, subprocess, sys, time
    import kelvra

    csv_dir, work, persons = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(work)

    # The slower of two imports: the sweep must reach past the end of the
    # call on a loaded machine too.
    duration = 0.0
    for name in ("first.db", "second.db"):
        start = time.monotonic()
        kelvra.import_csv(os.path.join(work, name), csv_dir)
        duration = max(duration, time.monotonic() - start)
    outcomes = []
    late = 0
    steps = 12
    for k in range(steps):
        delay = duration * 2.5 * k / (steps - 1)
        db = os.path.join(work, f"g{k}.db")
        stopped = stopped_by_sigint(lambda: kelvra.import_csv(db, csv_dir), delay)
        if os.path.exists(db):
            # Written whole, and the call returned (a signal in the few
            # milliseconds after the file took its path, while the directory
            # is flushed, is raised by Python after the return).
            late += stopped
            conn = kelvra.open(db)
            assert conn.execute("MATCH (p:person) RETURN count(*) AS c") == [{"c": persons}], delay
            del conn
        else:
            # Stopped while reading or writing: no file, nothing left beside it.
            assert stopped, delay
            assert not [f for f in os.listdir(work) if f.startswith(f"g{k}.db")], (delay, os.listdir(work))
        outcomes.append(os.path.exists(db))
    assert True in outcomes and False in outcomes, (outcomes, duration)
    assert late <= 1, (late, duration)
    print("ok")
    """
)


def test_sigint_during_csv_import_leaves_no_file_or_the_whole_database(tmp_path):
    persons = 200000
    directory = tmp_path / "csv"
    directory.mkdir()
    (directory / "spanner_import_config.json").write_text(
        json.dumps(
            {
                "files": [
                    {"path": "person.csv", "columns": {"person_id": "STRING", "age": "INT64"}},
                    {"path": "person_knows_person.csv", "columns": {"src_id": "STRING", "dst_id": "STRING"}},
                ]
            }
        )
    )
    (directory / "person.csv").write_text(
        "person_id,age\n" + "".join(f"p{i},{i % 90}\n" for i in range(persons))
    )
    (directory / "person_knows_person.csv").write_text(
        "src_id,dst_id\n" + "".join(f"p{i},p{(i + 1) % persons}\n" for i in range(persons))
    )
    child = subprocess.run(
        [sys.executable, "-c", SENDER + CSV_CHILD, str(directory), str(tmp_path / "out"), str(persons)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"
