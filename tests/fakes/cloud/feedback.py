"""The feedback log uploads of the fake cloud service (fake_cloud.py imports it).

Three exchanges, each checked as the real service would check it (400 fake_check_failed otherwise):
  - POST /feedback/logs/upload-sessions with the keys tag, filename, sizeBytes in that order opens an upload
    session for the caller's identity (401 not_authenticated without one) and answers its objectKey and a presigned
    PUT target under /feedback-storage/ on this server with two headers the PUT must carry;
  - the PUT (outside the API) must carry exactly those headers, no Authorization and none of the API's X-Tovix
    headers, and a body of sizeBytes bytes; a second PUT of one target is refused 409;
  - POST /feedback/logs with tag, title, description, objectKey, deviceKey, sessionId and, only with a phone,
    phone {brand, model, androidApi when known, appVersion} registers an object that was stored by the same
    identity, and answers {"id": n}.
GET /_control/state lists the registered records under "feedbackLogs", each with its archive as "zipBase64".
"""

import base64
import secrets
import threading

TAGS = ["AppLogs", "CalibrationResult", "UsbDiagnose"]
SESSION_KEYS = ["tag", "filename", "sizeBytes"]
RECORD_KEYS = ["tag", "title", "description", "objectKey", "deviceKey", "sessionId"]
PHONE_KEYS = [["brand", "model", "androidApi", "appVersion"], ["brand", "model", "appVersion"]]
STORAGE = "/feedback-storage/"  # apart from the base maps' /storage/
API_HEADERS = ("authorization", "x-tovix-")

fake = None  # the fake_cloud module: ApiFailure
lock = threading.Lock()
sessions = {}  # upload id -> {"objectKey", "size", "headers", "identity", "data"}
records = []


def check(condition, message):
    if not condition:
        raise fake.ApiFailure(400, "fake_check_failed", message)


def identity_of(ctx):
    if ctx["identity"] is None:
        raise fake.ApiFailure(401, "not_authenticated", "feedback needs a session")
    return repr(ctx["identity"])


def api_post_upload_sessions(ctx):
    who = identity_of(ctx)
    body = ctx["json"]
    check(isinstance(body, dict) and list(body.keys()) == SESSION_KEYS, f"upload session keys {body}")
    check(body["tag"] in TAGS, f"tag {body['tag']!r}")
    check(isinstance(body["filename"], str) and body["filename"].endswith(".zip"), "filename")
    check(isinstance(body["sizeBytes"], int) and body["sizeBytes"] > 0, "sizeBytes")
    upload_id = secrets.token_hex(8)
    headers = {"x-fake-upload": upload_id, "Content-Type": "application/zip"}
    object_key = f"feedback/{body['tag']}/{upload_id}/{body['filename']}"
    with lock:
        sessions[upload_id] = {"objectKey": object_key, "size": body["sizeBytes"], "headers": headers,
                               "identity": who, "data": None}
    return 200, {"objectKey": object_key, "upload": {"url": ctx["origin"] + STORAGE + upload_id, "headers": headers}}


def storage(method, target, raw_headers, body):
    """The presigned PUT target; None for any other path outside the API."""
    if not target.startswith(STORAGE):
        return None
    upload_id = target[len(STORAGE):]
    with lock:
        session = sessions.get(upload_id)
        if method != "PUT" or session is None:
            return 404, {"error": "no such upload"}, {}
        if session["data"] is not None:
            return 409, None, {"raw": b"already uploaded"}
        sent = {k.lower(): v for k, v in raw_headers}
        problems = [f"header {k} missing or wrong" for k, v in session["headers"].items() if sent.get(k.lower()) != v]
        problems += [f"API header {k} on a storage PUT" for k in sent if k.startswith(API_HEADERS)]
        if len(body) != session["size"]:
            problems.append(f"body of {len(body)} bytes, session said {session['size']}")
        if problems:
            return 400, None, {"raw": "; ".join(problems).encode()}
        session["data"] = body
    return 200, None, {}


def api_post_feedback_logs(ctx):
    who = identity_of(ctx)
    body = ctx["json"]
    check(isinstance(body, dict), "record is not an object")
    keys = list(body.keys())
    check(keys[:len(RECORD_KEYS)] == RECORD_KEYS and keys[len(RECORD_KEYS):] in ([], ["phone"]), f"record keys {keys}")
    check(all(isinstance(body[k], str) for k in RECORD_KEYS), "record members are texts")
    if "phone" in body:
        check(isinstance(body["phone"], dict) and list(body["phone"].keys()) in PHONE_KEYS, f"phone {body['phone']}")
    with lock:
        stored = [s for s in sessions.values() if s["objectKey"] == body["objectKey"]]
        check(stored and stored[0]["data"] is not None, "objectKey was never uploaded")
        check(stored[0]["identity"] == who, "objectKey belongs to another identity")
        record_id = len(records) + 1
        records.append({**body, "id": record_id, "zipBase64": base64.b64encode(stored[0]["data"]).decode()})
    return 200, {"id": record_id}


def snapshot():
    with lock:
        return list(records)


def routes(fake_module):
    """The routes of this module for the fake's router."""
    global fake
    fake = fake_module
    return [
        ("POST", "/feedback/logs/upload-sessions", api_post_upload_sessions),
        ("POST", "/feedback/logs", api_post_feedback_logs),
    ]
