"""A host of images on loopback for the window scripts and the benches that drive the window: every GET
is answered with a PNG over HTTP/1.1, on a thread of its own."""
import struct
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def png_pixel(rgb):
    """A PNG of one pixel of colour `rgb`."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00" + bytes(rgb))) + chunk(b"IEND", b""))


RED = (255, 0, 0)


class ImageHost:
    """Serves `png` for every path at `base` until `close()`. Each request first goes to
    `asked(path, headers)` (headers with lower-case names), which may take its time and returns the
    status and the extra headers of the answer (None: 200 and none); `answered()` runs once the image
    is written, `connected()` for each connection accepted."""

    def __init__(self, asked=None, answered=None, connected=None, png=png_pixel(RED)):
        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802
                status, extra = (asked and asked(self.path, {k.lower(): v for k, v in self.headers.items()})) or (200, {})
                self.send_response(status)
                for name, value in extra.items():
                    self.send_header(name, value)
                self.send_header("content-type", "image/png")
                self.send_header("content-length", str(len(png)))
                self.end_headers()
                self.wfile.write(png)
                if answered:
                    answered()

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def process_request(self, request, client_address):
                if connected:
                    connected()
                super().process_request(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
