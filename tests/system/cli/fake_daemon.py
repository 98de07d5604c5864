"""A daemon that takes zarnetctl's connections and then does not answer: at the hello, or after it."""
import socket
import struct
import threading


class FakeDaemon:
    """Listens on a Unix socket; with `hello` it answers hellos (and nothing else), without it nothing.
    `asked` is set once a request other than the hello came."""

    def __init__(self, path, hello):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.hello = hello
        self.asked = threading.Event()
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)
            if self.hello:
                threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        while True:
            head = connection.recv(9, socket.MSG_WAITALL)
            if len(head) < 9:
                return
            length, kind, ident = struct.unpack("<IBI", head)
            if length > 5:
                connection.recv(length - 5, socket.MSG_WAITALL)
            if kind != 0x01:
                self.asked.set()
                continue
            body = struct.pack("<HI", 2, 4) + b"fake"
            connection.sendall(struct.pack("<IBI", len(body) + 5, 0x81, ident) + body)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()
