#!/usr/bin/env python3
"""check_commands.py on small repositories whose faults are known: it names
each of them and nothing else."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_commands  # noqa: E402

COMMANDS = "    ./run     # start it\n    ./test    # test it\n"
INTRO = "# Title\n\nWhat it is.\n\n"
# name, README.md, the files made executable, the faults expected
CASES = [
    ("as it should be", INTRO + COMMANDS + "\nMore.\n\n    other code\n", ["run", "test"], []),
    ("past the first screen", INTRO + "Words.\n" * 26 + "\n" + COMMANDS, ["run", "test"],
     ["README.md:33: the commands end past line 30"]),
    ("an argument added", INTRO + "    ./run --release\n    ./test\n", ["run", "test"],
     ["README.md:5: the commands are ['./run --release', './test'], not ['./run', './test']"]),
    ("a third command", INTRO + COMMANDS + "    make\n", ["run", "test"],
     ["README.md:5: the commands are ['./run', './test', 'make'], not ['./run', './test']"]),
    ("swapped", INTRO + "    ./test\n    ./run\n", ["run", "test"],
     ["README.md:5: the commands are ['./test', './run'], not ['./run', './test']"]),
    ("a command that cannot be run", INTRO + COMMANDS, ["run"],
     ["./test is not an executable file of the repository"]),
    ("no code block", INTRO, ["run", "test"], ["README.md has no code block"]),
]

failed = 0
for name, readme, executables, expected in CASES:
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
            f.write(readme)
        for command in ("run", "test"):
            path = os.path.join(root, command)
            with open(path, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\n")
            os.chmod(path, 0o755 if command in executables else 0o644)
        found = check_commands.faults(root)
    if found != expected:
        failed += 1
        print(f"{name}: reported {found}, expected {expected}")
print(f"check_commands on the fixtures: {len(CASES) - failed} of {len(CASES)} as expected")
sys.exit(1 if failed else 0)
