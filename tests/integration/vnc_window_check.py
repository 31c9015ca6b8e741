# A VNC session in the real window, as a person uses it: through X with xdotool, read back
# through AT-SPI and window captures.
#   password: the server asks for a password and the environment holds none. The card names
#     REMOTE_VNC_PASSWORD, and six Retries do not reach the server again.
#   scale: a 1024 x 768 desktop at "Scale: 1:1" in the 1280 x 800 window keeps its proportions,
#     and a click lands on the server where it shows.
# Arguments: the program, the mode, the server's display, then its log (password), or the
# desktop's colour as r,g,b and its size as WxH (scale). Run inside dbus-run-session.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import AtSpiSession  # noqa: E402
from session_pointer_check import Remote, Window, box_of, near, no_dialog, server_pointer  # noqa: E402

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


def run_through(shot, colour, x, y, dx, dy):
    """How many pixels near `colour` follow each other from (x, y) in the direction (dx, dy)."""
    width, height, pixel = shot
    n = 0
    while 0 <= x < width and 0 <= y < height and near(pixel(x, y), colour, 24):
        n, x, y = n + 1, x + dx, y + dy
    return n


def exact_box(shot, colour):
    """The box of the desktop's colour, its edges found pixel by pixel along lines a quarter of
    the way in (its centre may hold the server's cursor)."""
    x0, y0, x1, y1 = box_of(shot, colour)
    qx, qy = x0 + (x1 - x0) // 4, y0 + (y1 - y0) // 4
    left = qx - run_through(shot, colour, qx, qy, -1, 0) + 1
    top = qy - run_through(shot, colour, qx, qy, 0, -1) + 1
    return left, top, left + run_through(shot, colour, left, qy, 1, 0), top + run_through(shot, colour, qx, top, 0, 1)


def scale(program, display, colour, size):
    with AtSpiSession(program, "Remote") as s:
        w = Window(s)
        r = Remote(s, w)
        x, y, _, _ = w.extents(s.frame)
        open_session(s, w, r)
        r.named("Connected")
        s.wait_for("the desktop", lambda: box_of(w.capture(), colour), seconds=20)
        scale = lambda: r.named("Scale remote desktop to fit")  # noqa: E731
        w.click(scale)
        s.wait_for("the picture at 1:1", lambda: not scale().getState().contains(s.pyatspi.STATE_CHECKED))
        # The same box in two captures in a row: the frame after the toggle is on the screen.
        shown = [None]

        def settled():
            now = exact_box(w.capture(), colour)
            same, shown[0] = now == shown[0], now
            return now if same else None

        left, top, right, bottom = s.wait_for("the picture at 1:1", settled)
        drawn_w, drawn_h = right - left, bottom - top
        print("drawn", drawn_w, "x", drawn_h, "for", size[0], "x", size[1])
        assert drawn_w <= size[0] and drawn_h <= size[1], "1:1 drew the desktop larger than it is"
        # One pixel of rounding on either edge.
        assert abs(drawn_w * size[1] - drawn_h * size[0]) <= size[0] + size[1], \
            f"the desktop's {size[0]}:{size[1]} is drawn {drawn_w}:{drawn_h}"
        print("proportions ok")
        w.click_at(x + left + 3 * drawn_w // 4, y + top + 3 * drawn_h // 4)
        want = (3 * size[0] // 4, 3 * size[1] // 4)

        def at_the_click():
            at = server_pointer(w, display)
            return at if abs(at[0] - want[0]) <= 3 and abs(at[1] - want[1]) <= 3 else None

        print("pointer ok", s.wait_for(f"the server's pointer at {want}", at_the_click))


if __name__ == "__main__":
    program, mode, display = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "password":
        password(program, sys.argv[4])
    else:
        scale(program, display, tuple(int(c) for c in sys.argv[4].split(",")),
              tuple(int(c) for c in sys.argv[5].split("x")))
