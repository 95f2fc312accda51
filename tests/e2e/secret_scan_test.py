#!/usr/bin/python3
"""The secret scan finds every form a leaked credential takes and passes redacted lines."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import secret_scan  # noqa: E402

SECRETS = ["plex-account-token-e2e", "navidrome pass&word", "tok/en+e2e"]


class SecretScanTest(unittest.TestCase):
    def test_lines(self):
        cases = [
            # (line, what the scan must report; empty: nothing)
            ("GET http://127.0.0.1:5/rest/ping?u=me&t=<redacted>&s=<redacted>&v=1.16.1&c=Lunavo", []),
            ("GET http://127.0.0.1:5/rest/ping?u=me&t=%3Credacted%3E&s=%3Credacted%3E", []),
            ("GET http://127.0.0.1:5/rest/stream?id=so-1&u=me&t=0cc175b9&s=a1b2c3", ["t=", "s="]),
            ("http://h/rest/ping?u=me&p=enc:6869", ["p="]),
            ("<a href=\"x?id=1&amp;p=secret1\">", ["p="]),
            ("http://127.0.0.1:32400/library/parts/1/file.flac?X-Plex-Token=abc123", ["X-Plex-Token"]),
            ("request headers: X-Plex-Token: abc123", ["X-Plex-Token"]),
            ('{"authToken":"abc123"}', ["authToken"]),
            ("signed in with plex-account-token-e2e", ["secret"]),
            ("token plex-account-token-e2e%20", ["secret"]),
            ("password=navidrome%20pass%26word", ["secret"]),
            ("enc:" + "navidrome pass&word".encode().hex(), ["secret"]),
            # A token holding "/" as a JSON body echoes it.
            ('[PlexNetworkClient] GET http://h/a failed with status 401: {"error":"tok\\/en+e2e"}', ["secret"]),
            ('{"error":"tok/en+e2e"}', ["secret"]),
            # Percent-encoded with lower-case hex digits, and every character as "\uXXXX" of either case.
            ("uri=tok%2fen%2be2e", ["secret"]),
            ('{"error":"' + "".join(f"\\u{ord(c):04x}" for c in "tok/en+e2e") + '"}', ["secret"]),
            ('{"error":"' + "".join(f"\\u{ord(c):04X}" for c in "tok/en+e2e") + '"}', ["secret"]),
            ('{"error":"token <redacted> refused"}', []),
            ("Playback failed: the server did not answer", []),
            ("queue=3 items; s=3 t=4", []),
            ("[Navidrome]\nusername=listener\nserverURL=http://127.0.0.1:4533", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                found = " ".join(what for _, what in secret_scan.scan_text(line, SECRETS))
                if not expected:
                    self.assertEqual(found, "")
                for what in expected:
                    self.assertIn(what, found)

    def test_files_and_folders_name_the_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "config", "Lunavo"))
            clean = os.path.join(root, "stderr.log")
            settings = os.path.join(root, "config", "Lunavo", "Lunavo.conf")
            with open(clean, "w") as handle:
                handle.write("Tray icon shown\n")
            with open(settings, "w") as handle:
                handle.write("[General]\nvolume=0.5\ntoken=plex-account-token-e2e\n")
            findings = secret_scan.scan([clean, os.path.join(root, "config"), os.path.join(root, "missing")], SECRETS)
            self.assertEqual([(path, line) for path, line, _ in findings], [(settings, 3)])
            self.assertEqual(secret_scan.main(["--secret", SECRETS[0], clean]), 0)


if __name__ == "__main__":
    unittest.main()
