#!/usr/bin/python3
"""Runs the bridge benchmark: the package bridge_bench beside this file
(bench/README.md says what it measures)."""

import sys

from bridge_bench.cli import main

if __name__ == "__main__":
    sys.exit(main())
