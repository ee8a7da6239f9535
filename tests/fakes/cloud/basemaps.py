"""Base maps in the fake cloud: the API routes, the storage behind the presigned links, and their control.

API (below /api/v1, checked by fake_cloud.py like every API request; every route needs credentials):
  POST   /basemaps/upload-sessions                 body keys in order source, originalFilename, contentType,
                                                   sizeBytes, width, height, sha256; answers the presigned target
  POST   /basemaps/upload-sessions/{id}/complete   body keys actualSizeBytes, sha256, matching what storage got
  GET    /basemaps?pageSize&page[&inbox=true][&source=S]
  DELETE /basemaps/{id}[?confirm=true]             409 basemap_in_use (details.referenceCount) while referenced
  POST   /basemaps/{id}/download-url, /basemaps/{id}/thumbnail-url

Storage (outside the API, no API checks): PUT /storage/uploads/{session}?sig=... checks the method, every header the
descriptor listed (its content type must arrive as image/jpeg), that no API header or credential came along, and
the body's length and SHA-256 against the session; a failed check answers 403 with a storage-style text body.
GET /storage/basemaps/{id}/{original|thumbnail} serves the stored bytes.

Control:
  GET  /_control/basemaps         {"maps": [records], "storage": [{"method","target","headers","problems","status"}]}
  POST /_control/basemaps/seed    {"count": n, "source": s} and/or {"maps": [{"id", "source", "referenceCount",
                                   "bytesBase64", "contentType", ...record members}]}
  POST /_control/basemaps/set     {"listMode": "normal" | "repeat" | "endless", "uploadHeaders": {...},
                                   "uploadMethod": "PUT", "refuseUploads": false}
"""

import base64
import hashlib
import json
import re
import secrets
import threading
import time
from urllib.parse import parse_qs, quote, unquote, urlsplit

LOCK = threading.Lock()
MAPS = {}  # id -> record, with the private members "_bytes", "_type", "_references"
SESSIONS = {}  # upload session id -> {"declared": body, "method", "headers", "received": bytes or None}
STORAGE_LOG = []
SETTINGS = {"listMode": "normal", "uploadHeaders": None, "uploadMethod": "PUT", "refuseUploads": False}
SESSION_KEYS = ["source", "originalFilename", "contentType", "sizeBytes", "width", "height", "sha256"]
API_HEADERS = ["authorization", "x-tovix-client-info", "x-tovix-client-version", "x-tovix-signature",
               "x-tovix-timestamp", "x-tovix-nonce", "x-tovix-body-sha256", "accept-language"]
HEX64 = re.compile(r"^[0-9a-f]{64}$")
PUBLIC = ["id", "source", "originalFilename", "contentType", "sizeBytes", "width", "height", "sha256", "status",
          "thumbnailStatus", "thumbnailUrl", "createdAt", "updatedAt"]


def failure(status, code, message, details=None):
    return status, {"error": {"code": code, "message": message, "traceId": "fake-trace", "details": details}}


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def origin_of(ctx):
    return "http://" + ctx["headers"].get("host", "127.0.0.1")


def public(record):
    return {k: record.get(k) for k in PUBLIC}


def new_map(map_id, **members):
    record = {"id": map_id, "source": "desktop_file", "originalFilename": map_id + ".jpg", "contentType": "image/jpeg",
              "sizeBytes": 0, "width": 1080, "height": 2400, "sha256": "", "status": "ready",
              "thumbnailStatus": "ready", "thumbnailUrl": None, "createdAt": now_text(), "updatedAt": now_text(),
              "_bytes": b"", "_type": "image/jpeg", "_references": 0}
    record.update(members)
    return record


def need_identity(ctx):
    return None if ctx["identity"] is not None else failure(401, "not_authenticated", "no credentials")


# ---- API ------------------------------------------------------------------------------------------------------

def open_session(ctx):
    refused = need_identity(ctx)
    if refused:
        return refused
    body = ctx["json"]
    if not isinstance(body, dict) or list(body.keys()) != SESSION_KEYS:
        return failure(400, "fake_check_failed", f"upload session keys {list(body or {})}")
    if body["contentType"] != "image/jpeg" or not HEX64.match(str(body["sha256"])):
        return failure(400, "fake_check_failed", "content type or digest")
    session = "ups_" + secrets.token_hex(6)
    signature = secrets.token_hex(8)
    with LOCK:
        headers = SETTINGS["uploadHeaders"]
        if headers is None:
            headers = {"content-type": "application/octet-stream", "x-tovix-upload-token": signature,
                       "x-tovix-content-sha256": body["sha256"]}
        SESSIONS[session] = {"declared": body, "method": SETTINGS["uploadMethod"], "headers": dict(headers),
                             "received": None}
        method = SETTINGS["uploadMethod"]
    url = f"{origin_of(ctx)}/storage/uploads/{session}?sig={signature}"
    return 201, {"uploadSessionId": session, "upload": {"url": url, "method": method, "headers": headers},
                 "expiresInSeconds": 900}


def complete_session(ctx):
    refused = need_identity(ctx)
    if refused:
        return refused
    body = ctx["json"]
    if not isinstance(body, dict) or list(body.keys()) != ["actualSizeBytes", "sha256"]:
        return failure(400, "fake_check_failed", f"completion keys {list(body or {})}")
    with LOCK:
        session_id = unquote(ctx["params"]["id"])
        session = SESSIONS.get(session_id)
        if session is None:
            return failure(404, "upload_session_not_found", "no such upload session")
        data, declared = session["received"], session["declared"]
        if data is None or len(data) != body["actualSizeBytes"] or hashlib.sha256(data).hexdigest() != body["sha256"]:
            return failure(409, "upload_incomplete", "storage holds no matching upload")
        if body["sha256"] != declared["sha256"] or body["actualSizeBytes"] != declared["sizeBytes"]:
            return failure(409, "upload_mismatch", "completion differs from the session")
        map_id = "bm_" + secrets.token_hex(6)
        record = new_map(map_id, source=declared["source"], originalFilename=declared["originalFilename"],
                         sizeBytes=len(data), width=declared["width"], height=declared["height"],
                         sha256=declared["sha256"], thumbnailStatus="pending", _bytes=data)
        MAPS[map_id] = record
        del SESSIONS[session_id]
    detail = public(record)
    detail["downloadUrl"] = f"{origin_of(ctx)}/storage/basemaps/{quote(map_id, safe='')}/original"
    return 200, detail


def list_maps(ctx):
    refused = need_identity(ctx)
    if refused:
        return refused
    query = parse_qs(urlsplit(ctx["target"]).query, keep_blank_values=True)
    size = int(query.get("pageSize", ["20"])[0])
    page = int(query.get("page", ["1"])[0])
    with LOCK:
        mode = SETTINGS["listMode"]
        maps = [m for m in MAPS.values()
                if ("inbox" not in query or m["source"] in ("mobile_qr", "mobile_app", "inbox"))
                and ("source" not in query or m["source"] == query["source"][0])]
    if mode == "repeat":
        return 200, {"count": len(maps), "next": "same-marker", "results": [public(m) for m in maps[:size]]}
    if mode == "endless":
        return 200, {"count": None, "next": f"marker-{page + 1}", "results": []}
    chunk = maps[(page - 1) * size: page * size]
    more = page * size < len(maps)
    next_link = f"{origin_of(ctx)}/api/v1/basemaps?pageSize={size}&page={page + 1}" if more else None
    return 200, {"count": len(maps), "next": next_link, "previous": None, "results": [public(m) for m in chunk]}


def delete_map(ctx):
    refused = need_identity(ctx)
    if refused:
        return refused
    confirm = parse_qs(urlsplit(ctx["target"]).query).get("confirm") == ["true"]
    with LOCK:
        record = MAPS.get(unquote(ctx["params"]["id"]))
        if record is None:
            return failure(404, "not_found", "no such base map")
        references = record["_references"]
        if references and not confirm:
            return failure(409, "basemap_in_use", "the base map is used by scenes", {"referenceCount": references})
        del MAPS[record["id"]]
    return 200, {"deleted": True, "referenceCount": references}


def link(variant):
    def answer(ctx):
        refused = need_identity(ctx)
        if refused:
            return refused
        map_id = unquote(ctx["params"]["id"])
        with LOCK:
            known = map_id in MAPS
        if not known:
            return failure(404, "not_found", "no such base map")
        value = {"baseMapId": map_id, "url": f"{origin_of(ctx)}/storage/basemaps/{quote(map_id, safe='')}/{variant}?sig=x",
                 "expiresInSeconds": 600}
        if variant == "thumbnail":
            value["thumbnailStatus"] = "ready"
        return 200, value
    return answer


ROUTES = [
    ("POST", "/basemaps/upload-sessions", open_session),
    ("POST", "/basemaps/upload-sessions/{id}/complete", complete_session),
    ("GET", "/basemaps", list_maps),
    ("DELETE", "/basemaps/{id}", delete_map),
    ("POST", "/basemaps/{id}/download-url", link("original")),
    ("POST", "/basemaps/{id}/thumbnail-url", link("thumbnail")),
]


# ---- storage and control ---------------------------------------------------------------------------------------

def owns(target):
    return target.startswith("/storage/") or target.startswith("/_control/basemaps")


def serve(method, target, raw_headers, body):
    """Keyword arguments for Handler.answer()."""
    path = urlsplit(target).path
    if path.startswith("/_control/basemaps"):
        return control(method, path, body)
    parts = path.strip("/").split("/")
    if parts[:2] == ["storage", "uploads"]:
        return receive_upload(method, target, parts, raw_headers, body)
    if method == "GET" and len(parts) == 4 and parts[1] == "basemaps":
        with LOCK:
            record = MAPS.get(unquote(parts[2]))
        if record is None or parts[3] not in ("original", "thumbnail"):
            return {"status": 404, "raw": b"NoSuchKey", "headers": [("Content-Type", "text/plain")]}
        return {"status": 200, "raw": record["_bytes"], "headers": [("Content-Type", record["_type"])]}
    return {"status": 404, "raw": b"NoSuchKey", "headers": [("Content-Type", "text/plain")]}


def receive_upload(method, target, parts, raw_headers, body):
    headers = {k.lower(): v for k, v in raw_headers}
    problems = []
    with LOCK:
        session = SESSIONS.get(parts[2]) if len(parts) == 3 else None
        if SETTINGS["refuseUploads"]:
            problems.append("uploads are refused")
        if session is None:
            problems.append("no such upload session")
        else:
            if method != session["method"]:
                problems.append(f"method {method}, expected {session['method']}")
            for name, value in session["headers"].items():
                wanted = "image/jpeg" if name.lower() == "content-type" else value
                if headers.get(name.lower()) != wanted:
                    problems.append(f"header {name} is {headers.get(name.lower())!r}, expected {wanted!r}")
            if "content-type" not in {n.lower() for n in session["headers"]} and \
                    headers.get("content-type") != "image/jpeg":
                problems.append("Content-Type is not image/jpeg")
            for name in API_HEADERS:
                if name in headers:
                    problems.append(f"API header {name} sent to storage")
            declared = session["declared"]
            if len(body) != declared["sizeBytes"]:
                problems.append(f"body of {len(body)} bytes, declared {declared['sizeBytes']}")
            if hashlib.sha256(body).hexdigest() != declared["sha256"]:
                problems.append("body SHA-256 differs from the declared one")
            if not problems:
                session["received"] = body
        status = 403 if problems else 200
        STORAGE_LOG.append({"method": method, "target": target, "headers": [[k, v] for k, v in raw_headers],
                            "problems": problems, "status": status})
    if problems:
        text = "<Error><Code>SignatureDoesNotMatch</Code><Message>" + "; ".join(problems) + "</Message></Error>"
        return {"status": 403, "raw": text.encode(), "headers": [("Content-Type", "application/xml")]}
    return {"status": 200, "raw": b"", "headers": [("ETag", '"fake"')]}


def control(method, path, body):
    value = json.loads(body) if body else {}
    with LOCK:
        if method == "GET" and path == "/_control/basemaps":
            answer = {"maps": [public(m) | {"referenceCount": m["_references"]} for m in MAPS.values()],
                      "storage": STORAGE_LOG}
        elif path == "/_control/basemaps/seed":
            for i in range(value.get("count", 0)):
                map_id = f"seed-{len(MAPS) + 1:04d}"
                MAPS[map_id] = new_map(map_id, source=value.get("source", "desktop_file"))
            for given in value.get("maps", []):
                members = {k: v for k, v in given.items() if k in PUBLIC and k != "id"}
                members["_references"] = given.get("referenceCount", 0)
                members["_type"] = given.get("contentType", "image/jpeg")
                members["_bytes"] = base64.b64decode(given.get("bytesBase64", ""))
                MAPS[given["id"]] = new_map(given["id"], **members)
            answer = {"count": len(MAPS)}
        elif path == "/_control/basemaps/set":
            SETTINGS.update({k: v for k, v in value.items() if k in SETTINGS})
            answer = dict(SETTINGS)
        else:
            return {"status": 404, "value": {"error": "unknown control"}}
    return {"status": 200, "value": answer}
