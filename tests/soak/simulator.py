"""zelk-qrt-sim for the soak scripts: a simulated module on COM1 for the length of a `with` block.

The simulator does not end when its standard input closes, so a script that fails half-way
must still stop it, or the test hangs until its time-out. Leaving the block by any way (an
early return, an exception) sends it `quit`, then ends it by signal if it does not go.
"""

import os
import subprocess


class SimulatorError(Exception):
    pass


class Simulator:
    """Serves COM1 behind `folder`/ports/COM1; `args` are further zelk-qrt-sim options."""

    def __init__(self, path, folder, *args):
        self.link = os.path.join(folder, "ports", "COM1")
        self._argv = [path, "--link", os.path.dirname(self.link), "--com", "1", *args]
        self._process = None

    def __enter__(self):
        self._process = subprocess.Popen(self._argv, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        try:
            first = self._process.stdout.readline().strip()
            if not first.startswith("COM1 = "):
                raise SimulatorError("the simulator did not start: %r" % first)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exception):
        self.stop()

    def control(self, word):
        """Sends one control line; the simulator's answer, without its line end."""
        self._process.stdin.write(word + "\n")
        self._process.stdin.flush()
        return self._process.stdout.readline().strip()

    def stop(self):
        """Ends the simulator; safe to call again."""
        process = self._process
        if process.poll() is None:
            try:
                process.stdin.write("quit\n")
                process.stdin.close()
            except OSError:
                pass
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for stream in (process.stdin, process.stdout):
            try:
                stream.close()
            except OSError:
                pass
