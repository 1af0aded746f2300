#!/usr/bin/env python3
"""A tab of `kudocard --serve` without a browser, for the server's tests and benches: it
fetches the page, opens the session's WebSocket as the page does (its own origin, the token
among its subprotocols, masked frames), reads the frames and sends the page's key messages.

    tab = Tab(url)                # the URL the server printed
    seconds = tab.fetch_page()    # GET /: the time to the page's last byte
    tab.open_session()            # the upgrade; the session's process starts
    frame = tab.next_frame(5)     # the next frame, whole or a change (bytes), or None
    text = tab.next_text(5, "stopping")  # the next text message (of that first word)
    tab.key("Space", " ")         # a key message: KeyboardEvent.code and .key
    tab.paste("Zoë Núñez")        # a paste message: the text as typed characters
    tab.close()
"""
import base64
import os
import socket
import ssl
import struct
import time
import urllib.parse


class Closed(Exception):
    """The server closed the WebSocket: code and reason."""

    def __init__(self, code, reason):
        super().__init__(f"closed {code}: {reason}")
        self.code, self.reason = code, reason


class Tab:
    def __init__(self, url, source=None, token=None, headers=""):
        """url as the server printed it, #token=TOKEN included, or with token given apart;
        https:// through a proxy's TLS (its certificate not checked). headers: more lines of
        the upgrade request, each ending in CR LF."""
        parts = urllib.parse.urlsplit(url)
        self.scheme = parts.scheme
        self.host, self.port = parts.hostname, parts.port
        self.headers_sent = headers
        self.token = token or urllib.parse.parse_qs(parts.fragment)["token"][0]
        self.source = source  # a loopback address of its own, e.g. 127.0.0.2
        self.sock = None
        self.buffer = b""
        self.texts = []  # the text messages seen: "beep", "idle N", "stopping N"
        self.downloads = []  # the files offered: (name, bytes)
        self.fragments = None  # a message's opcode and payload so far, while it comes in parts

    def _connect(self, timeout):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        if self.source:
            sock.bind((self.source, 0))
        sock.connect((self.host, self.port))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.scheme == "https":
            sock = ssl._create_unverified_context().wrap_socket(sock, server_hostname=self.host)
        return sock

    def _host(self):
        return f"{self.host}:{self.port}"

    def fetch_page(self, timeout=5):
        """GET /; the seconds to the whole answer. Raises unless 200."""
        start = time.monotonic()
        sock = self._connect(timeout)
        sock.sendall(f"GET / HTTP/1.1\r\nHost: {self._host()}\r\n\r\n".encode())
        answer = b""
        while True:
            part = sock.recv(65536)
            if not part:
                break
            answer += part
        sock.close()
        status = answer.split(b"\r\n", 1)[0]
        if b" 200 " not in status or b"<canvas" not in answer:
            raise RuntimeError(f"the page: {status!r}")
        return time.monotonic() - start

    def open_session(self, timeout=5, query="", protocols=""):
        """The upgrade; protocols: more subprotocols to offer (", kudocard-resume.SECRET")."""
        sock = self._connect(timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        target = "/ws" + ("?" + query.lstrip("&?") if query else "")
        sock.sendall((f"GET {target} HTTP/1.1\r\nHost: {self._host()}\r\n"
                      f"Origin: {self.scheme}://{self._host()}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"{self.headers_sent}"
                      f"Sec-WebSocket-Protocol: kudocard, kudocard-token.{self.token}{protocols}\r\n"
                      f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            part = sock.recv(4096)
            if not part:
                raise RuntimeError(f"the upgrade: no answer ({head!r})")
            head += part
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError(f"the upgrade: {head.splitlines()[0]!r}")
        # A browser fails an upgrade whose answer names none of the subprotocols it offered.
        if b"\r\nsec-websocket-protocol: kudocard" not in head.lower():
            raise RuntimeError(f"the upgrade names no subprotocol: {head!r}")
        self.sock = sock
        self.headers = head.decode("latin-1")
        return self

    def _read(self, count, deadline):
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            self.sock.settimeout(left)
            part = self.sock.recv(65536)
            if not part:
                raise Closed(1006, "the connection ended")
            self.buffer += part
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        else:
            head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def message(self, timeout):
        """The next data message (opcode, payload), or None after the time."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                first, second = self._read(2, deadline)
                length = second & 0x7F
                if length == 126:
                    length = struct.unpack("!H", self._read(2, deadline))[0]
                elif length == 127:
                    length = struct.unpack("!Q", self._read(8, deadline))[0]
                payload = self._read(length, deadline)
                opcode = first & 0x0F
                # A message in fragments: the first's opcode, the rest continuations (0).
                if opcode in (1, 2) and not first & 0x80:
                    self.fragments = (opcode, payload)
                    continue
                if opcode == 0:
                    self.fragments = (self.fragments[0], self.fragments[1] + payload)
                    if not first & 0x80:
                        continue
                    opcode, payload = self.fragments
                if opcode == 8:
                    try:
                        self._send(8, payload[:2])  # the close answered, as a browser does
                    except OSError:
                        pass
                    self.sock.close()
                    self.sock = None
                    code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                    raise Closed(code, payload[2:].decode("utf-8", "replace"))
                if opcode == 9:
                    self._send(10, payload)
                    continue
                if opcode in (1, 2):
                    if opcode == 1:
                        self.texts.append(payload.decode())
                    elif payload[:1] == b"\x02":  # a file offered: its name's length, name, bytes
                        end = 2 + payload[1]
                        self.downloads.append((payload[2:end].decode(), payload[end:]))
                    return opcode, payload
        except socket.timeout:
            return None

    def next_frame(self, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            got = self.message(max(0.0, deadline - time.monotonic()))
            if got is None:
                return None
            if got[0] == 2 and got[1][:1] in (b"\x01", b"\x03"):  # a whole frame, or a change
                return got[1]

    def next_text(self, timeout=5, word=None):
        """The next text message, or the next whose first word is word; None after the time."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.message(max(0.0, deadline - time.monotonic()))
            if got is None:
                return None
            text = got[1].decode() if got[0] == 1 else None
            if text is not None and (word is None or text.split(" ", 1)[0] == word):
                return text

    def resume(self, number, secret, timeout=5):
        """Back to session number as the page comes back: the secret offered and then sent."""
        self.open_session(timeout, f"resume={number}", f", kudocard-resume.{secret}")
        self._send(1, f"r{secret}".encode())
        return self

    def key(self, code, key, flags=0):
        self._send(1, f"k{flags}\t{code}\t{key}".encode())

    def paste(self, text):
        self._send(1, ("p" + text).encode())

    def type(self, text):
        for ch in text:
            if ch == "\n":
                self.key("Enter", "Enter")
            elif ch == " ":
                self.key("Space", " ")
            else:
                self.key("Key" + ch.upper() if ch.isalpha() else "Digit" + ch, ch)

    def close(self):
        if self.sock:
            try:
                self._send(8, struct.pack("!H", 1000))
            except OSError:
                pass
            self.sock.close()
            self.sock = None
