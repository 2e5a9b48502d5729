#!/usr/bin/env python3
"""lumivox-host --setting and --upload against a stand-in of the web services.

A small server on 127.0.0.1 plays the data-sharing service (upload addresses, PUT) and the
update check. --upload packs the converted project and uploads it: the host prints the link,
whose item segment decodes to the archive's address, and the archive holds the project's
blocks file and metadata archive. With "usageReportAddress" set for the run the usage log of
the earlier start goes there once as the engine starts, and the host prints the version
check's outcome; --download-project fetches a shared project's data (the link's
space sent as "%20"); the settings are not kept after the run. Without the settings
nothing reaches the server and --upload fails with status 1.

The publishing service's entries: --entries prints a project and a presentation entry (an
inactive one as none), --publish-entry, --unpublish-entry and --delete-entry send their
requests with the token, a refused deletion ends with status 1, and --download-presentation
fetches a presentation's data. --update-prompt asks on the console when a newer build is
named: answered 1 it names the installer, 3 leaves the prompt for next time, 2 silences it.

usage: host_web_test.py HOST WORKDIR   (run under an X server)
"""

import base64
import http.server
import io
import json
import os
import subprocess
import sys
import threading
import urllib.parse
import zipfile

from hostfixtures import SCRIPT_WINDOW, fail, limit, run, synthetic_project

uploads = {}
requests = []
entry_requests = []
ENTRIES = {
    "/pub/project/7": {"is_active": True, "id": 7, "title": "Cells", "author": "dropped", "description": "cite us",
                       "hyperlink": "http://x/cells.zip", "thumbnailUrl": "http://x/cells.png", "dataSize": "1.5"},
    "/pub/project/8": {"is_active": False, "id": 8, "title": "Withdrawn"},
    "/pub/presentation/3": {"is_active": True, "id": 3, "title": "Talk", "author": "Ada",
                            "date_submitted": "2026-01-02", "description": "slides", "hyperlink": "http://x/t",
                            "thumbnailUrl": "", "dataSize": ""},
}


class Services(http.server.BaseHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def reply(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        requests.append(("GET", self.path))
        port = self.server.server_address[1]
        if self.path.startswith("/api/getUrlUpload/"):
            folder, name = self.path.split("/")[3:5]
            self.reply(200, json.dumps({"url": "http://127.0.0.1:%d/bucket/%s/%s?sig=1" % (port, folder, name)}))
        elif self.path == "/files/shared%20project.zip":
            self.reply(200, "shared project bytes", "application/zip")
        elif self.path.startswith("/report/serverApp/latestVersion/"):
            self.reply(200, json.dumps({"version": "0"}))
        elif self.path.startswith("/newer/serverApp/latestVersion"):
            self.reply(200, json.dumps({"version": "5"}))
        elif self.path.startswith("/newer/serverApp/getInstallerName"):
            self.reply(200, json.dumps({"fileName": "lumivox-5.run"}))
        elif self.path in ENTRIES:
            self.reply(200, json.dumps(ENTRIES[self.path]))
        elif self.path == "/files/talk.lvn":
            self.reply(200, "presentation bytes", "application/octet-stream")
        else:
            self.reply(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        requests.append(("POST", self.path, self.rfile.read(length)))
        if self.path in ("/pub/publishProject/7", "/pub/unpublishPresentation/3"):
            entry_requests.append(("POST", self.path, self.headers.get("Authorization")))
            self.reply(200, "{}")
        else:
            self.reply(404, "{}")

    def do_DELETE(self):
        requests.append(("DELETE", self.path))
        entry_requests.append(("DELETE", self.path, self.headers.get("Authorization")))
        self.reply(200 if self.path == "/pub/project/7" else 404, "{}")

    def do_PUT(self):
        length = int(self.headers["Content-Length"])
        uploads[self.path] = self.rfile.read(length)
        requests.append(("PUT", self.path))
        self.reply(200, "", "text/plain")


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    address = "http://127.0.0.1:%d" % server.server_address[1]

    # The usage log of an earlier start is sent as the engine starts: the run's address
    # already holds then.
    if not any("metrics.json" in files for _, _, files in os.walk(os.environ["LUMIVOX_ROOT"])):
        run(host, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud")
    result = run(host, "--window", SCRIPT_WINDOW, "--frames", "2", "--no-hud",
                 "--setting", "dataCoveApiAddress=" + address + "/api",
                 "--setting", "dataCoveFrontEndAddress=https://front.example",
                 "--setting", "usageReportAddress=" + address + "/report",
                 "--upload", project, "--notes", "converted by the host test", "--update-prompt")
    if result.returncode != 0 or "status 2 (this build is up to date)" not in result.stdout:
        fail("the upload run failed or printed no version check", result)
    if "update prompt: not shown (this build is up to date)" not in result.stdout:
        fail("no prompt for an up-to-date build", result)
    reports = [r for r in requests if r[0] == "POST" and r[1].rstrip("/") == "/report/serverApp/reportUsage"]
    if len(reports) != 1 or b'"sessions"' not in reports[0][2]:
        fail("the usage report went %d times to the run's address" % len(reports), result)
    link = [line for line in result.stdout.splitlines() if "upload link: " in line]
    if not link:
        fail("no link printed", result)
    segments = link[0].split("upload link: ")[1].split("/")
    decode = lambda s: base64.b64decode(urllib.parse.unquote(s)).decode()
    item = decode(segments[-4])
    if segments[:5] != ["https:", "", "front.example", "upload", "project"] or \
            item != address + "/bucket/projects/synthetic_ForUpload.zip" or \
            decode(segments[-2]) != "converted by the host test" or decode(segments[-1]) != "synthetic":
        fail("unexpected link " + link[0], result)
    archive = zipfile.ZipFile(io.BytesIO(uploads["/bucket/projects/synthetic_ForUpload.zip?sig=1"]))
    folder = os.path.dirname(project)
    for name in ("synthetic.lvg", "synthetic.lvm"):
        with open(os.path.join(folder, name), "rb") as original:
            if archive.read(name) != original.read():
                fail(name + " differs in the uploaded archive", result)

    # The settings held for that run only: now nothing is sent and the upload fails.
    sent = len(requests)
    refused = run(host, "--window", SCRIPT_WINDOW, "--frames", "2", "--no-hud", "--upload", project)
    if refused.returncode != 1 or "nothing was uploaded" not in refused.stderr or len(requests) != sent:
        fail("without the settings nothing may be sent", refused)
    unknown = run(host, "--window", SCRIPT_WINDOW, "--setting", "noSuchSetting=1", "--frames", "1")
    if unknown.returncode != 1 or "there is no setting 'noSuchSetting'" not in unknown.stderr:
        fail("an unknown setting must be refused", unknown)
    publishing(host, work, address)
    update_prompt(host, address)
    server.shutdown()
    print("PASS")


def publishing(host, work, address):
    talk = os.path.join(work, "talk.lvn")
    services = ["--setting", "projectPublishingAddress=" + address + "/pub/",
                "--setting", "presentationPublishingAddress=" + address + "/pub/",
                "--setting", "projectPublishingToken=secret"]
    # A shared project's data through the publishing client too, in the same run.
    target = os.path.join(work, "shared.zip")
    result = run(host, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud", *services, "--entries", "project", "7,8",
                 "--entries", "presentation", "3", "--publish-entry", "project", "7",
                 "--unpublish-entry", "presentation", "3", "--delete-entry", "project", "7",
                 "--download-presentation", address + "/files/talk.lvn", talk,
                 "--download-project", address + "/files/shared project.zip", target)
    if result.returncode != 0 or "(20 bytes)" not in result.stdout or \
            open(target, "rb").read() != b"shared project bytes":
        fail("the shared project was not downloaded", result)
    expected = [
        'entry project 7: "Cells" (published, 1.50 MB), data http://x/cells.zip, thumbnail http://x/cells.png, '
        'citation "cite us"',
        "entry project 8: none",
        'entry presentation 3: "Talk" by Ada, 2026-01-02 (published, 0.00 MB), data http://x/t, thumbnail , '
        'description "slides"',
        "published project entry 7", "unpublished presentation entry 3", "deleted project entry 7",
        "downloaded %s/files/talk.lvn to %s (18 bytes)" % (address, talk)]
    missing = [line for line in expected if line not in result.stdout]
    if result.returncode != 0 or missing:
        fail("the entries were not read or changed: missing %r" % missing, result)
    # The changes carry each client's token (the presentation client's is empty).
    if entry_requests != [("POST", "/pub/publishProject/7", "Bearer secret"),
                          ("POST", "/pub/unpublishPresentation/3", "Bearer "),
                          ("DELETE", "/pub/project/7", "Bearer secret")]:
        fail("unexpected entry requests %r" % entry_requests, result)
    if open(talk, "rb").read() != b"presentation bytes":
        fail("the presentation's data differ", result)

    refused = run(host, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud", *services, "--delete-entry", "project", "9")
    if refused.returncode != 1 or "--delete-entry: project entry 9 was not deleted" not in refused.stderr:
        fail("a refused deletion must end with status 1", refused)
    for arguments, message in [(["--entries", "film", "1"], "--entries takes project or presentation, not 'film'"),
                               (["--publish-entry", "project", "7,8"], "--publish-entry takes one entry number"),
                               (["--entries", "project", "7,x"], "--entries: 'x' is no entry number"),
                               (["--delete-entry", "project"], "--delete-entry needs a kind")]:
        bad = run(host, "--window", SCRIPT_WINDOW, "--frames", "1", *arguments)
        if bad.returncode == 0 or message not in bad.stderr:
            fail("%r must be refused with %r" % (arguments, message), bad)
    # Without the addresses nothing is sent.
    sent = len(requests)
    quiet = run(host, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud", "--entries", "project", "7", "--update-prompt")
    if quiet.returncode != 0 or "entry project 7: none" not in quiet.stdout or len(requests) != sent:
        fail("without the address nothing may be sent", quiet)
    if "update prompt: not shown (usageReportAddress is not set)" not in quiet.stdout:
        fail("no prompt without the update-check address", quiet)


def update_prompt(host, address):
    # The silenced prompt is remembered in the user's settings: start from none.
    for folder, _, files in os.walk(os.environ["LUMIVOX_ROOT"]):
        if "config.xml" in files:
            os.remove(os.path.join(folder, "config.xml"))

    def ask(answer, base="/newer"):
        return subprocess.run([host, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud",
                               "--setting", "usageReportAddress=" + address + base,
                               "--update-prompt"], input=answer, capture_output=True, text=True, timeout=limit(300))

    for answer, outcome in [("1\n", "update prompt: install lumivox-5.run"), ("3\n", "update prompt: not now"),
                            ("", "update prompt: not now"),
                            ("2\n", "update prompt: not now, and not asked again"),
                            ("1\n", "update prompt: not shown (silenced by an earlier answer)")]:
        result = ask(answer)
        shown = "Update Available: A new version of Lumivox is available." in result.stdout
        if result.returncode != 0 or not any(line.endswith(outcome) for line in result.stdout.splitlines()):
            fail("answered %r, expected %r" % (answer, outcome), result)
        if shown == ("silenced" in outcome):
            fail("the prompt must show unless silenced", result)


if __name__ == "__main__":
    main()
