#!/usr/bin/python3
"""Finds secrets in what an end-to-end scenario captured.

    secret_scan.py [--secret VALUE]... PATH...

Reads every file under each PATH (program output, journal capture, settings files) and reports,
as "<file>:<line>: <what>", each line that carries one of the given secret values (as written,
percent-encoded with hex digits of either case, escaped as in a JSON string ("\\/", "\\uXXXX") or
hex-encoded as Subsonic's "enc:" form), a Plex token ("X-Plex-Token" in a
query, a header or a JSON member), or a Subsonic credential query item (t=, s=, p=) with a value
other than "<redacted>". Exits 1 when it found any.

From Python: `findings = scan(paths, secrets)`; each finding is (file, line number, what).
"""

import json
import os
import re
import sys
import urllib.parse

_REDACTED = {"", "<redacted>", "%3Credacted%3E", "%3credacted%3e"}

# A query item of a URL: after "?" or "&" (or "&amp;" in markup).
_QUERY_ITEM = re.compile(r"[?&](?:amp;)?(X-Plex-Token|t|s|p)=([^&#\s\"'<>]*(?:<redacted>)?)", re.IGNORECASE)
_HEADER = re.compile(r"X-Plex-Token[\"']?\s*[:=]\s*[\"']?([^\s\"',}]+)", re.IGNORECASE)
_JSON_TOKEN = re.compile(r"\"(authToken|accessToken|token|password)\"\s*:\s*\"([^\"]+)\"")


def _secret_forms(secret):
    forms = {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote_plus(secret, safe="")}
    forms.add(secret.encode().hex())
    # As a JSON string holds it, "/" escaped or not, other characters as they are or as "\uXXXX".
    for escaped in (json.dumps(secret)[1:-1], json.dumps(secret, ensure_ascii=False)[1:-1]):
        forms.add(escaped)
        forms.add(escaped.replace("/", "\\/"))
    # Percent-encoded with lower-case hex digits.
    for encoded in list(forms):
        forms.add(re.sub(r"%[0-9A-F]{2}", lambda match: match.group(0).lower(), encoded))
    # As "\uXXXX" escapes of either case: every character, or every one but letters and digits.
    for digits in ("04x", "04X"):
        def escape(character):
            code = ord(character)
            if code > 0xFFFF:
                code -= 0x10000
                return f"\\u{0xD800 + (code >> 10):{digits}}\\u{0xDC00 + (code & 0x3FF):{digits}}"
            return f"\\u{code:{digits}}"
        forms.add("".join(escape(c) for c in secret))
        forms.add("".join(c if c.isascii() and c.isalnum() else escape(c) for c in secret))
    return {form for form in forms if form}


def _files(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                for name in sorted(names):
                    yield os.path.join(folder, name)
        elif os.path.isfile(path):
            yield path


def scan_text(text, secrets=()):
    """(line number, what) for each offending line of `text`."""
    forms = []
    for secret in secrets:
        if secret and len(secret) >= 4:
            forms.extend((form, secret) for form in _secret_forms(secret))
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        for form, secret in forms:
            if form in line:
                found.append((number, f"carries a secret ({secret[:3]}...)"))
                break
        for match in _QUERY_ITEM.finditer(line):
            if match.group(2) not in _REDACTED:
                found.append((number, f"query item {match.group(1)}= has a value"))
        for match in _HEADER.finditer(line):
            if match.group(1) not in _REDACTED:
                found.append((number, "X-Plex-Token has a value"))
        for match in _JSON_TOKEN.finditer(line):
            if match.group(2) not in _REDACTED:
                found.append((number, f"\"{match.group(1)}\" has a value"))
    return found


def scan(paths, secrets=()):
    """Findings (file, line number, what) over every file under `paths`."""
    findings = []
    for path in _files(paths):
        try:
            with open(path, "rb") as handle:
                data = handle.read()
        except OSError as error:
            findings.append((path, 0, f"could not be read: {error.strerror}"))
            continue
        for number, what in scan_text(data.decode("utf-8", errors="replace"), secrets):
            findings.append((path, number, what))
    return findings


def describe(findings):
    return "\n".join(f"{path}:{number}: {what}" for path, number, what in findings)


def main(arguments):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--secret", action="append", default=[])
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args(arguments)
    findings = scan(options.paths, options.secret)
    if findings:
        print(describe(findings))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
