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

failures = 0
for path, include, forbidden in CASES:
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as source:
            source.write(f"#include {include}\n")
        run = subprocess.run([CHECK, "--root", root], capture_output=True, text=True)
        reported = run.returncode != 0
        if reported != forbidden:
            failures += 1
            print(f"{path} including {include}: expected {'a report' if forbidden else 'none'},"
                  f" got exit {run.returncode}: {run.stdout.strip()}")
sys.exit(1 if failures else 0)
