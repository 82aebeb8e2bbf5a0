"""A submission server of the window tests' own on 127.0.0.1: STARTTLS with the harness's certificate,
AUTH LOGIN that takes any password, and a greeting it holds back for `greeting_delay_s` seconds. It
keeps every message it took and notes when it answered the final dot; with `refuse` set it answers
that dot with a 451 instead and keeps nothing."""
import os
import socket
import ssl
import threading
import time


class SlowSmtp:
    def __init__(self, greeting_delay_s=0.0):
        self.greeting_delay_s = greeting_delay_s
        self.refuse = False
        self.messages = []        # the bytes of each message taken
        self.answered_at = []     # time.monotonic() of each answer to a final dot
        self.connected_at = []    # time.monotonic() of each connection
        self._lock = threading.Lock()
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._ctx.load_cert_chain(os.environ["BRINDLEX_TEST_CERT"], os.environ["BRINDLEX_TEST_KEY"])
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self.port = self._sock.getsockname()[1]
        self._stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self._stopped = True
        self._sock.close()

    def taken(self, marker):
        """How many messages taken hold the text `marker`."""
        with self._lock:
            return sum(1 for m in self.messages if marker.encode() in m)

    def _accept(self):
        while not self._stopped:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self.connected_at.append(time.monotonic())
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(120)
            time.sleep(self.greeting_delay_s)
            f = conn.makefile("rwb")
            self._dialogue(conn, f)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def _dialogue(self, conn, f):
        def say(line):
            f.write(line.encode() + b"\r\n")
            f.flush()

        say("220 slow.test ESMTP")
        tls = False
        while True:
            line = f.readline()
            if not line:
                return
            verb = line.strip().split(b" ", 1)[0].upper()
            if verb in (b"EHLO", b"HELO"):
                say("250-slow.test")
                say("250 AUTH LOGIN" if tls else "250 STARTTLS")
            elif verb == b"STARTTLS":
                say("220 go ahead")
                conn = self._ctx.wrap_socket(conn, server_side=True)
                f = conn.makefile("rwb")
                tls = True
            elif verb == b"AUTH":
                say("334 VXNlcm5hbWU6")
                f.readline()
                say("334 UGFzc3dvcmQ6")
                f.readline()
                say("235 2.7.0 ok")
            elif verb in (b"MAIL", b"RCPT"):
                say("250 ok")
            elif verb == b"DATA":
                say("354 go")
                data = b""
                while True:
                    part = f.readline()
                    if not part or part == b".\r\n":
                        break
                    data += part
                with self._lock:
                    self.answered_at.append(time.monotonic())
                    if not self.refuse:
                        self.messages.append(data)
                say("451 4.3.0 try again later" if self.refuse else "250 2.0.0 queued")
            elif verb == b"QUIT":
                say("221 bye")
                return
            else:
                say("502 no")
