"""Writes patient files on its own, from the file's description alone: the six component records
(RichEdit1, Edit1, Edit2, VysledekSisi, VysledekFow, VysledekLu) in the component-stream form,
then ThresholdArray as little-endian signed 32-bit values. It shares no code with the program, so
that the register's import is tested on files the program did not write."""
import struct


def _short(text):
    data = text.encode("latin-1")
    return bytes([len(data)]) + data


def _integer(value):
    if -128 <= value <= 127:
        return b"\x02" + struct.pack("<b", value)
    if -32768 <= value <= 32767:
        return b"\x03" + struct.pack("<h", value)
    return b"\x04" + struct.pack("<i", value)


def _text(text, single):
    if all(ord(c) < 128 for c in text):
        data = text.encode("ascii")
        if len(data) < 256:
            return b"\x06" + bytes([len(data)]) + data
        return b"\x0c" + struct.pack("<I", len(data)) + data
    utf8 = text.encode("utf-8")
    if single and len(utf8) >= 2 * len(text):
        return b"\x12" + struct.pack("<I", len(text)) + text.encode("utf-16-le")
    return b"\x14" + struct.pack("<I", len(utf8)) + utf8


def _record(class_name, name, layout, content_name, content):
    out = b"TPF0" + _short(class_name) + _short(name)
    for prop, value in layout:
        out += _short(prop) + (_integer(value) if isinstance(value, int) else b"\x07" + _short(value))
    if content_name == "Lines.Strings":
        if content:
            out += _short(content_name) + b"\x01" + b"".join(_text(line, False) for line in content) + b"\x00"
    elif content:
        out += _short(content_name) + _text(content, True)
    return out + b"\x00\x00"


def patient_file(name, birth_number, left, right, diagnosis=(), sisi="", fowler="X", lu=""):
    """The bytes of a patient file with both ears (ten LevelIndex values each)."""
    assert len(left) == 10 and len(right) == 10
    data = _record("TRichEdit", "RichEdit1", [("Left", 8), ("Top", 300), ("Width", 600), ("Height", 140),
                                              ("ScrollBars", "ssBoth"), ("TabOrder", 4)],
                   "Lines.Strings", list(diagnosis))
    data += _record("TEdit", "Edit1", [("Left", 120), ("Top", 16), ("Width", 300), ("Height", 21)], "Text", name)
    data += _record("TEdit", "Edit2", [("Left", 120), ("Top", 48), ("Width", 160), ("Height", 21)], "Text",
                    birth_number)
    for label, text in (("VysledekSisi", sisi), ("VysledekFow", fowler), ("VysledekLu", lu)):
        data += _record("TLabel", label, [("Left", 700), ("Top", 40000), ("Width", 9), ("Height", 13)], "Caption",
                        text)
    return data + struct.pack("<20i", *left, *right)
