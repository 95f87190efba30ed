#!/usr/bin/env python3
"""The include check against a planted tree: every forbidden arrow is reported, allowed ones
are not."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

# (file, include, forbidden?)
CASES = [
    ("planning/Plan.cpp", "<QWidget>", True),                     # the engine including Qt
    ("platform/media/Asset.cpp", '"platform/ui/Widgets.h"', True),  # the engine including the UI
    ("face/Face.cpp", '"content/Store.h"', True),                 # an arrow upwards in the engine
    ("songs/models/SongsViewModel.cpp", "<QString>", True),       # a view model including Qt
    ("songs/models/SongsViewModel.h", '"ui/Buttons.h"', True),    # a view model including the kit
    ("songs/SongsViewController.cpp", '"content/TabsQuery.h"', True),  # a screen on the engine
    ("flow/ProcessingViewController.cpp", '"planning/Planner.h"', True),
    ("ui/Confetti.cpp", '"content/StaticOrRandom.h"', True),      # the kit including content
    ("ui/Buttons.cpp", '"foundation/Print.h"', False),
    ("songs/SongsViewController.cpp", '"songs/models/SongsViewModel.h"', False),
    ("songs/SongsViewController.cpp", '"services/Catalogue.h"', False),
    ("songs/SongsViewController.cpp", "<QWidget>", False),
    ("songs/SongsViewController.cpp", '"foundation/Print.h"', False),
    ("songs/SongsViewController.cpp", '"foundation/CropInfo.h"', True),
    ("songs/models/SongsViewModel.cpp", '"services/Catalogue.h"', False),
    ("songs/models/SongsViewModel.cpp", '"content/TabsQuery.h"', False),
    ("planning/Plan.cpp", '"content/TabsQuery.h"', False),
    ("tools/render/main.cpp", "<QWidget>", False),
]

# Trees of several files, ({file: text}, forbidden?): the arrows between folders and the
# process-wide accessors.
TREES = [
    ({"flow/A.h": '#include "intake/B.h"\n', "intake/B.h": '#include "flow/C.h"\n'}, True),
    ({"flow/A.h": '#include "intake/B.h"\n', "intake/B.h": '#include "sharing/C.h"\n'}, False),
    ({"app/App.cpp": '#include "flow/A.h"\n', "flow/A.h": '#include "shell/B.h"\n'}, False),
    ({"flow/A.cpp": '#include "app/App.h"\n'}, True),
    ({"content/Thing.h": "class Thing {\n public:\n  static Thing& shared();\n};\n"}, True),
    ({"content/Thing.h": "struct Thing {\n  static const Thing* current();\n};\n"}, True),
    ({"content/Cloud.h": "std::shared_ptr<Database> sharedDatabase();\n"}, True),
    ({"content/Thing.h": "struct Thing {\n  static Thing standard();\n};\n"}, False),
    ({"content/Thing.h": "struct Thing {\n  std::shared_ptr<Thing> sharedSelf();\n};\n"}, False),
    ({"tests/content/Fake.h": "struct Fake {\n  static Fake& shared();\n};\n"}, False),
]
TREES += [({path: f"#include {include}\n"}, forbidden) for path, include, forbidden in CASES]

failures = 0
for files, forbidden in TREES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as source:
                source.write(text)
        run = subprocess.run([CHECK, "--root", root], capture_output=True, text=True)
        reported = run.returncode != 0
        if reported != forbidden:
            failures += 1
            print(f"{files}: expected {'a report' if forbidden else 'none'},"
                  f" got exit {run.returncode}: {run.stdout.strip()}")
sys.exit(1 if failures else 0)
