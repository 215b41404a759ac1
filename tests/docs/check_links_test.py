#!/usr/bin/env python3
"""check_links.py on a small repository whose faults are known: it names
each of them and nothing else."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

README = """# Title

See [a](docs/a.md), [its part](docs/a.md#the-cards-codes-1-2),
[gone](docs/gone.md), [bad part](docs/a.md#no-such-heading), [here](#title),
[not here](#nowhere), [out](../elsewhere.md), [web](https://example.org/x.md),
![plot](docs/plot.png), `[in a code span](nowhere.md)`.

    [in a code block](nowhere.md)

```
[in a fence](nowhere.md)
```
"""
A = """# A

## The card's codes: 1, 2

Back to the [README](../README.md#title), and to [b](b.md).

```
# not a heading
```
"""
B = "# B\n\n## B\n\n[the second B](#b-1), [a third](#b-2)\n"

expected = {
    "README.md:4: (docs/gone.md) names a file that is not there",
    "README.md:4: (docs/a.md#no-such-heading) names an anchor that no heading of docs/a.md makes",
    "README.md:5: (#nowhere) names an anchor that no heading of README.md makes",
    "README.md:5: (../elsewhere.md) leads out of the repository",
    "docs/b.md:5: (#b-2) names an anchor that no heading of docs/b.md makes",
    "docs/orphan.md: no link from README.md leads here",
}

with tempfile.TemporaryDirectory() as root:
    os.makedirs(os.path.join(root, "docs"))
    for name, text in [("README.md", README), ("docs/a.md", A), ("docs/b.md", B),
                       ("docs/orphan.md", "# Orphan\n"), ("docs/plot.png", "")]:
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    found = set(check_links.faults(root))

for fault in sorted(found - expected):
    print(f"reported, but no fault: {fault}")
for fault in sorted(expected - found):
    print(f"not reported: {fault}")
print(f"check_links on the fixture: {len(found & expected)} of {len(expected)} faults found")
sys.exit(0 if found == expected else 1)
