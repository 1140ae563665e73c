#!/usr/bin/env python3
"""pipeline-run from the command line: a setup with inputs from a local folder, a
transformation, an aggregation and exports, its exit codes and its statistics file."""

import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import zipfile

PROGRAM = sys.argv[1]
# Bounds a hang only; nothing here depends on how fast the machine is.
HANG_BOUND = 120
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def column(name, type_, **options):
    return {"name": name, "type": type_, "parsing_options": options}


def description(columns, sep=";", **defaults):
    return {"field_separator": sep, "default_parsing_options": defaults, "columns": columns}


def write_setup(folder, setup, files):
    os.makedirs(os.path.join(folder, "files"), exist_ok=True)
    names = ["info", "locations", "bucketuploads", "inputs", "transformations", "aggregations", "downloads",
             "calculations", "executables", "uploads", "schedules", "files", "input_groups",
             "transformation_groups"]
    for name in names:
        value = setup.get(name, {} if name == "info" else [])
        with open(os.path.join(folder, name + ".json"), "w") as f:
            json.dump(value, f)
    for name, data in files.items():
        with open(os.path.join(folder, "files", name), "w") as f:
            f.write(data)


def run(args, env=None):
    p = subprocess.run([PROGRAM] + args, capture_output=True, text=True, timeout=HANG_BOUND, env=env)
    return p.returncode, p.stdout, p.stderr


work = tempfile.mkdtemp(prefix="pipeline_run_e2e_")
data = os.path.join(work, "data")
base = os.path.join(work, "runs")
os.makedirs(data)
os.makedirs(base)
with open(os.path.join(data, "sales.csv"), "w") as f:
    f.write("item;qty;day\nA;1,5;17.05.2024\n\nA;2;16.05.2024\nB;4;12.05.2024\n")
with open(os.path.join(data, "stock.csv"), "w") as f:
    f.write("item;level\nA;10\nB;3\n")

sales_desc = description([column("item", "text"), column("qty", "decimal", decimal_separator=","),
                          column("day", "date", date_format="dd.mm.yyyy")])
setup = {
    "info": {"company_name": "Acme", "creation_time": 0, "description": "", "ice": [], "latest_key": ""},
    "schedules": [{"data_available": {"hour": 6, "minute": 0}, "deadline": {"hour": 8, "minute": 30}}],
    "locations": [{"name": "src", "type": "ftp", "source": {"server": "ftp.example", "password": "hunter2"}}],
    "inputs": [
        {"source": "src", "path": "sales.csv", "table": "sales", "file_description": sales_desc,
         "monitor_file": True, "ignore_empty_file": False, "force_export": False},
        {"source": "src", "path": "stock.csv", "table": "stock",
         "file_description": description([column("item", "id"), column("level", "decimal")]),
         "monitor_file": False, "ignore_empty_file": False, "force_export": False},
    ],
    "transformations": [
        {"file": "report", "query_file": "report.sql", "force_export": False,
         "file_description": description([column("item", "text"), column("total", "decimal"),
                                          column("day", "text")], decimal_separator=",")},
    ],
    "aggregations": [
        {"file": "history", "function": "ZeroDayDataSet", "force_export": False,
         "arguments": ["stock", "item", "level", "sales", "item", "day", "qty", "2024-05-17"],
         "file_description": description([column("item", "text"), column("date", "text"),
                                          column("level", "decimal")], decimal_separator=".")},
    ],
    "uploads": [{"file": "report", "location": "src"}, {"file": "history", "location": "src"}],
    "files": [{"name": "report.sql", "last_modified": 0}],
}
files = {"report.sql": "select item, sum(qty), 'now' from `sales` group by item order by item"}
setup_dir = os.path.join(work, "setup")
write_setup(setup_dir, setup, files)
config = os.path.join(work, "config.json")
with open(config, "w") as f:
    json.dump({"uploads": False, "retry_pause_seconds": 0.05, "max_errors": 3, "local_folders": {"src": data}}, f)

common = ["--setup", setup_dir, "--base", base, "--name", "acme", "--config", config]

# 1. A full run.
code, out, err = run(common + ["--run-id", "1", "--date", "2024-05-20"])
check(code == 0, "first run exits 0, got %d: %s" % (code, err))
check("hunter2" not in err and "hunter2" not in out, "the location's password is never logged")
run_dir = os.path.join(base, "acme_1")
check(stat.S_IMODE(os.stat(run_dir).st_mode) == 0o700, "run folder is 0700")
report = open(os.path.join(run_dir, "report")).read()
check(report == "item;total;day\nA;3,500000;2024-05-20\nB;4;2024-05-20\n", "report export: %r" % report)
check(stat.S_IMODE(os.stat(os.path.join(run_dir, "report")).st_mode) == 0o600, "export file is 0600")
history = open(os.path.join(run_dir, "history")).read().splitlines()
check(len(history) == 1 + 2 * 365, "history has 365 rows per item, got %d" % len(history))
check(history[1:4] == ["A;2024-05-17;8.500000", "A;2024-05-16;6.500000", "A;2024-05-15;6.500000"],
      "history of A: %r" % history[1:4])
# Whole levels are stored as integers and keep no decimals.
check("B;2024-05-13;3" in history and "B;2024-05-12;-1" in history, "history of B")
stats_path = os.path.join(base, "acme_1.stats.json")
stats = json.load(open(stats_path))
check(stats["ExitCode"] == 0 and stats["Failed"] is False and stats["Error"] == "", "stats outcome: %r" % stats)
check(sorted(i["Name"] for i in stats["InputNodes"]) == ["sales", "stock"], "input stats")
check(all(len(i["Hash"]) == 44 for i in stats["InputNodes"]), "input digests")
check([i["Rows"] for i in stats["InputNodes"] if i["Name"] == "sales"] == [4], "sales rows (header included)")
check(stat.S_IMODE(os.stat(stats_path).st_mode) == 0o600, "stats file is 0600")
check("Schedule: data available 06:00, deadline 08:30" in err, "schedules are reported")

# 2. The monitored input did not change: nothing new, exit 2.
code, out, err = run(common + ["--run-id", "2", "--previous-stats", stats_path])
check(code == 2, "unchanged monitored data exits 2, got %d: %s" % (code, err))
check("'sales.csv' is monitored and data is unchanged" in err, "monitor message")
stats2 = json.load(open(os.path.join(base, "acme_2.stats.json")))
check(stats2["ExitCode"] == 2 and stats2["Failed"] is False, "stats of the unchanged run")
# ... and with --skip-monitor the run goes through.
code, out, err = run(common + ["--run-id", "3", "--previous-stats", stats_path, "--skip-monitor"])
check(code == 0, "skip-monitor exits 0, got %d: %s" % (code, err))

# 3. The run folder exists already: failure.
code, out, err = run(common + ["--run-id", "1"])
check(code == 1, "existing run folder exits 1, got %d" % code)

# 4. Only the report and what it needs; the same setup as an archive.
archive = os.path.join(work, "setup.zip")
with zipfile.ZipFile(archive, "w") as z:
    for name in os.listdir(setup_dir):
        if name != "files":
            z.write(os.path.join(setup_dir, name), name)
    z.write(os.path.join(setup_dir, "files", "report.sql"), "files/report.sql")
code, out, err = run(["--setup", archive, "--base", base, "--name", "acme", "--config", config,
                      "--run-id", "4", "--select", "T_0"])
check(code == 0, "selection run exits 0, got %d: %s" % (code, err))
check("Only calculating 3 nodes" in err, "selection size logged")
check(not os.path.exists(os.path.join(base, "acme_4", "history")), "unselected aggregation did not run")
code, out, err = run(common + ["--run-id", "5", "--select", "T_7"])
check(code == 1 and "selection code out of range: T_7" in err, "out-of-range code fails: %d %s" % (code, err))

# 5. Hostile names are refused before anything is touched.
code, out, err = run(common + ["--run-id", "../escape"])
check(code == 64, "a run id with a separator is refused, got %d" % code)
bad_setup = os.path.join(work, "bad")
bad = dict(setup)
bad["transformations"] = [dict(setup["transformations"][0], file="../outside")]
write_setup(bad_setup, bad, files)
code, out, err = run(["--setup", bad_setup, "--base", base, "--name", "bad", "--run-id", "1", "--config", config])
check(code == 1 and not os.path.exists(os.path.join(base, "bad_1")), "hostile node name refused: %d" % code)
code, out, err = run(common + ["--run-id", "6", "--api-key", "k"])
check(code == 64, "API key on the command line is refused")

# 6. SIGTERM cancels a run that waits between retries.
slow_config = os.path.join(work, "slow.json")
with open(slow_config, "w") as f:
    json.dump({"uploads": False, "retry_pause_seconds": 30, "local_folders": {"other": data}}, f)
p = subprocess.Popen([PROGRAM, "--setup", setup_dir, "--base", base, "--name", "acme", "--run-id", "7",
                      "--config", slow_config], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
# The pause begins once a node's error is logged (the line of "=" after it).
err_lines = []
pausing = threading.Event()


def read_log():
    seen_error = False
    for line in p.stderr:
        err_lines.append(line)
        seen_error = seen_error or "==== ERROR ====" in line
        if seen_error and line.rstrip().endswith("=" * 31):
            pausing.set()
    pausing.set()


reader = threading.Thread(target=read_log)
reader.start()
pausing.wait(timeout=HANG_BOUND)
p.send_signal(signal.SIGTERM)
try:
    p.wait(timeout=HANG_BOUND)
    reader.join()
    err = "".join(err_lines)
    check(p.returncode == 3, "SIGTERM exits 3, got %d: %s" % (p.returncode, err))
    check("Processing cancelled" in err, "cancel logged")
    check(json.load(open(os.path.join(base, "acme_7.stats.json")))["ExitCode"] == 3, "stats of a cancelled run")
except subprocess.TimeoutExpired:
    p.kill()
    reader.join()
    check(False, "SIGTERM did not end the run")

# 7. --help says what the program does.
code, out, err = run(["--help"])
check(code == 0 and "--previous-stats" in out and "Exit codes" in out, "help text")

if failures:
    print("%d check(s) failed" % len(failures), file=sys.stderr)
    sys.exit(1)
print("all checks passed")
