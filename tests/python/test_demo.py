"""The demo the README runs after installing: it must run to its end against
the installed module."""
import os
import subprocess
import sys

DEMO = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "demo.py")


def test_the_demo_runs_to_its_end():
    done = subprocess.run([sys.executable, DEMO], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "saved; reopened: <kelvra.Connection nodes=5 edges=5>" in done.stdout
