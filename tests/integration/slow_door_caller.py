# A caller of the action door that asks and does not read: on its own connection to the bus it
# sends ListResources COUNT times, then Invoke(RESOURCE, "rename", {value: NAME}), without reading
# a byte, and prints "sent". Once its standard input closes it reads every answer and prints one
# line per answer in the order they came: "listing", "applied", or the error's name.
# Arguments: bus address ("unix:path=..."), COUNT, RESOURCE, NAME.
import os
import socket
import sys

from gi.repository import Gio, GLib

SERVICE = "dev.zavo.remote"
PATH = "/dev/zavo/remote"
INTERFACE = "dev.zavo.remote.Actions"


def connect(address):
    fields = dict(part.split("=", 1) for part in address[len("unix:"):].split(","))
    sock = socket.socket(socket.AF_UNIX)
    sock.connect(fields["path"] if "path" in fields else "\0" + fields["abstract"])
    sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
    reply = b""
    while not reply.endswith(b"\r\n"):
        reply += sock.recv(1)
    if not reply.startswith(b"OK"):
        raise SystemExit(f"the bus refused: {reply!r}")
    sock.sendall(b"BEGIN\r\n")
    return sock


def call(sock, serial, destination, path, interface, member, body=None):
    message = Gio.DBusMessage.new_method_call(destination, path, interface, member)
    if body is not None:
        message.set_body(body)
    message.set_serial(serial)
    sock.sendall(message.to_blob(Gio.DBusCapabilityFlags.NONE))


def read_message(sock):
    def exactly(n):
        data = bytearray()
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise SystemExit("the bus closed the connection")
            data += chunk
        return bytes(data)

    head = exactly(16)
    blob = head + exactly(Gio.DBusMessage.bytes_needed(head) - 16)
    return Gio.DBusMessage.new_from_blob(blob, Gio.DBusCapabilityFlags.NONE)


def main(address, count, resource, name):
    sock = connect(address)
    call(sock, 1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
    serials = range(2, count + 3)
    for serial in serials[:-1]:
        call(sock, serial, SERVICE, PATH, INTERFACE, "ListResources")
    call(sock, serials[-1], SERVICE, PATH, INTERFACE, "Invoke",
         GLib.Variant("(ssa{ss})", (resource, "rename", {"value": name})))
    print("sent", flush=True)
    sys.stdin.read()

    answers = {}
    while len(answers) < len(serials):
        message = read_message(sock)
        serial = message.get_reply_serial()
        if serial not in serials:
            continue  # the bus's own messages
        if message.get_message_type() == Gio.DBusMessageType.ERROR:
            answers[serial] = message.get_error_name()
        elif serial == serials[-1]:
            answers[serial] = message.get_body().unpack()[0]
        else:
            answers[serial] = "listing"
        print(answers[serial], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]))
