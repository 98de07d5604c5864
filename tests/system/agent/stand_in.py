#!/usr/bin/env python3
"""Stands in for the desktop program: notes its start in STAND_IN_LOG, then holds the program's
single-instance lock as the program does (or finds it held and ends, as a second instance does)
until the file STAND_IN_RUN is removed."""
import fcntl
import os
import sys
import time

lock = open(os.path.join(os.environ["ZARNET_LOCK_DIR"], f"zarnet-program-{os.geteuid()}.lock"), "a")
try:
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    with open(os.environ["STAND_IN_LOG"], "a") as log:
        log.write("duplicate %s\n" % " ".join(sys.argv))
    sys.exit(0)
with open(os.environ["STAND_IN_LOG"], "a") as log:
    log.write("started %s\n" % " ".join(sys.argv))
while os.path.exists(os.environ["STAND_IN_RUN"]):
    time.sleep(0.05)
