#!/usr/bin/python3
# A speech-dispatcher output module that speaks into a file: each message is appended as one
# line, its SSML markup taken off; characters and keys are marked as such ("char: x").
# speech-dispatcher runs it with its configuration file, which names the file:
#     SpeechFile "/path/to/spoken.txt"
import html
import re
import sys

TAG = re.compile(r"<[^>]*>")


def spoken_file(config):
    with open(config) as f:
        for line in f:
            words = line.split(None, 1)
            if len(words) == 2 and words[0] == "SpeechFile":
                return words[1].strip().strip('"')
    raise SystemExit(f"{config} names no SpeechFile")


def main():
    out = open(spoken_file(sys.argv[1]), "a", buffering=1, encoding="utf-8")
    stdin = sys.stdin.buffer

    def reply(*lines):
        sys.stdout.write("".join(line + "\n" for line in lines))
        sys.stdout.flush()

    def block():
        """The lines up to the one holding a lone dot, a leading dot unescaped."""
        lines = []
        for raw in stdin:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line == ".":
                break
            lines.append(line[1:] if line.startswith("..") else line)
        return lines

    if stdin.readline().strip() != b"INIT":
        raise SystemExit("speech-dispatcher did not start with INIT")
    reply("299-speaking into " + out.name, "299 OK LOADED SUCCESSFULLY")
    kinds = {"SPEAK": "", "CHAR": "char: ", "KEY": "key: ", "SOUND_ICON": "icon: "}
    for raw in stdin:
        command = raw.decode("utf-8", "replace").strip()
        if command in kinds:
            reply("202 OK RECEIVING MESSAGE")
            text = html.unescape(TAG.sub("", " ".join(block()))).strip()
            reply("200 OK SPEAKING")
            if text:
                out.write(kinds[command] + text + "\n")
            reply("701 BEGIN", "702 END")
        elif command in ("SET", "AUDIO", "LOGLEVEL"):
            reply("207 OK RECEIVING " + ("" if command == "SET" else command + " ") + "SETTINGS")
            block()
            reply({"SET": "203 OK SETTINGS RECEIVED", "AUDIO": "203 OK AUDIO INITIALIZED",
                   "LOGLEVEL": "203 OK LOGLEVEL SET"}[command])
        elif command == "LIST VOICES":
            reply("200-file\ten\tnone", "200 OK VOICE LIST SENT")
        elif command.startswith("DEBUG"):
            reply("200 OK DEBUGGING")
        elif command in ("STOP", "PAUSE"):
            pass  # every message is done as soon as it is written
        elif command == "QUIT":
            reply("210 OK QUIT")
            return
        else:
            reply("300 ERR UNKNOWN COMMAND")


main()
