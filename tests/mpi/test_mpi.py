#!/usr/bin/env python3
"""End-to-end tests of zeroset-mpi and of checkpoints, through the real executables.

$ZEROSET is the zeroset command, $ZEROSET_MPI the MPI runner, $MPIRUN mpirun.
Run one group: test_mpi.py AnswerTests (each group is one ctest test).
Every answer of zeroset-mpi is compared with zeroset find's on the same input.
"""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ZEROSET = os.environ.get("ZEROSET", "zeroset")
ZEROSET_MPI = os.environ.get("ZEROSET_MPI", "zeroset-mpi")
MPIRUN = os.environ.get("MPIRUN", "mpirun")

# OpenMPI refuses root without these (CI runs as root); a container without a
# network needs only the shared-memory transport.
MPI_ENV = dict(os.environ,
               OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_btl="self,vader",
               OMPI_MCA_rmaps_base_oversubscribe="1")


def mpirun(ranks, args):
    return [MPIRUN, "--oversubscribe", "-np", str(ranks), ZEROSET_MPI, "find"] + args


def run(command, timeout=120):
    p = subprocess.run(command, capture_output=True, timeout=timeout, env=MPI_ENV)
    return p.stdout.decode(), p.stderr.decode(), p.returncode


def normalise(text):
    # How the search ran (split, threads, time) differs by design.
    return re.sub(r"^(Searched by|Stopped after) .*$", r"\1 <how>", text, flags=re.M)


def hard_values(n, seed):
    """Values around +-2^55: no subset adds up to 0 by chance."""
    r = random.Random(seed)
    return [r.randint(-(2**55), 2**55) for _ in range(n)]


def write_values(directory, name, values):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("\n".join(str(v) for v in values) + "\n")
    return path


def arrays(n):
    """Inputs whose answers lie near the start, in the middle, near the end, and nowhere."""
    start = hard_values(n, 1)
    start[1] = -start[0]  # mask 3
    middle = hard_values(n, 2)
    middle[n // 2 + 3] = -(middle[n // 2] + middle[5])
    middle[n // 2 + 4] = -(middle[n // 2 + 1] + middle[7])
    end = hard_values(n, 3)
    end[-1] = -sum(end[:-1])  # only the whole array: the last mask
    none = hard_values(n, 4)
    return {"start": start, "middle": middle, "end": end, "none": none}


def json_answer(stdout):
    d = json.loads(stdout)
    return d["status"], [s["mask"] for s in d["subsets"]], d["proven_below"]


class AnswerTests(unittest.TestCase):
    """Every answer equals zeroset find's, for 1, 2 and 4 ranks."""

    def test_same_output_and_status_as_find(self):
        # The text of the smallest subset, and the JSON of the three smallest.
        with tempfile.TemporaryDirectory() as d:
            for name, values in arrays(30).items():
                path = write_values(d, name + ".txt", values)
                text = ["--memory", "256K", path]
                three = ["--json", "--limit", "3", "--memory", "256K", path]
                expected = run([ZEROSET, "find", "--threads", "2"] + text)
                expected_three = run([ZEROSET, "find", "--threads", "2"] + three)
                self.assertIn(expected[2], (0, 1), expected[1])
                for ranks in (1, 2, 4):
                    with self.subTest(array=name, ranks=ranks):
                        out, err, status = run(mpirun(ranks, ["--threads", "1"] + text))
                        self.assertEqual(status, expected[2], err)
                        # One answer on standard output: no rank but 0 prints.
                        self.assertEqual(normalise(out), normalise(expected[0]))
                        out, err, status = run(mpirun(ranks, ["--threads", "1"] + three))
                        self.assertEqual(status, expected_three[2], err)
                        self.assertEqual(json_answer(out), json_answer(expected_three[0]))

    def test_a_ledgers_rows_read_as_find_reads_them(self):
        # A total line, a row with no amount, a credit column: the ranks search what rank 0 read.
        ledger = ("date;ref;Soll;Haben\n2024-02-01;RE-1;1.500,00;\n2024-02-03;ZA-1;;1.000,00\n2024-02-04;ZA-2;;\n"
                  "2024-02-05;ZA-3;;500,00\nSumme;;1.500,00;1.500,00\n")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "l.csv")
            with open(path, "w", encoding="utf-8") as f:
                f.write(ledger)
            args = ["--debit", "Soll", "--credit", "Haben", "--label", "ref", path]
            expected = run([ZEROSET, "find", *args])
            expected_json = run([ZEROSET, "find", "--json", *args])
            self.assertEqual(expected[2], 0, expected[1])
            self.assertIn("Left out 1 row with no amount (line 4). Left out line 6 as a total", expected[0])
            for ranks in (1, 2):
                with self.subTest(ranks=ranks):
                    out, err, status = run(mpirun(ranks, ["--threads", "1", *args]))
                    self.assertEqual((normalise(out), status), (normalise(expected[0]), 0), err)
                    out, err, status = run(mpirun(ranks, ["--json", "--threads", "1", *args]))
                    self.assertEqual(json_answer(out), json_answer(expected_json[0]))

    def test_nonzero_target_and_the_end_of_the_space(self):
        # Targets other than 0, and an answer that needs the last range handed out.
        with tempfile.TemporaryDirectory() as d:
            values = hard_values(28, 5)
            path = write_values(d, "v.txt", values)
            for target in (values[27] + values[26], sum(values), values[0]):
                expected = run([ZEROSET, "find", "--json", "--target", str(target), path])
                for ranks in (2, 4):
                    with self.subTest(target=target, ranks=ranks):
                        out, err, status = run(mpirun(ranks, ["--json", "--threads", "1", "--memory", "256K",
                                                              "--target", str(target), path]))
                        self.assertEqual(status, 0, err)
                        self.assertEqual(json_answer(out), json_answer(expected[0]))

    def test_bitset_engine_runs_on_rank_zero_and_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            path = write_values(d, "small.txt", [5, -3, 9, -2, 4, -4])
            expected = run([ZEROSET, "find", "--engine", "dp", path])
            out, err, status = run(mpirun(2, ["--engine", "dp", path]))
            self.assertEqual(status, expected[2])
            self.assertEqual(normalise(out), normalise(expected[0]))
            self.assertIn("rank 0 alone", err)

    def test_bad_usage_and_input_exit_2_with_nothing_on_stdout(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.txt")
            with open(bad, "w") as f:
                f.write("1\nx\n")
            pairs, uneven = os.path.join(d, "pairs.txt"), os.path.join(d, "uneven.txt")
            with open(pairs, "w") as f:
                f.write("1 2\n-1 -2\n")
            with open(uneven, "w") as f:
                f.write("1 2\n-1 -2\n3\n")
            for args, message in ((["--shard", "1/2", bad], "--shard"),
                                  ([os.path.join(d, "missing.txt")], "cannot read"),
                                  ([bad], "bad.txt:2"),
                                  ([uneven], "uneven.txt:3:2: 1 number on this line; line 1 has 2"),
                                  (["--target", "1,2,3", pairs], "2 amount columns need 2 amounts")):
                with self.subTest(args=args):
                    out, err, status = run(mpirun(2, args))
                    self.assertEqual(status, 2, err)
                    self.assertEqual(out, "")
                    self.assertIn(message, err)


    def test_several_components_as_find_answers_them(self):
        # Two amount columns whose sums the exact encoding holds, and two
        # numbers a line whose sums pass 2^62 together (their mixture): by
        # ranges, by the residues' pieces and on rank 0 alone.
        r = random.Random(12)
        net = [r.randint(1, 99999) for _ in range(30)]
        vat = [r.randint(1, 9999) for _ in range(30)]
        first, second = hard_values(30, 8), hard_values(30, 9)
        for column in (first, second):
            column[29] = -(column[4] + column[17])
        with tempfile.TemporaryDirectory() as d:
            ledger = os.path.join(d, "l.csv")
            with open(ledger, "w") as f:
                f.write("net,vat\n" + "".join(f"{a / 100:.2f},{b / 100:.2f}\n" for a, b in zip(net, vat)))
            pairs = os.path.join(d, "pairs.txt")
            with open(pairs, "w") as f:
                f.write("".join(f"{a} {b}\n" for a, b in zip(first, second)))
            target = f"{(net[2] + net[20] + net[28]) / 100:.2f},{(vat[2] + vat[20] + vat[28]) / 100:.2f}"
            columns = ["--column", "net", "--column", "vat", "--target", target, ledger]
            small = os.path.join(d, "small.txt")  # sums of a narrow span, for dp
            with open(small, "w") as f:
                f.write("".join(f"{a % 40} {b % 7}\n" for a, b in zip(net[:16], vat[:16])))
            dp_target = f"{sum(a % 40 for a in net[1:4])},{sum(b % 7 for b in vat[1:4])}"
            for engine, args in (("mitm", columns), ("quarters", columns), ("dp", ["--target", dp_target, small]),
                                 ("mitm", [pairs]), ("quarters", [pairs])):
                command = ["--engine", engine, "--limit", "3", *args]
                expected = run([ZEROSET, "find", "--json", *command])
                expected_text = run([ZEROSET, "find", *command])
                self.assertEqual(expected[2], 0, expected[1])
                self.assertTrue(json.loads(expected[0])["subsets"])
                for ranks in (1, 2, 4):
                    with self.subTest(engine=engine, input=args[-1], ranks=ranks):
                        out, err, status = run(mpirun(ranks, ["--json", "--threads", "1", *command]))
                        self.assertEqual(status, 0, err)
                        got, want = json.loads(out), json.loads(expected[0])
                        self.assertEqual(json_answer(out), json_answer(expected[0]))
                        self.assertEqual([s["sums"] for s in got["subsets"]], [s["sums"] for s in want["subsets"]])
                        self.assertEqual((got["columns"], got["targets"]), (want["columns"], want["targets"]))
                        out, err, status = run(mpirun(ranks, ["--threads", "1", *command]))
                        self.assertEqual(normalise(out), normalise(expected_text[0]))
            # A checkpoint of the columns, read back by zeroset find.
            checkpoint = os.path.join(d, "l.ckpt")
            command = ["--engine", "mitm", "--limit", "3", "--checkpoint", checkpoint, *columns]
            out, err, status = run(mpirun(2, ["--json", "--threads", "1", *command]))
            self.assertEqual(status, 0, err)
            again = run([ZEROSET, "find", "--json", *command])
            self.assertEqual((again[1], again[2]), ("", 0))
            self.assertEqual(json.loads(again[0])["subsets"], json.loads(out)["subsets"])

    def test_narrowed_ledgers_as_find_answers_them(self):
        ledger = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "fixtures", "narrow.csv")
        for args in (["--target", "400.00", "--where", "customer=K1,K2"],
                     ["--target", "400.00", "--date-column", "date", "--within", "30", "--of", "2026-03-03"],
                     ["--target", "400.00"]):
            with self.subTest(args=args):
                command = ["--column", "amount", *args, ledger]
                expected = run([ZEROSET, "find", *command])
                out, err, status = run(mpirun(2, ["--threads", "1", *command]))
                self.assertEqual(status, expected[2], err)
                self.assertEqual(normalise(out), normalise(expected[0]))
        out, err, status = run(mpirun(2, ["--column", "amount", "--group-by", "customer", ledger]))
        self.assertEqual((out, status), ("", 2))
        self.assertIn("zeroset-mpi find: --group-by searches each group apart, which zeroset find does", err)
        # The sums near the target go one after another, which ranges handed to the ranks cannot prove.
        for option in ("--tolerance", "--over", "--under"):
            out, err, status = run(mpirun(2, ["--column", "amount", "--target", "400.00", option, "1.00", ledger]))
            self.assertEqual((out, status), ("", 2), option)
            self.assertIn(f"zeroset-mpi find: {option}: the sums near the target are searched one after another", err)

    def test_standard_output_that_cannot_be_written_is_told_as_find_tells_it(self):
        # Each rank's standard output made a full disk, or a pipe whose reader
        # is gone, before zeroset-mpi starts; mpirun adds its own lines.
        full = [sys.executable, "-c", "import os, sys; os.dup2(os.open('/dev/full', os.O_WRONLY), 1); "
                "os.execv(sys.argv[1], sys.argv[1:])"]
        gone = [sys.executable, "-c", "import os, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 1); "
                "os.execv(sys.argv[1], sys.argv[1:])"]
        with tempfile.TemporaryDirectory() as d:
            path = write_values(d, "v.txt", [5, -3, 9, -2, 4, -4])
            for args in (["find", path], ["find", "--json", path], ["find", "--plan", path], ["--help"]):
                with self.subTest(args=args):
                    out, err, status = run([MPIRUN, "--oversubscribe", "-np", "2"] + full + [ZEROSET_MPI] + args)
                    self.assertEqual(status, 2, err)
                    self.assertIn("zeroset-mpi: cannot write standard output: No space left on device\n", err)
                    out, err, status = run([MPIRUN, "--oversubscribe", "-np", "2"] + gone + [ZEROSET_MPI] + args)
                    self.assertEqual(status, 141, err)
                    self.assertNotIn("cannot write", err)


def rank_pids(mpirun_pid):
    """The pids of the ranks that mpirun started, by rank."""
    ranks = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent != mpirun_pid:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            if b"OMPI_COMM_WORLD_RANK" in env:
                ranks[int(env[b"OMPI_COMM_WORLD_RANK"])] = int(entry)
        except (OSError, ValueError, IndexError):
            continue
    return ranks


def proven_part(checkpoint):
    try:
        with open(checkpoint) as f:
            c = json.load(f)
        return int(c["proven_below"]) - int(c["space"]["first"])
    except (OSError, ValueError, KeyError, TypeError):
        return 0


def wait_for_progress(checkpoint, process, deadline=60):
    """Until the checkpoint holds a proven part; the search must still be running."""
    start = time.monotonic()
    while proven_part(checkpoint) <= 0:
        if process.poll() is not None:
            raise AssertionError("the search ended before its checkpoint showed progress")
        if time.monotonic() - start > deadline:
            raise AssertionError("no progress in the checkpoint within %d s" % deadline)
        time.sleep(0.05)


# What differs by design between runs of one question: the time taken, the
# work and tables of how it was split, and the threads and what they cost.
TIMING = {"seconds", "work_done", "peak_table_bytes"}
PLAN_TIMING = {"threads", "estimated_seconds"}


def without_timing(answer):
    d = json.loads(answer)
    for field in TIMING:
        d.pop(field, None)
    if d.get("plan"):
        for field in PLAN_TIMING:
            d["plan"].pop(field, None)
    return d


class QuartersTests(unittest.TestCase):
    """The quarters engine across ranks: one search a rank takes pieces of the residues; zeroset find's answer."""

    def planted(self, d):
        r = random.Random(38)
        values = [r.randint(-(2**40), 2**40) for _ in range(38)]
        for indices in ([3, 20, 30], [1, 36], [0, 9, 37]):
            values[indices[-1]] = -sum(values[i] for i in indices[:-1])
        return write_values(d, "planted.txt", values)

    def test_same_answer_as_find_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as d:
            path = self.planted(d)
            # Values near 2^55 with no answer: the automatic plan takes quarters.
            none = write_values(d, "none.txt", hard_values(44, 7))
            # An answer among the masks searched first, which ends the handing out.
            first = hard_values(44, 8)
            first[9] = -(first[2] + first[5])
            early = write_values(d, "early.txt", first)
            # Values that all share the factor 3, and a target that no sum of them reaches.
            thrice = write_values(d, "thrice.txt", [3 * v for v in hard_values(44, 9)])
            cases = (["--engine", "quarters", "--limit", "4", path],
                     ["--engine", "quarters", early],
                     ["--engine", "quarters", "--count", "--target", "1", thrice],
                     ["--engine", "quarters", "--limit", "2", "--fewest", path],
                     ["--engine", "quarters", "--count", path],
                     ["--engine", "quarters", "--target", "1", path],
                     ["--engine", "quarters", "--limit", "3", "--fewest", "--count", path],
                     [none])
            for args in cases:
                for output in (["--json"], []):
                    expected = run([ZEROSET, "find", "--threads", "1"] + output + args)
                    self.assertIn(expected[2], (0, 1), expected[1])
                    for ranks in (1, 2, 4):
                        with self.subTest(args=args[:-1], output=output, ranks=ranks):
                            out, err, status = run(mpirun(ranks, ["--threads", "1"] + output + args))
                            self.assertEqual(status, expected[2], err)
                            if output:
                                self.assertEqual(without_timing(out), without_timing(expected[0]))
                            else:
                                self.assertEqual(normalise(out), normalise(expected[0]))

    def test_stopped_and_resumed_through_the_checkpoint_as_find_resumes(self):
        # A job stopped once its checkpoint shows residues settled, then
        # continued from copies of that file by zeroset find and by 1, 2 and 4
        # ranks: the same answer, and the same finished checkpoint, byte for byte.
        values = hard_values(58, 9)
        values[50] = -(values[3] + values[30] + values[45])
        with tempfile.TemporaryDirectory() as d:
            path = write_values(d, "q58.txt", values)
            common = ["--engine", "quarters", "--json", "--threads", "1"]
            out, err, status = run([ZEROSET, "find"] + common + [path], timeout=300)
            self.assertEqual(status, 0, err)
            answer = json_answer(out)
            checkpoint = os.path.join(d, "stopped.ckpt")
            args = common + ["--checkpoint", checkpoint, "--checkpoint-every", "0.2", path]
            p = subprocess.Popen(mpirun(2, args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=MPI_ENV)
            start = time.monotonic()
            while proven_residue(checkpoint) is None:
                self.assertIsNone(p.poll(), "the search ended before its checkpoint showed residues settled")
                self.assertLess(time.monotonic() - start, 120, "no residue settled within 120 s")
                time.sleep(0.05)
            os.kill(rank_pids(p.pid)[0], signal.SIGTERM)
            p.communicate(timeout=60)
            self.assertEqual(p.returncode, 3)
            with open(checkpoint) as f:
                self.assertFalse(json.load(f)["complete"])
            finished = {}
            for runner in ("find", 1, 2, 4):
                with self.subTest(runner=runner):
                    copy = os.path.join(d, "resumed-%s.ckpt" % runner)
                    shutil.copy(checkpoint, copy)
                    resume = common + ["--checkpoint", copy, path]
                    out, err, status = run([ZEROSET, "find"] + resume if runner == "find" else mpirun(runner, resume),
                                           timeout=300)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(json_answer(out), answer)
                    finished[runner] = without_timing(out)
                    with open(copy, "rb") as f:
                        finished[str(runner) + " file"] = f.read()
            for runner in (1, 2, 4):
                self.assertEqual(finished[runner], finished["find"], runner)
                self.assertEqual(finished[str(runner) + " file"], finished["find file"], runner)


def proven_residue(checkpoint):
    try:
        with open(checkpoint) as f:
            proven = json.load(f)["residues"]["proven"]
        return proven if proven else None
    except (OSError, ValueError, KeyError, TypeError):
        return None


class CheckpointTests(unittest.TestCase):
    """A killed search restarts from its checkpoint and ends with the uninterrupted answer."""

    # The kill is sent once the checkpoint shows the first range settled, a
    # sixteenth of the space or less, and the killed run's table of 2K entries makes
    # the rest many seconds unoptimised. The restart takes a larger table:
    # the checkpoint holds masks, whatever the table.
    N = 40
    SLOW = ["--memory", "64K", "--checkpoint-every", "0.2"]
    REST = ["--memory", "256K", "--checkpoint-every", "0.2"]

    def inputs(self, d):
        late = hard_values(self.N, 6)
        late[-2] = -(late[3] + late[-5])  # an answer well into the space
        none = hard_values(self.N, 7)
        return {"late": write_values(d, "late.txt", late), "none": write_values(d, "none.txt", none)}

    def expected(self, path):
        out, err, status = run([ZEROSET, "find", "--json", "--threads", "2", path], timeout=300)
        self.assertIn(status, (0, 1), err)
        return json_answer(out), status

    def test_find_killed_with_sigkill_resumes(self):
        with tempfile.TemporaryDirectory() as d:
            for name, path in self.inputs(d).items():
                with self.subTest(array=name):
                    (answer, status) = self.expected(path)
                    checkpoint = os.path.join(d, name + ".find.ckpt")
                    command = [ZEROSET, "find", "--json", "--threads", "2", "--checkpoint", checkpoint]
                    p = subprocess.Popen(command + self.SLOW + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    wait_for_progress(checkpoint, p)
                    p.send_signal(signal.SIGKILL)
                    p.communicate()
                    self.assertEqual(p.returncode, -signal.SIGKILL)
                    before = proven_part(checkpoint)
                    self.assertGreater(before, 0)
                    out, err, resumed = run(command + self.REST + [path], timeout=300)
                    self.assertEqual(resumed, status, err)
                    self.assertEqual(json_answer(out), answer)
                    # Run again: the finished checkpoint answers at once.
                    out, err, again = run(command + self.REST + [path])
                    self.assertEqual((json_answer(out), again), (answer, status), err)

    def test_a_killed_rank_ends_the_job_and_the_restart_resumes(self):
        with tempfile.TemporaryDirectory() as d:
            for name, path in self.inputs(d).items():
                with self.subTest(array=name):
                    (answer, status) = self.expected(path)
                    checkpoint = os.path.join(d, name + ".mpi.ckpt")
                    args = ["--json", "--threads", "1", "--checkpoint", checkpoint]
                    p = subprocess.Popen(mpirun(2, args + self.SLOW + [path]), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=MPI_ENV)
                    wait_for_progress(checkpoint, p)
                    ranks = rank_pids(p.pid)
                    self.assertIn(1, ranks, "rank 1 not found among mpirun's children")
                    os.kill(ranks[1], signal.SIGKILL)
                    # No rank may hang: the job ends, and not as a success.
                    p.communicate(timeout=60)
                    self.assertNotEqual(p.returncode, 0)
                    self.assertGreater(proven_part(checkpoint), 0)
                    out, err, resumed = run(mpirun(2, args + self.REST + [path]), timeout=300)
                    self.assertEqual(resumed, status, err)
                    self.assertEqual(json_answer(out), answer)

    def test_stopped_by_the_time_limit_then_continued_by_the_other_runner(self):
        # The file is the same for both runners: zeroset find stopped once its
        # checkpoint holds the first answer, an MPI job that goes on from it and
        # is stopped by its time limit, and zeroset find again to the end, with
        # --limit 2 keeping the earlier find throughout. In the table of 512
        # entries the second answer lies 2^35 high masks in, beyond any
        # machine's reach; in find's last table of 256M it is a moment away.
        with tempfile.TemporaryDirectory() as d:
            values = hard_values(54, 8)
            values[2] = -values[0]  # mask 5, at the very start
            values[44] = -(values[4] + values[43])  # mask 2^44 + 2^43 + 2^4
            path = write_values(d, "two.txt", values)
            quick = ["--threads", "2", "--memory", "256M"]
            out, err, status = run([ZEROSET, "find", "--json", "--limit", "2"] + quick + [path], timeout=300)
            self.assertEqual(status, 0, err)
            answer = json_answer(out)
            self.assertEqual(answer[1], ["5", str(2**44 + 2**43 + 2**4)])
            checkpoint = os.path.join(d, "two.ckpt")
            args = ["--json", "--limit", "2", "--checkpoint", checkpoint, "--checkpoint-every", "0.2"]
            slow = ["--threads", "1", "--memory", "16K"]
            p = subprocess.Popen([ZEROSET, "find"] + args + slow + [path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            wait_for_progress(checkpoint, p)
            p.send_signal(signal.SIGINT)
            p.communicate(timeout=60)
            self.assertEqual(p.returncode, 3)
            with open(checkpoint) as f:
                self.assertIn("5", [s["mask"] for s in json.load(f)["subsets"]])
            before = proven_part(checkpoint)
            out, err, stopped = run(mpirun(2, args + slow + ["--time-limit", "2", path]), timeout=300)
            self.assertEqual(stopped, 3, err)
            self.assertEqual(json.loads(out)["status"], "stopped")
            with open(checkpoint) as f:
                saved = json.load(f)
            self.assertFalse(saved["complete"])
            self.assertIn("5", [s["mask"] for s in saved["subsets"]])
            self.assertGreaterEqual(proven_part(checkpoint), before)
            out, err, resumed = run([ZEROSET, "find"] + args + quick + [path], timeout=300)
            self.assertEqual(resumed, 0, err)
            self.assertEqual(json_answer(out), answer)


def mpmd(contexts):
    """One rank for each command line: mpirun's a : b form."""
    command = [MPIRUN, "--oversubscribe"]
    for k, context in enumerate(contexts):
        command += ([":"] if k else []) + ["-np", "1"] + context
    return command


class FailureTests(unittest.TestCase):
    """A rank whose search fails ends the job at once, names itself, and leaves the checkpoint resumable."""

    # The answer is mask 2^45 + 2^10 + 2^3: with the 512K tables of the ranks
    # that do not fail, minutes of search; with 256M tables, about a second.
    N = 54
    HEALTHY = [ZEROSET_MPI, "find", "--threads", "1", "--memory", "512K"]
    # Under this limit of address space (KiB) a rank starts, but the table of
    # about half a gigabyte that --memory 4G plans for its share is refused.
    REFUSED = ["sh", "-c", 'ulimit -v 450000 && exec "$0" "$@"', ZEROSET_MPI, "find", "--threads", "1",
               "--memory", "4G"]
    NO_PLAN = [ZEROSET_MPI, "find", "--threads", "1", "--memory", "16"]
    QUICK = ["--threads", "2", "--memory", "256M"]
    # The failing rank, how it fails, the job's status and message, and the
    # runner that resumes from the checkpoint.
    CASES = ((1, REFUSED, 4, "rank 1: the system refused memory", "find"),
             (0, REFUSED, 4, "rank 0: the system refused memory", "mpi"),
             (1, NO_PLAN, 2, "rank 1: the search was refused: no plan fits", "find"))

    def input(self, d):
        values = hard_values(self.N, 11)
        values[45] = -(values[3] + values[10])
        return write_values(d, "late.txt", values)

    def run_to_the_end(self, command, timeout):
        """Like run(), but a job that hangs is ended through mpirun, which ends its ranks."""
        p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=MPI_ENV)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.terminate()
            p.communicate(timeout=60)
            self.fail("the job did not end within %d s of a rank's failure" % timeout)
        return out.decode(), err.decode(), p.returncode

    def proven_checkpoint(self, path, checkpoint):
        """A checkpoint of some of the space proven, by a job stopped with SIGTERM."""
        args = ["--json", "--checkpoint", checkpoint, "--checkpoint-every", "0.2", path]
        p = subprocess.Popen(mpmd([self.HEALTHY + args, self.HEALTHY + args]), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=MPI_ENV)
        wait_for_progress(checkpoint, p)
        os.kill(rank_pids(p.pid)[0], signal.SIGTERM)
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 3)

    def test_a_failing_rank_stops_the_job_and_the_checkpoint_resumes(self):
        with tempfile.TemporaryDirectory() as d:
            path = self.input(d)
            out, err, status = run([ZEROSET, "find", "--json"] + self.QUICK + [path])
            self.assertEqual(status, 0, err)
            answer = json_answer(out)
            proven = os.path.join(d, "proven.ckpt")
            self.proven_checkpoint(path, proven)
            before = proven_part(proven)
            for k, (failing, how, expected_status, message, resumer) in enumerate(self.CASES):
                with self.subTest(failing_rank=failing, status=expected_status):
                    checkpoint = os.path.join(d, "case%d.ckpt" % k)
                    shutil.copy(proven, checkpoint)
                    args = ["--json", "--checkpoint", checkpoint, "--checkpoint-every", "0.2", path]
                    ranks = [self.HEALTHY + args, self.HEALTHY + args]
                    ranks[failing] = how + args
                    out, err, status = self.run_to_the_end(mpmd(ranks), timeout=60)
                    self.assertEqual(status, expected_status, err)
                    self.assertEqual(out, "")
                    self.assertIn(message, err)
                    # What was proven stays proven, and nothing more is claimed.
                    with open(checkpoint) as f:
                        self.assertFalse(json.load(f)["complete"])
                    self.assertGreaterEqual(proven_part(checkpoint), before)
                    resume = ["--checkpoint", checkpoint, "--json"] + self.QUICK + [path]
                    out, err, status = run([ZEROSET, "find"] + resume if resumer == "find" else mpirun(2, resume))
                    self.assertEqual(status, 0, err)
                    self.assertEqual(json_answer(out), answer)


    def test_a_failing_or_dying_rank_ends_a_search_of_the_residues(self):
        # 80 values near 2^55: hours of search on one thread, so only the
        # failure ends the job. Rank 1 is refused its tables (no plan fits
        # 16 bytes) or killed; the others are searching pieces of the residues.
        quarters = [ZEROSET_MPI, "find", "--threads", "1", "--engine", "quarters"]
        with tempfile.TemporaryDirectory() as d:
            path = write_values(d, "hours.txt", hard_values(80, 5))
            with self.subTest(rank_1="refused"):
                ranks = [quarters + [path], quarters + ["--memory", "16", path], quarters + [path]]
                out, err, status = self.run_to_the_end(mpmd(ranks), timeout=120)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertIn("zeroset-mpi: rank 1: the search was refused: the quarters engine needs", err)
                self.assertIn("every rank stopped", err)
            with self.subTest(rank_1="killed"):
                p = subprocess.Popen(mpmd([quarters + [path]] * 3), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=MPI_ENV)
                start = time.monotonic()
                ranks = {}
                while 1 not in ranks and time.monotonic() - start < 60 and p.poll() is None:
                    ranks = rank_pids(p.pid)
                    time.sleep(0.05)
                self.assertIn(1, ranks, "rank 1 not found among mpirun's children")
                os.kill(ranks[1], signal.SIGKILL)
                try:
                    out, err = p.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    p.terminate()
                    p.communicate(timeout=60)
                    self.fail("the job did not end within 120 s of rank 1's death")
                self.assertNotEqual(p.returncode, 0)
                self.assertEqual(out, b"")
                self.assertIn(b"signal 9", err)


class ShareTests(unittest.TestCase):
    """Ranks on one node share its default memory budget."""

    def test_two_ranks_each_plan_with_half_the_budget_of_one(self):
        with tempfile.TemporaryDirectory() as d:
            path = write_values(d, "v.txt", hard_values(40, 12))
            budgets = {}
            for ranks in (1, 2):
                out, err, status = run(mpirun(ranks, ["--plan", "--json", path]))
                self.assertEqual(status, 0, err)
                budgets[ranks] = json.loads(out)["memory_budget"]
            self.assertGreater(budgets[1], 0)
            self.assertEqual(budgets[2], budgets[1] // 2)


class RefusalTests(unittest.TestCase):
    """A checkpoint of another question is refused with a clear message and status 2."""

    def test_another_input_target_or_limit(self):
        with tempfile.TemporaryDirectory() as d:
            first = write_values(d, "first.txt", hard_values(20, 9))
            other = write_values(d, "other.txt", hard_values(20, 10))
            checkpoint = os.path.join(d, "c.ckpt")
            out, err, status = run([ZEROSET, "find", "--checkpoint", checkpoint, first])
            self.assertEqual(status, 1, err)
            with open(checkpoint, "rb") as f:
                saved = f.read()
            cases = (([other], "another input or target"),
                     (["--target", "7", first], "another input or target"),
                     (["--limit", "2", first], "--limit"),
                     (["--resume-from", "100", first], "another part of the space"))
            for args, message in cases:
                for runner in ("find", "mpi"):
                    with self.subTest(args=args, runner=runner):
                        options = ["--checkpoint", checkpoint] + args
                        command = [ZEROSET, "find"] + options if runner == "find" else mpirun(2, options)
                        out, err, status = run(command)
                        self.assertEqual(status, 2, err)
                        self.assertEqual(out, "")
                        self.assertIn("c.ckpt: a checkpoint of " + message, err)
                        with open(checkpoint, "rb") as f:
                            self.assertEqual(f.read(), saved, "a refused checkpoint must stay as it was")

    def test_not_a_checkpoint(self):
        with tempfile.TemporaryDirectory() as d:
            values = write_values(d, "v.txt", [1, 2, -3])
            for content in ("{", "{}", '{"zeroset_checkpoint": 1}', "[1, 2]"):
                checkpoint = os.path.join(d, "bad.ckpt")
                with open(checkpoint, "w") as f:
                    f.write(content)
                with self.subTest(content=content):
                    out, err, status = run([ZEROSET, "find", "--checkpoint", checkpoint, values])
                    self.assertEqual(status, 2, err)
                    # Malformed JSON names its line and column too.
                    self.assertRegex(err, r"bad\.ckpt(:\d+:\d+)?: not a zeroset checkpoint: ")


if __name__ == "__main__":
    unittest.main()
