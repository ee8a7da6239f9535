#!/usr/bin/env python3
"""A stand-in for Chromium as the browser host starts it, for tests that cannot have a real one.

Linked under the name `chromium` into a folder of the test's own, it notes in that folder, per start (PID): its
arguments (args-PID, one per line), environment (env-PID), open descriptors (fds-PID), parent (parent-PID), nice
value and scheduling policy (sched-PID), the profile's Preferences as it found them (prefs-PID). It says something
on standard error, as the real one does.

With --app=file://PAGE it shows that launch page and ends once the page is gone (its window closed). With
--remote-debugging-pipe it answers DevTools messages (JSON ended by NUL) on descriptor 3 with its answers on 4:
one page target, attached to as the real one does it, by auto-attach (whose sessions end when it is turned off,
and whose flatten mode cannot change) or by its id; the page it is navigated to is noted in navigated-PID. Once
the page domain is enabled on a session it opens an alert and then the question before an unload, and notes the
dialogs it is told to handle in dialogs-PID. It ends when
the pipe closes, as the real one does; with FAKE_CHROMIUM_DROPS_PIPE set it ends at once instead, as one that
handed its window to a browser already running on the profile; with FAKE_CHROMIUM_REFUSES=METHOD it refuses that
command once it has navigated, and notes it in refused-PID. On SIGTERM it takes a moment and ends. Whenever it ends it writes
"Last Session" into its profile, as the real one writes its profile out.
"""

import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
PID = os.getpid()


def note(name, text):
    # Whole or not at all: a test reads the notes while the fake runs.
    tmp = os.path.join(HERE, f"tmp-{name}-{PID}")
    with open(tmp, "w") as out:
        out.write(text)
    os.rename(tmp, os.path.join(HERE, f"{name}-{PID}"))


def option(name):
    for arg in sys.argv[1:]:
        if arg.startswith(name + "="):
            return arg[len(name) + 1:]
    return None


profile = option("--user-data-dir")


def end(*_):
    time.sleep(0.3)
    if profile:
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "Last Session"), "w") as out:
            out.write("bye\n")
    os._exit(0)


signal.signal(signal.SIGTERM, end)
print("Failed to connect to the bus: noise from the browser", file=sys.stderr, flush=True)
note("env", "".join(f"{k}={v}\n" for k, v in os.environ.items()))


def descriptors():
    found = []
    for fd in sorted(map(int, os.listdir("/proc/self/fd"))):
        try:
            found.append(f"{fd} {os.readlink(f'/proc/self/fd/{fd}')}\n")
        except OSError:
            pass  # the listing's own, closed meanwhile
    return "".join(found)


note("fds", descriptors())
stat = open("/proc/self/stat").read()
fields = stat[stat.rindex(")") + 2:].split()
note("sched", f"{fields[16]} {fields[38]}\n")  # fields 19 and 41 of the whole line
note("parent", f"{os.getppid()}\n")
note("args", "".join(arg + "\n" for arg in sys.argv[1:]))


def preferences():
    try:
        with open(os.path.join(profile or "", "Default", "Preferences")) as found:
            return found.read()
    except OSError:
        return ""


note("prefs", preferences())


def serve_pipe():
    buffer = b""
    page = {"targetId": "page-1", "type": "page", "url": option("--app")}
    live = set()  # the sessions on the page
    auto = set()  # those of them that auto-attach made
    flatten = None  # the auto-attach's mode, once chosen
    made = 0
    handled = []
    navigated = False

    def send(message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(4, data):]

    def new_session():
        nonlocal made
        made += 1
        live.add(f"session-{made}")
        return f"session-{made}"

    while True:
        chunk = os.read(3, 65536)
        if not chunk:
            end()
        buffer += chunk
        while b"\0" in buffer:
            text, buffer = buffer.split(b"\0", 1)
            message = json.loads(text)
            method, params, answer, error = message["method"], message.get("params", {}), {}, None
            session = message.get("sessionId")
            later = []
            if session is not None and session not in live:
                error = "No session with given id"
            elif navigated and method == os.environ.get("FAKE_CHROMIUM_REFUSES"):
                error = "Refused"
            elif method == "Target.setAutoAttach":
                if flatten is not None and bool(params.get("flatten")) != flatten:
                    error = "Cannot change flatten mode"
                else:
                    flatten = bool(params.get("flatten"))
                    if params.get("autoAttach") and not auto:
                        auto.add(new_session())
                        later.append({"method": "Target.attachedToTarget",
                                      "params": {"sessionId": max(auto), "targetInfo": page,
                                                 "waitingForDebugger": False}})
                    elif not params.get("autoAttach"):
                        for gone in sorted(auto):
                            live.discard(gone)
                            later.append({"method": "Target.detachedFromTarget", "params": {"sessionId": gone}})
                        auto.clear()
            elif method == "Target.attachToTarget":
                if params.get("targetId") == page["targetId"]:
                    answer = {"sessionId": new_session()}
                else:
                    error = "No target with given id found"
            elif method == "Target.detachFromTarget":
                live.discard(params.get("sessionId"))
                auto.discard(params.get("sessionId"))
            elif method == "Page.navigate" and session:
                note("navigated", params["url"] + "\n")
                navigated = True
                answer = {"frameId": "frame-1", "loaderId": "loader-1"}
            elif method == "Page.handleJavaScriptDialog" and session:
                handled.append(params)
                note("dialogs", json.dumps(handled) + "\n")
            # Events about a command come before its answer, as the real one sends them.
            for event in later:
                send(event)
            reply = {"id": message["id"]}
            if error:
                reply["error"] = {"code": -32000, "message": error}
            else:
                reply["result"] = answer
            if session is not None:
                reply["sessionId"] = session
            send(reply)
            if error:
                note("refused", method + "\n")
            if method == "Page.enable" and not error and session:
                # As the page's window is closed while the page holds its unload back: first a dialog of another
                # kind, which is not the watcher's to answer, then the question before the unload.
                for kind in ("alert", "beforeunload"):
                    send({"method": "Page.javascriptDialogOpening", "sessionId": session,
                          "params": {"url": option("--app"), "message": "", "type": kind, "hasBrowserHandler": True}})


if "--remote-debugging-pipe" in sys.argv:
    if os.environ.get("FAKE_CHROMIUM_DROPS_PIPE"):
        os._exit(0)
    serve_pipe()
app = option("--app") or ""
page = app[len("file://"):] if app.startswith("file://") else None
while page is None or os.path.exists(page):
    time.sleep(0.05)
end()
