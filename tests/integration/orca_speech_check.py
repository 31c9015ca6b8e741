# What Orca says while a person who cannot see the window uses Remote with keys alone: the empty
# list and its button, the form's problems, fields read whole, a notice, a refused connection, a
# search that finds nothing, a new host's key question with its fingerprint, trusting it through
# Orca's flat review, and the session's end. After each screen change the focus rests on a control of what
# is shown, never on the window.
# Arguments: the program, the SSH server's port, the account (its password is in
# REMOTE_SSH_PASSWORD), the server key's fingerprint and a port nothing listens on. The document
# starts empty. Run inside dbus-run-session.
import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orca_session as orca  # noqa: E402
from orca_session import OrcaSession  # noqa: E402


def main(s, port, user, fingerprint, closed_port):
    import pyatspi

    failed = []

    @contextlib.contextmanager
    def step(name):
        """A step that fails is told, and the next ones still run: each says what it heard."""
        try:
            yield
        except (SystemExit, AssertionError, StopIteration) as e:
            failed.append(f"{name}: {e}")
            print(f"{name} FAILED: {e}", flush=True)
        else:
            print(f"{name} ok", flush=True)

    def focused():
        """The role and name of the object that holds the focus, read through AT-SPI."""
        held = [n for n in s.nodes(s.frame) if n.getState().contains(pyatspi.STATE_FOCUSED)]  # the window first
        return (held[-1].getRoleName(), held[-1].name) if held else None

    def focus_rests_on(role, name):
        try:
            s.wait_for(f"the focus on {role} {name!r}", lambda: focused() == (role, name), seconds=10)
        except SystemExit:
            raise SystemExit(f"the focus is on {focused()}, not on {role} {name!r}")

    def field_holds(label, text):
        s.wait_for(f"{label} to hold {text!r}", lambda: s.text(s.find("text", label)) == text)

    def fill(fields):
        """Types each text into its field, in the form's order from the focused first one, and
        each time waits until the field holds it: keys reach the window only once the screen
        reader has seen them, each as it answers, so the next waits for what the last did."""
        for i, (label, text) in enumerate(fields):
            if i > 0:
                s.key("Tab")
            focus_rests_on("text", label)
            if s.text(s.find("text", label)):
                s.key("ctrl+a")
                s.wait_for(f"{label}'s text selected", lambda: s.find("text", label).queryText().getNSelections())
            if text:
                s.type(text)
            field_holds(label, text)

    def after(keys, text, seconds=30.0):
        """Presses the keys, then waits for a line holding `text`; returns it."""
        at = s.mark()
        s.key(*keys)
        return s.hear_text(text, at, seconds)

    def hear_line_after(keys, first, seconds=30.0):
        """Presses the keys and returns the line Orca says after the first holding `first`."""
        at = s.mark()
        s.key(*keys)
        s.hear_text(first, at, seconds)
        lines = s.spoken()
        start = next(i for i in range(at, len(lines)) if first in lines[i])
        return s.hear("the line after " + repr(first), lambda line: True, start + 1, seconds)

    def review_to_line(text, tries=16):
        """Moves flat review down line by line to the first holding `text`; returns it."""
        for _ in range(tries):
            at = s.mark()
            s.key(orca.REVIEW_NEXT_LINE)
            line = s.hear("a reviewed line", lambda line: True, at)
            if text in line:
                return line
        raise SystemExit(f"flat review did not reach a line holding {text!r}")

    def review_to_word(probe, tries=12):
        """Moves flat review word by word along the line to the first for which probe answers
        true; returns it."""
        for i in range(tries):
            at = s.mark()
            s.key(orca.REVIEW_CURRENT_ITEM if i == 0 else orca.REVIEW_NEXT_ITEM)
            word = s.hear("a reviewed word", lambda line: True, at)
            if probe(word):
                return word
        raise SystemExit("flat review did not reach the word")

    window = s.xdo("search", "--sync", "--onlyvisible", "--name", "^Remote$").split()[0]
    s.xdo("windowfocus", "--sync", window)

    with step("empty list"):  # a first start: the empty list says what to do, its button below
        s.hear_text("No machines yet", since=0)
        review_to_line("New connection")
        after([orca.LEFT_CLICK], "Connection name")

    with step("form problems"):  # saving an empty form: the problems are spoken
        focus_rests_on("text", "Connection name")
        after(["Return"], "Name is required")

    with step("fields"):  # fields read whole when the focus comes back to them
        fill([("Connection name", "Lab box"), ("Host name or IP address", "127.0.0.1"), ("Port", port),
              ("User name", user), ("Group", "")])
        name = hear_line_after(["Tab"], "Connection name")
        assert name.rstrip(".") == "Lab box", f"the name was read as {name!r}"
        s.key("Tab")
        focus_rests_on("text", "Host name or IP address")
        held = hear_line_after(["Tab"], "Port")
        assert held.rstrip(".") == port, f"the port was read as {held!r}"
        after(["Return"], "Lab box, SSH")

    with step("notice"):  # a second connection, to a port nothing listens on; Connect cancelled
        after(["ctrl+n"], "Connection name")
        fill([("Connection name", "Closed box"), ("Host name or IP address", "127.0.0.1"), ("Port", closed_port),
              ("User name", user)])
        after(["Return"], "Closed box, SSH")
        after(["Return"], "Connect to Closed box?")
        after(["Escape"], "Action cancelled")

    with step("refused"):  # connected for real: the reason is spoken, the focus on Retry
        after(["Return"], "Connect to Closed box?")
        after(["Return"], "Connection refused")
        focus_rests_on("push button", "Retry connection")
        after([orca.WHERE_AM_I], "Retry connection")
        after(["Escape"], "Closed box, SSH")

    with step("search"):  # a search that finds nothing says so
        after(["slash"], "Search saved connections")
        at = s.mark()
        s.type("zzz")
        s.hear_text("No machines match your search.", at)
        field_holds("Search saved connections", "zzz")
        after(["Escape"], "Saved connections")

    with step("list review"):  # flat review reads the row the focus is on by its text
        def focused_row():
            held = focused()
            return held[1] if held and held[0] == "list item" else None

        s.wait_for("the focus on a row", focused_row)
        rows = s.wait_node("list", "Saved connections")
        names = [rows.getChildAtIndex(i).name for i in range(rows.childCount)]
        lab = next(i for i, name in enumerate(names) if name.startswith("Lab box, SSH, "))
        moves = lab - names.index(focused_row())
        at = s.mark()
        for _ in range(abs(moves)):
            s.key("Down" if moves > 0 else "Up")
        s.wait_for("the focus on Lab box", lambda: focused_row() == names[lab])
        if moves:
            s.hear_text(f"@127.0.0.1:{port}", at)  # its target, said after its name
        at = s.mark()
        s.key(orca.REVIEW_CURRENT_LINE)
        line = s.hear("the reviewed line", lambda line: True, at)
        assert line.startswith("Lab box, SSH, "), f"the row's line was read as {line!r}"

    with step("host key"):  # the new host's key question, with the fingerprint, soon after Connect
        after(["Return"], "Connect to Lab box?")
        started = time.time()
        question = after(["Return"], "needs explicit trust")
        print(f"host key question heard {time.time() - started:.1f} s after Connect: {question}")
        assert fingerprint in question, (fingerprint, question)
        focus_rests_on("push button", "Trust SSH host key")

    with step("trusted"):  # its press opens the dialog; flat review reads the key, clicks Trust key
        after([orca.LEFT_CLICK], "Trust SSH key for Lab box?")
        line = review_to_line("SHA256:")
        word = review_to_word(lambda word: word.startswith("ssh-ed25519"))
        chars = []
        for key in [orca.REVIEW_CURRENT_CHAR] + [orca.REVIEW_NEXT_CHAR] * 2:
            at = s.mark()
            s.key(key)
            chars.append(s.hear("a character", lambda line: line.startswith("char: "), at)[len("char: "):])
        assert "".join(chars).lower() == "ssh", (line, word, chars)
        review_to_line("Trust key")
        review_to_word(lambda word: word.startswith("Trust"))
        after([orca.LEFT_CLICK], "Connected", seconds=60)
        focus_rests_on("terminal", "Interactive SSH terminal")

    with step("session ended"):  # the shell ends: spoken, the focus on the card's button
        s.wait_for("the shell's prompt", lambda: "$" in s.text(s.find("terminal", "Interactive SSH terminal")))
        s.type("exit")
        after(["Return"], "Session ended")
        focus_rests_on("push button", "Back to list")

    if failed:
        raise SystemExit("\n".join(failed))


with OrcaSession(sys.argv[1], "Remote") as session:
    main(session, *sys.argv[2:6])
