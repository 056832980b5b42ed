#!/usr/bin/env python3
"""tonvera-register as an administrator runs it: an import of a folder of patient files written
by an independent writer (write_patient.py) with damaged files among them, a second import that
adds nothing, searches, an export of a period and the check."""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from write_patient import patient_file  # noqa: E402

ARGS = None
DAY = datetime.datetime(2025, 3, 14, 9, 30, tzinfo=datetime.timezone.utc)
LATER = datetime.datetime(2026, 3, 20, 10, 0, tzinfo=datetime.timezone.utc)


class RegisterProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.folder = os.path.join(ARGS.work, "pacienti")
        os.makedirs(os.path.join(cls.folder, "2026"))
        cls.database = os.path.join(ARGS.work, "registr.sqlite")
        files = {
            "novak.txt": (patient_file("Novák, Jiří", "700101/1234", list(range(1, 11)), list(range(2, 12)),
                                       ["Percepční nedoslýchavost", "oboustranná"], "80% na 4000 Hz", "X",
                                       "Prave ucho +10db"), DAY),
            "2026/novak-kontrola.txt": (patient_file("Novák, Jiří", "700101/1234", list(range(3, 13)),
                                                     list(range(4, 14))), LATER),
            "2026/svobodova": (patient_file("Svobodová, Šárka", "8562249999", [4] * 10, [6] * 10), LATER),
        }
        for name, (data, when) in files.items():
            path = os.path.join(cls.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (when.timestamp(), when.timestamp()))
        good = files["novak.txt"][0]
        # Damaged: cut in the thresholds, and a record that breaks off in its properties.
        with open(os.path.join(cls.folder, "useknuty.txt"), "wb") as f:
            f.write(good[:-13])
        with open(os.path.join(cls.folder, "2026", "rozbity.txt"), "wb") as f:
            f.write(good[:60])
        # Not a patient file at all: passed over, not reported as damaged.
        with open(os.path.join(cls.folder, "poznamka.txt"), "w", encoding="utf-8") as f:
            f.write("Objednat na kontrolu.\n")

    def run_register(self, *args):
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(ARGS.work, "config"), LANG="C.UTF-8")
        return subprocess.run([ARGS.register, "--database", self.database, *args], capture_output=True,
                              encoding="utf-8", check=False, cwd=ARGS.work, env=env)

    def test_1_import_counts_and_names_damaged_files(self):
        first = self.run_register("import", self.folder)
        self.assertEqual(first.returncode, 1, first.stderr)
        self.assertIn("Zapsáno do registru: 3 soubory pacienta; už v registru bylo: 0 souborů pacienta.",
                      first.stderr)
        self.assertIn("Vynecháno: 2 soubory pacienta.", first.stderr)
        for damaged in ("useknuty.txt", "rozbity.txt"):
            lines = [line for line in first.stderr.splitlines() if damaged in line]
            self.assertEqual(len(lines), 1, first.stderr)
            self.assertIn("Soubor byl vynechán.", lines[0])
        self.assertNotIn("poznamka.txt", first.stderr.replace("(poznamka.txt)", ""))

        second = self.run_register("import", self.folder)
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn("Zapsáno do registru: 0 souborů pacienta; už v registru bylo: 3 soubory pacienta.",
                      second.stderr)

    def test_2_find_by_name_and_birth_number(self):
        cases = {
            "novak": ["Novák, Jiří"],
            "SVOBODOVA": ["Svobodová, Šárka"],
            "sarka": ["Svobodová, Šárka"],
            "700101/1234": ["Novák, Jiří"],
            "7001011234": ["Novák, Jiří"],
            "856224/9999": ["Svobodová, Šárka"],
            "20.3.2026": ["Novák, Jiří", "Svobodová, Šárka"],
        }
        for text, names in cases.items():
            with self.subTest(text=text):
                found = self.run_register("find", text)
                self.assertEqual(found.returncode, 0, found.stderr)
                listed = [line.split(",", 2)[0] + "," + line.split(",", 2)[1]
                          for line in found.stdout.splitlines() if not line.startswith(" ")]
                self.assertEqual(sorted(listed), sorted(names), found.stdout)
        novak = self.run_register("find", "novák")
        self.assertIn("(2 vyšetření)", novak.stdout)

    def test_3_export_of_a_period(self):
        out = os.path.join(ARGS.work, "obdobi.json")
        done = self.run_register("export", "--fhir", out, "--od", "1.1.2026", "--do", "31.12.2026")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, encoding="utf-8") as f:
            bundle = json.load(f)
        patients = sorted(e["resource"]["name"][0]["family"] for e in bundle["entry"]
                          if e["resource"]["resourceType"] == "Patient")
        self.assertEqual(patients, ["Novák", "Svobodová"])
        # Each observation carries its examination's date, and a note that says what that date is.
        observations = [e["resource"] for e in bundle["entry"] if e["resource"]["resourceType"] == "Observation"]
        self.assertTrue(observations)
        for observation in observations:
            self.assertTrue(observation["effectiveDateTime"].startswith("2026-03-20"), observation)
            self.assertIn("uložení vyšetření do registru", observation["note"][0]["text"])
        empty = self.run_register("export", "--fhir", os.path.join(ARGS.work, "nic.json"), "--do", "1.1.2020")
        self.assertEqual(empty.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(ARGS.work, "nic.json")))

    def test_4_check_and_wrong_command_lines(self):
        check = self.run_register("check")
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertIn("Dostupný: ano", check.stdout)
        self.assertIn("Verze schématu: 1", check.stdout)
        self.assertIn("Ve frontě stanice: 0 vyšetření", check.stdout)
        for wrong in (["smaz"], ["find"], ["export"], ["import"], ["check", "--od", "1.1.2026"],
                      ["--database", "postgresql://sestra:tajne@server/tonvera", "check"]):
            with self.subTest(arguments=wrong):
                result = subprocess.run([ARGS.register, *wrong], capture_output=True, encoding="utf-8", check=False,
                                        cwd=ARGS.work)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotIn("tajne", result.stderr)
        helped = subprocess.run([ARGS.register, "--help"], capture_output=True, encoding="utf-8", check=True)
        self.assertTrue(helped.stdout.startswith("Použití:"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--register", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
