#!/usr/bin/env python3
"""Writes the saved states of hostile capture texts kept beside this script.

Each file is the plug-in's state element with the capture properties only
(the tests put them into a full state): "namData" holds the capture text as
the plug-in saves it, compressed with zlib and written in the framework's own
base-64 form (the byte count, a '.', then six bits per character, least
significant first, from its own alphabet).

    overlong-after-brace.xml   "{" and the overlong form C0 92: its parse error
                               once quoted the raw bytes, and turning that
                               message into text overran the heap.
    empty-objects-bomb.xml     about 88 KB that inflate to just under 64 MiB: a
                               Linear whose weights list holds 22 million {}.
    zeros-bomb.xml             the same size: a Linear of 33 million zero weights.
"""
import os
import zlib

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
LIMIT = 64 << 20  # the largest capture text the plug-in inflates


def framework_base64(data: bytes) -> str:
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range(count))


def bomb(element: bytes, receptive_field: int) -> tuple[bytes, int]:
    """A Linear capture whose weights list repeats `element` up to just under
    the limit, and the number of elements in that list."""
    head = (b'{"version":"0.5.4","architecture":"Linear","config":{"receptive_field":%d,"bias":false},'
            b'"sample_rate":48000,"weights":[' % receptive_field)
    tail = b"0]}"
    repeats = (LIMIT - 1 - len(head) - len(tail)) // len(element)
    return head + element * repeats + tail, repeats + 1


def write_state(name: str, text: bytes) -> None:
    data = framework_base64(zlib.compress(text, 9))
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n\n'
           f'<KELTO namPath="" namName="{os.path.splitext(name)[0]}" namData="{data}" namLoudness="-18.0"/>\n')
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "w", encoding="ascii") as out:
        out.write(xml)


write_state("overlong-after-brace.xml", b"{\xc0\x92")
write_state("empty-objects-bomb.xml", bomb(b"{},", 1)[0])
# As many taps as it has weights (33 million: eight digits, like the placeholder).
write_state("zeros-bomb.xml", bomb(b"0,", bomb(b"0,", 10000000)[1])[0])
