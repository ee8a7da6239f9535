"""The profile library and the template catalogue of the fake cloud service (fake_cloud.py imports it).

Profiles belong to the identity of the request's token (an anonymous identity or a user); without a token the
library answers 401 not_authenticated. Each profile carries `currentVersion`, raised by every save; a save whose
`baseVersion` is not the current version is refused 409 version_conflict. The catalogue holds TEMPLATE_COUNT
seeded templates, open to any caller, so that a listing spans three pages; FILTERED_* name a filter set whose values
need percent-encoding and that still matches more than two pages.

Requests reach these handlers after the fake's header, token and signature checks. The handlers check what the
client must get right here, answering 400 fake_check_failed otherwise:
  - a listing's query is pageSize=100&page=N (N from 1), then for templates the present filters in the order
    category, locale, channel, q, each once, each value percent-encoded with only A-Z a-z 0-9 - . _ ~ kept;
  - the body keys of create ("name", "channels", "configSchemaVersion", "configData"), save ("baseVersion" first),
    and template import ("name"); name, channels and schema version agree with the document;
  - the document's members: the typed ones in their fixed order, then the carried ones in byte order of key (also
    inside each scene).
Path parameters arrive percent-encoded as one segment and are decoded here.

The seeded pictures (covers and asset thumbnails and originals) are served by this fake itself, at
/files/templates/... on the address the request came to, so a client fetches nothing beyond loopback; each is a
small PNG of its template's own colour.
"""

import copy
import re
import struct
import threading
import urllib.parse
import uuid
import zlib

PAGE_SIZE = 100
TEMPLATE_COUNT = 260
FILTERED_CATEGORY = "action rpg/动作 50%"  # a space, "/", "%" and Chinese
FILTERED_QUERY = "模板"
SPECIAL_SLUG = "starter/基础 100%"  # the slug of template 1: it only works as one encoded path segment
STAMP = "2026-01-01T00:00:00Z"

DOC_TYPED = ["schemaVersion", "profileId", "minClientVersion", "name", "channels", "scenes"]
SCENE_TYPED = ["id", "name", "baseMapIds", "defaultBaseMapId", "mappings"]
TEMPLATE_FILTERS = ["category", "locale", "channel", "q"]
ENCODED_VALUE = re.compile(r"^(?:[A-Za-z0-9\-._~]|%[0-9A-F]{2})*$")

fake = None  # the fake_cloud module: ApiFailure and BASE


def check(condition, message):
    if not condition:
        raise fake.ApiFailure(400, "fake_check_failed", message)


# ---- seed ---------------------------------------------------------------------------------------------------

def preview_document(i):
    return {
        "schemaVersion": "1.0",
        "name": f"Template {i}",
        "channels": ["keyboard", "mouse"],
        "scenes": [{"id": f"scene-{i}", "name": "Main", "baseMapIds": [], "mappings": [
            {"type": "tap", "key": "KeyF", "position": {"x": 50.0, "y": 62.5}}], "guideAsset": "cover"}],
        "globalSettings": {"mouseSensitivity": 1.0},
    }


PICTURES = "/files/templates"  # below the origin of each request
PICTURE_PATH = re.compile(r"^/files/templates/(covers|t|o)/([0-9]+)\.png$")


def png(width, height, rgb):
    """A PNG of one colour."""
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def seeded_picture(target):
    """The bytes of a seeded template's picture at `target`, or None when it names none."""
    found = PICTURE_PATH.match(target.split("?", 1)[0])
    if found is None or not 1 <= int(found.group(2)) <= TEMPLATE_COUNT:
        return None
    i = int(found.group(2))
    size = (160, 90) if found.group(1) != "o" else (640, 360)
    return png(*size, ((i * 53) % 200 + 40, (i * 97) % 200 + 40, (i * 29) % 200 + 40))


def with_origin(value, origin):
    """`value` with every seeded picture path made an address on `origin`."""
    if isinstance(value, dict):
        return {k: with_origin(v, origin) for k, v in value.items()}
    if isinstance(value, list):
        return [with_origin(v, origin) for v in value]
    if isinstance(value, str) and value.startswith(PICTURES + "/"):
        return origin + value
    return value


def seeded_template(i):
    return {
        "slug": SPECIAL_SLUG if i == 1 else f"tpl-{i:03d}",
        "title": f"Template {i} {FILTERED_QUERY}",
        "subtitle": "" if i % 2 else "even",
        "category": FILTERED_CATEGORY if i <= 230 else "fps",
        "locale": "en-US" if i % 10 == 0 else "zh-CN",
        "tags": [f"tag{i % 5}"],
        "channels": ["keyboard", "mouse"] + (["pad"] if i % 3 == 0 else []),
        "minClientVersion": "0.9.0" if i % 4 == 0 else None,
        "coverThumbnailUrl": f"{PICTURES}/covers/{i}.png" if i % 7 else None,
        "assetCount": 2,
        "sortOrder": i,
        "updatedAt": STAMP,
        "popularity": {"stars": i},  # a member the client does not know
        "description": f"The seeded template number {i}.",
        "configSchemaVersion": "1.0",
        "previewConfigData": preview_document(i),
        "assets": [
            {"assetKey": "cover", "contentType": "image/png", "width": 1920, "height": 1080,
             "thumbnailUrl": f"{PICTURES}/t/{i}.png",
             "originalUrl": f"{PICTURES}/o/{i}.png"},
            {"assetKey": "guide", "contentType": "image/png", "width": 640, "height": 360, "thumbnailUrl": None,
             "originalUrl": None},
        ],
    }


SUMMARY_KEYS = ["slug", "title", "subtitle", "category", "locale", "tags", "channels", "minClientVersion",
                "coverThumbnailUrl", "assetCount", "sortOrder", "updatedAt", "popularity"]
TEMPLATES = [seeded_template(i) for i in range(1, TEMPLATE_COUNT + 1)]


class Library:
    """Profiles by owner, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.profiles = {}  # owner -> {id: record}


LIBRARY = Library()


# ---- checks -------------------------------------------------------------------------------------------------

def owner_of(ctx):
    held = ctx["identity"]
    if held is None:
        raise fake.ApiFailure(401, "not_authenticated", "the profile library needs a session")
    return ("user", held["user"]) if held["kind"] == "user" else ("anonymous", held["identity"])


def read_listing_query(ctx, filter_names):
    """The page number and the filters (decoded) of a listing query, checked as the client must write it."""
    parts = ctx["query"].split("&") if ctx["query"] else []
    check(len(parts) >= 2 and parts[0] == f"pageSize={PAGE_SIZE}" and parts[1].startswith("page="),
          f"listing query {ctx['query']!r}")
    page = parts[1][len("page="):]
    check(page.isdigit() and not page.startswith("0"), f"page number {page!r}")
    filters = {}
    for part in parts[2:]:
        name, eq, value = part.partition("=")
        check(eq == "=" and name in filter_names and name not in filters, f"filter {part!r}")
        check(ENCODED_VALUE.match(value) is not None, f"filter value not percent-encoded: {value!r}")
        try:
            filters[name] = urllib.parse.unquote(value, errors="strict")
        except UnicodeDecodeError:
            check(False, f"filter value not UTF-8 once decoded: {value!r}")
    check(list(filters) == [n for n in filter_names if n in filters], f"filter order {list(filters)}")
    return int(page), filters


def page_answer(rows, page, path, filters):
    start = (page - 1) * PAGE_SIZE
    more = start + PAGE_SIZE < len(rows)
    query = "".join(f"&{k}={urllib.parse.quote(v, safe='')}" for k, v in filters.items())
    link = lambda n: f"{fake.BASE}{path}?pageSize={PAGE_SIZE}&page={n}{query}"
    return {"count": len(rows), "next": link(page + 1) if more else None,
            "previous": link(page - 1) if page > 1 else None, "results": rows[start:start + PAGE_SIZE]}


def check_member_order(value, typed, what):
    keys = list(value.keys())
    present = [k for k in keys if k in typed]
    carried = [k for k in keys if k not in typed]
    check(present == [k for k in typed if k in present] and keys == present + sorted(carried),
          f"{what} members out of order: {keys}")


def check_document(doc):
    check(isinstance(doc, dict), "configData is not an object")
    check_member_order(doc, DOC_TYPED, "document")
    for key in ("schemaVersion", "name", "channels", "scenes"):
        check(key in doc, f"document without {key}")
    for scene in doc["scenes"]:
        check(isinstance(scene, dict), "scene is not an object")
        check_member_order(scene, SCENE_TYPED, "scene")
        for key in ("id", "name", "baseMapIds", "mappings"):
            check(key in scene, f"scene without {key}")


def read_write_body(ctx, with_version):
    body = ctx["json"]
    keys = (["baseVersion"] if with_version else []) + ["name", "channels", "configSchemaVersion", "configData"]
    check(isinstance(body, dict) and list(body.keys()) == keys, f"profile body keys {list(body or {})}")
    doc = body["configData"]
    check_document(doc)
    check(body["name"] == doc["name"] and body["channels"] == doc["channels"] and
          body["configSchemaVersion"] == doc["schemaVersion"], "body members differ from the document")
    if with_version:
        check(type(body["baseVersion"]) is int and body["baseVersion"] >= 0, "baseVersion is not a count")
    return body


# ---- records ------------------------------------------------------------------------------------------------

def new_profile(doc, schema):
    return {"id": "prof-" + uuid.uuid4().hex[:12], "name": doc.get("name", ""), "appName": "", "packageName": "",
            "channels": doc.get("channels", []), "status": "active", "currentVersion": 1,
            "currentVersionId": "ver-" + uuid.uuid4().hex[:8], "configSchemaVersion": schema,
            "minClientVersion": doc.get("minClientVersion"), "createdAt": STAMP, "updatedAt": STAMP,
            "configData": doc}


def summary(profile):
    row = {k: v for k, v in profile.items() if k != "configData"}
    row["storage"] = {"bytes": len(str(profile["configData"]))}  # a member the client does not know
    return row


def path_parameter(ctx, name):
    try:
        return urllib.parse.unquote(ctx["params"][name], errors="strict")
    except UnicodeDecodeError:
        raise fake.ApiFailure(400, "fake_check_failed", f"{name} is not UTF-8 once decoded")


def find_profile(ctx):
    owner = owner_of(ctx)
    profile_id = path_parameter(ctx, "id")
    profile = LIBRARY.profiles.get(owner, {}).get(profile_id)
    if profile is None:
        raise fake.ApiFailure(404, "not_found", "no such profile")
    return owner, profile


def find_template(ctx):
    slug = path_parameter(ctx, "slug")
    template = next((t for t in TEMPLATES if t["slug"] == slug), None)
    if template is None:
        raise fake.ApiFailure(404, "not_found", "no such template")
    return template


def store(owner, profile):
    LIBRARY.profiles.setdefault(owner, {})[profile["id"]] = profile
    return 201, profile


# ---- handlers -----------------------------------------------------------------------------------------------

def api_get_profiles(ctx):
    owner = owner_of(ctx)
    page, _ = read_listing_query(ctx, [])
    with LIBRARY.lock:
        rows = [summary(p) for p in LIBRARY.profiles.get(owner, {}).values()]
    return 200, page_answer(rows, page, "/profiles", {})


def api_post_profiles(ctx):
    owner = owner_of(ctx)
    body = read_write_body(ctx, with_version=False)
    with LIBRARY.lock:
        return store(owner, new_profile(body["configData"], body["configSchemaVersion"]))


def api_get_profile(ctx):
    with LIBRARY.lock:
        return 200, find_profile(ctx)[1]


def api_put_profile(ctx):
    body = read_write_body(ctx, with_version=True)
    with LIBRARY.lock:
        _, profile = find_profile(ctx)
        if body["baseVersion"] != profile["currentVersion"]:
            raise fake.ApiFailure(409, "version_conflict", f"the profile is at version {profile['currentVersion']}")
        doc = body["configData"]
        profile.update({"name": body["name"], "channels": body["channels"],
                        "currentVersion": profile["currentVersion"] + 1,
                        "currentVersionId": "ver-" + uuid.uuid4().hex[:8],
                        "configSchemaVersion": body["configSchemaVersion"],
                        "minClientVersion": doc.get("minClientVersion"), "configData": doc})
        return 200, profile


def api_post_profile_duplicate(ctx):
    check(ctx["json"] is None, "duplicate carries a body")
    with LIBRARY.lock:
        owner, profile = find_profile(ctx)
        doc = copy.deepcopy(profile["configData"])
        doc["name"] = profile["name"] + " (copy)"
        return store(owner, new_profile(doc, profile["configSchemaVersion"]))


def api_delete_profile(ctx):
    with LIBRARY.lock:
        owner, profile = find_profile(ctx)
        del LIBRARY.profiles[owner][profile["id"]]
    return 204, None


def template_matches(template, filters):
    q = filters.get("q", "").casefold()
    text = " ".join([template["slug"], template["title"], template["subtitle"], *template["tags"]]).casefold()
    return (filters.get("category", "") in ("", template["category"]) and
            filters.get("locale", "") in ("", template["locale"]) and
            filters.get("channel", "") in ("", *template["channels"]) and q in text)


def api_get_profile_templates(ctx):
    page, filters = read_listing_query(ctx, TEMPLATE_FILTERS)
    rows = [{k: t[k] for k in SUMMARY_KEYS} for t in TEMPLATES if template_matches(t, filters)]
    return 200, with_origin(page_answer(rows, page, "/profile-templates", filters), ctx["origin"])


def api_get_profile_template(ctx):
    return 200, with_origin(find_template(ctx), ctx["origin"])


def api_post_profile_template_import(ctx):
    owner = owner_of(ctx)
    body = ctx["json"]
    check(isinstance(body, dict) and list(body.keys()) == ["name"] and isinstance(body["name"], str),
          f"import body {body!r}")
    template = find_template(ctx)
    doc = copy.deepcopy(template["previewConfigData"])
    doc["name"] = body["name"]
    with LIBRARY.lock:
        return store(owner, new_profile(doc, template["configSchemaVersion"]))


def routes(fake_module):
    """The routes of this module for the fake's router."""
    global fake
    fake = fake_module
    return [
        ("GET", "/profiles", api_get_profiles),
        ("POST", "/profiles", api_post_profiles),
        ("GET", "/profiles/{id}", api_get_profile),
        ("PUT", "/profiles/{id}", api_put_profile),
        ("DELETE", "/profiles/{id}", api_delete_profile),
        ("POST", "/profiles/{id}/duplicate", api_post_profile_duplicate),
        ("GET", "/profile-templates", api_get_profile_templates),
        ("GET", "/profile-templates/{slug}", api_get_profile_template),
        ("POST", "/profile-templates/{slug}/import", api_post_profile_template_import),
    ]
