# Connections another device wrote, used through AT-SPI as a screen-reader user would.
#   twins: the user's own connection "Mine" beside records under other text forms of its id:
#          Connect on Mine's row (it goes as far as the SSH host-key check), Edit and Save on it,
#          then Delete, confirmed, on every other row. Each step must act on Mine's own record: the
#          form holds Mine's fields and the dialog names it.
#   hosts: rows whose host holds a NUL or a blank: each says why it cannot connect, offers no
#          Connect, and Enter on it (as a person presses it) opens nothing but that reason.
# Arguments: the program, then twins or hosts. Run inside dbus-run-session.
import subprocess
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import AtSpiSession  # noqa: E402

MINE = "Mine, SSH, "


def twins(s):
    problems = []

    def check(ok, what):
        if not ok:
            problems.append(what)
            print("problem:", what)

    saved = s.wait_node("list", "Saved connections")

    def rows():
        return [saved.getChildAtIndex(i) for i in range(saved.childCount)]

    def row(prefix):
        return s.wait_node("list item", lambda name: name.startswith(prefix), root=saved)

    def list_shown():
        return s.wait_node("list", "Saved connections")

    print("rows", [r.name for r in rows()])

    # Connect first: the session must reach Mine's server, which stops it at its host key.
    s.do(s.find("push button", "Connect", root=row(MINE)), "Press")
    dialog = s.wait_node("dialog", lambda name: name.startswith("Connect to "))
    check(dialog.name == "Connect to Mine?", f"Connect on Mine's row asked {dialog.name!r}")
    s.do(s.find("push button", "Connect", root=dialog), "Press")
    try:
        status = s.wait_node("notification", lambda name: name.startswith("Connection failed: "), seconds=30)
        print("status", status.name)
    except SystemExit as e:
        check(False, f"the session did not reach Mine's server: {e}")
    s.do(s.wait_node("push button", "Back to list"), "Press")
    saved = list_shown()
    print("connect ok")

    s.do(s.find("push button", "Edit connection", root=row(MINE)), "Press")
    name = s.wait_node("text", "Connection name")
    check(s.text(name) == "Mine", f"Edit on Mine's row opened {s.text(name)!r}")
    s.do(s.find("push button", "Save connection"), "Press")
    saved = list_shown()
    print("save ok")

    others = [r.name for r in rows() if not r.name.startswith(MINE)]
    for other in others:
        if other not in [r.name for r in rows()]:
            check(False, f"{other!r} went with an earlier delete")
            continue
        s.do(s.find("push button", "Edit connection", root=row(other)), "Press")
        s.do(s.wait_node("push button", "Delete connection"), "Press")
        dialog = s.wait_node("dialog", lambda name: name.startswith("Delete "))
        print("deleting", other, "in", dialog.name)
        s.do(s.find("push button", "Delete", root=dialog), "Press")
        saved = list_shown()
        try:
            s.wait_for("the row to go", lambda: other not in [r.name for r in rows()], seconds=5)
        except SystemExit:
            check(False, f"{other!r} stayed after its delete")
    after = [r.name for r in rows()]
    print("rows after", after)
    check(any(r.startswith(MINE) for r in after), "Mine's row is gone")
    assert not problems, problems
    print("delete ok")


REASON = "Host must not contain white space or control characters."


def hosts(s):
    import pyatspi

    env = {**os.environ, "DISPLAY": s.env["DISPLAY"]}

    def key(name):
        subprocess.run(["timeout", "10", "xdotool", "key", name], env=env, check=True)

    saved = s.wait_node("list", "Saved connections")
    window = subprocess.run(["timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Remote$"],
                            env=env, check=True, capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["timeout", "10", "xdotool", "windowfocus", window], env=env, check=True)
    problems = []
    for prefix in ("Nul host, ", "Blank host, "):
        row = s.wait_node("list item", lambda name: name.startswith(prefix), root=saved)
        print("row", repr(row.name))
        if REASON not in row.name:
            problems.append(f"{row.name!r} does not say why it cannot connect")
        connect = s.find("push button", "Connect", root=row)
        if connect is not None:
            problems.append(f"{row.name!r} offers Connect")
        # Selected, then Enter, as a person connects from the keyboard; a dialog that asks is
        # confirmed.
        s.do(row, "Press")
        s.wait_for("the row selected", lambda: row.getState().contains(pyatspi.STATE_SELECTED))
        key("Return")
        shown = s.wait_for("the session or a dialog", lambda: s.find("dialog", lambda n: n.startswith("Connect to "))
                           or s.find("notification", lambda n: n.startswith(("Not available: ", "Connecting",
                                                                             "Connection failed: "))))
        if shown.getRoleName() == "dialog":
            problems.append(f"Enter on {row.name!r} asked {shown.name!r}")
            s.do(s.find("push button", "Connect", root=shown), "Press")
            shown = s.wait_node("notification", lambda n: n.startswith(("Connecting", "Connection failed: ")))
        print("status", repr(shown.name))
        if shown.name != "Not available: " + REASON:
            problems.append(f"the session of {prefix!r} says {shown.name!r}")
        s.do(s.wait_node("push button", "Back to list"), "Press")
        saved = s.wait_node("list", "Saved connections")
    assert not problems, problems
    print("hosts ok")


if __name__ == "__main__":
    with AtSpiSession(sys.argv[1], "Remote") as session:
        {"twins": twins, "hosts": hosts}[sys.argv[2]](session)
