"""A stand-in for the npm registry on 127.0.0.1, python3 standard library only: it serves the packuments and packed
tarballs of the packages it is given, as the registry's read API does (GET /<name>, GET /<name>/-/<name>-<v>.tgz).

    with FakeNpmRegistry() as registry:
        integrity = registry.add_package("left-pad", "1.0.0", {"index.js": b"..."})
        ... npm_config_registry=registry.url ...

A package's tarball can be served with other bytes than its packument's integrity names (corrupt=True), as a
broken proxy or a tampered mirror would.
"""
import base64
import hashlib
import http.server
import ssl
import io
import json
import tarfile
import threading


def pack(name, version, files, manifest_extra=None):
    """A package tarball: package/package.json and the given files (name -> bytes, or (bytes, mode))."""
    manifest = {"name": name, "version": version, **(manifest_extra or {})}
    entries = {"package.json": (json.dumps(manifest).encode(), 0o644)}
    for path, content in files.items():
        entries[path] = content if isinstance(content, tuple) else (content, 0o644)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for path, (data, mode) in entries.items():
            info = tarfile.TarInfo("package/" + path)
            info.size, info.mode = len(data), mode
            archive.addfile(info, io.BytesIO(data))
    return manifest, buffer.getvalue()


def integrity_of(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()


class FakeNpmRegistry:
    def __init__(self, host="127.0.0.1", tls=None):
        """tls: (certificate file, key file) to serve over HTTPS with that certificate."""
        self.packuments, self.tarballs, self.requests = {}, {}, []
        registry = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                registry.requests.append(self.path)
                path = self.path.split("?")[0].lstrip("/")
                if path in registry.tarballs:
                    self.answer(200, "application/octet-stream", registry.tarballs[path])
                elif path in registry.packuments:
                    self.answer(200, "application/json", json.dumps(registry.packuments[path]).encode())
                else:
                    self.answer(404, "application/json", b'{"error":"Not found"}')

            def answer(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = "%s://%s:%d/" % ("https" if tls else "http", host, self.server.server_address[1])

    def add_package(self, name, version, files, manifest_extra=None, corrupt=False):
        """Publishes name@version; returns the integrity its packument names."""
        manifest, data = pack(name, version, files, manifest_extra)
        integrity = integrity_of(data)
        tarball_path = "%s/-/%s-%s.tgz" % (name, name, version)
        self.tarballs[tarball_path] = data + b"\0" if corrupt else data
        packument = self.packuments.setdefault(name, {"name": name, "dist-tags": {}, "versions": {}})
        packument["dist-tags"]["latest"] = version
        packument["versions"][version] = {
            **manifest, "dist": {"tarball": self.url + tarball_path, "integrity": integrity}}
        return integrity

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
