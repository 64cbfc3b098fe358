"""The operator window as a screen reader or a test robot sees it: the real program on a virtual
display, its accessibility tree read over the session's AT-SPI bus, against a simulated rack on
pseudo-terminals. Finds each fixture's tile by its port, reads its verdict and MAC labels by their
names as their values change, and presses Stop through the accessibility action.

    dbus-run-session -- python3 accessibility_test.py OPERATOR SIM PLAN
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

OPERATOR, SIM, PLAN = sys.argv[1:4]
FIXTURES = 2


def wait_for(what, condition, seconds=30, shown=lambda: ""):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"FAILED: {what} within {seconds} s {shown()}")


def find(node, predicate, depth=0):
    """The first accessible below `node` (itself included) that `predicate` takes."""
    if node is None or depth > 40:
        return None
    try:
        if predicate(node):
            return node
        for child in node:
            found = find(child, predicate, depth + 1)
            if found is not None:
                return found
    except Exception:  # a node that went away while being read
        return None
    return None


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def label_text(tile, name):
    label = find(tile, lambda n: n.name == name and n.getRole() == pyatspi.ROLE_LABEL)
    # Qt's labels offer no text interface: the window gives each value as the description too.
    return None if label is None else label.description


def main():
    work = tempfile.mkdtemp(prefix="zelk-a11y-")
    display_file = os.path.join(work, "display")
    with open(display_file, "w") as out:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-nolisten", "tcp",
                                 "-screen", "0", "1280x800x24"], pass_fds=(out.fileno(),),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
    env = dict(os.environ)
    rack = window = None
    try:
        display = wait_for("Xvfb", lambda: open(display_file).read().strip())
        env.update(DISPLAY=":" + display, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=work,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", ZELK_QRT_PORTS=os.path.join(work, "ports"),
                   QT_QPA_PLATFORM="xcb")
        rack = subprocess.Popen([SIM, "--rack", str(FIXTURES), "--link", env["ZELK_QRT_PORTS"]],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_for("the rack", lambda: os.path.exists(os.path.join(env["ZELK_QRT_PORTS"],
                                                                 f"COM{FIXTURES}")))
        ports = []
        for com in range(1, FIXTURES + 1):
            ports += ["--port", f"COM{com}"]
        window = subprocess.Popen([OPERATOR, "--plan", PLAN, *ports, "--db",
                                   os.path.join(work, "records.sqlite"), "--station", "a11y"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        app = wait_for("the window on the accessibility bus",
                       lambda: application("zelk-qrt-operator"))
        for com in range(1, FIXTURES + 1):
            port = f"COM{com:02d}"
            # The tile, not the port's entry in the set-up view's list or the tile's own caption.
            tile = wait_for(f"the tile {port}", lambda: find(
                app, lambda n: n.name == port and n.childCount >= 5))
            wait_for(f"{port} says PASS", lambda: label_text(tile, "verdict") == "PASS", 60,
                     lambda: f"(it says {label_text(tile, 'verdict')!r})")
            mac = label_text(tile, "mac")
            if not mac or len(mac) != 17:
                sys.exit(f"FAILED: {port}'s mac label says {mac!r}")
            for button in ("Retest", "Records"):
                if find(tile, lambda n: n.name == button and
                        n.getRole() == pyatspi.ROLE_PUSH_BUTTON) is None:
                    sys.exit(f"FAILED: {port} has no {button} button")
            print(f"ok: {port} PASS {mac}")
        for name in ("passedCount", "failedCount", "firstPassYield", "unitsPerHour"):
            if label_text(app, name) is None:
                sys.exit(f"FAILED: no {name} label")
        print(f"ok: passedCount {label_text(app, 'passedCount')}")
        stop = find(app, lambda n: n.name == "Stop" and n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if stop is None:
            sys.exit("FAILED: no Stop button")
        stop.queryAction().doAction(0)
        wait_for("Stop taken (the button disabled while the line stops)",
                 lambda: not stop.getState().contains(pyatspi.STATE_ENABLED))
        print("ok: Stop pressed through the accessibility action")
        # As the session's end or a script ends it: the window closes once its ports are free.
        window.terminate()
        try:
            window.wait(timeout=20)
        except subprocess.TimeoutExpired:
            window.kill()
            sys.exit("FAILED: SIGTERM did not close the window")
        if window.returncode != 0:
            sys.exit(f"FAILED: the window ended with status {window.returncode}")
        print("ok: SIGTERM closed the window")
    finally:
        # Whatever became of the test, nothing of it is left running or on the disk.
        for process in (window, rack, xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
