#!/usr/bin/env python3
"""Renders spread over processes: zeltra-stitch joining row strips, scripts/farm running strips and
frames through GNU parallel on this machine, and through a real Slurm cluster started on this
machine (skipped, with a message, where Slurm cannot be had).

Run by CTest with ZELTRA_BINARY and ZELTRA_STITCH naming the built programs; the test class given
as the first argument, or all.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZELTRA = os.environ.get("ZELTRA_BINARY", os.path.join(ROOT, "build", "zeltra"))
STITCH = os.environ.get("ZELTRA_STITCH", os.path.join(ROOT, "build", "zeltra-stitch"))
FARM = os.path.join(ROOT, "scripts", "farm")
LOCAL_SLURM = os.path.join(ROOT, "scripts", "local-slurm")
DEMO = os.path.join(ROOT, "scenes", "demo.zel")
REGRESS = os.path.join(ROOT, "scenes", "regress")

# A sphere that moves with the clock, so that every frame differs.
MOVING = """camera { location <0, 1, -6> look_at <0, 0, 0> }
light_source { <5, 8, -6> color red 1 green 1 blue 1 }
sphere { <clock * 2 - 1, 0, 0>, 1 texture { pigment { color red 1 green 0.3 blue 0.2 } finish { phong 0.7 } } }
plane { <0, 1, 0>, -1 texture { pigment { checker color red 1 green 1 blue 1 color red 0.1 green 0.1 blue 0.1 } } }
"""


def render(scene, out, *switches, cwd=None):
    r = subprocess.run([ZELTRA, "+I" + scene, "+O" + out, "+FT", "-D", "-X", "-P"] + list(switches),
                       cwd=cwd, capture_output=True, encoding="latin-1")
    assert r.returncode == 0, r.stderr[-2000:]


def pixels_differing(a, b):
    with open(a, "rb") as f:
        x = f.read()
    with open(b, "rb") as f:
        y = f.read()
    assert len(x) == len(y), f"{a} has {len(x)} bytes, {b} {len(y)}"
    return sum(1 for i in range(18, len(x), 3) if x[i:i + 3] != y[i:i + 3])


def stitch(*args):
    return subprocess.run([STITCH] + list(args), capture_output=True, encoding="latin-1")


class Stitch(unittest.TestCase):
    """zeltra-stitch on strips made by +SR/+ER renders."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zeltra-stitch-")
        d = cls.dir
        render(DEMO, os.path.join(d, "whole.tga"), "+W48", "+H36")
        for first, last in ((1, 12), (13, 24), (25, 36), (10, 20)):
            render(DEMO, os.path.join(d, f"rows{first}.tga"), "+W48", "+H36", f"+SR{first}", f"+ER{last}")
        render(DEMO, os.path.join(d, "narrow.tga"), "+W40", "+H36", "+SR13", "+ER24")
        # The same rows of another scene: colours that cannot agree with the demo's.
        other = os.path.join(d, "other.zel")
        with open(other, "w") as f:
            f.write(MOVING)
        render(other, os.path.join(d, "other.tga"), "+W48", "+H36", "+SR10", "+ER20")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_strips_in_any_order_and_overlapping_make_the_whole_picture(self):
        for strips in (["rows1.tga", "rows13.tga", "rows25.tga"],
                       ["rows25.tga", "rows1.tga", "rows13.tga"],
                       ["rows1.tga", "rows10.tga", "rows13.tga", "rows25.tga"]):
            with self.subTest(strips=strips):
                out = self.path("joined.tga")
                r = stitch(out, *[self.path(s) for s in strips])
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f, open(self.path("whole.tga"), "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_png_strips_make_the_png_and_the_targa_of_the_whole_render(self):
        d = self.dir
        render(DEMO, os.path.join(d, "whole-png.png"), "+W48", "+H36", "+FP")
        strips = []
        for first, last in ((1, 12), (13, 24), (25, 36)):
            strips.append(os.path.join(d, f"png{first}.png"))
            render(DEMO, strips[-1], "+W48", "+H36", f"+SR{first}", f"+ER{last}", "+FP")
        for out, whole in (("joined.png", "whole-png.png"), ("joined-from-png.tga", "whole.tga")):
            with self.subTest(out=out):
                r = stitch(self.path(out), *strips)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path(out), "rb") as f, open(self.path(whole), "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_refusals(self):
        cases = [
            ("rows missing", ["rows1.tga", "rows25.tga"],
             "Rows 13 to 24 of the 48 x 36 picture are in no strip\n"),
            ("a strip of another width", ["rows1.tga", "narrow.tga", "rows25.tga"],
             f"Strip {self.path('narrow.tga')} is 40 x 36, but strip {self.path('rows1.tga')} is 48 x 36\n"),
            ("overlapping strips of two scenes", ["rows1.tga", "other.tga", "rows13.tga", "rows25.tga"],
             f"Strips {self.path('rows1.tga')} and {self.path('other.tga')} differ on row 11, which both "
             "hold: they are not of one picture, or overlap too little\n"),
            ("a file that is no picture", ["rows1.tga", "missing.tga"],
             f"Cannot read strip {self.path('missing.tga')}: No such file or directory\n"),
        ]
        for what, strips, message in cases:
            with self.subTest(what):
                out = self.path("refused.tga")
                if os.path.exists(out):
                    os.remove(out)
                r = stitch(out, *[self.path(s) for s in strips])
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, message)
                self.assertFalse(os.path.exists(out), "nothing is written when strips are refused")


@unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed (apt-get install parallel)")
class LocalFarm(unittest.TestCase):
    """scripts/farm --local: the strips and frames on this machine's cores."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zeltra-farm-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def farm(self, *args):
        r = subprocess.run([FARM, "submit"] + list(args) + ["--zeltra", ZELTRA], cwd=self.dir,
                           capture_output=True, encoding="latin-1")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def test_strips_without_antialiasing_are_the_single_render(self):
        whole = os.path.join(self.dir, "whole.tga")
        render(DEMO, whole, "+W64", "+H48")
        for strips in (1, 2, 7, 16):
            with self.subTest(strips=strips):
                out = os.path.join(self.dir, f"s{strips}.tga")
                self.farm(DEMO, "--strips", str(strips), "--local", "4", "--dir", f"job{strips}",
                          "+W64", "+H48", "+O" + out)
                self.assertEqual(pixels_differing(whole, out), 0)
                with open(whole, "rb") as f, open(out, "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_strips_with_antialiasing_and_the_default_overlap_are_the_single_render(self):
        for scene in (DEMO, os.path.join(REGRESS, "csg.zel"), os.path.join(REGRESS, "finishes.zel")):
            with self.subTest(scene=os.path.basename(scene)):
                name = os.path.basename(scene)
                whole = os.path.join(self.dir, "whole-" + name + ".tga")
                render(scene, whole, "+W96", "+H72", "+A0.3", "+L" + REGRESS)
                out = os.path.join(self.dir, "strips-" + name + ".tga")
                self.farm(scene, "--strips", "16", "--local", "8", "--dir", "job-" + name, "+W96", "+H72",
                          "+A0.3", "+L" + REGRESS, "+N1", "+O" + out)
                self.assertEqual(pixels_differing(whole, out), 0)

    def test_hosts_run_the_tasks_through_parallels_remote_mode(self):
        # ":" is GNU parallel's name for this machine, reached without ssh.
        whole = os.path.join(self.dir, "whole.tga")
        render(DEMO, whole, "+W48", "+H36")
        out = os.path.join(self.dir, "hosts.tga")
        self.farm(DEMO, "--strips", "3", "--hosts", ":", "--dir", "hosts", "+W48", "+H36", "+O" + out)
        self.assertEqual(pixels_differing(whole, out), 0)

    def test_too_little_overlap_is_refused_not_stitched_wrong(self):
        # One row above each strip is that strip's first row: it has nothing above it to agree on.
        out = os.path.join(self.dir, "thin.tga")
        r = subprocess.run([FARM, "submit", DEMO, "--strips", "4", "--local", "4", "--overlap", "1",
                            "--zeltra", ZELTRA, "--dir", "thin", "+W96", "+H72", "+A0.3", "+O" + out],
                           cwd=self.dir, capture_output=True, encoding="latin-1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("overlap too little", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_frames_are_the_single_renders_with_their_clock(self):
        scene = os.path.join(self.dir, "moving.zel")
        with open(scene, "w") as f:
            f.write(MOVING)
        self.farm(scene, "--frames", "1-5", "--clock", "0", "1", "--local", "3", "--dir", "frames",
                  "+W32", "+H24", "+Omove.tga")
        for frame in range(1, 6):
            with self.subTest(frame=frame):
                single = os.path.join(self.dir, f"single{frame}.tga")
                render(scene, single, "+W32", "+H24", f"+K{(frame - 1) / 4!r}")
                self.assertEqual(pixels_differing(single, os.path.join(self.dir, f"move{frame:04d}.tga")), 0)


class SlurmFarm(unittest.TestCase):
    """scripts/farm on a Slurm cluster of this machine: munged, slurmctld and slurmd started here."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zeltra-slurm-")
        r = subprocess.run([LOCAL_SLURM, "start", os.path.join(cls.dir, "cluster"), "4"],
                           capture_output=True, encoding="latin-1")
        if r.returncode == 77:
            shutil.rmtree(cls.dir)
            raise unittest.SkipTest("no Slurm here: " + r.stderr.strip())
        if r.returncode != 0:
            raise RuntimeError("local Slurm did not start: " + r.stderr)
        cls.env = dict(os.environ, SLURM_CONF=os.path.join(cls.dir, "cluster", "slurm.conf"))

    @classmethod
    def tearDownClass(cls):
        subprocess.call([LOCAL_SLURM, "stop", os.path.join(cls.dir, "cluster")])
        shutil.rmtree(cls.dir, ignore_errors=True)

    def submit_and_wait(self, job, *args, fail_once=None):
        env = dict(self.env)
        if fail_once is not None:
            env["ZELTRA_FARM_FAIL_ONCE"] = str(fail_once)
        r = subprocess.run([FARM, "submit"] + list(args) + ["--zeltra", ZELTRA, "--dir", job], cwd=self.dir,
                           env=env, capture_output=True, encoding="latin-1")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        deadline = time.time() + 600
        while time.time() < deadline:
            if os.path.exists(os.path.join(job, "done")) or os.path.exists(os.path.join(job, "failed")):
                break
            # A requeued task would wait the scheduler's requeue delay (two minutes); let it start now.
            q = subprocess.run(["squeue", "-h", "-o", "%i %r"], env=self.env, capture_output=True, encoding="latin-1")
            for line in q.stdout.splitlines():
                job_id, _, reason = line.partition(" ")
                if reason == "BeginTime":
                    subprocess.call(["scontrol", "update", f"JobId={job_id}", "StartTime=now"], env=self.env)
            time.sleep(0.5)
        self.assertTrue(os.path.exists(os.path.join(job, "done")), "the job did not finish")
        status = subprocess.run([FARM, "status", job], env=self.env, capture_output=True, encoding="latin-1")
        return status.stdout

    def test_sixteen_strips_with_a_task_that_fails_once(self):
        whole = os.path.join(self.dir, "whole.tga")
        render(DEMO, whole, "+W96", "+H72", "+A0.3")
        out = os.path.join(self.dir, "strips.tga")
        status = self.submit_and_wait(os.path.join(self.dir, "strips"), DEMO, "--strips", "16", "+W96", "+H72",
                                      "+A0.3", "+N1", "+O" + out, fail_once=3)
        self.assertEqual(pixels_differing(whole, out), 0)
        # Task 3 ran twice: once made to fail, once after Slurm requeued it.
        lines = [l for l in status.splitlines() if l.split(" ")[0].endswith("_3")]
        self.assertEqual(len(lines), 1, status)
        self.assertIn("restarts=1", lines[0])
        self.assertIn("COMPLETED", lines[0])
        with open(os.path.join(self.dir, "strips", "logs", "task-3.log"), encoding="latin-1") as f:
            self.assertIn("task 3: made to fail once", f.read())

    def test_ten_frames(self):
        scene = os.path.join(self.dir, "moving.zel")
        with open(scene, "w") as f:
            f.write(MOVING)
        self.submit_and_wait(os.path.join(self.dir, "frames"), scene, "--frames", "1-10", "--clock", "0", "1",
                             "+W32", "+H24", "+O" + os.path.join(self.dir, "move.tga"))
        for frame in range(1, 11):
            with self.subTest(frame=frame):
                single = os.path.join(self.dir, f"single{frame}.tga")
                render(scene, single, "+W32", "+H24", f"+K{(frame - 1) / 9!r}")
                self.assertEqual(pixels_differing(single, os.path.join(self.dir, f"move{frame:04d}.tga")), 0)


if __name__ == "__main__":
    suites = sys.argv[1:]
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = unittest.TestSuite(loader.loadTestsFromName(s, module) for s in suites) if suites \
        else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything skipped (no Slurm, no GNU parallel): CTest shows the suite as skipped.
    if result.skipped and len(result.skipped) >= result.testsRun:
        for _, reason in result.skipped:
            print("skipped:", reason)
        sys.exit(77)
