# A program heard through Orca: AtSpiSession with a private speech-dispatcher whose only output
# module writes what it is given to speak into a file (speech_file_module.py), and Orca with its
# own home, settings and speech through that module. Keys go to the window through X (xdotool),
# Orca's own commands included. Run inside dbus-run-session.
import json
import os
import subprocess
import time

from atspi_session import AtSpiSession

HERE = os.path.dirname(os.path.abspath(__file__))

# Orca's desktop layout: its review and mouse keys on the keypad.
REVIEW_CURRENT_LINE = "KP_Up"
REVIEW_NEXT_LINE = "KP_Page_Up"
REVIEW_CURRENT_ITEM = "KP_Begin"
REVIEW_NEXT_ITEM = "KP_Right"
REVIEW_CURRENT_CHAR = "KP_Down"
REVIEW_NEXT_CHAR = "KP_Page_Down"
LEFT_CLICK = "KP_Divide"  # on the reviewed item, else on the focused object
WHERE_AM_I = "KP_Enter"


class OrcaSession(AtSpiSession):
    def before_program(self):
        tmp = self.tmp
        self.spoken_path = os.path.join(tmp, "spoken.txt")
        open(self.spoken_path, "w").close()
        self.extra_logs.append(("what Orca said", self.spoken_path))
        self._start_speech(tmp)
        self._start_orca(tmp)
        self.hear("Orca to start", lambda line: "Screen reader on" in line, since=0, seconds=60)

    def _start_speech(self, tmp):
        conf = os.path.join(tmp, "speech-dispatcher")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(f'AddModule "remote-file" "{HERE}/speech_file_module.py" "remote-file.conf"\n'
                    'DefaultModule remote-file\n')
        with open(os.path.join(conf, "modules", "remote-file.conf"), "w") as f:
            f.write(f'SpeechFile "{self.spoken_path}"\n')
        socket = os.path.join(tmp, "speechd.sock")
        logs = os.path.join(tmp, "speech-logs")
        os.mkdir(logs)
        self.extra_logs.append(("speech-dispatcher", os.path.join(logs, "speech-dispatcher.log")))
        self._start(["speech-dispatcher", "--run-single", "--config-dir", conf, "--socket-path", socket,
                     "--timeout", "0", "--log-dir", logs], env=self.env)
        self.speechd_address = "unix_socket:" + socket
        self._wait_path(socket, "speech-dispatcher's socket")

    def _start_orca(self, tmp):
        home = os.path.join(tmp, "orca-home")
        prefs = os.path.join(home, "orca")
        os.makedirs(prefs)
        # Speech through the file module; no braille, no sounds, no tutorial messages, and no echo
        # of the keys pressed, so that what is heard is what the window says.
        profile = {
            "profile": ["Default", "default"],
            "enableSpeech": True,
            "speechServerFactory": "speechdispatcherfactory",
            "speechServerInfo": ["Remote file", "remote-file"],
            "enableBraille": False,
            "enableSound": False,
            "enableTutorialMessages": False,
            "enableKeyEcho": False,
            "enableEchoByCharacter": False,
            "enableEchoByWord": False,
        }
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": {"startingProfile": ["Default", "default"], **profile},
                       "pronunciations": {}, "keybindings": {}, "profiles": {"default": profile}}, f)
        env = {**self.env, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
               "SPEECHD_ADDRESS": self.speechd_address, "GSETTINGS_BACKEND": "memory"}
        log = os.path.join(tmp, "orca.log")
        self.extra_logs.append(("orca", log))
        # Orca allows one instance a user, found among every process of the machine, and would
        # stop (or with --replace kill) the others: it runs in a process namespace of its own.
        args = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "orca", "--user-prefs", prefs]
        # REMOTE_ORCA_DEBUG names a file for Orca's own log of what it was told and why it spoke.
        if os.environ.get("REMOTE_ORCA_DEBUG"):
            args += ["--debug-file", os.environ["REMOTE_ORCA_DEBUG"]]
        with open(log, "w") as out:
            self._start(args, env=env, stderr=out)

    def _wait_path(self, path, what, seconds=30.0):
        end = time.time() + seconds
        while not os.path.exists(path):
            if time.time() > end:
                raise SystemExit(f"timed out waiting for {what}")
            time.sleep(0.05)

    # What Orca said.
    def spoken(self):
        with open(self.spoken_path, encoding="utf-8") as f:
            return f.read().splitlines()

    def mark(self):
        """Where what is said from now on starts."""
        return len(self.spoken())

    def hear(self, what, probe, since, seconds=30.0):
        """The first line said from `since` on for which probe answers true. The time is only a
        bound for a failure."""
        end = time.time() + seconds
        while True:
            lines = self.spoken()
            for line in lines[since:]:
                if probe(line):
                    return line
            if time.time() > end:
                raise SystemExit(f"timed out hearing {what}; Orca said since: {lines[since:]}")
            if hasattr(self, "main_context"):  # pyatspi is there once the program is
                self.pump()
            time.sleep(0.05)

    def hear_text(self, text, since, seconds=30.0):
        return self.hear(repr(text), lambda line: text in line, since, seconds)

    # Keys, through X to the focused window.
    def xdo(self, *args):
        return subprocess.run(["timeout", "20", "xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def key(self, *keys):
        self.xdo("key", "--delay", "60", *keys)

    def type(self, text):
        self.xdo("type", "--delay", "40", text)
