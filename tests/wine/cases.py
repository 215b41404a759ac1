"""What the two Wine scripts share: a check that records a failure and goes
on, and the run of their cases in order, each framed as GoogleTest frames
a test."""
import sys
import time

failures = []


def check(case, condition, what):
    """Records what as a failure of case unless condition holds.
    Return: condition."""
    if not condition:
        failures.append(f"{case}: {what}")
        print(f"  FAIL {what}")
    return condition


def run_cases(title, cases):
    """Runs each case, in order; one that raises fails, and the rest still
    run. Ends the script: status 1 when any check failed."""
    for test in cases:
        print(f"[ RUN  ] {test.__name__}")
        started = time.monotonic()
        before = len(failures)
        try:
            test()
        except Exception as e:  # a broken case must not hide the others
            check(test.__name__, False, f"raised {e!r}")
        verdict = "OK" if len(failures) == before else "FAILED"
        print(f"[ {verdict:4} ] {test.__name__} ({time.monotonic() - started:.1f} s)")
    print(f"{title}: {len(failures)} failure(s)")
    sys.exit(1 if failures else 0)
