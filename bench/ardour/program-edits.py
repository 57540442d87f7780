#!/usr/bin/env python3
"""Chooses a factory preset in Ardour 7 and then turns two knobs, in the orders a user or a control
surface does, and counts how often the edits survive a save and a reopen.

Headless: each case runs in ardour7-lua on the Dummy backend at 48 kHz, with the built VST3 bundle
copied into a private home (Ardour, its plug-in cache and its configuration stay out of the user's).
Not run by CI: Ardour is large.

For every order and preset, each trial builds a new session with one mono track and Gainsteer on
it, chooses the preset, sets Lookahead to 20 ms and Range Up to 9 dB, saves and closes. The session
is then reopened twice: in the same process and in a new one. A reopening counts as kept when
Ardour's controls, the plug-in's own saved values and the latency Ardour reads all show the edits.

    bench/ardour/program-edits.py [--bundle build/Gainsteer_artefacts/Release/VST3/Gainsteer.vst3] [--trials 5]
"""

import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LUA = "/usr/bin/ardour7-lua"
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"

# The parameters' indices as Ardour numbers them, and the edits as Ardour sets them: the wrapper
# shows every parameter as 0..1.
LOOKAHEAD, RANGE_UP = 7, 1
EDITS = {LOOKAHEAD: 0.5, RANGE_UP: 0.75}  # 20 ms, 9 dB
WANTED_PLAIN = {"lookahead": 20.0, "rangeUp": 9.0}
WANTED_LATENCY = 1056
# Each preset with one of its own values that no edit touches: the preset itself must stay too.
PRESETS = {"Warm Lead": ("bloom", 35.0), "Live Vocal": ("idleThreshold", -38.0)}

# What the user does between inserting the plug-in and saving, in Lua; `choose` and `edit` are
# defined by the trial.
ORDERS = [
    ("waits 1 s after the preset, then edits", 512, "choose () sleep (1) edit () sleep (1)"),
    ("inactive while the preset is chosen and the edits are made, then activated", 512,
     "p:deactivate () sleep (0.2) choose () edit () sleep (0.2) p:activate () sleep (1)"),
    ("edits right after the preset, transport stopped", 512, "choose () edit () sleep (1)"),
    ("the same with a 4096-sample buffer", 4096, "choose () edit () sleep (1)"),
    ("the same with the transport rolling", 512,
     "Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI) sleep (0.5) choose () edit () sleep (1) "
     "Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) sleep (0.5)"),
]

LUA_COMMON = r"""
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (48000)
AudioEngine:set_buffer_size (%(buffer)d)

function report (trial, where, p)
  io.write (string.format ("CHECK %%d %%s lookahead=%%.6f rangeUp=%%.6f latency=%%d\n", trial, where,
    ARDOUR.LuaAPI.get_processor_param (p, %(lookahead)d, true),
    ARDOUR.LuaAPI.get_processor_param (p, %(rangeUp)d, true), p:signal_latency ()))
  io.flush ()
end

function reopen (dir, trial, where)
  load_session (dir, "s")
  sleep (1)
  report (trial, where, Session:route_by_name ("Vox"):nth_plugin (0))
  Session:save_state (where, false, false, false, false, false)
  close_session ()
end
"""

LUA_TRIAL = r"""
create_session ("%(dir)s", "s", 48000)
do
  local track = Session:new_audio_track (1, 1, nil, 1, "Vox", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
  p = ARDOUR.LuaAPI.new_plugin (Session, "Gainsteer", ARDOUR.PluginType.VST3, "")
  track:add_processor_by_index (p, 0, nil, true)
  sleep (0.5)
  local plugin = p:to_insert ():plugin (0)
  function choose () assert (plugin:load_preset (plugin:preset_by_label ("%(preset)s"))) end
  function edit ()
    ARDOUR.LuaAPI.set_processor_param (p, %(lookahead)d, %(lookaheadValue)r)
    ARDOUR.LuaAPI.set_processor_param (p, %(rangeUp)d, %(rangeUpValue)r)
  end
  %(steps)s
  Session:save_state ("", false, false, false, false, false)
  p = nil
end
close_session ()
reopen ("%(dir)s", %(trial)d, "same-process")
"""


def run_lua(script, env):
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(script)
        path = f.name
    try:
        out = subprocess.run([LUA, path], env=env, capture_output=True, text=True, timeout=600)
    finally:
        os.unlink(path)
    checks = [line for line in out.stdout.splitlines() if line.startswith("CHECK ")]
    if out.returncode != 0 or "Error:" in out.stdout + out.stderr:
        sys.stderr.write(out.stdout[-2000:] + out.stderr[-2000:])
    return checks


def plugin_values(session_file):
    """The plug-in's own values as it saved them inside Ardour's session: plain, by id."""
    text = open(session_file, encoding="utf-8").read()
    chunk = re.search(r"<chunk>([^<]*)</chunk>", text)
    if not chunk:
        return {}
    data = base64.b64decode(chunk.group(1))
    start, end = data.find(b"<PARAMETERS"), data.find(b"</PARAMETERS>")
    xml = data[start:end].decode("utf-8", "replace") if start >= 0 and end > start else ""
    return {m.group(1): float(m.group(2)) for m in re.finditer(r'<PARAM id="([^"]+)" value="([^"]+)"', xml)}


def kept(check, values, preset):
    _, _, _, lookahead, range_up, latency = check.split()
    ardour = (abs(float(lookahead.split("=")[1]) - EDITS[LOOKAHEAD]) < 1e-4
              and abs(float(range_up.split("=")[1]) - EDITS[RANGE_UP]) < 1e-4)
    wanted = dict(WANTED_PLAIN, **dict([PRESETS[preset]]))
    plugin = all(abs(values.get(k, float("nan")) - v) < 1e-3 for k, v in wanted.items())
    return ardour and plugin and int(latency.split("=")[1]) == WANTED_LATENCY


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", default=os.path.join(ROOT, "build/Gainsteer_artefacts/Release/VST3/Gainsteer.vst3"))
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    for tool in (LUA, SCANNER):
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: install Debian's ardour package")

    work = tempfile.mkdtemp(prefix="gainsteer-ardour-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".vst3"))
    shutil.copytree(args.bundle, os.path.join(home, ".vst3", "Gainsteer.vst3"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), LD_LIBRARY_PATH="/usr/lib/ardour7")
    # Headless Ardour only reads its plug-in cache.
    subprocess.run([SCANNER, os.path.join(home, ".vst3", "Gainsteer.vst3")], env=env, capture_output=True, check=True)

    print("| what the user does | preset | edits kept | latencies after reopening |")
    print("|---|---|---|---|")

    for name, buffer, steps in ORDERS:
        for preset in PRESETS:
            common = LUA_COMMON % {"buffer": buffer, "lookahead": LOOKAHEAD, "rangeUp": RANGE_UP}
            dirs = [os.path.join(work, f"s{abs(hash((name, preset)))}-{t}") for t in range(args.trials)]
            script = common + "".join(LUA_TRIAL % {
                "dir": d, "trial": t, "preset": preset, "steps": steps, "lookahead": LOOKAHEAD, "rangeUp": RANGE_UP,
                "lookaheadValue": EDITS[LOOKAHEAD], "rangeUpValue": EDITS[RANGE_UP]} for t, d in enumerate(dirs))
            checks = run_lua(script, env)
            # The same sessions, reopened by a new process.
            checks += run_lua(common + "".join(f'reopen ("{d}", {t}, "new-process")\n' for t, d in enumerate(dirs)), env)

            # Each reopening saves a snapshot named after it: the plug-in's values as it then held them.
            good, latencies = 0, []
            for check in checks:
                trial, where = int(check.split()[1]), check.split()[2]
                values = plugin_values(os.path.join(dirs[trial], where + ".ardour"))
                good += kept(check, values, preset)
                latencies.append(check.split()[-1].split("=")[1])
                if args.verbose:
                    print("   ", check, {k: values.get(k) for k in list(WANTED_PLAIN) + [PRESETS[preset][0]]})
            print(f"| {name} (buffer {buffer}) | {preset} | {good} of {2 * args.trials} | {' '.join(sorted(set(latencies)))} |")
            sys.stdout.flush()

    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
