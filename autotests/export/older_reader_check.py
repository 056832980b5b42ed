#!/usr/bin/env python3
"""The patient file as a reader of its older form reads it, written without the program's code.

That reader takes the six component records (each control's content property; every other
property skipped by its type tag) and then the forty bytes of the left ear's thresholds, and
stops there. Files that carry the right ear, the manual points and the Fowler pairs must read
with it exactly as the same record without them does.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
CONTROLS = ["RichEdit1", "Edit1", "Edit2", "VysledekSisi", "VysledekFow", "VysledekLu"]
CONTENT = {"Lines.Strings", "Text", "Caption"}


class Stream:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("data end early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def byte(self):
        return self.take(1)[0]

    def int(self, n):
        return int.from_bytes(self.take(n), "little", signed=True)

    def short_text(self):
        return self.take(self.byte()).decode("latin-1")

    def value(self, tag):
        """A value by its type tag: the text for text tags, None for anything skipped."""
        if tag == 0 or tag in (8, 9, 13):
            return None
        if tag == 1:
            items = []
            while (inner := self.byte()) != 0:
                items.append(self.value(inner))
            return items
        sizes = {2: 1, 3: 2, 4: 4, 5: 10, 15: 4, 16: 8, 17: 8, 19: 8}
        if tag in sizes:
            self.take(sizes[tag])
            return None
        if tag in (6, 7):
            return self.take(self.byte()).decode("cp1250")
        if tag == 10:
            self.take(self.int(4))
            return None
        if tag == 11:
            while self.byte():
                self.pos -= 1
                self.short_text()
            return None
        if tag == 12:
            return self.take(self.int(4)).decode("cp1250")
        if tag == 14:
            while (inner := self.byte()) != 0:
                if inner in (2, 3, 4):
                    self.value(inner)
                    inner = self.byte()
                assert inner == 1
                while self.byte():
                    self.pos -= 1
                    self.short_text()
                    self.value(self.byte())
            return None
        if tag == 18:
            return self.take(2 * self.int(4)).decode("utf-16-le")
        if tag == 20:
            return self.take(self.int(4)).decode("utf-8")
        raise ValueError("unknown tag %d" % tag)


def read_older_form(path):
    with open(path, "rb") as f:
        stream = Stream(f.read())
    fields = {}
    for control in CONTROLS:
        if stream.take(4) != b"TPF0":
            raise ValueError("no TPF0 for " + control)
        stream.short_text()  # class name
        if stream.short_text().lower() != control.lower():
            raise ValueError("not the record of " + control)
        content = [] if control == "RichEdit1" else ""
        while (name := stream.short_text()) != "":
            value = stream.value(stream.byte())
            if name in CONTENT:
                content = value
        if stream.byte() != 0:
            raise ValueError("child controls")
        fields[control] = content
    fields["left"] = list(struct.unpack("<10i", stream.take(40)))
    return fields


LEFT = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
RIGHT = [11, 12, 13, 14, 15, 16, 17, 18, 19, 20]
MANUAL = ["-", "-", "-", "8", "-", "-", "-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-", "20"]


class OlderReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)

    def write(self, name, *findings):
        path = os.path.join(ARGS.work, name)
        subprocess.run([ARGS.write_patient, path, "Dvořáková, Žofie", "505505/5555", ",".join(map(str, LEFT)),
                        ",".join(map(str, RIGHT)), "SISI: 85 %", "X", "ÚŘ", *findings], check=True)
        return path

    def test_manual_points_and_fowler_pairs_read_as_the_same_record_without_them(self):
        plain = self.write("bez.txt")
        findings = self.write("s-nalezy.txt", ",".join(MANUAL), "5:9,9:5,22:20")
        self.assertGreater(os.path.getsize(findings), os.path.getsize(plain))
        expected = {"RichEdit1": [], "Edit1": "Dvořáková, Žofie", "Edit2": "505505/5555",
                    "VysledekSisi": "SISI: 85 %", "VysledekFow": "X", "VysledekLu": "ÚŘ", "left": LEFT}
        self.assertEqual(read_older_form(plain), expected)
        self.assertEqual(read_older_form(findings), expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--write-patient", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
