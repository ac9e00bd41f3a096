"""Shared fixtures: database paths in a temporary directory and a small
imported graph."""
import atexit
import json
import os
import shutil
import tempfile

import pytest

import kelvra

# Two people who know each other, a namesake of one, a city one of them lives
# in and a node with two labels. Person.name is not unique, so no automatic
# index covers it.
SMALL_GRAPH = {
    "nodes": [
        {"id": "ann", "labels": ["Person"], "props": {"name": "Ann", "age": 30}},
        {"id": "bob", "labels": ["Person"], "props": {"name": "Bob", "age": 41}},
        {"id": "bob2", "labels": ["Person"], "props": {"name": "Bob", "age": 12}},
        {"id": "oslo", "labels": ["City"], "props": {"name": "Oslo"}},
        {"id": "both", "labels": ["Robot", "Person"], "props": {}},
    ],
    "edges": [
        {"id": "k1", "labels": ["KNOWS"], "endpoints": ["ann", "bob"], "directionality": "->", "props": {"since": 2020}},
        {"id": "k2", "labels": ["KNOWS"], "endpoints": ["bob", "ann"], "directionality": "->", "props": {"since": 2021}},
        {"id": "l1", "labels": ["LIVES_IN"], "endpoints": ["ann", "oslo"], "directionality": "->", "props": {}},
        {"id": "n1", "labels": ["NEAR"], "endpoints": ["bob", "bob2"], "directionality": "~~", "props": {}},
    ],
}


@pytest.fixture
def db_path(tmp_path):
    """A path where no database exists yet."""
    return str(tmp_path / "g.db")


@pytest.fixture
def small_db(db_path):
    """The path of a database imported from SMALL_GRAPH."""
    kelvra.import_json_str(db_path, json.dumps(SMALL_GRAPH))
    return db_path


@pytest.fixture
def small(small_db):
    """An open Connection on the small graph."""
    return kelvra.open(small_db)


@pytest.fixture
def empty(db_path):
    """An open Connection on a newly created, empty database."""
    return kelvra.open(db_path)


def open_copy(path):
    """A connection on a copy of the database file as it stands now, in a
    directory of its own: how to read what a file holds while a connection
    holds the file itself."""
    directory = tempfile.mkdtemp(prefix="kelvra-copy-")
    atexit.register(shutil.rmtree, directory, True)
    copy = os.path.join(directory, os.path.basename(path))
    shutil.copyfile(path, copy)
    return kelvra.open(copy)
