"""A pointer for the headless sway: a Wayland client that creates a virtual pointer
(zwlr_virtual_pointer_v1) and keeps it while its standard input stays open.

A headless seat has no pointer, so clients never get one and sway's own
`seat <seat> cursor press` reaches nobody; with this device plugged in, the seat has a
pointer and those commands click as a mouse would. Debian packages no client for the
protocol, so this one speaks the wire format itself. Prints "ready" once sway has made
the device.

Run as: python3 virtual_pointer.py (with WAYLAND_DISPLAY set)
"""

import os
import socket
import struct
import sys

MANAGER = "zwlr_virtual_pointer_manager_v1"


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""
        self.next_id = 2

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("=II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack("=II", self.buffer[:8])
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                yield obj, word & 0xFFFF, body
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += data


def string(text):
    raw = text.encode() + b"\0"
    return struct.pack("=I", len(raw)) + raw + b"\0" * (-len(raw) % 4)


def read_string(body, offset):
    (length,) = struct.unpack_from("=I", body, offset)
    text = body[offset + 4:offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


def roundtrip(conn, on_event=None):
    callback = conn.new_id()
    conn.send(1, 0, struct.pack("=I", callback))  # wl_display.sync
    for obj, opcode, body in conn.events():
        if obj == callback and opcode == 0:
            return
        if obj == 1 and opcode == 0:  # wl_display.error
            _, code = struct.unpack_from("=II", body)
            message, _ = read_string(body, 8)
            raise RuntimeError(f"Wayland error {code}: {message}")
        if on_event:
            on_event(obj, opcode, body)


def main():
    conn = Connection(os.environ["WAYLAND_DISPLAY"])
    registry = conn.new_id()
    conn.send(1, 1, struct.pack("=I", registry))  # wl_display.get_registry
    found = {}

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            (name,) = struct.unpack_from("=I", body)
            interface, offset = read_string(body, 4)
            found[interface] = name

    roundtrip(conn, on_global)
    if MANAGER not in found:
        raise SystemExit(f"the compositor offers no {MANAGER}")
    manager = conn.new_id()
    # wl_registry.bind(name, new_id of interface `MANAGER` version 1)
    conn.send(registry, 0, struct.pack("=I", found[MANAGER]) + string(MANAGER) + struct.pack("=II", 1, manager))
    pointer = conn.new_id()
    conn.send(manager, 0, struct.pack("=II", 0, pointer))  # create_virtual_pointer(seat: none)
    roundtrip(conn)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
