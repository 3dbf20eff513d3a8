"""Console mode of the HTTP stand-in: a small Tarvo management console.

httpstandin.py hands every request whose scripted answer has "action console"
to answer() below. The console keeps state the way a real one would and
reads its orders from <control>/console/commands, a file the test appends to
(one command per line, every token percent-encoded UTF-8, tokens separated by
one blank). New lines are applied before each request.

  enroll CODE UID ACCOUNT_UID ACCOUNT_NAME   enrolment code -> identity
  invite CODE UID ACCOUNT_NAME               invitation code -> identity
  revoke UID                                 later requests of UID get error 5
  message UID TYPE TARGET                    queued for the next retrieval
  messages-raw UID XML                       inner XML of the next "Messages"
  profile UID LEVEL                          group profile level (text as given)
  settings-raw UID XML                       inner XML of "Settings"
  status TEXT                                connection-test status (default OK)
  census KIND VALUE                          "Value" of census answers of KIND
                                             (eval_census, census_file,
                                             quarantine_census_file); without
                                             one, an uploaded census is answered
                                             with the keys of its Entry elements
  update VERSION RESULT                      "Result" of the update question for
                                             that version (default "OK")
  file NAME BYTES                            body of the download of file NAME
  fault KIND [ARG]                           the next console request only:
        error-page   HTTP 500 with an HTML page
        not-xml      a body that is not well-formed XML
        no-type      a "Response" without "type"
        size N       the normal answer padded with blanks to exactly N bytes
        empty        200 with an empty body
        pass         the console's own answer (the next fault then meets the
                     request after this one)
        drop         the connection closes without an answer
        cut N        the answer's whole Content-Length, its first N bytes,
                     then the close
        cut-close N  the first N bytes of the answer without a length, then
                     a clean close (a server whose worker died half way)
        half N       the first N bytes of the answer with a Content-Length of
                     N (a server that gives a dead worker's half the length of
                     what it got)
        answer XML   this body instead of the console's own answer

Each console request is recorded in <control>/console/records:
  NNNNNN.rec   "action A", "form urlencoded|multipart", one "field NAME VALUE"
               per form value in wire order, "file FIELD FILENAME TYPE GZIP ROOT"
               per file part (GZIP 1 when it un-gzipped, ROOT the root element
               of the un-gzipped XML or "-"); tokens percent-encoded
  NNNNNN.file  the un-gzipped bytes of the file part (as sent when not gzip)
"""

import gzip
import os
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape, quoteattr

LOCK = threading.Lock()
STATE = None


class Console:
    def __init__(self, folder):
        self.folder = folder
        self.offset = 0
        self.sequence = 0
        self.codes = {}        # code -> ("enroll"|"invite", uid, account uid, account name)
        self.revoked = set()
        self.queues = {}       # uid -> list of inner XML pieces
        self.profiles = {}     # uid -> level text
        self.settings_raw = {}
        self.status = "OK"
        self.census = {}
        self.updates = {}      # version -> Result text
        self.files = {}        # name -> bytes
        self.faults = []
        self.settings = {}     # uid -> {field: value} of the last settings post
        os.makedirs(os.path.join(folder, "records"), exist_ok=True)

    def read_commands(self):
        path = os.path.join(self.folder, "commands")
        try:
            with open(path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        end = data.rfind(b"\n")
        if end < 0:
            return
        self.offset += end + 1
        for line in data[: end + 1].split(b"\n"):
            if line:
                self.apply([urllib.parse.unquote_to_bytes(t) for t in line.split(b" ")])

    def apply(self, tokens):
        text = [t.decode("utf-8", "replace") for t in tokens]
        kind, args = text[0], text[1:]
        if kind == "enroll" and len(args) == 4:
            self.codes[args[0]] = ("enroll", args[1], args[2], args[3])
        elif kind == "invite" and len(args) == 3:
            self.codes[args[0]] = ("invite", args[1], "", args[2])
        elif kind == "revoke" and len(args) == 1:
            self.revoked.add(args[0])
        elif kind == "message" and len(args) == 3:
            self.queues.setdefault(args[0], []).append(
                "<Message type=%s target=%s/>" % (quoteattr(args[1]), quoteattr(args[2])))
        elif kind == "messages-raw" and len(args) == 2:
            self.queues.setdefault(args[0], []).append(args[1])
        elif kind == "profile" and len(args) == 2:
            self.profiles[args[0]] = args[1]
        elif kind == "settings-raw" and len(args) == 2:
            self.settings_raw[args[0]] = args[1]
        elif kind == "status" and len(args) == 1:
            self.status = args[0]
        elif kind == "census" and len(args) == 2:
            self.census[args[0]] = args[1]
        elif kind == "update" and len(args) == 2:
            self.updates[args[0]] = args[1]
        elif kind == "file" and len(tokens) == 3:
            self.files[args[0]] = tokens[2]
        elif kind == "fault" and args:
            self.faults.append((args[0], args[1] if len(args) > 1 else ""))

    # --- one request ---------------------------------------------------------

    def handle(self, head, body, make_answer):
        self.read_commands()
        form, fields, files = parse_form(head, body)
        self.record(form, fields, files)
        values = dict(fields)
        fault = self.faults.pop(0) if self.faults else None
        if fault and fault[0] == "drop":
            answer = make_answer()
            answer.action = "drop"
            return answer
        status, content_type, payload = self.respond(values, files)
        answer = make_answer()
        answer.status = status
        answer.headers = ["Content-Type: " + content_type]
        answer.body = payload
        if fault:
            kind, arg = fault
            if kind == "error-page":
                answer.status = "500 Internal Server Error"
                answer.headers = ["Content-Type: text/html"]
                answer.body = (b"<html><head><title>500 Internal Server Error</title></head>"
                               b"<body><h1>Internal Server Error</h1></body></html>")
            elif kind == "not-xml":
                answer.body = b"<Response type=\"1\"><status>OK</Response>"
            elif kind == "no-type":
                answer.body = b"<Response><status>OK</status></Response>"
            elif kind == "size":
                answer.body = payload + b" " * max(0, int(arg) - len(payload))
            elif kind == "empty":
                answer.body = b""
            elif kind == "answer":
                answer.body = arg.encode("utf-8")
            elif kind == "cut":
                answer.action = "cut"
                answer.cut_after = int(arg)
            elif kind == "cut-close":
                answer.length = "none"
                answer.body = payload[: int(arg)]
            elif kind == "half":
                answer.body = payload[: int(arg)]
        return answer

    def respond(self, values, files):
        action = values.get("action", "")
        if action == "0":
            return ok("<Response type=\"1\"><status>%s</status></Response>" % escape(self.status))
        if action == "1":
            return self.enroll(values)
        uid = values.get("uid", "")
        if not uid:
            return error(2)
        if uid in self.revoked:
            return error(5)
        if action == "2":
            self.settings.setdefault(uid, {}).update(values)
            return ok("<Response type=\"1\"/>")
        if action in ("3", "5", "8"):
            return ok("<Response type=\"1\"/>")
        if action == "4":
            return self.census_answer(values, files)
        if action == "6":
            items = "".join(self.queues.pop(uid, []))
            return ok("<Response type=\"2\"><Messages>%s</Messages></Response>" % items)
        if action == "7":
            self.revoked.add(uid)
            return ok("<Response type=\"1\"/>")
        if action == "9":
            inner = self.settings_raw.get(uid)
            if inner is None:
                level = self.profiles.get(uid)
                inner = "" if level is None else (
                    "<Setting name=\"profile_level\" value=%s/>" % quoteattr(level))
            return ok("<Response type=\"2\"><Settings>%s</Settings></Response>" % inner)
        if action == "10":
            result = self.updates.get(values.get("version", ""), "OK")
            return ok("<Response type=\"1\"><Result>%s</Result></Response>" % escape(result))
        if action == "11":
            data = self.files.get(values.get("file_name", ""))
            if data is None:
                return "404 Not Found", "text/plain", b""
            return "200 OK", "application/octet-stream", data
        return error(1)

    def enroll(self, values):
        code = values.get("enroll") or values.get("invite") or ""
        kind = "enroll" if "enroll" in values else "invite"
        entry = self.codes.get(code)
        if not entry or entry[0] != kind:
            return error(3)
        _, uid, account_uid, account_name = entry
        self.revoked.discard(uid)
        parts = ["<UID>%s</UID>" % escape(uid)]
        if kind == "enroll":
            parts.append("<AccountUID>%s</AccountUID>" % escape(account_uid))
        parts.append("<AccountName>%s</AccountName>" % escape(account_name))
        return ok("<Response type=\"1\">%s</Response>" % "".join(parts))

    def census_answer(self, values, files):
        kind = "eval_census" if values.get("eval_census") else (files[0][0] if files else "")
        value = self.census.get(kind)
        if value is None:
            value = ""
            if files and files[0][5] is not None:
                keys = [e.get("key", "") for e in files[0][5].iter("Entry")]
                value = ",".join(k for k in keys if k)
        return ok("<Response type=\"1\"><Value>%s</Value></Response>" % escape(value))

    def record(self, form, fields, files):
        self.sequence += 1
        base = os.path.join(self.folder, "records", "%06d" % self.sequence)
        q = lambda text: urllib.parse.quote(text, safe="")
        lines = ["action " + q(dict(fields).get("action", "")), "form " + form]
        lines += ["field %s %s" % (q(n), q(v)) for n, v in fields]
        for name, filename, content_type, gzipped, data, root in files:
            lines.append("file %s %s %s %d %s" % (q(name), q(filename), q(content_type),
                                                   gzipped, q(root.tag) if root is not None else "-"))
            write_atomic(base + ".file", data)
        write_atomic(base + ".rec", ("\n".join(lines) + "\n").encode("utf-8"))


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def ok(xml):
    return "200 OK", "text/xml; charset=utf-8", xml.encode("utf-8")


def error(code):
    return ok("<Response type=\"0\"><ErrorCode>%d</ErrorCode></Response>" % code)


def header_value(head, wanted):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == wanted:
            return value.strip().decode("latin-1")
    return ""


def parse_form(head, body):
    """(form kind, [(name, value)] in wire order, [file parts])."""
    content_type = header_value(head, b"content-type")
    if not content_type.lower().startswith("multipart/form-data"):
        pairs = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                       encoding="utf-8")
        return "urlencoded", pairs, []
    boundary = ""
    for piece in content_type.split(";"):
        key, _, value = piece.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    fields, files = [], []
    for part in body.split(b"--" + boundary.encode("latin-1")):
        if part.startswith(b"--") or b"\r\n\r\n" not in part:
            continue
        part_head, _, content = part.lstrip(b"\r\n").partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        disposition = header_value(b"\r\n" + part_head, b"content-disposition")
        params = {}
        for piece in disposition.split(";")[1:]:
            key, _, value = piece.strip().partition("=")
            params[key.lower()] = value.strip('"').encode("latin-1").decode("utf-8", "replace")
        name = params.get("name", "")
        if "filename" in params:
            part_type = header_value(b"\r\n" + part_head, b"content-type")
            files.append(read_file(name, params["filename"], part_type, content))
        else:
            fields.append((name, content.decode("utf-8", "replace")))
    return "multipart", fields, files


def read_file(name, filename, content_type, content):
    try:
        data, gzipped = gzip.decompress(content), 1
    except (OSError, EOFError, ValueError):
        data, gzipped = content, 0
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError:
        root = None
    return (name, filename, content_type, gzipped, data, root)


def answer(control, head, body, make_answer):
    global STATE
    with LOCK:
        if STATE is None:
            STATE = Console(os.path.join(control, "console"))
        return STATE.handle(head, body, make_answer)
