#!/usr/bin/python3
"""The market-split generator: its exhaustive search against brute force,
and the instances it makes hold what their names say."""

import itertools
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import market_split as ms  # noqa: E402


def brute_force(a, b):
    n = len(a[0])
    found = []
    for size in range(n + 1):
        for x in itertools.combinations(range(n), size):
            if all(sum(row[j] for j in x) == rhs for row, rhs in zip(a, b)):
                found.append(list(x))
    return sorted(found)


def small(m, n, d, seed):
    g = ms.SplitMix64(seed)
    a = [[g.upto(d) for _ in range(n)] for _ in range(m)]
    return a, ms.rhs(a)


class ExhaustiveSearch(unittest.TestCase):
    # (rows, columns, D, seed): crowded sums with many solutions, sparse
    # ones with few or none, an odd number of columns, a single column.
    CASES = [(2, 12, 3, 1), (3, 13, 5, 2), (2, 14, 20, 3), (3, 11, 1, 4), (1, 1, 4, 5), (4, 12, 2, 6)]

    def test_every_solution_and_no_other(self):
        for m, n, d, seed in self.CASES:
            a, b = small(m, n, d, seed)
            expected = brute_force(a, b)
            with self.subTest(m=m, n=n, d=d, seed=seed):
                self.assertEqual(ms.solutions(a, b), expected)
                # Multipliers of 1 hash every row onto the sum of the rows, so
                # the halves meet far more often than they solve: only the
                # row-by-row confirmation keeps the answer right.
                self.assertEqual(ms.solutions(a, b, multipliers=[1] * m), expected)
        self.assertTrue(any(brute_force(*small(*c[:3], c[3])) for c in self.CASES))

    def test_refuses_more_columns_than_it_holds(self):
        a, b = small(2, 12, 3, 1)
        with self.assertRaisesRegex(ValueError, "12 columns"):
            ms.solutions(a, b, most_columns=10)


class Instances(unittest.TestCase):
    def check_drawn_as_the_benchmark(self, a, b, m, d):
        self.assertEqual(len(a), m)
        self.assertTrue(all(len(row) == 10 * (m - 1) for row in a))
        self.assertTrue(all(0 <= v <= d for row in a for v in row))
        self.assertEqual(b, [sum(row) // 2 for row in a])

    def test_parity_obstruction(self):
        for m, d in [(3, 50), (4, 100), (5, 200), (8, 100)]:
            a, b = ms.draw_parity(m, d, 0)
            with self.subTest(m=m, d=d):
                self.check_drawn_as_the_benchmark(a, b, m, d)
                self.assertTrue(all(x % 2 == y % 2 for x, y in zip(a[0], a[1])))
                self.assertNotEqual(b[0] % 2, b[1] % 2)
                # Row 1 takes both parities and the whole range, as a drawn row does.
                self.assertEqual({v % 2 for v in a[1]}, {0, 1})
                if m <= 5:
                    self.assertEqual(ms.solutions(a, b), [])

    def test_drawn_instances_are_reproducible_and_distinct(self):
        a, b = ms.draw(4, 100, 7)
        self.check_drawn_as_the_benchmark(a, b, 4, 100)
        self.assertEqual(ms.draw(4, 100, 7), (a, b))
        self.assertNotEqual(ms.draw(4, 100, 8), (a, b))
        self.assertNotEqual(ms.draw_parity(4, 100, 7)[0], a)

    def test_made_set_reads_back_as_named(self):
        with tempfile.TemporaryDirectory() as directory:
            names = ms.make(directory)
            self.assertIn("own_09_100_000", names)
            for name in names:
                kind, m, d, index = name.split("_")
                a, b = ms.read(pathlib.Path(directory) / f"{name}.dat")
                with self.subTest(name=name):
                    self.check_drawn_as_the_benchmark(a, b, int(m), int(d))
                    if kind == "none":
                        self.assertEqual((a, b), ms.draw(int(m), int(d), int(index)))
                        self.assertEqual(ms.solutions(a, b), [])
                    elif kind == "parity":
                        self.assertEqual((a, b), ms.draw_parity(int(m), int(d), int(index)))
                    else:
                        self.assertEqual((a, b), ms.draw(int(m), int(d), int(index)))

    def test_reader_refuses_a_short_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = pathlib.Path(directory) / "short.dat"
            path.write_text("# a comment\n2 3\n1 2 3 3\n4 5 6\n")
            with self.assertRaisesRegex(ValueError, "need 8 numbers, not 7"):
                ms.read(path)


if __name__ == "__main__":
    unittest.main()
