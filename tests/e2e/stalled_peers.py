"""Printers that stop taking part, for the end-to-end tests of printing that does not finish.

  stalled_peers.py silent PORTFILE    accepts connections and never answers
  stalled_peers.py trickle PORTFILE   answers one byte a second, never finishing the answer
  stalled_peers.py garbage PORTFILE   greets with a line that is not HTTP, as another protocol's server does
  stalled_peers.py slow PORTFILE PORT relays to the server on 127.0.0.1:PORT, holding each
                                      answer's body a second after its HTTP header, as a
                                      busy server sends them
  stalled_peers.py cut PORTFILE PORT BYTES
                                      relays to the server on 127.0.0.1:PORT, but closes a
                                      connection both ways once the program has sent more
                                      than BYTES on it, as a server that goes away mid-job
  stalled_peers.py reader FIFO SIZE   opens FIFO for reading, sets its pipe to SIZE bytes,
                                      and never reads

The servers listen on 127.0.0.1 on a free port, written to PORTFILE once they listen, and
add a line to PORTFILE.accepted for each connection they take; the reader writes FIFO.open
once it has the pipe open. Each runs until killed.
"""
import fcntl
import os
import socket
import sys
import threading
import time

F_SETPIPE_SZ = 1031


def serve(mode, conn):
    try:
        if mode == "slow":
            relay_slowly(conn, int(sys.argv[3]))
        elif mode == "cut":
            relay_until(conn, int(sys.argv[3]), int(sys.argv[4]))
        else:
            answer(mode, conn)
    except OSError:
        pass  # the program went away
    finally:
        conn.close()


def relay_slowly(conn, port):
    upstream = socket.create_connection(("127.0.0.1", port))

    def requests():
        try:
            while data := conn.recv(65536):
                upstream.sendall(data)
        except OSError:
            pass
        finally:
            upstream.shutdown(socket.SHUT_WR)

    threading.Thread(target=requests, daemon=True).start()
    held = b""
    while data := upstream.recv(65536):
        held += data
        while (end := held.find(b"\r\n\r\n")) >= 0:
            conn.sendall(held[: end + 4])
            held = held[end + 4 :]
            time.sleep(1)
        conn.sendall(held)
        held = b""
    upstream.close()


def relay_until(conn, port, most):
    upstream = socket.create_connection(("127.0.0.1", port))

    def answers():
        try:
            while data := upstream.recv(65536):
                conn.sendall(data)
        except OSError:
            pass

    threading.Thread(target=answers, daemon=True).start()
    sent = 0
    while data := conn.recv(65536):
        sent += len(data)
        if sent > most:
            break
        upstream.sendall(data)
    # Gone at once, both ways: the program's next write or read finds the connection reset.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    upstream.close()


def answer(mode, conn):
    if mode == "silent":
        while conn.recv(65536):
            pass
    elif mode == "trickle":
        conn.recv(65536)
        while True:
            conn.send(b"H")
            time.sleep(1)
    elif mode == "garbage":
        # As a stray server of another protocol greets whoever connects.
        conn.send(b"SSH-2.0-NotAPrinter\r\n")
        while conn.recv(65536):
            pass


def main():
    mode, target = sys.argv[1], sys.argv[2]
    if mode == "reader":
        fd = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(fd, F_SETPIPE_SZ, int(sys.argv[3]))
        open(target + ".open", "w").close()
        while True:
            time.sleep(60)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    with open(target + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(target + ".tmp", target)
    while True:
        conn, _ = server.accept()
        with open(target + ".accepted", "a") as f:
            f.write("connection\n")
        threading.Thread(target=serve, args=(mode, conn), daemon=True).start()


main()
