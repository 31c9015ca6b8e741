# Saves a connection whose name is longer than the document takes in one change, through
# AT-SPI: the form keeps it and says why, and a name of the longest length saves.
# Arguments: the program, the longest name's length. Run inside dbus-run-session.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import AtSpiSession  # noqa: E402


def main(s, longest):
    s.do(s.wait_node("push button", "New connection"), "Press")
    s.wait_node("heading", "New connection")
    name = s.wait_node("text", "Connection name")
    s.set_text(s.wait_node("text", "Host name or IP address"), "127.0.0.1")

    s.set_text(name, "a" * (longest + 1))
    s.wait_for("the name to be typed", lambda: name.queryText().characterCount == longest + 1)
    s.do(s.find("push button", "Save connection"), "Press")
    # Either the form says why, or it closed and showed the list.
    shown = s.wait_for("the form's answer", lambda: s.find("notification", lambda n: "Name " in n)
                       or s.find("list", "Saved connections")
                       or s.find("notification", lambda n: n.startswith("No machines yet")))
    assert shown.getRoleName() == "notification" and shown.name == f"Name must be at most {longest:,} characters", \
        f"after Save: {shown.getRoleName()} {shown.name[:200]!r}"
    assert s.find("heading", "New connection") is not None
    print("refused ok")

    s.set_text(name, "a" * longest)
    s.wait_for("the name to be shortened", lambda: name.queryText().characterCount == longest)
    s.do(s.find("push button", "Save connection"), "Press")
    s.wait_node("list", "Saved connections")
    print("saved ok")


with AtSpiSession(sys.argv[1], "Remote") as session:
    main(session, int(sys.argv[2]))
