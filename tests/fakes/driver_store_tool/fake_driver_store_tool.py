#!/usr/bin/python3
"""A driver-store tool for tests, speaking the three command lines the driver helper uses:

  /add-driver <inf> /install                 stage the INF as oemN.inf and bind the matching fixture device
  /delete-driver <oemN.inf> /uninstall /force remove a staged package and unbind its devices
  /enum-drivers                              list the staged packages in blocks of "Label: value" lines

The store is the folder named by TOVIX_FAKE_DRIVER_STORE: one oemN.json record and one oemN.inf copy per
package. Tests may drop records of other vendors' packages there. "Binding" a device means pointing the
`driver` link of its interface folders in the sysfs-shaped tree of TOVIX_USB_SYSFS_ROOT at "usbfs", which the
helper's device source reports as WinUSB.

An optional scenario.json in the store sets, per command ("add-driver", "delete-driver", "enum-drivers"):
  "exit"    the exit status (default 0, or 1 when the named package does not exist)
  "stdout"  / "stderr"  texts printed instead of the normal output
  "apply"   whether the store changes (default: when the exit status is 0)
  "capture" [from, to]: copy the file `from` to `to` when the command starts, if it exists
Every invocation is appended to calls.jsonl as the JSON list of its arguments.

A file stop_after in the store holding a number N ends the tool's parent (the helper) by SIGKILL once the Nth
call recorded in calls.jsonl has made its change, before its output reaches the parent: the helper ended at that
point, as the runner's time limit or a crash ends it.
"""

import json
import os
import re
import shutil
import signal
import sys


def drop_inherited_sanitizer():
    """Started by a sanitized program on the emulated bus, the tool inherits the ASan runtime through LD_PRELOAD;
    Python's own memory kept at exit would then be reported as leaks and fail every command. Run again without it."""
    preload = os.environ.get("LD_PRELOAD", "")
    kept = [lib for lib in preload.split(":") if lib and "libasan" not in lib]
    if kept != [lib for lib in preload.split(":") if lib]:
        env = dict(os.environ, LD_PRELOAD=":".join(kept))
        os.execve(sys.executable, [sys.executable] + sys.argv, env)


drop_inherited_sanitizer()
STORE = os.environ.get("TOVIX_FAKE_DRIVER_STORE", "")
SYSFS = os.environ.get("TOVIX_USB_SYSFS_ROOT", "")
USBFS_TARGET = "../../../../bus/usb/drivers/usbfs"


def store_path(name):
    return os.path.join(STORE, name)


def scenario(command):
    try:
        with open(store_path("scenario.json"), encoding="utf-8") as f:
            return json.load(f).get(command, {})
    except FileNotFoundError:
        return {}


def packages():
    found = []
    for name in os.listdir(STORE):
        match = re.fullmatch(r"oem(\d+)\.json", name, re.IGNORECASE)
        if match:
            with open(store_path(name), encoding="utf-8") as f:
                found.append((int(match.group(1)), json.load(f)))
    return sorted(found, key=lambda item: item[0])


def inf_facts(text):
    provider = re.search(r'^ProviderName\s*=\s*"?([^"\r\n]*)"?', text, re.MULTILINE)
    cls = re.search(r"^Class\s*=\s*(\S+)", text, re.MULTILINE)
    guid = re.search(r"^ClassGuid\s*=\s*(\S+)", text, re.MULTILINE)
    ids = re.findall(r"^%\w+%\s*=\s*\w+\s*,\s*(USB\\\S+)", text, re.MULTILINE | re.IGNORECASE)
    return {
        "provider_name": provider.group(1) if provider else "",
        "class_name": cls.group(1) if cls else "",
        "class_guid": guid.group(1) if guid else "",
        "hardware_ids": sorted(set(ids)),
    }


def interface_dirs(hardware_id):
    """The fixture interface folders a hardware id names: all of a device's, or the one with its MI."""
    match = re.fullmatch(r"USB\\VID_([0-9A-F]{4})&PID_([0-9A-F]{4})(?:&MI_([0-9A-F]{2}))?", hardware_id.upper())
    if not match or not SYSFS or not os.path.isdir(SYSFS):
        return []
    vid, pid, mi = match.group(1).lower(), match.group(2).lower(), match.group(3)
    dirs = []
    for device in sorted(os.listdir(SYSFS)):
        folder = os.path.join(SYSFS, device)
        if ":" in device or read(folder, "idVendor") != vid or read(folder, "idProduct") != pid:
            continue
        for entry in sorted(os.listdir(SYSFS)):
            if not entry.startswith(device + ":"):
                continue
            number = read(os.path.join(SYSFS, entry), "bInterfaceNumber")
            if mi is None or (number is not None and int(number, 16) == int(mi, 16)):
                dirs.append(os.path.join(SYSFS, entry))
    return dirs


def read(folder, attribute):
    try:
        with open(os.path.join(folder, attribute), encoding="utf-8") as f:
            return f.read().strip().lower()
    except OSError:
        return None


def bind(dirs):
    bound = []
    for folder in dirs:
        link = os.path.join(folder, "driver")
        previous = os.readlink(link) if os.path.islink(link) else None
        if previous is not None:
            os.unlink(link)
        os.symlink(USBFS_TARGET, link)
        bound.append({"folder": folder, "previous": previous})
    return bound


def unbind(bound):
    for entry in bound:
        link = os.path.join(entry["folder"], "driver")
        if os.path.islink(link):
            os.unlink(link)
        if entry.get("previous"):
            os.symlink(entry["previous"], link)


def finish(command, normal_stdout, normal_exit, apply_change):
    plan = scenario(command)
    exit_code = plan.get("exit", normal_exit)
    sys.stdout.write(plan.get("stdout", normal_stdout))
    sys.stderr.write(plan.get("stderr", "" if exit_code == 0 else "The operation failed.\n"))
    if plan.get("apply", exit_code == 0):
        apply_change()
    return exit_code


def add_driver(inf_path):
    with open(inf_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    number = max([n for n, _ in packages()], default=0) + 1
    published = f"oem{number}.inf"
    facts = inf_facts(text)

    def apply_change():
        shutil.copyfile(inf_path, store_path(published))
        record = {
            "published_name": published,
            "original_name": os.path.basename(inf_path).lower(),
            "provider_name": facts["provider_name"],
            "class_name": facts["class_name"],
            "class_guid": facts["class_guid"],
            "driver_version": "01/01/2026 1.0.0.0",
            "signer_name": "",
            "hardware_ids": facts["hardware_ids"],
        }
        record["bound"] = bind([d for hwid in facts["hardware_ids"] for d in interface_dirs(hwid)])
        with open(store_path(f"oem{number}.json"), "w", encoding="utf-8") as f:
            json.dump(record, f, indent=2)

    out = (
        "Fake driver store tool\n\n"
        f"Adding driver package:  {os.path.basename(inf_path)}\n"
        "Driver package added successfully.\n"
        f"Published Name:         {published}\n"
        "Driver package installed on matching devices.\n\n"
        "Total driver packages:  1\nAdded driver packages:  1\n"
    )
    return finish("add-driver", out, 0, apply_change)


def delete_driver(published):
    match = [(n, r) for n, r in packages() if r["published_name"].lower() == published.lower()]

    def apply_change():
        for n, record in match:
            unbind(record.get("bound", []))
            for suffix in (".json", ".inf"):
                path = store_path(f"oem{n}{suffix}")
                if os.path.exists(path):
                    os.remove(path)

    if not match:
        return finish("delete-driver", "Fake driver store tool\n\n", 1, lambda: None)
    out = f"Fake driver store tool\n\nDriver package uninstalled.\nDriver package deleted successfully: {published}\n"
    return finish("delete-driver", out, 0, apply_change)


def enum_drivers():
    lines = ["Fake driver store tool", ""]
    labels = [
        ("Published Name", "published_name"),
        ("Original Name", "original_name"),
        ("Provider Name", "provider_name"),
        ("Class Name", "class_name"),
        ("Class GUID", "class_guid"),
        ("Driver Version", "driver_version"),
        ("Signer Name", "signer_name"),
    ]
    for _, record in packages():
        for label, key in labels:
            lines.append(f"{label + ':':<20}{record.get(key, '')}".rstrip() if record.get(key) else f"{label}:")
        lines.append("")
    return finish("enum-drivers", "\r\n".join(lines) + "\r\n", 0, lambda: None)


def stop_parent_after_this_call():
    try:
        with open(store_path("stop_after"), encoding="utf-8") as f:
            limit = int(f.read().strip())
        with open(store_path("calls.jsonl"), encoding="utf-8") as f:
            made = sum(1 for _ in f)
    except (FileNotFoundError, ValueError):
        return
    if made == limit:
        os.kill(os.getppid(), signal.SIGKILL)


def main(args):
    status = run(args)
    stop_parent_after_this_call()
    return status


def run(args):
    if not STORE or not os.path.isdir(STORE):
        sys.stderr.write("TOVIX_FAKE_DRIVER_STORE must name an existing folder\n")
        return 2
    with open(store_path("calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(args) + "\n")
    command = args[0].lstrip("/") if args else ""
    plan = scenario(command)
    if "capture" in plan and os.path.exists(plan["capture"][0]):
        shutil.copyfile(plan["capture"][0], plan["capture"][1])
    if len(args) == 3 and args[0] == "/add-driver" and args[2] == "/install":
        return add_driver(args[1])
    if len(args) == 4 and args[0] == "/delete-driver" and args[2:] == ["/uninstall", "/force"]:
        return delete_driver(args[1])
    if args == ["/enum-drivers"]:
        return enum_drivers()
    sys.stderr.write("usage: /add-driver INF /install | /delete-driver NAME /uninstall /force | /enum-drivers\n")
    return 87


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
