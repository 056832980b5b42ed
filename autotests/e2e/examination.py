#!/usr/bin/env python3
"""A whole examination through the real program, as an examiner and a patient go through it.

The program runs under an X server of its own (Xvfb) and plays into a JACK server, in a fresh
working directory with calibration tables written here. A simulated patient (e2e_patient) listens
to the program's two output ports and presses like a person when a tone reaches the threshold of a
hidden audiogram. This script is the examiner: it types, clicks and presses keys through the X
server with xdotool, and checks what the patient heard and what the program saved.

Nothing here waits a fixed time for the program: every wait is for a window, a file or a sound,
and every wait is bounded. On failure a screenshot, the patient's log and the program's output
are left in the working directory.
"""

import argparse
import datetime
import glob
import hashlib
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

FREQUENCIES = [125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000]
LEVELS = 21
CLIENT_HEIGHT = 781  # the main window's designed client area, below its menu bar

# The hidden audiogram as LevelIndex per test index (0..9 left ear, 10..19 right ear). Each ear
# and frequency answered here has its own threshold, so a tone in the wrong ear or at the wrong
# frequency's word shows in the stored result. 99: never heard.
NEVER = 99
AUDIOGRAM = [4, 1] + [NEVER] * 8 + [2, 5] + [NEVER] * 8
# The thresholds the run must store: the two answered frequencies of each ear; the third one is
# stopped with "Konec testu" and keeps the new record's zero.
EXPECTED_THRESHOLDS = [4, 1] + [0] * 8 + [2, 5] + [0] * 8

PATIENT_NAME = "Nováková, Jana"
BIRTH_NUMBER = "855612/0123"
DIAGNOSIS = "Percepční nedoslýchavost vpravo"

# SISI at the right ear, 1000 Hz, 40 dB: list rows 4, 1 and 3.
SISI_LEVEL_ROW, SISI_EAR_ROW, SISI_FREQUENCY_ROW = 4, 1, 3
SISI_RISES = 10
SISI_RESULT = "100% na 1000 Hz"

# Places in the main window's client area (x, y, width, height), as the window is designed.
MAIN = {
    "Edit1": (360, 64, 120, 21),
    "Edit2": (512, 64, 120, 21),
    "RichEdit1": (360, 120, 625, 161),
    "RadioButtonPraveUcho": (16, 16 + 40, 113, 17),
    "RadioButtonLeveUcho1": (16, 16 + 56, 113, 17),
    "TlacitkoTest": (16, 112, 169, 24),
    "Button1": (16, 16 + 168, 169, 25),
    "TlacitkoGraf": (928, 352, 89, 25),
}
# The SISI window's buttons, in its own client area.
SISI = {
    "ComboBox1": (24, 44, 129, 21),
    "ComboBox2": (200, 44, 129, 21),
    "ComboBox3": (376, 44, 129, 21),
    "TlacitkoStart": (24, 96, 121, 33),
    "Button2": (200, 96, 121, 33),
    "Button1": (376, 96, 121, 33),
}
SISI_TITLE = "Short Increment Intensity Test"


def design_db(ear, frequency, level):
    """The earphone gain of each table word: 2.5 dB a level, with a fraction of a decibel that
    differs for every frequency and ear, so that a word taken from the wrong frequency or ear
    measures as no calibrated level at all."""
    return -58.0 + 2.5 * level + 0.2 * frequency + 0.1 * ear


def channel_value(ear, frequency, level):
    # The gain law: linear in dB from -120 dB (value 0 is silence) to full scale at 0xFFFF.
    value = round(65535 * (1 + design_db(ear, frequency, level) / 120.0))
    assert 32766 <= value <= 65533  # what the calibration window can store
    return value


def write_tables(directory):
    for ear, name in ((0, "HlasitostLeve2.dat"), (1, "HlasitostPrave2.dat")):
        words = []
        for f in range(len(FREQUENCIES)):
            for level in range(LEVELS):
                value = channel_value(ear, f, level)
                words.append(value if ear == 0 else value << 16)
        with open(os.path.join(directory, name), "wb") as table:
            table.write(struct.pack("<210I", *words))
    write_output_record(directory)


def write_output_record(directory):
    """The record of the output chain the tables hold for, as a calibration saved on the JACK
    server writes it; without it the program starts with the notice that the tables are not
    verified."""
    digest = hashlib.sha256()
    for name in ("HlasitostLeve2.dat", "HlasitostPrave2.dat"):
        with open(os.path.join(directory, name), "rb") as table:
            digest.update(table.read())
    record = {
        "format": 1,
        "calibratedAt": datetime.datetime.now().astimezone().isoformat(timespec="milliseconds"),
        "tables": digest.hexdigest(),
        "device": {"name": "system", "hostApi": "JACK Audio Connection Kit", "sampleRate": 48000},
    }
    with open(os.path.join(directory, "HlasitostVystup2.json"), "w", encoding="utf-8") as out:
        json.dump(record, out, indent=2)


def expected_levels(threshold):
    """Levels the ascending method presents at one frequency when the patient answers at the
    threshold every time: the first trial from 0, four more from two steps below."""
    levels = list(range(threshold + 1))
    for _ in range(4):
        levels += list(range(max(threshold - 2, 0), threshold + 1))
    return levels


class Failure(Exception):
    pass


class Timeout(Failure):
    """A bounded wait that ran out: what was awaited did not come."""


class Event:
    def __init__(self, line):
        self.line = line
        words = line.split()
        self.kind = words[0] if words else ""
        self.args = words[1:]

    @property
    def time(self):
        return float(self.args[0])

    def __repr__(self):
        return self.line


VIOLATIONS = ("both", "uncalibrated", "loud", "burst", "unsilenced", "error")


class Examination:
    def __init__(self, options):
        self.options = options
        self.work = os.path.abspath(options.work)
        self.processes = []  # (name, Popen), stopped in reverse order
        self.events = queue.Queue()
        self.program = None
        self.patient = None
        self.environment = dict(os.environ)
        self.main_window = None
        self.menu_height = None
        self.started = time.monotonic()
        self.step_lengths = []
        self.slowest_silence = 0

    # --- processes ---------------------------------------------------------------------------

    def spawn(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.environment, **kwargs)
        self.processes.append((name, process))
        return process

    def log_file(self, name):
        return open(os.path.join(self.work, name), "w", encoding="utf-8")

    def start_x_server(self):
        read_end, write_end = os.pipe()
        self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                            "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log_file("xvfb.log"))
        os.close(write_end)
        display = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb") as pipe:
            while not display.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                display += chunk
        if not display.strip():
            raise Failure("Xvfb did not start (see xvfb.log)")
        self.environment["DISPLAY"] = ":" + display.decode().strip()
        self.map_typed_letters()

    def map_typed_letters(self):
        """Puts the letters the examiner types that the server's US keyboard lacks (the Czech
        ones) on keys of their own. Without them xdotool would remap a key for each such letter
        while typing, and the program can read the key before the new mapping: a letter is lost."""
        letters = sorted({c for text in (PATIENT_NAME, BIRTH_NUMBER, DIAGNOSIS) for c in text if ord(c) > 127})
        table = subprocess.run(["xmodmap", "-pke"], env=self.environment, capture_output=True, text=True,
                               timeout=10, check=True).stdout
        free = [int(line.split()[1]) for line in table.splitlines()
                if line.startswith("keycode") and line.rstrip().endswith("=")]
        if len(free) < len(letters):
            raise Failure("the keyboard map has no free keys for %s" % "".join(letters))
        expressions = []
        for keycode, letter in zip(free, letters):
            expressions += ["-e", "keycode %d = U%04X U%04X" % (keycode, ord(letter), ord(letter.upper()))]
        subprocess.run(["xmodmap"] + expressions, env=self.environment, timeout=10, check=True)

    def start_jack_server(self):
        # scripts/test runs the tests with its own server; run alone, the test brings one.
        server = self.environment.get("JACK_DEFAULT_SERVER")
        if server and subprocess.run(["jack_wait", "-s", server, "-c"], env=self.environment,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return
        server = "tonvera-e2e-%d" % os.getpid()
        self.environment.update(JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
        self.spawn("jackd", ["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "128"],
                   stdout=self.log_file("jack.log"), stderr=subprocess.STDOUT)
        if subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], env=self.environment,
                          stdout=subprocess.DEVNULL).returncode != 0:
            raise Failure("the JACK server did not start (see jack.log)")

    def start_patient(self):
        self.patient = self.spawn(
            "patient",
            [self.options.patient, "--tones", self.options.tones,
             "--left", os.path.join(self.home, "HlasitostLeve2.dat"),
             "--right", os.path.join(self.home, "HlasitostPrave2.dat")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log_file("patient.err"),
            text=True, bufsize=1)
        log = self.log_file("patient.log")

        def read():
            for line in self.patient.stdout:
                line = line.strip()
                log.write("%8.3f %s\n" % (time.monotonic() - self.started, line))
                log.flush()
                self.events.put(Event(line))
            self.events.put(Event("eof"))

        threading.Thread(target=read, daemon=True).start()
        self.wait_event(lambda e: e.kind == "ready", 10, "the simulated patient to start")

    def tell_patient(self, line):
        self.patient.stdin.write(line + "\n")
        self.patient.stdin.flush()

    def start_program(self):
        environment = dict(self.environment)
        # The clinic's desktop: a real X display, a home of its own, UTF-8 text.
        environment.update(QT_QPA_PLATFORM="xcb", HOME=os.path.join(self.work, "home"), LANG="C.UTF-8",
                           LC_ALL="C.UTF-8")
        # No session bus: with none reachable, Qt's accessibility bridge would try to start one
        # under the virtual display and can block the first window for seconds.
        environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.work, "no-session-bus")
        os.makedirs(environment["HOME"], exist_ok=True)
        output = self.log_file("program.log")
        self.program = subprocess.Popen([self.options.program], cwd=self.home, env=environment,
                                        stdout=output, stderr=subprocess.STDOUT)
        self.processes.append(("tonvera", self.program))

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                if name == "patient":
                    try:
                        self.tell_patient("quit")
                        process.wait(timeout=5)
                        continue
                    except (OSError, subprocess.TimeoutExpired):
                        pass
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    # --- the patient's reports ---------------------------------------------------------------

    def next_event(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        try:
            event = self.events.get(timeout=remaining)
        except queue.Empty:
            return None
        if event.kind in VIOLATIONS:
            raise Failure("the patient reports: %s" % event.line)
        if event.kind == "eof":
            raise Failure("the simulated patient ended (see patient.err)")
        return event

    def wait_event(self, predicate, seconds, what):
        """Waits for an event the predicate accepts; returns it with the events before it."""
        deadline = time.monotonic() + seconds
        seen = []
        while True:
            event = self.next_event(deadline)
            if event is None:
                raise Timeout("waited %.0f s for %s; the patient heard: %s" % (seconds, what, seen[-12:]))
            seen.append(event)
            if predicate(event):
                return event, seen

    def drain(self):
        """Takes the events reported so far, checking them for faults."""
        seen = []
        while True:
            event = self.next_event(time.monotonic() + 0.001)
            if event is None:
                return seen
            seen.append(event)

    # --- X --------------------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.environment,
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def windows(self, name):
        output = self.xdotool("search", "--onlyvisible", "--pid", self.program.pid, "--name", name, check=False)
        return [int(w) for w in output.split()]

    def wait_window(self, name, seconds, what, exclude=()):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = [w for w in self.windows(name) if w not in exclude]
            if found:
                return found[0]
            if self.program.poll() is not None:
                raise Failure("the program ended (code %s) while waiting for %s" % (self.program.returncode, what))
            time.sleep(0.05)
        raise Failure("no %s appeared within %.0f s" % (what, seconds))

    def wait_window_gone(self, window, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if window not in self.windows("."):
                return
            time.sleep(0.05)
        raise Failure("%s stayed open for %.0f s" % (what, seconds))

    def new_window(self, before):
        found = [w for w in self.windows(".") if w not in before]
        return found[0] if found else None

    def until(self, action, done, what, attempts=3, seconds=5):
        """Acts, then waits for the effect; acts again if none came. A key that reaches a dialog
        in the moment between its taking the X focus and the toolkit's activating it is lost, so
        the keys that open, answer or close a window are sent again when nothing happened."""
        for _ in range(attempts):
            action()
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                result = done()
                if result:
                    return result
                time.sleep(0.05)
        raise Failure("nothing came of %d tries to get %s" % (attempts, what))

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).split():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values

    def click(self, window, place, top=0):
        x, y, w, h = place
        # No --sync: waiting for a pointer already in place to move takes xdotool 15 s.
        self.xdotool("mousemove", "--window", window, x + w // 2, top + y + h // 2, "click", 1)

    def click_main(self, control):
        self.click(self.main_window, MAIN[control], self.menu_height)

    def focus(self, window):
        """Waits until the window has the keyboard: a dialog takes it as it opens, and keys typed
        before that would go elsewhere; without a window manager nobody gives it back to the main
        window when a dialog closes."""
        deadline = time.monotonic() + 5
        while self.xdotool("getwindowfocus", check=False).strip() != str(window):
            if time.monotonic() > deadline:
                raise Failure("window %d never took the keyboard" % window)
            self.xdotool("windowfocus", window, check=False)
            time.sleep(0.05)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self.xdotool("type", "--delay", 20, text)

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        subprocess.run([self.options.screenshot, path], env=self.environment, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    # --- the examination ------------------------------------------------------------------------

    def step(self, name):
        now = time.monotonic() - self.started
        print("[%6.1f s] %s" % (now, name), flush=True)

    def open_program(self):
        self.start_program()
        self.main_window = self.wait_window("^Tonvera$", 30, "main window")
        geometry = self.geometry(self.main_window)
        if geometry["WIDTH"] != 1043:
            raise Failure("the main window is %dx%d, not 1043 wide" % (geometry["WIDTH"], geometry["HEIGHT"]))
        self.menu_height = geometry["HEIGHT"] - CLIENT_HEIGHT
        if not 10 <= self.menu_height <= 60:
            raise Failure("the main window is %d high: no menu bar above a 781-pixel client area"
                          % geometry["HEIGHT"])
        self.wait_event(lambda e: e.kind == "connected", 20, "the program's sound output to appear")

    def enter_patient(self):
        self.click_main("Edit1")
        self.type_text(PATIENT_NAME)
        self.click_main("Edit2")
        self.type_text(BIRTH_NUMBER)
        self.click_main("RichEdit1")
        self.type_text(DIAGNOSIS)

    def start_threshold_run(self, name, ear_button):
        """Chooses the ear, presses "Test" and returns the first tone heard: the ear's 125 Hz at
        level 0."""
        self.click_main(ear_button)
        # The previous run ends within its current step after "Konec testu"; a "Test" that comes
        # before that counts as a response, and the run starts at the next press.
        for attempt in range(4):
            self.click_main("TlacitkoTest")
            try:
                first, _ = self.wait_event(lambda e: e.kind == "tone", 2.5, "the first tone")
                break
            except Timeout:
                if attempt == 3:
                    raise
        if first.args[1:4] != [name, "125", "0"]:
            raise Failure("the run began with %s, not %s 125 Hz at level 0" % (first.line, name))
        return first

    def threshold_run(self, ear, ear_button):
        """One automatic run at one ear: two frequencies answered, stopped at the third."""
        name = "L" if ear == 0 else "R"
        self.tell_patient("mode threshold")
        first = self.start_threshold_run(name, ear_button)
        third = FREQUENCIES[2]
        _, seen = self.wait_event(lambda e: e.kind == "tone" and e.args[2] == str(third), 90,
                                  "the third frequency of ear %s" % name)
        seen = [first] + seen
        self.click_main("Button1")
        _, after = self.wait_event(lambda e: e.kind == "silence", 1.0, "silence after \"Konec testu\"")
        self.check_threshold_run(name, ear, seen + after)

    def check_threshold_run(self, name, ear, seen):
        wrong_ear = [e for e in seen if e.kind == "tone" and e.args[1] != name]
        if wrong_ear:
            raise Failure("a run at ear %s sounded in the other ear: %s" % (name, wrong_ear[:3]))
        for f in (0, 1):
            hz = str(FREQUENCIES[f])
            threshold = AUDIOGRAM[ear * 10 + f]
            tones = [e for e in seen if e.kind == "tone" and e.args[2] == hz]
            levels = [int(e.args[3]) for e in tones]
            if levels != expected_levels(threshold):
                raise Failure("%s Hz of ear %s presented levels %s, expected %s"
                              % (hz, name, levels, expected_levels(threshold)))
            # One step a second, timed by the onsets of the levels the patient heard. Around a
            # server overrun on a loaded machine an onset is known only to some 150 ms: each
            # step is judged loosely, their mean closely. An onset is where a level has settled;
            # a trial's first level rises from silence over the 50 ms switching ramp, the next
            # ones glide over 20 ms, so only glide-to-glide steps are compared.
            from_silence = set()
            quiet = True
            for e in seen:
                if e.kind == "silence":
                    quiet = True
                elif e.kind == "tone":
                    if quiet:
                        from_silence.add(id(e))
                    quiet = False
            steps = [float(b.args[4]) - float(a.args[4]) for a, b in zip(tones, tones[1:])
                     if int(b.args[3]) == int(a.args[3]) + 1 and id(a) not in from_silence]
            if steps and (not all(700 <= s <= 1300 for s in steps) or abs(sum(steps) / len(steps) - 1000) > 40):
                raise Failure("steps of %s Hz lasted %s ms" % (hz, [round(s) for s in steps]))
            self.step_lengths += steps
        answers = [e for e in seen if e.kind == "answer"]
        silenced = [e for e in seen if e.kind == "silenced"]
        if len(answers) != 10 or len(silenced) != 10:
            raise Failure("ear %s: %d presses, %d silenced tones, expected 10 each"
                          % (name, len(answers), len(silenced)))
        slowest = max(float(e.args[1]) for e in silenced)
        if slowest > 400:
            raise Failure("a press silenced the tone only after %.0f ms" % slowest)
        self.slowest_silence = max(self.slowest_silence, slowest)

    def save_patient_file(self, path):
        before = set(self.windows("."))
        self.focus(self.main_window)
        dialog = self.until(lambda: self.key("ctrl+s"), lambda: self.new_window(before), "the save dialog")
        self.focus(dialog)

        def enter_path():
            self.key("ctrl+a")
            self.type_text(path)
            self.key("Return")

        self.until(enter_path, lambda: dialog not in self.windows("."), "the save dialog to take the path")
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise Failure("no patient file at %s after the save" % path)
            time.sleep(0.05)
        return self.read_record(path)

    def read_record(self, path):
        result = subprocess.run([self.options.print_record, path], capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise Failure("the patient file %s does not read: %s" % (path, result.stderr.strip()))
        record = {}
        for line in result.stdout.splitlines():
            key, _, value = line.partition("=")
            record.setdefault(key, value)
        return record

    def check_record(self, record, sisi):
        expected = {
            "name": PATIENT_NAME,
            "birthNumber": BIRTH_NUMBER,
            "sisi": sisi,
            "hasRightEar": "1",
            "thresholds": " ".join(map(str, EXPECTED_THRESHOLDS)),
            "diagnosis": DIAGNOSIS,
        }
        wrong = {k: (record.get(k), v) for k, v in expected.items() if record.get(k) != v}
        if wrong:
            raise Failure("the saved record differs (found, expected): %s" % wrong)

    def sisi_test(self):
        before = set(self.windows("."))
        self.focus(self.main_window)
        dialog = self.until(lambda: self.key("ctrl+alt+s"), lambda: self.new_window(before), "the SISI window")
        if self.xdotool("getwindowname", dialog).strip() != SISI_TITLE:
            raise Failure("\"SISI TEST\" opened %s" % self.xdotool("getwindowname", dialog).strip())
        self.tell_patient("mode sisi")
        x, y, w, h = SISI["Button2"]
        self.tell_patient("answer xdotool mousemove --window %d %d %d click 1" % (dialog, x + w // 2, y + h // 2))
        # Each list moves one row a notch of the mouse wheel: mouse input reaches the window under
        # the pointer, whatever has the keyboard.
        for (x, y, w, h), rows in ((SISI["ComboBox1"], SISI_LEVEL_ROW), (SISI["ComboBox2"], SISI_EAR_ROW),
                                   (SISI["ComboBox3"], SISI_FREQUENCY_ROW)):
            self.xdotool("mousemove", "--window", dialog, x + w // 2, y + h // 2,
                         "click", "--repeat", rows, "--delay", 30, 5)
        self.click(dialog, SISI["TlacitkoStart"])
        base, _ = self.wait_event(lambda e: e.kind == "tone", 5, "the SISI tone")
        if base.args[1:4] != ["R", "1000", "8"]:
            raise Failure("the SISI run plays %s, not the right ear at 1000 Hz, level 8" % base.line)
        expected_rise = sisi_rise_db(1, 3, 8)
        rises = []
        answers = 0
        # Ten rises, each 2.5 s plus up to 2.5 s apart.
        deadline = time.monotonic() + 5.5 * SISI_RISES + 5
        while len(rises) < SISI_RISES:
            event = self.next_event(deadline)
            if event is None:
                raise Failure("%d SISI rises heard before the time ran out" % len(rises))
            if event.kind == "rise":
                rises.append(event)
            elif event.kind == "answer":
                answers += 1
            elif event.kind == "tone" and event.args[1:4] != base.args[1:4]:
                raise Failure("during SISI: %s" % event.line)
        measured = 0
        for rise in rises:
            ear, hz, level, length = rise.args[1], rise.args[2], rise.args[3], float(rise.args[5])
            if [ear, hz, level] != ["R", "1000", "8"]:
                raise Failure("a SISI rise at %s" % rise.line)
            # A lost server cycle on a loaded machine can leave a rise's top unread ("-"); its
            # length is then short by the lost audio too, so neither is judged for that rise.
            if rise.args[4] != "-":
                measured += 1
                height = float(rise.args[4])
                if abs(height - expected_rise) > 0.05:
                    raise Failure("a SISI rise of %.3f dB, expected %.3f dB" % (height, expected_rise))
                if not 170 <= length <= 240:
                    raise Failure("a SISI rise lasting %.0f ms" % length)
        if measured < SISI_RISES // 2:
            raise Failure("only %d of %d SISI rises had a readable top" % (measured, SISI_RISES))
        self.wait_event(lambda e: e.kind == "silence", 5, "the end of the SISI run")
        for event in self.drain():
            if event.kind == "answer":
                answers += 1
        if answers != SISI_RISES:
            raise Failure("the patient pressed %d times for %d rises" % (answers, SISI_RISES))
        self.tell_patient("mode deaf")
        self.click(dialog, SISI["Button1"])
        self.wait_window_gone(dialog, 10, "the SISI window")

    def threshold_start_after_window(self):
        """A window's "Konec" leaves full volume set; the next run's first tone must still begin
        at its own level in its own ear. The patient judges every sample (a burst, both ears)."""
        self.tell_patient("mode deaf")
        self.start_threshold_run("L", "RadioButtonLeveUcho1")
        second, _ = self.wait_event(lambda e: e.kind == "tone", 2.5, "the second level")
        if second.args[1:4] != ["L", "125", "1"]:
            raise Failure("the run after the window went on with %s" % second.line)
        self.click_main("Button1")
        self.wait_event(lambda e: e.kind == "silence", 1.0, "silence after \"Konec testu\"")

    def menu_bar_items(self):
        """Centres of the menu bar's captions, in window coordinates, read from the screen: the
        captions are dark text on a light bar, each a run of columns holding dark pixels."""
        path = self.screenshot("menu-bar.ppm")
        with open(path, "rb") as image:
            data = image.read()
        os.remove(path)
        fields = data.split(maxsplit=4)
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure("the screenshot is no 8-bit PPM")
        width, pixels = int(fields[1]), fields[4]
        geometry = self.geometry(self.main_window)
        left, top = geometry["X"], geometry["Y"]
        dark = []
        for x in range(left, left + geometry["WIDTH"]):
            column = [pixels[3 * ((y * width) + x):3 * ((y * width) + x) + 3]
                      for y in range(top + 2, top + self.menu_height - 2)]
            dark.append(any(sum(rgb) < 3 * 100 for rgb in column))
        items, start, gap = [], None, 0
        for x, isdark in enumerate(dark + [False] * 12):
            if isdark:
                start = x if start is None else start
                gap, end = 0, x
            elif start is not None:
                gap += 1
                if gap > 8:  # wider than a space inside a caption, narrower than between items
                    items.append((start + end) // 2)
                    start = None
        return items

    def print_report(self):
        pdfs = set(glob.glob(os.path.join(self.work, "*", "*.pdf")))
        items = self.menu_bar_items()
        if len(items) != 4:
            raise Failure("the menu bar shows %d items, not Pacient, Kalibrace, Testy and Tisk" % len(items))
        before = set(self.windows("."))
        self.xdotool("mousemove", "--window", self.main_window, items[3], self.menu_height // 2, "click", 1)
        dialog = self.wait_window(".", 10, "print dialog", exclude=before)
        self.focus(dialog)
        # The dialog offers its file printer and a PDF file of its own: print there.
        self.until(lambda: self.key("Return"), lambda: dialog not in self.windows("."), "the print dialog to print")
        deadline = time.monotonic() + 20
        while True:
            new = sorted(set(glob.glob(os.path.join(self.work, "*", "*.pdf"))) - pdfs)
            if new and subprocess.run(["pdfinfo", new[0]], capture_output=True).returncode == 0:
                break
            if time.monotonic() > deadline:
                raise Failure("no readable PDF file from the print dialog within 20 s")
            time.sleep(0.1)
        self.check_report(new[0])
        return new[0]

    def check_report(self, pdf):
        info = subprocess.run(["pdfinfo", "-f", "1", "-l", "99", pdf], capture_output=True, text=True).stdout
        pages = int(info.split("Pages:")[1].split()[0])
        sizes = []
        for page in range(1, pages + 1):
            size = info.split("Page %4d size:" % page)[1].split()
            sizes.append((float(size[0]), float(size[2])))
        if pages != 3:
            raise Failure("the report has %d pages, expected the text page and two chart pages" % pages)
        if not (sizes[0][0] < sizes[0][1] and sizes[1][0] > sizes[1][1] and sizes[2][0] < sizes[2][1]):
            raise Failure("page orientations %s: expected portrait text, landscape chart, portrait chart" % sizes)

        def text(page):
            return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-layout", pdf, "-"],
                                  capture_output=True, text=True).stdout

        lines = [line.strip() for line in text(1).splitlines() if line.strip()]
        expected = ["Jméno: " + PATIENT_NAME, "Rodné číslo: " + BIRTH_NUMBER, "Výsledky:",
                    "SISI Test: " + SISI_RESULT, "Lu zkouška: : X", "Diagnóza:", "bb", DIAGNOSIS]
        if lines != expected:
            raise Failure("the report's text page reads %s, expected %s" % (lines, expected))
        for page in (2, 3):
            if "Audiogram" not in text(page):
                raise Failure("page %d of the report has no audiogram" % page)
            # The two ears' curves, red for the right ear and blue for the left, as "Graf" drew
            # them: each curve's deepest point is its worst threshold, the right ear's at 250 Hz
            # (25 dB), below and right of the left ear's at 125 Hz (20 dB).
            curves = self.page_curves(pdf, page)
            red, blue = curves.get("red"), curves.get("blue")
            if not red or not blue or len(red) < 20 or len(blue) < 20:
                raise Failure("page %d of the report lacks a curve" % page)
            red_deepest, blue_deepest = max(red, key=lambda p: p[1]), max(blue, key=lambda p: p[1])
            if not (red_deepest[0] > blue_deepest[0] and red_deepest[1] > blue_deepest[1]):
                raise Failure("page %d: the right ear's deepest point %s is not below and right of the left "
                              "ear's %s" % (page, red_deepest, blue_deepest))

    def page_curves(self, pdf, page):
        """The red and the blue pixels (x, y) of one page of the report, at 50 dpi."""
        prefix = os.path.join(self.work, "report-page")
        subprocess.run(["pdftoppm", "-r", "50", "-f", str(page), "-l", str(page), "-singlefile", pdf, prefix],
                       check=True, timeout=60)
        with open(prefix + ".ppm", "rb") as image:
            fields = image.read().split(maxsplit=4)
        width, pixels = int(fields[1]), fields[4]
        curves = {"red": [], "blue": []}
        for i in range(0, len(pixels) - 2, 3):
            r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
            if r > 180 and g < 90 and b < 90:
                curves["red"].append(((i // 3) % width, (i // 3) // width))
            elif b > 180 and r < 90 and g < 90:
                curves["blue"].append(((i // 3) % width, (i // 3) // width))
        return curves

    def leave(self, saved_files):
        stamps = {path: os.stat(path).st_mtime_ns for path in saved_files}
        # The question is the Czech one: its "Ano" answers to A, which no English button would.
        # A save cancelled after "Ano" keeps the program, and the record, open.
        before = set(self.windows("."))
        self.focus(self.main_window)
        question = self.until(lambda: self.key("ctrl+x"), lambda: self.new_window(before), "the question")
        self.focus(question)
        save = self.until(lambda: self.key("a"), lambda: self.new_window(before | {question}),
                          "a save dialog after \"Ano\"")
        self.focus(save)
        self.until(lambda: self.key("Escape"), lambda: save not in self.windows("."), "the save dialog to close")
        if self.program.poll() is not None:
            raise Failure("the program ended although the save after \"Ano\" was cancelled")

        before = set(self.windows("."))
        self.focus(self.main_window)
        question = self.until(lambda: self.key("ctrl+x"), lambda: self.new_window(before), "the question")
        self.focus(question)
        # "Ne", whose mnemonic is N.
        self.until(lambda: self.key("n"), lambda: self.program.poll() is not None, "the program to end after \"Ne\"")
        code = self.program.returncode
        if code != 0:
            raise Failure("the program ended with code %d" % code)
        for path, stamp in stamps.items():
            if os.stat(path).st_mtime_ns != stamp:
                raise Failure("leaving with \"Ne\" wrote %s" % path)
        extra = sorted(set(os.listdir(self.home)) - self.home_files)
        if extra:
            raise Failure("leaving with \"Ne\" left new files: %s" % extra)

    def run(self):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        self.home = os.path.join(self.work, "clinic")
        os.makedirs(self.home)
        write_tables(self.home)

        self.start_x_server()
        self.start_jack_server()
        self.start_patient()
        self.tell_patient("audiogram " + " ".join(map(str, AUDIOGRAM)))
        self.tell_patient("reaction 150")
        self.tell_patient("answer xdotool key space")

        self.step("start the program")
        self.open_program()
        self.step("type the patient's name and birth number")
        self.enter_patient()
        self.step("automatic test, left ear")
        self.threshold_run(0, "RadioButtonLeveUcho1")
        self.step("automatic test, right ear")
        self.threshold_run(1, "RadioButtonPraveUcho")
        self.tell_patient("mode deaf")
        self.click_main("TlacitkoGraf")

        self.step("save the patient file")
        first = os.path.join(self.home, "pacient.txt")
        self.check_record(self.save_patient_file(first), "X")

        self.step("SISI test")
        self.sisi_test()
        second = os.path.join(self.home, "pacient se SISI.txt")
        self.check_record(self.save_patient_file(second), SISI_RESULT)

        self.step("automatic test after the SISI window's \"Konec\"")
        self.threshold_start_after_window()

        self.step("print the report")
        self.print_report()

        self.step("leave with Ctrl+X and \"Ne\"")
        self.home_files = set(os.listdir(self.home))
        self.leave([first, second])
        # After the program: nothing more sounded.
        for event in self.drain():
            if event.kind in ("tone", "rise", "answer"):
                raise Failure("after leaving the patient heard: %s" % event.line)
        self.step("done")


def sisi_rise_db(ear, f, level):
    """A fifth of the channel step to the level above, in whole channel units, through the law."""
    base = channel_value(ear, f, level)
    above = channel_value(ear, f, level + 1)
    raised = base + int((above - base) / 5)
    return 120.0 * (raised - base) / 65535.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--patient", required=True)
    parser.add_argument("--print-record", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--tones", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    for name in ("program", "patient", "print_record", "screenshot", "tones"):
        setattr(options, name, os.path.abspath(getattr(options, name)))

    examination = Examination(options)
    try:
        examination.run()
        steps = examination.step_lengths
        print("the whole examination passed in %.0f s; a press silenced the tone within %.0f ms; "
              "steps lasted %.0f ms on average (%.0f to %.0f)"
              % (time.monotonic() - examination.started, examination.slowest_silence,
                 sum(steps) / len(steps), min(steps), max(steps)))
        return 0
    except Exception as failure:  # whatever went wrong, leave the picture and the logs
        print("FAILED: %s" % failure, file=sys.stderr)
        if "DISPLAY" in examination.environment:
            print("screenshot: %s" % examination.screenshot("failure.png"), file=sys.stderr)
        print("logs: %s" % examination.work, file=sys.stderr)
        return 1
    finally:
        examination.stop_all()


if __name__ == "__main__":
    sys.exit(main())
