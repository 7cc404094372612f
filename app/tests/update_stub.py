"""A local HTTPS stand-in for the update service, for the update-check tests.

Usage: update_stub.py CERT KEY PORT_FILE. Listens on 127.0.0.1 on a free port, writes the port to
PORT_FILE and serves a few canned answers until it is stopped.
"""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/latest":
            self.answer(200, b'{"version":"v0.1.164","notes":"Bug fixes","date":"2026-12-01"}')
        elif self.path == "/huge":
            self.answer(200, b'{"version":"9.9.9","notes":"' + b"x" * (2 << 20) + b'"}')
        elif self.path == "/redirect-https":
            self.answer(302, b"", [("Location", f"https://127.0.0.1:{port}/latest")])
        elif self.path == "/redirect-http":
            self.answer(302, b"", [("Location", f"http://127.0.0.1:{port}/latest")])
        elif self.path == "/garbage":
            self.answer(200, b"<html>not json</html>")
        else:
            self.answer(404, b"")


def main():
    cert, key, port_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
