# A VNC session in the real window, as a person uses it: through X with xdotool, read back
# through AT-SPI and window captures.
#   password: the server asks for a password and the environment holds none. The card names
#     REMOTE_VNC_PASSWORD, and six Retries do not reach the server again.
# Arguments: the program, the mode, the server's display and its log. Run inside
# dbus-run-session.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import AtSpiSession  # noqa: E402
from session_pointer_check import Remote, Window, no_dialog  # noqa: E402

VARIABLE = "REMOTE_VNC_PASSWORD"


def open_session(s, w, r):
    w.click(r.control("Lab desktop", "Connect"))
    w.click(r.button("Connect", r.dialog("Connect to Lab desktop?")))


def password(program, server_log):
    log = lambda: open(server_log).read()  # noqa: E731
    accepted = lambda: log().count("Connections: accepted")  # noqa: E731
    with AtSpiSession(program, "Remote") as s:
        w = Window(s)
        r = Remote(s, w)
        card = lambda: next((n for n in s.nodes() if VARIABLE in n.name), None)  # noqa: E731
        open_session(s, w, r)
        print("card:", s.wait_for(f"the card to name {VARIABLE}", card).name)
        seen = accepted()
        for attempt in range(1, 7):
            w.click(r.button("Retry connection"))
            w.click(r.button("Connect", r.dialog("Connect to Lab desktop?")))
            s.wait_for(f"Retry {attempt} to be confirmed", lambda: no_dialog(s))
            s.wait_for(f"the card to name {VARIABLE} after Retry {attempt}", card)
        assert accepted() == seen, f"the Retries reached the server: {accepted() - seen} connections"
        print("card ok")


if __name__ == "__main__":
    program, mode, display = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "password":
        password(program, sys.argv[4])
