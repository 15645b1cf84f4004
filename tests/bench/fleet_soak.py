#!/usr/bin/env python3
"""A fleet of agents (the Linux build) against one lab console, on loopback only.

    tests/bench/fleet_soak.py AGENT LAB_CONSOLE       (scripts/soak builds both and calls this)

Settings from the environment: SOAK_AGENTS (300), SOAK_SECONDS (600), SOAK_INTERVAL (15),
SOAK_FAULT_SHARE (0.1: the share of check-ins the console fails on purpose with a 502 page).

Every agent lives in a sandbox of its own: ProgramData, NIMBREL_CONFIG, NIMBREL_HOSTS and a
SystemRoot whose System32 holds fake tools that answer as Windows would. The agents enrol,
start spread over one interval and run for SOAK_SECONDS. An eighth of the way in every device
gets a new block list, a sixth of the way in a signed PING command.

Checks (each a PASS/FAIL line; the exit status is 1 when one fails):
  - no agent crashed: every one runs to the end and stops cleanly on SIGTERM (status 0);
  - no memory growth: each agent's resident set (VmRSS from /proc) at the end is within
    RSS_SLACK of its size after the warm-up;
  - every check-in answered or retried: the console answered or failed (on purpose) every
    agent at least once per longest interval, the agent logged exactly the failures the
    console made, and once the console stops failing (two waits before the end) every agent
    is answered again;
  - the block list reached every hosts file; every command result arrived exactly once.
Figures: resident set and CPU per agent (min, median, max), the console's requests per second.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

AGENTS = int(os.environ.get("SOAK_AGENTS", "300"))
SECONDS = int(os.environ.get("SOAK_SECONDS", "600"))
INTERVAL = int(os.environ.get("SOAK_INTERVAL", "15"))
FAULT_SHARE = float(os.environ.get("SOAK_FAULT_SHARE", "0.1"))
RSS_SLACK_KIB = 256          # page-granular noise of the allocator, not a leak
LONGEST_WAIT = INTERVAL * 7 / 6  # the wait between check-ins: interval plus up to a sixth
BLOCKED = ["ads.example", "tracker.example", "malware.example"]
CLK_TCK = os.sysconf("SC_CLK_TCK")

# Fake Windows tools: what the agent asks of them at every check-in (device facts).
FAKE_TOOLS = {
    "cmd": """case "$2" in
  ver) printf '\\r\\nMicrosoft Windows [Version 10.0.19045.4291]\\r\\n' ;;
  *) exit 1 ;;
esac""",
    "tasklist": "exit 0",
    "WindowsPowerShell/v1.0/powershell": "printf 'FLEET\\\\soak\\r\\n'",
    "ipconfig": "exit 0",
    "msg.exe": "exit 0",
    "shutdown": "exit 0",
    "schtasks": "exit 0",
}

checks = []


def check(name, ok, detail=""):
    checks.append(ok)
    print(("PASS  " if ok else "FAIL  ") + name + (f" ({detail})" if detail and not ok else ""), flush=True)


class Console:
    def __init__(self, program, work):
        self.log_path = os.path.join(work, "console.log")
        port_file = os.path.join(work, "console.port")
        self.proc = subprocess.Popen([program, "--port-file", port_file, "--threads", "64"],
                                     stdout=subprocess.DEVNULL, stderr=open(self.log_path, "wb"))
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        self.url = "http://127.0.0.1:" + open(port_file).read().strip()

    def admin(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as answer:
            return json.loads(answer.read() or b"null")

    def requests(self):
        """(path, status) of every request the console has logged so far."""
        out = []
        with open(self.log_path, "rb") as f:
            for line in f:
                parts = line.decode(errors="replace").split()
                if len(parts) == 4 and parts[0] == "lab-console:":
                    out.append((parts[2], parts[3]))
        return out

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


class Agent:
    def __init__(self, index, program, root):
        self.index = index
        self.program = program
        self.home = os.path.join(root, f"agent-{index:03d}")
        self.data = os.path.join(self.home, "ProgramData", "Nimbrel")
        self.hosts = os.path.join(self.home, "hosts")
        os.makedirs(self.data)
        system32 = os.path.join(self.home, "Windows", "System32")
        for name, body in FAKE_TOOLS.items():
            path = os.path.join(system32, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        with open(self.hosts, "w") as f:
            f.write("127.0.0.1 localhost\n")
        self.env = dict(os.environ)
        self.env.update({
            "ProgramData": os.path.join(self.home, "ProgramData"),
            "NIMBREL_CONFIG": os.path.join(self.data, "agent.json"),
            "NIMBREL_HOSTS": self.hosts,
            "SystemRoot": os.path.join(self.home, "Windows"),
            "NIMBREL_SKIP_ELEVATE": "1",
            "NIMBREL_NO_AUTOUPDATE": "1",
            "NIMBREL_DRYRUN": "",
        })
        self.proc = None
        self.device = None
        self.rss = []  # (seconds since start, KiB)

    def enrol(self, console):
        code = console.admin("POST", "/admin/codes", {"company": "Fleet Ltd"})["code"]
        run = subprocess.run([self.program, "enroll", "--server", console.url, "--code", code],
                             env=self.env, capture_output=True, timeout=120)
        if run.returncode != 0:
            raise RuntimeError(f"agent {self.index}: enrolment failed: {run.stderr.decode()}")
        with open(os.path.join(self.data, "agent.json")) as f:
            self.device = json.load(f)["device_id"]

    def start(self):
        self.proc = subprocess.Popen([self.program, "run", "--interval", str(INTERVAL)], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started = time.monotonic()

    def status(self):
        """(VmRSS in KiB, CPU seconds of the agent itself) from /proc; None when it has gone."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return rss, (int(fields[11]) + int(fields[12])) / CLK_TCK
        except (OSError, StopIteration, IndexError):
            return None

    def log(self):
        try:
            with open(os.path.join(self.data, "agent.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def spread(values):
    values = sorted(values)
    return values[0], statistics.median(values), values[-1]


def main():
    agent_program, console_program = (os.path.realpath(p) for p in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="nimbrel-soak-")
    print(f"soak: {AGENTS} agents, {SECONDS} s, interval {INTERVAL} s, {FAULT_SHARE:.0%} of check-ins failed "
          f"on purpose; work folder {work}", flush=True)
    console = Console(console_program, work)
    agents = [Agent(i, agent_program, work) for i in range(AGENTS)]
    try:
        t0 = time.monotonic()
        with ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(lambda a: a.enrol(console), agents))
        print(f"soak: {AGENTS} agents enrolled in {time.monotonic() - t0:.1f} s", flush=True)
        console.admin("POST", "/admin/faults",
                      {"mode": "bad-gateway", "path": "/agent/heartbeat", "share": FAULT_SHARE})

        # Spread over one interval, as computers that boot at different times.
        for a in agents:
            a.start()
            time.sleep(INTERVAL / AGENTS)
        started = time.monotonic()
        requests_before = len(console.requests())
        # The block list and the command come early; the memory is compared from the warm-up on,
        # after them and after the agent's delayed tasks (120 s) in a long run.
        warm_at = min(150, SECONDS / 2)
        # The faults end two waits before the end, so that every agent must be answered again.
        events = {"blocklist": SECONDS / 8, "command": SECONDS / 6, "recover": SECONDS - 2 * LONGEST_WAIT - 1}
        faults_cleared = None
        command_ids = {}
        next_sample = 0
        while True:
            now = time.monotonic() - started
            if now >= SECONDS:
                break
            if "blocklist" in events and now >= events["blocklist"]:
                del events["blocklist"]
                for a in agents:
                    console.admin("POST", f"/admin/devices/{a.device}/blocklist", {"version": 2, "domains": BLOCKED})
                print(f"soak: t={now:.0f} s block list v2 set for every device", flush=True)
            if "command" in events and now >= events["command"]:
                del events["command"]
                for a in agents:
                    command_ids[a.device] = console.admin("POST", f"/admin/devices/{a.device}/commands",
                                                          {"type": "PING"})["id"]
                print(f"soak: t={now:.0f} s signed PING queued for every device", flush=True)
            if "recover" in events and now >= events["recover"]:
                del events["recover"]
                console.admin("DELETE", "/admin/faults")
                faults_cleared = time.time()
                print(f"soak: t={now:.0f} s the console stops failing check-ins", flush=True)
            if now >= next_sample:
                for a in agents:
                    s = a.status()
                    if s:
                        a.rss.append((now, s[0]))
                next_sample += 5
            time.sleep(0.5)
        ran = time.monotonic() - started
        requests = [r for r in console.requests()[requests_before:] if r[0].startswith("/api/v1/")]

        alive = [a for a in agents if a.proc.poll() is None]
        check("no agent crashed: all still running at the end", len(alive) == AGENTS,
              f"{AGENTS - len(alive)} ended early")
        final = {a.index: a.status() for a in agents}
        devices = {d["id"]: d for d in console.admin("GET", "/admin/devices")}
        full = {a.device: console.admin("GET", f"/admin/devices/{a.device}") for a in agents}

        for a in alive:
            a.proc.send_signal(signal.SIGTERM)
        statuses = []
        for a in agents:
            try:
                statuses.append(a.proc.wait(timeout=60))
            except subprocess.TimeoutExpired:
                a.proc.kill()
                statuses.append(None)
        check("every agent stopped cleanly on SIGTERM (status 0)", all(s == 0 for s in statuses),
              f"statuses {sorted(set(map(str, statuses)))}")

        # Memory: the resident set after the warm-up against the one at the end.
        growth, end_rss = [], []
        for a in agents:
            warm = [kib for t, kib in a.rss if t >= warm_at]
            if len(warm) >= 2:
                growth.append(warm[-1] - warm[0])
                end_rss.append(warm[-1])
        worst = max(growth) if growth else 0
        check(f"no memory growth per agent after the warm-up at {warm_at:.0f} s (at most {RSS_SLACK_KIB} KiB)",
              bool(growth) and worst <= RSS_SLACK_KIB, f"largest growth {worst} KiB")

        # Check-ins: answered (heartbeats) or failed on purpose (faulted), never stalled.
        least = int((ran - INTERVAL) // LONGEST_WAIT)
        short, hidden, unanswered = [], [], []
        for a in agents:
            d = devices[a.device]
            attempts = d["heartbeats"] + d["faulted"]
            if attempts < least:
                short.append(f"{a.device}: {attempts} < {least}")
            logged = a.log().count("check-in failed: ")
            if logged != d["faulted"]:
                hidden.append(f"{a.device}: logged {logged}, console failed {d['faulted']}")
            if faults_cleared is None or d["last_heartbeat_at"] < int(faults_cleared):
                unanswered.append(a.device)
        check(f"every agent checked in at least once per {LONGEST_WAIT:.1f} s ({least}+ check-ins)", not short,
              "; ".join(short[:5]))
        check("every failed check-in was seen by its agent and retried at the next turn", not hidden,
              "; ".join(hidden[:5]))
        check("every agent was answered again once the console stopped failing", not unanswered,
              ", ".join(unanswered[:5]))

        missing_hosts = [a.device for a in agents
                         if not all(f"0.0.0.0 {d}" in open(a.hosts).read() for d in BLOCKED)]
        check("block list v2 in every agent's hosts file", not missing_hosts, ", ".join(missing_hosts[:5]))
        bad_results = []
        for a in agents:
            mine = [r for r in full[a.device]["results"] if r.get("id") == command_ids.get(a.device)]
            if len(mine) != 1 or mine[0].get("result") != "pong":
                bad_results.append(f"{a.device}: {len(mine)} results")
        check("every command result delivered exactly once", not bad_results, "; ".join(bad_results[:5]))

        # Figures.
        cpu = [final[a.index][1] for a in agents if final[a.index]]
        attempts = [devices[a.device]["heartbeats"] + devices[a.device]["faulted"] for a in agents]
        faulted = sum(devices[a.device]["faulted"] for a in agents)
        print()
        print(f"figures ({AGENTS} agents, {ran:.0f} s, interval {INTERVAL} s):")
        if end_rss:
            lo, mid, hi = spread(end_rss)
            print(f"  resident set per agent at the end: min {lo} KiB, median {mid:.0f} KiB, max {hi} KiB")
            lo, mid, hi = spread(growth)
            print(f"  growth after the warm-up:          min {lo} KiB, median {mid:.0f} KiB, max {hi} KiB")
        if cpu:
            lo, mid, hi = spread(cpu)
            print(f"  CPU per agent (own, whole run):    min {lo:.2f} s, median {mid:.2f} s, max {hi:.2f} s "
                  f"= {100 * mid / ran:.3f} % of a core (median)")
            print(f"  CPU per check-in (median agent):   {1000 * mid / statistics.median(attempts):.1f} ms")
        try:
            with open(f"/proc/{console.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{console.proc.pid}/status") as f:
                console_rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            console_cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
            print(f"  console process: {console_cpu:.1f} s CPU, resident set {console_rss} KiB")
        except (OSError, StopIteration, IndexError):
            pass
        per_path = {}
        for path, status in requests:
            per_path[path] = per_path.get(path, 0) + 1
        print(f"  console: {len(requests)} agent requests in {ran:.0f} s = {len(requests) / ran:.1f} requests/s; "
              f"{faulted} check-ins failed on purpose ({faulted / max(1, sum(attempts)):.1%} of {sum(attempts)})")
        for path, n in sorted(per_path.items(), key=lambda x: -x[1]):
            print(f"    {path}: {n} ({n / ran:.2f}/s)")
    finally:
        for a in agents:
            if a.proc and a.proc.poll() is None:
                a.proc.kill()
        console.stop()
        if all(checks) and not os.environ.get("SOAK_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"soak: work folder kept: {work}")
    failed = checks.count(False)
    print(f"soak: {len(checks)} checks, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
