#!/usr/bin/env python3
"""scripts/check-layers on small planted trees: what it must refuse and what it must let pass."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")

TABLE = """\
# Atlas

## Layers
```
foundation | src/foundation/ | -
app        | src/app/        | foundation
```
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "atlas.md"), "w", encoding="utf-8") as f:
            f.write(table)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        done = subprocess.run([sys.executable, SCRIPT, "--root", root],
                              capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_one_way_folders_pass(self):
        code, err = run({
            "src/foundation/clock/clock.h": "#pragma once\n",
            "src/app/features/chat/room.h": '#include "foundation/clock/clock.h"\n',
            "src/app/features/call/call.h": '#include "features/chat/room.h"\n',
        })
        self.assertEqual(code, 0, err)

    def test_a_cycle_between_two_feature_folders_fails(self):
        # Both folders are in one unit, so only the folder check can see it.
        code, err = run({
            "src/app/features/chat/room.h": '#include "features/call/call.h"\n',
            "src/app/features/call/call.h": '#include "features/chat/room.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn("folder cycle: src/app/features/call -> src/app/features/chat -> "
                      "src/app/features/call", err)
        self.assertIn('src/app/features/chat/room.h includes "features/call/call.h"', err)

    def test_a_longer_cycle_is_named_with_every_step(self):
        code, err = run({
            "src/app/a/a.h": '#include "b/b.h"\n',
            "src/app/b/b.h": '#include "c/c.h"\n',
            "src/app/c/c.cpp": '#include "a/a.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn("folder cycle: src/app/a -> src/app/b -> src/app/c -> src/app/a", err)

    def test_an_include_that_climbs_a_layer_fails(self):
        code, err = run({
            "src/foundation/clock/clock.h": '#include "features/chat/room.h"\n',
            "src/app/features/chat/room.h": "#pragma once\n",
        })
        self.assertEqual(code, 1)
        self.assertIn('foundation may not include "features/chat/room.h"', err)

    def test_a_file_no_unit_owns_fails(self):
        code, err = run({"src/stray/x.h": "#pragma once\n"})
        self.assertEqual(code, 1)
        self.assertIn("src/stray/x.h: belongs to no unit", err)

    def test_a_table_listing_a_unit_above_its_dependency_is_refused(self):
        table = TABLE.replace("foundation | src/foundation/ | -\napp        | src/app/        | foundation\n",
                              "app | src/app/ | foundation\nfoundation | src/foundation/ | -\n")
        code, err = run({"src/app/x.h": "#pragma once\n"}, table)
        self.assertEqual(code, 2)
        self.assertIn("listed below it", err)

    def test_todays_tree_passes(self):
        done = subprocess.run([sys.executable, SCRIPT, "--root", ROOT], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
