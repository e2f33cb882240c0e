"""How the unit checks written in python end: every problem on standard error
and status 1, or one line of what was checked and status 0."""

import sys


def report(problems, summary):
    """Prints the problems and returns 1, or prints the summary and returns 0."""
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(summary)
    return 0
