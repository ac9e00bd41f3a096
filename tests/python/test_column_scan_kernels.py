"""Node scans over property columns past several batches of rows, each
query compared with the same query under KELVRA_DISABLE_COLUMN_SCAN, where
the rows are bound and evaluated one by one: the same rows in the same order.

The graph is made for the column kernels' branches: string comparisons with
constants through a small dictionary's table and through a large one's
prefixes (strings that tie on their first eight bytes, empty strings, strings
absent from the dictionary, missing values); group keys of dictionary ids and
of integers whose range widens batch after batch, downwards and upwards, past
the table into a hash, with nulls and more than 256 groups, up to five
keys; keys mixing
integers and floats; COUNT(DISTINCT) of integers in a bitmap and out of it;
ORDER BY a string under a cut."""
import json
import os
import random

import pytest

import kelvra

SWITCH = "KELVRA_DISABLE_COLUMN_SCAN"
ROWS = 6000


def graph(seed):
    rng = random.Random(seed)
    letters = "abcxyz"
    nodes = []
    for i in range(ROWS):
        # Many distinct names (a dictionary past any table), some sharing
        # their first eight bytes, some shorter, some empty or missing.
        kind = rng.random()
        if kind < 0.3:
            name = "prefix__" + "".join(rng.choice(letters) for _ in range(rng.randrange(3)))
        elif kind < 0.35:
            name = ""
        elif kind < 0.4:
            name = None
        else:
            name = "".join(rng.choice(letters) for _ in range(rng.randrange(1, 11)))
        props = {"k": i, "age": rng.randrange(90), "score": round(rng.random() * 10, 2),
                 "city": rng.choice(["c0", "c1", "c2", "", "city_0001", "city_0002"])}
        if name is not None:
            props["name"] = name
        if rng.random() < 0.05:
            del props["age"]
        if rng.random() < 0.05:
            del props["city"]
        if rng.random() < 0.05:
            del props["score"]
        # Integers and floats that are equal as numbers but not as keys.
        props["w"] = rng.choice([1, 2, 1.0, 2.5, 3])
        nodes.append({"id": f"n{i}", "labels": ["Person"], "props": props})
    return {"nodes": nodes, "edges": []}


P = "MATCH (p:Person) "
QUERIES = [
    # String comparisons with constants, both sides, present and absent.
    P + "WHERE p.name >= 'a' AND p.name < 'b' RETURN count(*) AS n",
    P + "WHERE p.name < 'prefix__b' RETURN count(*) AS n",
    P + "WHERE p.name > 'prefix__' AND p.name <= 'prefix__bz' RETURN p.k AS k",
    P + "WHERE p.name = '' OR p.name = 'prefix__' RETURN p.k AS k",
    P + "WHERE 'b' < p.name AND p.name <> 'nowhere at all' RETURN count(*) AS n",
    P + "WHERE p.name = 'not in the dictionary' RETURN count(*) AS n",
    P + "WHERE p.city <> 'c1' AND p.age > 30 RETURN p.city AS c, max(p.score) AS m, min(p.name) AS lo GROUP BY p.city",
    P + "WHERE p.city >= 'c' AND p.city < 'city_0002' RETURN count(*) AS n",
    P + "WHERE p.city = 'nowhere' OR p.city > '' RETURN count(*) AS n",
    P + "WHERE p.city = p.city AND p.name <> p.city RETURN count(*) AS n",
    P + "WHERE (CASE WHEN p.age < 30 THEN 'y' ELSE 'o' END) = 'y' RETURN count(*) AS n",
    "MATCH (p:Person {city: 'c2'}) RETURN count(*) AS n, sum(p.age) AS s",
    # Batches that the first filter empties: the later filters and the
    # items are not run for them.
    P + "WHERE p.k >= 2000 AND p.k < 2100 AND p.name > 'b' RETURN p.k AS k, p.name AS n, p.age + 1 AS a",
    P + "WHERE p.k < 1500 RETURN p.city AS c, count(*) AS n, min(p.age) AS a GROUP BY p.city",
    P + "WHERE p.k > 5000 RETURN p.k AS k ORDER BY p.name LIMIT 5",
    P + "WHERE p.k > 5500 AND p.age < 40 RETURN count(*) AS n",
    # Three-valued AND, OR and comparisons of numbers of both kinds.
    P + "WHERE p.age IS NULL OR p.score > 5.5 RETURN count(*) AS n",
    P + "WHERE NOT (p.score > 5.0 OR p.age < 10) RETURN count(*) AS n",
    P + "WHERE p.score > p.age / 10 AND p.w <> 2 RETURN count(*) AS n",
    P + "WHERE p.w >= 2.0 OR p.score = p.w RETURN count(*) AS n",
    # Group keys: dictionary ids, integers widening both ways and past the
    # table, pairs, nulls, many groups, a key of integers and floats.
    P + "RETURN MOD(p.age, 7) AS k, sum(p.score) AS s, avg(p.age) AS a GROUP BY MOD(p.age, 7)",
    P + "RETURN p.city AS c, p.age AS a, count(*) AS n GROUP BY p.city, p.age",
    P + "RETURN " + str(ROWS) + " - p.k AS k, count(*) AS n GROUP BY " + str(ROWS) + " - p.k",
    P + "RETURN MOD(p.k, 700) AS k, max(p.score) AS m GROUP BY MOD(p.k, 700)",
    P + "RETURN CASE WHEN p.k < 2500 THEN p.k ELSE p.k * 1000000007 END AS k, count(*) AS n "
        "GROUP BY CASE WHEN p.k < 2500 THEN p.k ELSE p.k * 1000000007 END",
    P + "RETURN p.age AS a, CASE WHEN p.k < 3000 THEN p.k ELSE -p.k * 1000000007 END AS k, count(*) AS n "
        "GROUP BY p.age, CASE WHEN p.k < 3000 THEN p.k ELSE -p.k * 1000000007 END",
    P + "RETURN p.name AS name, count(*) AS n GROUP BY p.name",
    P + "RETURN p.name AS name, p.city AS c, min(p.k) AS k GROUP BY p.name, p.city",
    P + "RETURN p.w AS w, count(*) AS n, sum(p.age) AS s GROUP BY p.w",
    # Three and four keys packed into one table, widening, and into the
    # hash (partway, or at once for a large dictionary); five keys hashed
    # as values.
    P + "RETURN p.city AS c, MOD(p.age, 5) AS a, MOD(p.k, 3) AS m, count(*) AS n, sum(p.score) AS s "
        "GROUP BY p.city, MOD(p.age, 5), MOD(p.k, 3)",
    P + "RETURN p.city AS c, p.age AS a, MOD(p.k, 4) AS m, count(*) AS n, "
        "CASE WHEN p.k < 3000 THEN p.k ELSE -p.k * 1000000007 END AS x "
        "GROUP BY p.city, p.age, MOD(p.k, 4), CASE WHEN p.k < 3000 THEN p.k ELSE -p.k * 1000000007 END",
    P + "RETURN " + str(ROWS) + " - p.k AS k, MOD(p.k, 2) AS a, p.city AS c, max(p.age) AS m "
        "GROUP BY " + str(ROWS) + " - p.k, MOD(p.k, 2), p.city",
    P + "RETURN p.name AS name, p.city AS c, MOD(p.k, 2) AS m, p.age AS a, count(*) AS n "
        "GROUP BY p.name, p.city, MOD(p.k, 2), p.age",
    P + "RETURN p.city AS c, p.age AS a, MOD(p.k, 2) AS x, MOD(p.k, 3) AS y, MOD(p.k, 5) AS z, count(*) AS n "
        "GROUP BY p.city, p.age, MOD(p.k, 2), MOD(p.k, 3), MOD(p.k, 5)",
    P + "RETURN CASE WHEN p.age < 30 THEN 'y' ELSE 'o' END AS g, count(*) AS n "
        "GROUP BY CASE WHEN p.age < 30 THEN 'y' ELSE 'o' END",
    # Membership in constant lists over both dictionaries, with nulls and
    # elements of other types; integers.
    P + "WHERE p.city IN ['c1', '', 'city_0002', 'absent'] RETURN p.k AS k",
    P + "WHERE NOT (p.name IN ['prefix__a', 'abc', null]) RETURN count(*) AS n, min(p.k) AS k",
    P + "WHERE p.name IN ['prefix__', 'x', 7] OR p.age IN [3, 50, -1] RETURN p.k AS k",
    P + "WHERE NOT (p.age IN [10, 20, 30]) AND p.w IN [1, 2.5] RETURN p.city AS c, count(*) AS n GROUP BY p.city",
    # COLLECT_LIST per group past several batches, DISTINCT too.
    P + "WHERE p.age < 3 RETURN p.city AS c, collect_list(p.k) AS l, collect_list(DISTINCT p.w) AS w GROUP BY p.city",
    P + "WHERE p.k > 5900 RETURN collect_list(p.name) AS l",
    # DISTINCT rows of packed columns, a range that widens, a large
    # dictionary, a cut.
    P + "RETURN DISTINCT p.city AS c, p.age AS a",
    P + "RETURN DISTINCT " + str(ROWS) + " - p.k AS k, MOD(p.k, 3) AS m",
    P + "WHERE p.age < 40 RETURN DISTINCT p.name AS n, p.city AS c, MOD(p.k, 2) AS m",
    P + "RETURN DISTINCT p.city AS c, MOD(p.age, 4) AS a LIMIT 7",
    # COUNT(DISTINCT) of integers: a narrow range, a wide one, and one that
    # widens past the bitmap partway.
    P + "RETURN count(DISTINCT p.age) AS a, count(DISTINCT p.k * 1000000007) AS b, sum(DISTINCT p.age) AS s",
    P + "RETURN count(DISTINCT CASE WHEN p.k < 3000 THEN p.age ELSE p.k * 4096 END) AS n",
    P + "RETURN count(DISTINCT " + str(ROWS) + " - p.k * 70) AS n, count(DISTINCT p.w) AS w",
    P + "WHERE p.score > 3.0 RETURN count(DISTINCT p.age) AS n",
    # ORDER BY a string under a cut: ties, prefixes that tie, empty strings,
    # missing values, both directions.
    P + "RETURN p.name AS n ORDER BY p.name LIMIT 10",
    P + "RETURN p.k AS k, p.name AS n ORDER BY p.name DESC LIMIT 25",
    P + "WHERE p.name >= 'prefix__' RETURN p.k AS k ORDER BY p.name LIMIT 40",
    P + "RETURN p.k AS k, p.city AS c ORDER BY p.city DESC LIMIT 9",
    P + "WHERE p.age > 80 RETURN p.k AS k ORDER BY p.name LIMIT 3000",
]


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("kernels") / "g.db")
    kelvra.import_json_str(path, json.dumps(graph(11)))
    return kelvra.open(path)


def rows(conn, query, off):
    kept = os.environ.get(SWITCH)
    try:
        if off:
            os.environ[SWITCH] = "1"
        else:
            os.environ.pop(SWITCH, None)
        return [repr(sorted(r.items())) for r in conn.execute(query)]
    finally:
        if kept is None:
            os.environ.pop(SWITCH, None)
        else:
            os.environ[SWITCH] = kept


@pytest.mark.parametrize("query", QUERIES)
def test_column_kernels_agree_with_bound_rows(conn, query):
    on = rows(conn, query, False)
    assert on, query
    assert on == rows(conn, query, True), query
