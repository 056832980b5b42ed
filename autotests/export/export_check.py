#!/usr/bin/env python3
"""tonvera-export as a user runs it, on patient files written by the program's own writer.

The FHIR Bundle goes through validators of the R4 definitions (validate-fhir.js); this test adds
what they do not check: the LOINC code of every ear and frequency against the table below, the
values, and that every reference resolves. The CSV table is read back with Python's csv module.
"""
import argparse
import csv
import datetime
import json
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None

HZ = [125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000]
# Pure-tone air-conduction threshold codes of the LOINC panel 89015-2: Hz -> (left, right).
LOINC = {
    250: ("91375-6", "91374-9"), 500: ("89024-4", "89025-1"), 1000: ("89016-0", "89017-8"),
    1500: ("91373-1", "91372-3"), 2000: ("89018-6", "89019-4"), 3000: ("89020-2", "89021-0"),
    4000: ("89022-8", "89023-6"), 6000: ("89026-9", "89027-7"), 8000: ("89028-5", "89029-3"),
}
SNOMED_EAR = {"89644007": "left", "25577004": "right"}
LOINC_SYSTEM = "http://loinc.org"
# Both patients' modification time: 2023-11-07 08:41:05 UTC.
MODIFIED = datetime.datetime(2023, 11, 7, 8, 41, 5, tzinfo=datetime.timezone.utc)

# name, birth number, left and right LevelIndex (125 .. 8000 Hz), SISI, Fowler, LU. Within a
# patient every threshold differs, so a value names its ear and frequency.
MARIE = ("Nováková, Marie", "655203/1234", list(range(1, 11)), list(range(11, 21)),
         "80% na 4000 Hz", "X", "Prave ucho +10db na 4000 Hz")
JIRI = ("Novák, Jiří", "700101/1234", [2, 3, 4, 5, 6, 7, 8, 9, 10, 12], [0] * 10, "", "X", "")


def run(*args):
    return subprocess.run([ARGS.export, *args], capture_output=True, encoding="utf-8", check=False)


class ExportProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.marie = os.path.join(ARGS.work, "novakova.txt")
        cls.jiri = os.path.join(ARGS.work, "novak.txt")
        for path, (name, birth, left, right, sisi, fowler, lu) in ((cls.marie, MARIE), (cls.jiri, JIRI)):
            subprocess.run([ARGS.write_patient, path, name, birth, ",".join(map(str, left)),
                            ",".join(map(str, right)), sisi, fowler, lu], check=True)
            os.utime(path, (MODIFIED.timestamp(), MODIFIED.timestamp()))
        cls.damaged = os.path.join(ARGS.work, "poskozeny.txt")
        with open(cls.marie, "rb") as f:
            data = f.read()
        with open(cls.damaged, "wb") as f:
            f.write(data[:-10])

    def path(self, name):
        return os.path.join(ARGS.work, name)

    def test_bundle_of_two_files_is_valid_r4_with_the_panel_codes(self):
        out = self.path("export.json")
        result = run("--fhir", out, self.marie, self.jiri)
        self.assertEqual(result.returncode, 0, result.stderr)
        validator = subprocess.run(["node", ARGS.validator, out], capture_output=True, encoding="utf-8", check=False)
        self.assertEqual(validator.returncode, 0, validator.stdout + validator.stderr)

        with open(out, encoding="utf-8") as f:
            bundle = json.load(f)
        self.assertEqual((bundle["resourceType"], bundle["type"]), ("Bundle", "collection"))
        resources = {e["fullUrl"]: e["resource"] for e in bundle["entry"]}
        self.assertEqual(len(resources), len(bundle["entry"]), "full URLs are unique")
        patients = {url: r for url, r in resources.items() if r["resourceType"] == "Patient"}
        names = {url: p["name"][0]["text"] for url, p in patients.items()}
        self.assertEqual(sorted(names.values()), sorted([MARIE[0], JIRI[0]]))
        for p in patients.values():
            identifier = p["identifier"][0]
            self.assertEqual(identifier["system"], "https://ncez.mzcr.cz/fhir/sid/rcis")
            expected = MARIE[1] if p["name"][0]["text"] == MARIE[0] else JIRI[1]
            self.assertEqual(identifier["value"], expected.replace("/", ""))

        thresholds = {MARIE[0]: {}, JIRI[0]: {}}
        texts = {MARIE[0]: {}, JIRI[0]: {}}
        for url, r in resources.items():
            if r["resourceType"] != "Observation":
                continue
            self.assertEqual(r["status"], "final")
            self.assertIn(r["subject"]["reference"], patients, "the subject resolves")
            for member in r.get("hasMember", []):
                self.assertIn(member["reference"], resources, "a panel member resolves")
                self.assertIn("bodySite", resources[member["reference"]], "a panel member is a threshold")
            self.assertEqual(datetime.datetime.fromisoformat(r["effectiveDateTime"]), MODIFIED)
            self.assertLessEqual(len([k for k in r if k.startswith("value")]), 1, "one value")
            name = names[r["subject"]["reference"]]
            if "valueString" in r:
                texts[name][r["code"]["coding"][0]["code"]] = r["valueString"]
            if "bodySite" not in r:
                continue
            ear = SNOMED_EAR[r["bodySite"]["coding"][0]["code"]]
            quantity = r["valueQuantity"]
            self.assertEqual((quantity["unit"], quantity["system"], quantity["code"]),
                             ("dB HL", "http://unitsofmeasure.org", "dB"))
            fixture = MARIE if name == MARIE[0] else JIRI
            levels = fixture[2] if ear == "left" else fixture[3]
            level = quantity["value"] // 5
            self.assertEqual(quantity["value"], 5 * level)
            hz = HZ[levels.index(level)]
            self.assertNotIn((ear, hz), thresholds[name], "each ear and frequency once")
            thresholds[name][(ear, hz)] = r["code"]["coding"][0]

        self.assertEqual(len(thresholds[MARIE[0]]), 20)
        # Novák's right ear: ten zeros, not tested, not exported.
        self.assertEqual(sorted(thresholds[JIRI[0]]), sorted(("left", hz) for hz in HZ))
        for name in thresholds:
            for (ear, hz), coding in thresholds[name].items():
                if hz == 125:
                    self.assertNotEqual(coding["system"], LOINC_SYSTEM, "LOINC has no 125 Hz code")
                    continue
                self.assertEqual((coding["system"], coding["code"]),
                                 (LOINC_SYSTEM, LOINC[hz][0 if ear == "left" else 1]), f"{name}, {ear} ear, {hz} Hz")
        self.assertEqual(sorted(texts[MARIE[0]].values()), sorted([MARIE[4], MARIE[6]]))
        self.assertEqual(texts[JIRI[0]], {})

    def test_csv_reads_back_with_quoting_and_decibels(self):
        out = self.path("export.csv")
        result = run("--csv", out, self.marie, self.jiri)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), "UTF-8 byte-order mark")
        self.assertIn('"Novák, Jiří"'.encode(), raw)
        with open(out, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["Soubor", "Jméno", "Rodné číslo", "Ucho", "Frekvence (Hz)", "Práh (dB HL)", "Metoda"])
        expected = []
        for path, (name, birth, left, right, *_) in ((self.marie, MARIE), (self.jiri, JIRI)):
            for ear, levels in (("levé", left), ("pravé", right)):
                if any(levels):
                    expected += [[path, name, birth, ear, str(hz), str(5 * level), "automatické vyšetření"]
                                 for hz, level in zip(HZ, levels)]
        self.assertEqual(rows[1:], expected)

    def test_damaged_file_among_good_ones_is_named_and_the_others_exported(self):
        out = self.path("damaged.csv")
        result = run("--csv", out, self.marie, self.damaged, self.jiri)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"Soubor „{self.damaged}“ není platný soubor pacienta", result.stderr)
        with open(out, encoding="utf-8-sig", newline="") as f:
            files = [row[0] for row in csv.reader(f)][1:]
        self.assertEqual(sorted(set(files)), sorted([self.marie, self.jiri]))

    def test_unwritable_output_is_said_in_czech_and_leaves_no_file(self):
        out = self.path("chybi/export.json")
        result = run("--fhir", out, self.marie)
        self.assertEqual(result.returncode, 2)
        self.assertIn(f"Soubor „{out}“ se nepodařilo zapsat: složka", result.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(out)))

    def test_help_is_czech(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Použití:", result.stdout)
        self.assertIn("--fhir VÝSTUP", result.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--export", "--write-patient", "--validator", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.path.isdir(os.path.join(os.path.dirname(ARGS.validator), "node_modules")):
        sys.exit("export_check: the FHIR validators are not installed; run scripts/fhir-validator")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
