#!/usr/bin/env python3
"""A fake of the Tovix cloud service for tests, python3 standard library only (so its cryptography is not ours).

Start:   python3 fake_cloud.py [--port N]      prints {"port": N} on one line, then serves on 127.0.0.1.
API:     everything under /api/v1 (the client's base URL is http://127.0.0.1:N/api/v1).

Every API request is checked as the real service would check it; a request that fails a check is answered
400 {"error":{"code":"fake_check_failed","message":"<problems>"}} and logged with its problems:
  - the known headers come in their fixed order (read from the raw header lines), Accept is application/json,
    Content-Type is application/json exactly when there is a body;
  - X-Tovix-Client-Info is unpadded base64url of compact JSON with the eight keys in order, client_type "desktop",
    its language equal to Accept-Language and its app_version equal to X-Tovix-Client-Version; a ClientInfo body
    carries the same installation id;
  - a signature is rebuilt from the raw request target and the received body with the secret of the token in
    Authorization; the timestamp must lie within 300 s, the nonce must have its form and never come twice;
  - Authorization must carry a token this fake issued and has not revoked (else 401 invalid_token);
  - a path of the signature list (built-in templates plus the bootstrap list) with credentials, and the anonymous
    refresh, must be signed (else 401 signature_required).

Control endpoints (not under /api/v1), all JSON:
  POST /_control/script   {"method","path", "status", "headers":[[k,v]...] or {k: v}, "body": text | "bodyJson": value |
                           "bodyFill": n bytes | "bodyBase64": b64, "delayMs": before the headers,
                           "bodyDelayMs": after the headers, "times": 1}
                          queues a one-shot answer for method + path (path below /api/v1; "query", when given,
                          must equal the request's query, else any query matches); it is
                          served after the checks, in place of the normal handler. A path outside /api/v1 (a
                          storage link, e.g. "/files/a.png") is served as scripted without any check.
                          "pass": true runs the normal handler (the change is stored) and keeps only "delayMs" and
                          "drop" of the script; "drop": true closes the connection without any answer (with
                          "pass", after the change was stored; without it, before the request was handled).
  GET  /_control/log      [{"method","target","headers":[[k,v]...],"body","problems":[...],"status","code"}...]
                          ("code": the error code of an answer with an error body, else null)
  POST /_control/reset    clears the log and the scripts
  POST /_control/set      {"signatureList": [...], "bootstrap": {...}, "appUpdate": {...},
                           "driverPackages": {HARDWARE_ID: package}} (any subset)
                          a driver package, looked up by the dossier's upper-cased target hardware id:
                          {"zipBase64": b64} is a hit whose zip is served at /files/driver-packages/<n>.zip with
                          its three digests; "omit": [...] leaves reply members out, "payload": {...} adds or
                          replaces members; {"malformed": true} answers "hit" without a package. An id that is
                          not listed is pending, with a request id that a subscription must name.
  GET  /_control/state    tokens issued and revoked, users, e-mail codes

Adding an endpoint: write a handler `def api_<method>_<name>(self, ctx)` and add it to ROUTES with its path
pattern ("{id}" matches one segment). ctx holds the parsed body, the identity of the Authorization token, the
path parameters (still percent-encoded), the raw query, the raw target and the headers (lower-case names);
return (status, json_value). The profile library and the template catalogue live in profiles.py, the base-map
routes and their storage in basemaps.py.
"""

import argparse
import base64
import hashlib
import hmac
import json
import re
import secrets
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import feedback
import profiles
import basemaps

BASE = "/api/v1"
DEFAULT_SIGNED = [
    "/profiles/{profileId}/runtime-token",
    "/profiles/{profileId}/runtime-config",
    "/profiles/{profileId}/runtime-package",
    "/basemaps/upload-sessions",
    "/basemaps/{baseMapId}/download-url",
    "/basemaps/{baseMapId}/thumbnail-url",
    "/driver-packages/lookup",
    "/sharing/import",
    "/feedback/logs/upload-sessions",
    "/feedback/logs",
]
HEADER_ORDER = ["accept", "accept-language", "x-tovix-client-version", "x-tovix-client-info", "content-type",
                "authorization", "x-tovix-timestamp", "x-tovix-nonce", "x-tovix-body-sha256", "x-tovix-signature"]
SIGNATURE_HEADERS = HEADER_ORDER[6:]
INFO_KEYS = ["install_id", "client_type", "platform", "os_version", "app_version", "app_channel", "device_name",
             "language"]
BODY_INFO_KEYS = ["installId", "clientType", "platform", "osVersion", "appVersion", "appChannel", "deviceName",
                  "model", "language"]
NONCE = re.compile(r"^[0-9]+-[0-9a-f]{12}-[0-9a-f]{12}$")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
SKEW_SECONDS = 300


class ApiFailure(Exception):
    def __init__(self, status, code, message=""):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def error_body(code, message, trace="fake-trace"):
    return {"error": {"code": code, "message": message, "traceId": trace, "details": None}}


def template_matches(template, path):
    t = [s for s in template.strip("/").split("/")]
    p = [s for s in path.split("?", 1)[0].strip("/").split("/")]
    return len(t) == len(p) and all((a.startswith("{") and a.endswith("}")) or a == b for a, b in zip(t, p))


class Cloud:
    """The service's state, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.log = []
        self.scripts = []
        self.nonces = set()
        self.tokens = {}  # token -> {"kind", "secret", "identity"|"user", "session"}
        self.revoked = set()
        self.next_user = 1
        self.users = {}  # username -> user record with password
        self.codes = {}  # email -> code
        self.signature_list = list(DEFAULT_SIGNED)
        self.bootstrap_extra = {}
        self.app_update = {"update": None}
        self.driver_packages = {}  # upper-cased hardware id -> package settings
        self.driver_files = {}  # storage path -> zip bytes
        self.driver_requests = {}  # request id -> package key of a pending lookup
        self.subscriptions = []
        self.add_user("alice", "alice@example.com", "wonderland")

    def add_user(self, username, email, password):
        user = {"id": self.next_user, "username": username, "email": email, "password": password}
        self.next_user += 1
        self.users[username] = user
        return user

    def issue(self, kind, **fields):
        token = secrets.token_hex(16)
        entry = {"kind": kind, "secret": secrets.token_hex(32), **fields}
        self.tokens[token] = entry
        return token, entry


CLOUD = Cloud()


def public_user(user):
    return {"id": user["id"], "username": user["username"], "email": user["email"]}


# ---- API handlers: (status, JSON value) -------------------------------------------------------------------

def check_info_body(ctx):
    body = ctx["json"]
    if not isinstance(body, dict):
        raise ApiFailure(400, "fake_check_failed", "body is not an object")
    keys = list(body.keys())[: len(BODY_INFO_KEYS)]
    if keys != BODY_INFO_KEYS:
        raise ApiFailure(400, "fake_check_failed", f"client info body keys {keys}")
    if body["installId"] != ctx["info"]["install_id"] or body["model"] != body["deviceName"]:
        raise ApiFailure(400, "fake_check_failed", "client info body differs from the header")
    return body


def api_post_bootstrap(ctx):
    check_info_body(ctx)
    with CLOUD.lock:
        answer = {
            "serverTime": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "environment": "fake",
            "api": {"baseUrl": None, "minSupportedClientVersion": "0.9.0", "latestClientVersion": "0.10.2104",
                    "forceUpdate": False, "updateUrl": None, "maintenance": {"enabled": False, "message": ""}},
            "security": {"httpsRequired": True, "anonymousRequired": True,
                         "requestSignatureRequiredFor": CLOUD.signature_list[len(DEFAULT_SIGNED):],
                         "signatureAlgorithm": "HMAC-SHA256", "timestampMaxSkewSeconds": SKEW_SECONDS},
            "limits": {"maxProfiles": 100}, "features": {"templates": True}, "endpoints": None,
            "config": {"app.websiteUrl": "https://example.invalid"}, "notices": [],
        }
        answer.update(CLOUD.bootstrap_extra)
    return 200, answer


def anonymous_answer(token, entry):
    return {"anonymousIdentityId": entry["identity"], "anonymousToken": token, "signingSecret": entry["secret"],
            "expiresAt": "2099-01-01T00:00:00Z"}


def api_post_auth_anonymous(ctx):
    check_info_body(ctx)
    with CLOUD.lock:
        held = ctx["identity"]
        if held is None:
            token, entry = CLOUD.issue("anonymous", identity="anon-" + uuid.uuid4().hex[:12])
        else:
            if held["kind"] != "anonymous":
                raise ApiFailure(401, "invalid_token", "not an anonymous token")
            CLOUD.revoked.add(ctx["token"])
            token, entry = CLOUD.issue("anonymous", identity=held["identity"])
    return 200, anonymous_answer(token, entry)


def api_get_auth_me(ctx):
    held = ctx["identity"]
    if held is None:
        raise ApiFailure(401, "not_authenticated", "no credentials")
    if held["kind"] == "user":
        with CLOUD.lock:
            user = next(u for u in CLOUD.users.values() if u["id"] == held["user"])
        return 200, {"identityType": "user", "user": public_user(user)}
    return 200, {"identityType": "anonymous", "anonymousIdentityId": held["identity"],
                 "expiresAt": "2099-01-01T00:00:00Z"}


def api_post_auth_email_code_send(ctx):
    body = check_info_body(ctx)
    with CLOUD.lock:
        CLOUD.codes[body["email"]] = "123456"
    return 200, {"codeId": "code-" + uuid.uuid4().hex[:8]}


def login(ctx, user):
    body = ctx["json"]
    with CLOUD.lock:
        merge = None
        anonymous = CLOUD.tokens.get(body.get("anonymousToken", ""))
        if anonymous and anonymous["kind"] == "anonymous" and body["anonymousToken"] not in CLOUD.revoked:
            CLOUD.revoked.add(body["anonymousToken"])
            merge = {"status": "merged", "mergedProfiles": 2, "mergedBasemaps": 1, "mergedMobileTokens": 0}
        session = "sess-" + uuid.uuid4().hex[:12]
        token, entry = CLOUD.issue("user", user=user["id"], session=session)
    return 200, {"token": token, "signingSecret": entry["secret"], "expiresAt": "2099-02-01T00:00:00Z",
                 "sessionId": session, "clientType": "desktop", "user": public_user(user), "mergeStatus": merge}


def checked_body(ctx, keys):
    """The body of a request that sends the client info and then exactly `keys`, in that order."""
    body = check_info_body(ctx)
    got = list(body.keys())[len(BODY_INFO_KEYS):]
    if got != keys:
        raise ApiFailure(400, "fake_check_failed", f"body keys after client info {got}, expected {keys}")
    return body


def api_post_auth_login_username(ctx):
    body = checked_body(ctx, ["username", "password", "anonymousToken"])
    with CLOUD.lock:
        user = CLOUD.users.get(body["username"])
    if user is None or user["password"] != body["password"]:
        raise ApiFailure(401, "invalid_credentials", "wrong user name or password")
    return login(ctx, user)


def api_post_auth_login_email(ctx):
    body = checked_body(ctx, ["email", "code", "anonymousToken"])
    with CLOUD.lock:
        user = next((u for u in CLOUD.users.values() if u["email"] == body["email"]), None)
        good = CLOUD.codes.get(body["email"]) == body["code"]
    if user is None:
        raise ApiFailure(404, "user_not_found", "no such e-mail address")
    if not good:
        raise ApiFailure(400, "invalid_code", "wrong code")
    return login(ctx, user)


def api_post_auth_register_username(ctx):
    body = checked_body(ctx, ["username", "password", "anonymousToken"])
    with CLOUD.lock:
        if body["username"] in CLOUD.users:
            raise ApiFailure(409, "username_already_exists", "taken")
        user = CLOUD.add_user(body["username"], "", body["password"])
    return login(ctx, user)


def api_post_auth_register_email(ctx):
    body = checked_body(ctx, ["email", "code", "username", "password", "anonymousToken"])
    with CLOUD.lock:
        if CLOUD.codes.get(body["email"]) != body["code"]:
            raise ApiFailure(400, "invalid_code", "wrong code")
        if any(u["email"] == body["email"] for u in CLOUD.users.values()):
            raise ApiFailure(409, "email_already_exists", "taken")
        name = body["username"] or body["email"].split("@")[0]
        user = CLOUD.add_user(name, body["email"], body["password"])
    return login(ctx, user)


def api_post_auth_logout(ctx):
    if ctx["identity"] is None or ctx["identity"]["kind"] != "user":
        raise ApiFailure(401, "not_authenticated", "no user session")
    with CLOUD.lock:
        CLOUD.revoked.add(ctx["token"])
    return 204, None


def api_post_auth_password_reset_request(ctx):
    checked_body(ctx, ["email"])
    return 202, {"accepted": True}


def api_post_auth_password_reset_confirm(ctx):
    if list(ctx["json"].keys()) != ["token", "newPassword"]:
        raise ApiFailure(400, "fake_check_failed", f"confirm body keys {list(ctx['json'].keys())}")
    return 200, {}


def api_get_app_update(ctx):
    with CLOUD.lock:
        return 200, CLOUD.app_update


def zip_digests(data):
    """The SHA-256 of the whole zip and of its one INF and one CAT member."""
    import io
    import zipfile
    digests = {"packageSha256": hashlib.sha256(data).hexdigest()}
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            name = info.filename.lower()
            for ext, key in ((".inf", "infSha256"), (".cat", "catSha256")):
                if name.endswith(ext):
                    digests[key] = hashlib.sha256(archive.read(info)).hexdigest()
    return digests


def api_post_driver_packages_lookup(ctx):
    body = ctx["json"]
    if not isinstance(body, dict) or list(body.keys()) != ["dossier"]:
        raise ApiFailure(400, "fake_check_failed", "lookup body is not {dossier}")
    target = body["dossier"].get("target") if isinstance(body["dossier"], dict) else None
    hardware_id = (target or {}).get("hardware_id", "") if isinstance(target, dict) else ""
    hardware_id = hardware_id.strip().upper() if isinstance(hardware_id, str) else ""
    key = "srv_" + hashlib.sha256(hardware_id.encode()).hexdigest()[:16]
    with CLOUD.lock:
        package = CLOUD.driver_packages.get(hardware_id)
        if package is None:
            request_id = "req-" + uuid.uuid4().hex[:12]
            CLOUD.driver_requests[request_id] = hardware_id
            return 200, {"status": "pending", "requestId": request_id, "packageKey": key}
        if package.get("malformed"):
            return 200, {"status": "hit", "packageKey": key}
        data = base64.b64decode(package["zipBase64"])
        path = f"/files/driver-packages/{len(CLOUD.driver_files) + 1}.zip"
        CLOUD.driver_files[path] = data
        payload = {"packageKey": key, "source": "fake", "downloadUrl": ctx["origin"] + path,
                   "expiresAt": "2026-12-31T00:00:00Z", "expiresInSeconds": 900, "signatureStatus": "unsigned",
                   "manifest": None, **zip_digests(data), **package.get("payload", {})}
        for name in package.get("omit", []):
            payload.pop(name, None)
        return 200, {"status": "hit", "packageKey": key, "driverPackage": payload}


def api_post_driver_packages_notify_subscribe(ctx):
    body = ctx["json"]
    keys = ["packageKey", "requestId", "email", "language", "deviceLabel"]
    if not isinstance(body, dict) or list(body.keys()) != keys or not all(isinstance(v, str) for v in body.values()):
        raise ApiFailure(400, "fake_check_failed", f"subscribe body keys {list(body.keys()) if isinstance(body, dict) else body}")
    with CLOUD.lock:
        if body["requestId"] not in CLOUD.driver_requests:
            raise ApiFailure(404, "driver_request_not_found", "no pending lookup with this request id")
        CLOUD.subscriptions.append(body)
    return 200, {"status": "subscribed", "requestId": body["requestId"]}


ROUTES = [
    ("POST", "/bootstrap", api_post_bootstrap),
    ("POST", "/auth/anonymous", api_post_auth_anonymous),
    ("GET", "/auth/me", api_get_auth_me),
    ("POST", "/auth/email-code/send", api_post_auth_email_code_send),
    ("POST", "/auth/register/email", api_post_auth_register_email),
    ("POST", "/auth/register/username", api_post_auth_register_username),
    ("POST", "/auth/login/email", api_post_auth_login_email),
    ("POST", "/auth/login/username", api_post_auth_login_username),
    ("POST", "/auth/logout", api_post_auth_logout),
    ("POST", "/auth/password-reset/request", api_post_auth_password_reset_request),
    ("POST", "/auth/password-reset/confirm", api_post_auth_password_reset_confirm),
    ("GET", "/app-update", api_get_app_update),
    ("POST", "/driver-packages/lookup", api_post_driver_packages_lookup),
    ("POST", "/driver-packages/notify/subscribe", api_post_driver_packages_notify_subscribe),
]
ROUTES += profiles.routes(sys.modules[__name__])
ROUTES += basemaps.ROUTES
ROUTES += feedback.routes(sys.modules[__name__])


# ---- checks -------------------------------------------------------------------------------------------------

def b64url_decode(text):
    if "=" in text or not re.fullmatch(r"[A-Za-z0-9_-]*", text) or len(text) % 4 == 1:
        raise ValueError("not unpadded base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def check_request(method, target, raw_headers, body, problems):
    """Returns (identity entry or None, token, client info); appends what is wrong to `problems`."""
    names = [k.lower() for k, _ in raw_headers]
    headers = {k.lower(): v for k, v in raw_headers}
    known = [n for n in names if n in HEADER_ORDER]
    expected = [n for n in HEADER_ORDER if n in headers]
    if known != expected:
        problems.append(f"header order {known}")
    for needed in HEADER_ORDER[:4]:
        if needed not in headers:
            problems.append(f"missing header {needed}")
    if headers.get("accept") != "application/json":
        problems.append("Accept is not application/json")
    if bool(body) != ("content-type" in headers) or (body and headers.get("content-type") != "application/json"):
        problems.append("Content-Type does not match the body")
    present = [h for h in SIGNATURE_HEADERS if h in headers]
    if present and len(present) != len(SIGNATURE_HEADERS):
        problems.append(f"partial signature headers {present}")

    info = {}
    try:
        decoded = b64url_decode(headers.get("x-tovix-client-info", ""))
        info = json.loads(decoded, object_pairs_hook=lambda pairs: pairs)
        if [k for k, _ in info] != INFO_KEYS or not all(isinstance(v, str) for _, v in info):
            problems.append(f"client info keys {[k for k, _ in info]}")
        if json.dumps(dict(info), separators=(",", ":"), ensure_ascii=False).encode() != decoded:
            problems.append("client info is not compact JSON")
        info = dict(info)
        if info.get("client_type") != "desktop":
            problems.append("client_type is not desktop")
        if info.get("language") != headers.get("accept-language"):
            problems.append("client info language differs from Accept-Language")
        if info.get("app_version") != headers.get("x-tovix-client-version"):
            problems.append("client info app_version differs from X-Tovix-Client-Version")
        if not UUID4.match(info.get("install_id", "")):
            problems.append("install_id is not a lower-case UUID v4")
    except (ValueError, TypeError) as fault:
        problems.append(f"client info unreadable: {fault}")

    identity, token = None, None
    auth = headers.get("authorization")
    if auth is not None:
        kind, _, token = auth.partition(" ")
        with CLOUD.lock:
            entry = CLOUD.tokens.get(token)
            revoked = token in CLOUD.revoked
        wanted = {"Anonymous": "anonymous", "Token": "user"}.get(kind)
        if entry is None or revoked or entry["kind"] != wanted:
            raise ApiFailure(401, "invalid_token", "token unknown, revoked or of the wrong kind")
        identity = entry

    path = target[len(BASE):]
    with CLOUD.lock:
        listed = any(template_matches(t, path) for t in CLOUD.signature_list)
    must_sign = (identity is not None and listed) or (
        method == "POST" and path == "/auth/anonymous" and identity is not None)
    if present:
        if identity is None:
            problems.append("signature without credentials")
        else:
            check_signature(method, target, headers, body, identity["secret"], problems)
    elif must_sign:
        raise ApiFailure(401, "signature_required", f"{method} {path} must be signed")
    return identity, token, info


def check_signature(method, target, headers, body, secret, problems):
    body_digest = hashlib.sha256(body).hexdigest()
    if headers["x-tovix-body-sha256"] != body_digest:
        problems.append("body digest does not match the body")
    timestamp = headers["x-tovix-timestamp"]
    if not timestamp.isdigit() or abs(int(timestamp) - time.time()) > SKEW_SECONDS:
        raise ApiFailure(401, "timestamp_out_of_window", f"timestamp {timestamp}")
    nonce = headers["x-tovix-nonce"]
    if not NONCE.match(nonce):
        problems.append(f"nonce form {nonce}")
    with CLOUD.lock:
        reused = nonce in CLOUD.nonces
        CLOUD.nonces.add(nonce)
    if reused:
        raise ApiFailure(401, "nonce_reused", nonce)
    info_digest = hashlib.sha256(headers["x-tovix-client-info"].encode()).hexdigest()
    to_sign = "\n".join([method.upper(), target, "", body_digest, timestamp, nonce, info_digest])
    expected = hmac.new(secret.encode(), to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, headers["x-tovix-signature"]):
        raise ApiFailure(401, "invalid_signature", "signature does not match")


# ---- HTTP -----------------------------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes; without this each answer waits for the client's delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def answer(self, status, value=None, raw=None, headers=(), delay_ms=0, body_delay_ms=0, drop=False):
        if delay_ms:
            time.sleep(delay_ms / 1000)
        if drop:
            # The connection breaks before any answer: the client cannot know whether the change was stored.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        data = raw if raw is not None else (b"" if value is None else json.dumps(value).encode())
        self.send_response(status)
        has_type = any(k.lower() == "content-type" for k, _ in headers)
        for k, v in headers:
            self.send_header(k, v)
        if not has_type and data:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            if body_delay_ms:
                self.wfile.write(data[:1])
                self.wfile.flush()
                time.sleep(body_delay_ms / 1000)
                data = data[1:]
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def handle_any(self, method):
        body = self.read_body()
        target = self.path
        if basemaps.owns(target):  # storage and its control
            return self.answer(**basemaps.serve(method, target, list(self.headers.items()), body))
        if target.startswith("/_control/"):
            return self.control(method, target, body)
        raw_headers = list(self.headers.items())
        entry = {"method": method, "target": target, "headers": [[k, v] for k, v in raw_headers],
                 "body": body, "problems": [], "status": None, "code": None}  # body read as text when the log is
        with CLOUD.lock:
            CLOUD.log.append(entry)
        status, value, extra = self.serve_api(method, target, raw_headers, body, entry["problems"])
        entry["status"] = status
        if isinstance(value, dict) and isinstance(value.get("error"), dict):
            entry["code"] = value["error"].get("code")
        self.answer(status, value, **extra)

    def serve_api(self, method, target, raw_headers, body, problems):
        if not target.startswith(BASE + "/"):
            # Storage (presigned links): scripted answers only, no API checks.
            script = self.take_script(method, target)
            if script is not None:
                return self.scripted(script)
            stored = feedback.storage(method, target, raw_headers, body)
            if stored is not None:
                return stored
            picture = profiles.seeded_picture(target) if method == "GET" else None
            if picture is not None:
                return 200, None, {"raw": picture, "headers": [("Content-Type", "image/png")]}
            with CLOUD.lock:
                package = CLOUD.driver_files.get(target.split("?", 1)[0]) if method == "GET" else None
            if package is not None:
                return 200, None, {"raw": package, "headers": [("Content-Type", "application/zip")]}
            return 404, error_body("not_found", "outside the API"), {}
        path = target[len(BASE):]
        try:
            identity, token, info = check_request(method, target, raw_headers, body, problems)
            if problems:
                raise ApiFailure(400, "fake_check_failed", "; ".join(problems))
            script = self.take_script(method, path)
            late = {}
            if script is not None and script.get("pass"):
                late = {"delay_ms": script.get("delayMs", 0), "drop": bool(script.get("drop"))}
            elif script is not None:
                return self.scripted(script)
            try:
                parsed = json.loads(body) if body else None
            except (ValueError, RecursionError):
                raise ApiFailure(400, "bad_json", "body is not JSON")
            route_path = path.split("?", 1)[0]
            for route_method, pattern, handler in ROUTES:
                params = match_route(pattern, route_path)
                if route_method == method and params is not None:
                    ctx = {"json": parsed, "identity": identity, "token": token, "info": info, "params": params,
                           "query": path.partition("?")[2],
                           "origin": "http://" + self.headers.get("Host", "127.0.0.1"),
                           "target": target, "headers": {k.lower(): v for k, v in raw_headers}}
                    status, value = handler(ctx)
                    return status, value, late
            raise ApiFailure(404, "not_found", f"no route {method} {route_path}")
        except ApiFailure as failure:
            return failure.status, error_body(failure.code, failure.message), {}

    def take_script(self, method, path):
        path, _, query = path.partition("?")
        with CLOUD.lock:
            for script in CLOUD.scripts:
                if script.get("method", method) == method and script["path"] == path and script.get("query", query) == query:
                    script["times"] = script.get("times", 1) - 1
                    if script["times"] <= 0:
                        CLOUD.scripts.remove(script)
                    return script
        return None

    def scripted(self, script):
        if "bodyFill" in script:
            raw = b"a" * script["bodyFill"]
        elif "bodyBase64" in script:
            raw = base64.b64decode(script["bodyBase64"])
        elif "bodyJson" in script:
            raw = json.dumps(script["bodyJson"]).encode()
        else:
            raw = script.get("body", "").encode()
        headers = script.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        extra = {"raw": raw, "headers": headers, "drop": bool(script.get("drop")),
                 "delay_ms": script.get("delayMs", 0), "body_delay_ms": script.get("bodyDelayMs", 0)}
        return script.get("status", 200), None, extra

    def control(self, method, target, body):
        value = json.loads(body) if body else None
        with CLOUD.lock:
            if target == "/_control/log":
                # Decoded here rather than as each request comes: a large upload's bytes cost nothing until asked for.
                answer = [dict(e, body=e["body"].decode("utf-8", "replace")) for e in CLOUD.log]
            elif target == "/_control/reset":
                CLOUD.log.clear()
                CLOUD.scripts.clear()
                answer = {}
            elif target == "/_control/script":
                CLOUD.scripts.append(value)
                answer = {}
            elif target == "/_control/set":
                if "signatureList" in value:
                    CLOUD.signature_list = DEFAULT_SIGNED + [t for t in value["signatureList"] if t not in DEFAULT_SIGNED]
                if "bootstrap" in value:
                    CLOUD.bootstrap_extra = value["bootstrap"]
                if "appUpdate" in value:
                    CLOUD.app_update = value["appUpdate"]
                if "driverPackages" in value:
                    CLOUD.driver_packages = {k.strip().upper(): v for k, v in value["driverPackages"].items()}
                answer = {}
            elif target == "/_control/state":
                answer = {"tokens": {t: {k: v for k, v in e.items() if k != "secret"} for t, e in CLOUD.tokens.items()},
                          "revoked": sorted(CLOUD.revoked), "users": [public_user(u) for u in CLOUD.users.values()],
                          "driverSubscriptions": CLOUD.subscriptions, "feedbackLogs": feedback.snapshot()}
            else:
                answer = None
        if answer is None:
            return self.answer(404, {"error": "unknown control"})
        self.answer(200, answer)


def match_route(pattern, path):
    p_parts, parts = pattern.strip("/").split("/"), path.strip("/").split("/")
    if len(p_parts) != len(parts):
        return None
    params = {}
    for a, b in zip(p_parts, parts):
        if a.startswith("{") and a.endswith("}"):
            params[a[1:-1]] = b
        elif a != b:
            return None
    return params


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
