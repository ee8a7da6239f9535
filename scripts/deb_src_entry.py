"""Prints the deb-src entry of the Windows libraries' set-up: the source side of the system's own Debian entries,
the same mirrors, suites, components and keyrings, and nothing else.

    python3 deb_src_entry.py [APT_ETC_DIR] [OUR_FILE_NAME]

An entry is Debian's own when its suites are those of this release (VERSION_CODENAME of /etc/os-release and its
-updates, -security...): a third party's repository, a disabled entry or a file apt does not read (*.disabled) is
left out.
"""
import os
import re
import sys

ETC = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"
OURS = sys.argv[2] if len(sys.argv) > 2 else "tovix-deb-src.sources"
OS_RELEASE = os.environ.get("TOVIX_OS_RELEASE", "/etc/os-release")


def codename():
    try:
        with open(OS_RELEASE) as release:
            for line in release:
                key, _, value = line.strip().partition("=")
                if key == "VERSION_CODENAME":
                    return value.strip('"')
    except OSError:
        pass
    return None


def deb822_entries(text):
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields:
            yield fields


def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        options = {}
        match = re.match(r"(\S+)\s+\[([^\]]*)\]\s+(.*)", line)
        if match:
            kind, opts, rest = match.groups()
            for opt in opts.split():
                name, _, value = opt.partition("=")
                options[name.lower()] = value
        else:
            kind, _, rest = line.partition(" ")
        words = rest.split()
        if len(words) < 2:
            continue
        fields = {"types": kind, "uris": words[0], "suites": words[1], "components": " ".join(words[2:])}
        if "signed-by" in options:
            fields["signed-by"] = options["signed-by"]
        yield fields


def system_entries():
    files = []
    main = os.path.join(ETC, "sources.list")
    if os.path.isfile(main):
        files.append(main)
    parts = os.path.join(ETC, "sources.list.d")
    if os.path.isdir(parts):
        files += [os.path.join(parts, n) for n in sorted(os.listdir(parts))
                  if n != OURS and (n.endswith(".list") or n.endswith(".sources"))]
    for path in files:
        with open(path) as source:
            text = source.read()
        read = deb822_entries if path.endswith(".sources") else one_line_entries
        for fields in read(text):
            if fields.get("enabled", "yes").lower() == "no":
                continue
            if "deb" not in fields.get("types", "").split():
                continue
            yield fields


def main():
    release = codename()
    stanzas = []
    for fields in system_entries():
        suites = [s for s in fields.get("suites", "").split()
                  if release is None or s == release or s.startswith(release + "-")]
        if not suites or not fields.get("uris"):
            continue
        lines = ["Types: deb-src", "URIs: " + fields["uris"], "Suites: " + " ".join(suites),
                 "Components: " + fields.get("components", "main")]
        if fields.get("signed-by"):
            lines.append("Signed-By: " + fields["signed-by"])
        stanza = "\n".join(lines) + "\n"
        if stanza not in stanzas:
            stanzas.append(stanza)
    if not stanzas:
        sys.exit("deb_src_entry: no Debian entry among the system's apt sources in " + ETC)
    sys.stdout.write("\n".join(stanzas))


main()
