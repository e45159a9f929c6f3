"""The stand-in chat service: HTTPS on 127.0.0.1:443 (and plain HTTP on :80,
so tests can see whether anything was fetched insecurely), serving scenario
pages and collecting the results that pages post back."""

import json
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import wait_until

# Posts a "load" result on the window's load event: the tests' and the
# benchmarks' signal that the start page is up.
LOAD_BEACON = """<!doctype html>
<html><head><meta charset="utf-8"><title>Velmora stand-in</title></head>
<body><p>stand-in service</p>
<script>
window.addEventListener('load', () => {
  fetch('/__result/load', {method: 'POST', body: JSON.stringify(
    {href: location.href, host: location.host, title: document.title})});
});
</script></body></html>
"""


@dataclass(frozen=True)
class Request:
    scheme: str
    method: str
    host: str
    path: str
    headers: dict = field(default_factory=dict, compare=False)


@dataclass
class Page:
    body: bytes
    status: int
    content_type: str
    headers: dict
    # When set, the response announces the whole body but the connection is dropped
    # after this many bytes of it, as a server that fails mid-transfer does.
    cut_after: int | None = None
    # When set, the response does not say how long it is: the body ends with the connection.
    unsized: bool = False
    # When set, the response waits until this event is set (at most a minute), as a slow
    # server does.
    hold: threading.Event | None = None


class Service:
    def __init__(self, cert, key):
        self._lock = threading.Condition()
        self._dropping = False
        self.reset()
        self._context = self._tls_context(cert, key)
        self._servers = [_Server(("127.0.0.1", 443), self, "https", self._context),
                         _Server(("127.0.0.1", 80), self, "http", None)]
        for server in self._servers:
            self._serve(server)

    @staticmethod
    def _tls_context(cert, key):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        return context

    @staticmethod
    def _serve(server):
        threading.Thread(target=server.serve_forever, daemon=True,
                         name=f"service-{server.scheme}").start()

    # --- faults: the service going away, coming back, showing another certificate ---

    def stop_https(self):
        """Closes the HTTPS listener: connections to :443 are refused until start_https()."""
        server = self._servers[0]
        if server is None:
            return
        self._servers[0] = None
        server.shutdown()
        server.server_close()

    def start_https(self):
        if self._servers[0] is None:
            self._servers[0] = _Server(("127.0.0.1", 443), self, "https", self._context)
            self._serve(self._servers[0])

    def drop_connections(self, dropping=True):
        """From the next connection on, reads the request and hangs up without an answer, as
        a restarting server or a load balancer with nothing behind it does."""
        with self._lock:
            self._dropping = dropping

    def dropped(self):
        """Requests and connections hung up on since the last reset."""
        with self._lock:
            return self._dropped

    def _count_drop(self):
        with self._lock:
            self._dropped += 1
            self._lock.notify_all()

    def use_certificate(self, cert, key):
        """Serves HTTPS with another certificate from the next connection on."""
        self._servers[0].context = self._tls_context(cert, key)

    def restore(self):
        """Back to listening with the run's own certificate."""
        self.start_https()
        self._servers[0].context = self._context

    def reset(self):
        with self._lock:
            self._pages = {}
            self._results = []  # (name, host, data), in arrival order
            self._taken = 0
            self._taken_by_name = {}
            self._requests = []
            self._connections = 0
            self._dropped = 0

    def page(self, path, html, host=None, status=200, content_type="text/html; charset=utf-8",
             headers=None, cut_after=None, unsized=False, hold=None):
        """Serves `html` at `path` on `host` (None: on every host without its own page).
        cut_after: drop the connection after that many bytes of the body.
        unsized: no Content-Length; the body ends when the connection closes.
        hold: a threading.Event the response waits for."""
        body = html.encode() if isinstance(html, str) else html
        with self._lock:
            self._pages[(host, path)] = Page(body, status, content_type, dict(headers or {}),
                                             cut_after, unsized, hold)

    def connections(self):
        """TCP connections accepted on :443 since the last reset, handshakes failed or not."""
        with self._lock:
            return self._connections

    def requests(self, host=None, path=None):
        with self._lock:
            return [r for r in self._requests
                    if (host is None or r.host == host) and (path is None or r.path == path)]

    def was_requested(self, path, host=None, scheme=None):
        return any(scheme is None or r.scheme == scheme for r in self.requests(host, path))

    def results(self, name):
        """Every result posted under `name` so far (parsed JSON), oldest first."""
        with self._lock:
            return [data for n, _host, data in self._results if n == name]

    def wait_result(self, name, timeout=15):
        """Returns the next result posted under `name` that no earlier call returned."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                seen = self._taken_by_name.get(name, 0)
                matching = [data for n, _h, data in self._results if n == name]
                if len(matching) > seen:
                    self._taken_by_name[name] = seen + 1
                    return matching[seen]
                left = deadline - time.monotonic()
                if left <= 0:
                    hosts = sorted({f"{r.scheme}://{r.host}{r.path}" for r in self._requests})
                    raise AssertionError(f"no {name!r} result within {timeout}s; "
                                         f"requests seen: {hosts}")
                self._lock.wait(left)

    def wait_request(self, path, host=None, timeout=15):
        return wait_until(lambda: self.requests(host, path), timeout,
                          f"a request for {host or '*'}{path}")[0]

    # Called from the server threads.
    def _lookup(self, request):
        with self._lock:
            self._requests.append(request)
            name, target = request.host, request.path
            path_only = target.split("?", 1)[0]
            for key in ((name, target), (name, path_only), (None, target), (None, path_only)):
                if key in self._pages:
                    return self._pages[key]
            if path_only == "/":
                return Page(LOAD_BEACON.encode(), 200, "text/html; charset=utf-8", {})
            return None

    def _post_result(self, name, host, data):
        with self._lock:
            self._results.append((name, host, data))
            self._lock.notify_all()

    def close(self):
        for server in self._servers:
            if server is None:
                continue
            server.shutdown()
            server.server_close()


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, service, scheme, context):
        self.service = service
        self.scheme = scheme
        self.context = context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a
        # slow or broken client never holds up the accept loop.
        if self.context is not None:
            with self.service._lock:
                self.service._connections += 1
            request.settimeout(30)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            with self.service._lock:
                dropping = self.service._dropping
            if dropping:
                try:
                    request.recv(65536)
                except (ssl.SSLError, OSError):
                    pass
                self.service._count_drop()
                return  # the caller closes the connection: no status line, no byte
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients going away mid-request are normal for a browser


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _host(self):
        host = self.headers.get("Host", "")
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None,
              cut_after=None, unsized=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if unsized:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD":
            return
        if cut_after is None:
            self.wfile.write(body)
            return
        self.wfile.write(body[:cut_after])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def _serve(self):
        service = self.server.service
        with service._lock:
            dropping = service._dropping
        if dropping:  # a connection kept open from before hangs up too
            service._count_drop()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        host = self._host()
        page = service._lookup(Request(self.server.scheme, self.command, host, self.path,
                                       dict(self.headers.items())))
        if self.command == "POST" and self.path.startswith("/__result/"):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length)
            try:
                data = json.loads(raw) if raw else None
            except ValueError:
                data = {"unparsed": raw.decode(errors="replace")}
            service._post_result(self.path[len("/__result/"):], host, data)
            # Pages on foreign origins may report too.
            self._send(204, headers={"Access-Control-Allow-Origin": "*"})
            return
        if page is None:
            self._send(404, b"not found")
            return
        if page.hold is not None:
            page.hold.wait(60)
        self._send(page.status, page.body, page.content_type, page.headers, page.cut_after,
                   page.unsized)

    do_GET = do_HEAD = do_POST = _serve

    def do_OPTIONS(self):
        self._serve_preflight()

    def _serve_preflight(self):
        self.server.service._lookup(Request(self.server.scheme, "OPTIONS", self._host(), self.path))
        self._send(204, headers={"Access-Control-Allow-Origin": "*",
                                 "Access-Control-Allow-Methods": "GET, POST",
                                 "Access-Control-Allow-Headers": "Content-Type"})
