"""The phone app's FTP dialogue, checked with Python's ftplib."""

import ftplib
import io
import os
import socket
import unittest

import worldtest
from world_lib import client

SCENARIO = {"users": [], "ftp": {"password": "s3cret",
                                 "reginfo": {"devid": "IPH-42", "product": "iPhone"}}}


def listing_name(line):
    """The name in a LIST line, found the way the client finds it."""
    colon = line.find(":")
    start = colon + 4 if 1 <= colon <= 61 else 62
    name = line[start:]
    return "/" + name if line.startswith("d") else name


class PhoneFTP(worldtest.WorldCase):
    scenario = SCENARIO

    def setUp(self):
        self.control("/ftp", {"no_site": False, "no_priv": False, "refuse_login": False, "allo": "ok",
                              "allo_limit_kb": None, "drop_after": None, "list_style": "time",
                              "password": "s3cret", "stall_after": None, "mute": False,
                              "endless_retr": None, "endless_1xx": None, "huge_list": None})
        # Events of this test only: earlier tests of the class share the world's records.
        recs = client.records(self.wdir)
        self.since = recs[-1]["seq"] if recs else 0
        self.ftp = ftplib.FTP()
        self.ftp.connect("127.0.0.1", self.info["ftp"]["port"], timeout=10)

    def tearDown(self):
        try:
            self.ftp.close()
        except OSError:
            pass

    def login(self, password="s3cret"):
        return self.ftp.login("Orvane", password)

    def test_identification_dialogue(self):
        self.assertTrue(self.login().startswith("230"))
        cur = self.ftp.pwd()
        self.assertEqual(cur, "/")
        self.assertEqual(self.ftp.sendcmd("SITE CALL PRIV"), "200 OK")
        self.ftp.cwd(cur + "priv")
        reg, gps = io.BytesIO(), io.BytesIO()
        self.ftp.retrbinary("RETR RegInfo.ini", reg.write)
        self.ftp.retrbinary("RETR gps.ini", gps.write)
        self.assertIn(b"devid=IPH-42\r\n", reg.getvalue())
        self.assertIn(b"product=iPhone\r\n", reg.getvalue())
        self.assertIn(b"unittype=STORAGE\r\n", reg.getvalue())
        text = gps.getvalue().decode()
        self.assertIn("[Directorios]", text)
        for key, folder in (("Maps2", "Maps"), ("Data", "Data"), ("SpeedCams", "Radars")):
            line = [ln for ln in text.splitlines() if ln.startswith(key + "=")][0]
            self.assertTrue(line.endswith("/Documents/" + folder), line)

    def test_listing_format(self):
        self.login()
        lines = []
        self.ftp.retrlines("LIST", lines.append)
        self.assertEqual(sorted(listing_name(ln) for ln in lines), ["/Data", "/Maps", "/Radars", "/priv"])
        self.control("/ftp", {"list_style": "fixed62"})
        lines = []
        self.ftp.retrlines("LIST /priv", lines.append)
        self.assertTrue(all(":" not in ln[:62] for ln in lines))
        self.assertEqual(sorted(listing_name(ln) for ln in lines), ["RegInfo.ini", "gps.ini"])

    def test_transfers_size_mdtm_rest(self):
        self.login()
        self.ftp.cwd("/Maps")
        data = bytes(range(256)) * 400
        self.assertTrue(self.ftp.storbinary("STOR europe.map", io.BytesIO(data)).startswith("226"))
        self.ftp.voidcmd("TYPE I")
        self.assertEqual(self.ftp.size("europe.map"), len(data))
        self.assertRegex(self.ftp.sendcmd("MDTM europe.map"), r"^213 \d{14}$")
        with self.assertRaises(ftplib.error_perm):
            self.ftp.size("nothing.map")
        part = io.BytesIO()
        self.ftp.retrbinary("RETR europe.map", part.write, rest=1000)  # sends REST 1000, needs 350
        self.assertEqual(part.getvalue(), data[1000:])
        with open(os.path.join(self.info["ftp"]["root"], "Maps", "europe.map"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_allo(self):
        self.login()
        # (switches, command, reply)
        cases = [({}, "ALLO 2048000", "200 OK"),
                 ({"allo": "refuse"}, "ALLO 2048000", "552 Not enough space."),
                 ({"allo": "ok_blank"}, "ALLO 1000", "200 OK "),
                 ({"allo": "202"}, "ALLO 1000", "202 No storage allocation necessary."),
                 ({"allo_limit_kb": 100}, "ALLO 100000", "200 OK"),
                 ({"allo_limit_kb": 100}, "ALLO 101000", "552 Not enough space.")]
        for switches, cmd, reply in cases:
            with self.subTest(switches=switches, cmd=cmd):
                self.control("/ftp", dict({"allo": "ok", "allo_limit_kb": None}, **switches))
                self.ftp.putcmd(cmd)
                self.assertEqual(self.ftp.getline(), reply)  # the exact line, blanks kept

    def test_abort_during_download(self):
        self.login()
        with open(os.path.join(self.info["ftp"]["root"], "Data", "big.bin"), "wb") as f:
            f.write(b"\x55" * (8 * 1024 * 1024))
        self.ftp.voidcmd("TYPE I")
        conn = self.ftp.transfercmd("RETR /Data/big.bin")
        self.assertEqual(len(conn.recv(8192)) > 0, True)
        self.ftp.putcmd("ABOR")
        conn.close()
        replies = [self.ftp.getline(), self.ftp.getline()]
        # ABOR may reach the server before or after it sees the data connection close
        self.assertTrue(replies[0].startswith("426"), replies)
        self.assertTrue(replies[1][:3] in ("225", "226"), replies)
        self.assertEqual(self.ftp.pwd(), "/")  # the control connection goes on

    def test_switches(self):
        self.control("/ftp", {"password": "other"})
        with self.assertRaises(ftplib.error_perm):
            self.login("s3cret")
        self.control("/ftp", {"password": "s3cret", "refuse_login": True})
        with self.assertRaises(ftplib.error_perm):
            self.login()
        self.control("/ftp", {"refuse_login": False, "no_site": True, "no_priv": True})
        self.login()
        with self.assertRaises(ftplib.error_perm):
            self.ftp.sendcmd("SITE CALL PRIV")
        with self.assertRaises(ftplib.error_perm):
            self.ftp.cwd("/priv")
        lines = []
        self.ftp.retrlines("LIST", lines.append)
        self.assertNotIn("/priv", [listing_name(ln) for ln in lines])

    def test_connection_dropped_mid_transfer(self):
        self.login()
        with open(os.path.join(self.info["ftp"]["root"], "Data", "mid.bin"), "wb") as f:
            f.write(b"\xaa" * 200000)
        self.control("/ftp", {"drop_after": 50000})
        got = io.BytesIO()
        try:
            self.ftp.retrbinary("RETR /Data/mid.bin", got.write)
            self.fail("the transfer should not complete")
        except (EOFError, OSError, ftplib.Error):
            pass
        self.assertLessEqual(len(got.getvalue()), 50000)
        with self.assertRaises((EOFError, OSError, ftplib.Error)):
            self.ftp.pwd()

    def ftp_events(self, event, since=None):
        since = self.since if since is None else since
        recs = self.wait_records(since, "ftp", 1)
        deadline = 50
        while not any(r.get("event") == event for r in recs) and deadline:
            recs = self.wait_records(since, "ftp", len(recs) + 1, timeout=0.2)
            deadline -= 1
        return [r for r in recs if r.get("event") == event]

    def test_stall_after_silences_both_connections(self):
        self.login()
        with open(os.path.join(self.info["ftp"]["root"], "Data", "stall.bin"), "wb") as f:
            f.write(b"\x33" * 300000)
        self.control("/ftp", {"stall_after": 20000})
        self.ftp.voidcmd("TYPE I")
        conn = self.ftp.transfercmd("RETR /Data/stall.bin")
        conn.settimeout(30)
        got = b""
        while len(got) < 20000:
            chunk = conn.recv(65536)
            self.assertTrue(chunk, "the data connection must stay open")
            got += chunk
        self.assertEqual(len(got), 20000)
        conn.settimeout(1)
        with self.assertRaises(TimeoutError):
            conn.recv(65536)
        self.ftp.sock.settimeout(1.5)
        self.ftp.putcmd("NOOP")
        with self.assertRaises(TimeoutError):
            self.ftp.getline()
        conn.close()
        self.assertEqual(self.ftp_events("stalled")[-1]["after"], 20000)
        # a new connection is served again once the switch is off
        self.control("/ftp", {"stall_after": None})
        other = ftplib.FTP()
        other.connect("127.0.0.1", self.info["ftp"]["port"], timeout=10)
        other.login("Orvane", "s3cret")
        self.assertEqual(other.pwd(), "/")
        other.close()

    def test_stalled_control_answers_again_when_switched_off(self):
        self.login()
        self.control("/ftp", {"stall_after": 10000})
        self.ftp.voidcmd("TYPE I")
        conn = self.ftp.transfercmd("STOR /Data/resume.bin")
        conn.sendall(b"\x45" * 20000)
        self.ftp_events("stalled")
        self.control("/ftp", {"stall_after": None})
        self.ftp.putcmd("ABOR")
        replies = [self.ftp.getline(), self.ftp.getline()]
        self.assertTrue(replies[0].startswith("426"), replies)
        self.assertTrue(replies[1].startswith("226"), replies)
        conn.close()
        self.assertEqual(self.ftp.sendcmd("NOOP")[:3], "200")

    def test_stall_after_on_upload(self):
        self.login()
        self.control("/ftp", {"stall_after": 10000})
        self.ftp.voidcmd("TYPE I")
        conn = self.ftp.transfercmd("STOR /Data/up_stall.bin")
        conn.settimeout(1.5)
        sent = 0
        with self.assertRaises(TimeoutError):
            while sent < 64 * 1024 * 1024:
                sent += conn.send(b"\x44" * 65536)
        self.assertLess(sent, 64 * 1024 * 1024)
        conn.close()

    def test_mute_leaves_commands_unanswered(self):
        self.login()
        self.control("/ftp", {"mute": True})
        self.ftp.sock.settimeout(1.5)
        self.ftp.putcmd("PWD")
        with self.assertRaises(TimeoutError):
            self.ftp.getline()
        self.assertEqual(self.ftp_events("unanswered")[-1]["command"], "PWD")
        self.control("/ftp", {"mute": False})
        self.ftp.sock.settimeout(10)
        self.ftp.file = self.ftp.sock.makefile("r", encoding=self.ftp.encoding)
        self.ftp.putcmd("NOOP")
        self.assertTrue(self.ftp.getline().startswith("200"))

    def test_endless_retr_sends_until_the_client_stops_or_the_cap(self):
        self.login()
        with open(os.path.join(self.info["ftp"]["root"], "priv", "RegInfo.ini"), "rb") as f:
            head = f.read()
        self.control("/ftp", {"endless_retr": True})
        self.ftp.voidcmd("TYPE I")
        conn = self.ftp.transfercmd("RETR /priv/RegInfo.ini")
        conn.settimeout(30)
        got = b""
        while len(got) < 3 * 1024 * 1024:
            chunk = conn.recv(1 << 20)
            self.assertTrue(chunk, "the transfer must not end by itself")
            got += chunk
        self.assertTrue(got.startswith(head))
        self.ftp.putcmd("ABOR")
        conn.close()
        replies = [self.ftp.getline(), self.ftp.getline()]
        self.assertTrue(replies[0].startswith("426"), replies)
        self.assertEqual(self.ftp.pwd(), "/")
        end = self.ftp_events("endless_retr_end")[-1]
        self.assertLess(end["sent"], 1024 * 1024 * 1024)
        # a number is the cap: the transfer then ends on its own
        since = self.last_seq()
        self.control("/ftp", {"endless_retr": 200000})
        out = io.BytesIO()
        self.assertTrue(self.ftp.retrbinary("RETR /priv/RegInfo.ini", out.write).startswith("226"))
        self.assertEqual(len(out.getvalue()), 200000)
        self.assertEqual(self.ftp_events("endless_retr_end", since)[-1]["sent"], 200000)
        with self.assertRaises(ftplib.error_perm):  # a missing file is still missing
            self.ftp.retrbinary("RETR /priv/none.ini", out.write)

    def test_endless_1xx_never_greets(self):
        self.control("/ftp", {"endless_1xx": 0.02})
        since = self.last_seq()
        # ftplib would wait for the greeting after a 1xx line for ever: the lines are read raw
        with socket.create_connection(("127.0.0.1", self.info["ftp"]["port"]), timeout=30) as sock:
            lines = sock.makefile("rb")
            for _ in range(5):
                line = lines.readline()
                self.assertTrue(line.startswith(b"120 ") and line.endswith(b"\r\n"), line)
            lines.close()
        self.assertGreaterEqual(self.ftp_events("endless_1xx_end", since)[-1]["lines"], 5)
        # off again: a new connection is greeted
        self.control("/ftp", {"endless_1xx": None})
        other = ftplib.FTP()
        self.assertTrue(other.connect("127.0.0.1", self.info["ftp"]["port"], timeout=10).startswith("220"))
        other.close()

    def test_huge_list(self):
        self.login()
        self.control("/ftp", {"huge_list": {"entries": 1000, "name_len": 40}})
        lines = []
        self.ftp.retrlines("LIST", lines.append)
        names = [listing_name(ln) for ln in lines]
        self.assertEqual(len(names), 1004)
        self.assertIn("/priv", names)
        self.assertEqual(len([n for n in names if n.startswith("h") and n.endswith(".bin")]), 1000)
        self.assertEqual(len(names[-1]), 44)
        one = []
        self.ftp.retrlines("LIST /priv/RegInfo.ini", one.append)  # one file's listing stays one line
        self.assertEqual(len(one), 1)
    def test_deep_tree_adds_a_folder_to_every_folder(self):
        self.login()
        self.control("/ftp", {"deep_tree": True})
        try:
            path = "/Maps"
            for depth in range(1, 30):
                lines = []
                self.ftp.retrlines("LIST " + path, lines.append)
                self.assertIn("/deeper", [listing_name(ln) for ln in lines], path)
                path += "/deeper"
            self.assertTrue(self.ftp.cwd(path).startswith("250"))
            events = self.ftp_events("deep_list")
            self.assertEqual([e["depth"] for e in events], list(range(1, 29)))
            self.assertEqual(events[-1]["path"], "/Maps" + "/deeper" * 28)
            # Nothing of the endless tree is on disk.
            self.assertFalse(os.path.exists(os.path.join(self.info["ftp"]["root"], "Maps", "deeper")))
        finally:
            self.control("/ftp", {"deep_tree": False})
        lines = []
        self.ftp.retrlines("LIST /Maps", lines.append)
        self.assertNotIn("/deeper", [listing_name(ln) for ln in lines])


if __name__ == "__main__":
    unittest.main()
