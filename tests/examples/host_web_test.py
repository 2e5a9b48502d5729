#!/usr/bin/env python3
"""lumivox-host --setting and --upload against a stand-in of the web services.

A small server on 127.0.0.1 plays the data-sharing service (upload addresses, PUT) and the
update check. --upload packs the converted project and uploads it: the host prints the link,
whose item segment decodes to the archive's address, and the archive holds the project's
blocks file and metadata archive. With "usageReportAddress" set for the run the host prints
the version check's outcome; --download-project fetches a shared project's data (the link's
space sent as "%20"); the settings are not kept after the run. Without the settings
nothing reaches the server and --upload fails with status 1.

usage: host_web_test.py HOST WORKDIR   (run under an X server)
"""

import base64
import http.server
import io
import json
import os
import sys
import threading
import urllib.parse
import zipfile

from hostfixtures import fail, run, synthetic_project

uploads = {}
requests = []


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
        else:
            self.reply(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        requests.append(("POST", self.path, self.rfile.read(length)))
        self.reply(404, "{}")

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

    result = run(host, "--frames", "2", "--no-hud",
                 "--setting", "dataCoveApiAddress=" + address + "/api",
                 "--setting", "dataCoveFrontEndAddress=https://front.example",
                 "--setting", "usageReportAddress=" + address + "/report",
                 "--upload", project, "--notes", "converted by the host test")
    if result.returncode != 0 or "status 2 (this build is up to date)" not in result.stdout:
        fail("the upload run failed or printed no version check", result)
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

    # A shared project's data through the publishing client.
    target = os.path.join(work, "shared.zip")
    got = run(host, "--frames", "1", "--no-hud", "--setting", "projectPublishingAddress=" + address + "/pub/",
              "--download-project", address + "/files/shared project.zip", target)
    if got.returncode != 0 or "(20 bytes)" not in got.stdout or open(target, "rb").read() != b"shared project bytes":
        fail("the shared project was not downloaded", got)

    # The settings held for that run only: now nothing is sent and the upload fails.
    sent = len(requests)
    refused = run(host, "--frames", "2", "--no-hud", "--upload", project)
    if refused.returncode != 1 or "nothing was uploaded" not in refused.stderr or len(requests) != sent:
        fail("without the settings nothing may be sent", refused)
    unknown = run(host, "--setting", "noSuchSetting=1", "--frames", "1")
    if unknown.returncode != 1 or "there is no setting 'noSuchSetting'" not in unknown.stderr:
        fail("an unknown setting must be refused", unknown)
    server.shutdown()
    print("PASS")


if __name__ == "__main__":
    main()
