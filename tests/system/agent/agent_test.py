#!/usr/bin/env python3
"""zarnet-agent against the emulator daemon: a secure disk's arrival starts the program (a stand-in)
once per plug, not while it runs, again after it ended, and not at all when the user's setting
turns the prompt off."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, AGENT, STAND_IN = sys.argv[1], sys.argv[2], sys.argv[3]
check = emu_daemon.Checks()


def ctl(address, *words):
    r = subprocess.run([EMU, "ctl", "--connect", address, *words], capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, "ctl %s: %s" % (" ".join(words), r.stderr))


def starts(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.split()[0] for line in f]


def wait_for(condition, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


with tempfile.TemporaryDirectory() as state:
    with emu_daemon.running(EMU, state, "--reenumerate-ms", "50") as (env, address):
        log = os.path.join(state, "stand-in.log")
        run_flag = os.path.join(state, "stand-in.run")
        config = os.path.join(state, "config")
        env = dict(env, ZARNET_LOCK_DIR=state, ZARNET_AGENT_PROGRAM=STAND_IN, STAND_IN_LOG=log,
                   STAND_IN_RUN=run_flag, XDG_CONFIG_HOME=config, ZARNET_TIME_SCALE="10")
        agent = subprocess.Popen([AGENT], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            time.sleep(1)
            check(starts(log) == [], "a disk present when the agent starts is not an arrival")

            # A plug starts the program once, though several units arrive.
            open(run_flag, "w").close()
            ctl(address, "unplug")
            ctl(address, "plug")
            check(wait_for(lambda: starts(log) == ["started"]), "a plug starts the program: %r" % starts(log))
            time.sleep(2)
            check(starts(log) == ["started"], "once for one plug: %r" % starts(log))

            # While it runs, another plug starts nothing.
            ctl(address, "unplug")
            ctl(address, "plug")
            time.sleep(3)
            check(starts(log) == ["started"], "nothing while the program runs: %r" % starts(log))

            # Once it has ended, the next plug starts it again.
            os.unlink(run_flag)
            time.sleep(0.5)
            open(run_flag, "w").close()
            ctl(address, "unplug")
            ctl(address, "plug")
            check(wait_for(lambda: starts(log) == ["started", "started"]), "started again: %r" % starts(log))
            os.unlink(run_flag)
            time.sleep(0.5)

            # The user's setting turns the prompt off (read at each arrival).
            os.makedirs(os.path.join(config, "zarnet"))
            with open(os.path.join(config, "zarnet", "agent.conf"), "w") as f:
                f.write("# zarnet-agent\nprompt-on-arrival = no\n")
            ctl(address, "unplug")
            ctl(address, "plug")
            time.sleep(3)
            check(starts(log) == ["started", "started"], "the setting turns the prompt off: %r" % starts(log))
        finally:
            agent.terminate()
            out, _ = agent.communicate(timeout=30)
            check(agent.returncode == 0, "the agent ends at a termination request (%s)" % agent.returncode)
            print(out)
check.finish("agent_system_test")
