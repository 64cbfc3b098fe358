#!/usr/bin/env python3
"""Bench lines without a module, for programs under Wine: pseudo-terminals linked into a ports
folder, whose far ends this relay serves as a loopback plug (TX and RX bridged) or as a
null-modem cable between two ports.

    bench-lines.py FOLDER --plug COM10 --pair COM11 COM12

Runs until it is stopped. The relay keeps each terminal end open itself, so a program that
closes a port and opens it again finds the line as it left it: a real plug does not go away
between two runs either.
"""

import argparse
import os
import pty
import selectors
import signal
import sys
import tty


def linked_line(folder, name):
    """A pseudo-terminal in raw mode whose terminal end is linked as FOLDER/NAME; returns the
    far end."""
    far, near = pty.openpty()
    tty.setraw(near)
    link = os.path.join(folder, name)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(near), link)
    # `near` stays open for as long as the relay runs.
    return far


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--plug", action="append", default=[], metavar="NAME")
    parser.add_argument("--pair", action="append", nargs=2, default=[], metavar="NAME")
    args = parser.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    # Where the bytes read from each far end are written: back to itself, or across the pair.
    route = {}
    for name in args.plug:
        far = linked_line(args.folder, name)
        route[far] = far
    for first, second in args.pair:
        a, b = linked_line(args.folder, first), linked_line(args.folder, second)
        route[a], route[b] = b, a

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    selector = selectors.DefaultSelector()
    for far in route:
        selector.register(far, selectors.EVENT_READ)
    print("ready", flush=True)
    while True:
        for key, _ in selector.select():
            data = os.read(key.fd, 4096)
            view = memoryview(data)
            while view:
                view = view[os.write(route[key.fd], view):]


if __name__ == "__main__":
    main()
