-- Drives one headless Ardour session for ride-table.sh: arg[1] is the step, arg[2] the session
-- folder, arg[3] an automation state (Off, Write, Touch, Latch) where the step takes one.
-- Prints "ROW|..." lines that the shell script turns into its table.

local step, dir, state_name = arg[1], arg[2], arg[3]
local name = "ride"
local stretch = 3          -- seconds of each loud or quiet stretch
local stretches = 4
local rate = 48000

-- Ardour keeps a JUCE plug-in's parameters normalised: Ride is linear from -12 to 12 dB, and
-- Lookahead skewed so that 20 ms sits at the middle of 0 to 100 ms.
local function ride_db (v) return v * 24 - 12 end
local function ride_norm (db) return (db + 12) / 24 end
local function lookahead_norm (ms) return (ms / 100) ^ (math.log (0.5) / math.log (0.2)) end
local function lookahead_ms (v) return 100 * v ^ (math.log (0.2) / math.log (0.5)) end

local function out (...) print (table.concat ({ ... }, "|")) io.stdout:flush () end

local function find_param (proc, label)
	local plug = proc:to_insert ():plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (i) == label then return i end
	end
	error ("no parameter " .. label)
end

local function control (proc, index)
	return proc:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
end

local function roll_until (seconds, each)
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local deadline = os.time () + seconds * 4 + 30
	while Session:transport_sample () < seconds * rate and os.time () < deadline do
		if each then each (Session:transport_sample () / rate) end
		sleep (0.02)
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (1)
end

local function gainsteer_of (route)
	for i = 0, 8 do
		local p = route:nth_plugin (i)
		if p:isnil () then break end
		if p:display_name () == "Gainsteer" then return p end
	end
	error ("no Gainsteer on " .. route:name ())
end

local function setup_track ()
	local t = Session:new_audio_track (1, 1, nil, 1, "vox", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local gen = ARDOUR.LuaAPI.new_luaproc (Session, "GS Test Signal")
	t:add_processor_by_index (gen, 0, nil, true)
	local gs = ARDOUR.LuaAPI.new_plugin (Session, "Gainsteer", ARDOUR.PluginType.VST3, "")
	assert (not gs:isnil (), "Gainsteer not found: run the VST3 scanner first")
	t:add_processor_by_index (gs, 1, nil, true)
	local meter = ARDOUR.LuaAPI.new_luaproc (Session, "GS Test Meter")
	t:add_processor_by_index (meter, 2, nil, true)
	return t, gen, gs, meter
end

-- Steady points well inside each stretch: loud stretches (even) want -6 dB, quiet ones +6 dB.
local function check_points ()
	local pts = {}
	for k = 0, stretches - 1 do
		for _, off in ipairs ({ 1.2, 1.6, 2.0, 2.4, 2.8 }) do
			pts[#pts + 1] = { t = k * stretch + off, want = (k % 2 == 0) and -6 or 6 }
		end
	end
	return pts
end

local function score_list (ac)
	local al = ac:alist ()
	local n = al:size ()
	local ok, worst = 0, 0
	local pts = check_points ()
	for _, p in ipairs (pts) do
		local v = ride_db (al:eval (Temporal.timepos_t (math.floor (p.t * rate))))
		local err = math.abs (v - p.want)
		if err <= 0.5 then ok = ok + 1 end
		if err > worst then worst = err end
	end
	return n, ok, #pts, worst
end

if step == "record" then
	assert (create_session (dir, name, rate), "cannot create session")
	AudioEngine:set_buffer_size (512)
	local t, gen, gs, meter = setup_track ()
	local ride = control (gs, find_param (gs, "Ride"))
	ride:set_automation_state (ARDOUR.AutoState[state_name] or ARDOUR.AutoState.Off)

	-- What Ardour shows of Ride while rolling, sampled at the steady points.
	local seen, seen_ok, pts, next_pt = 0, 0, check_points (), 1
	roll_until (stretch * stretches + 0.5, function (now)
		while next_pt <= #pts and now >= pts[next_pt].t do
			seen = seen + 1
			if math.abs (ride_db (ride:get_value ()) - pts[next_pt].want) <= 0.5 then seen_ok = seen_ok + 1 end
			next_pt = next_pt + 1
		end
	end)

	local n, ok, total, worst = score_list (ride)
	out ("ROW", "record", state_name, "block " .. Session:get_block_size (), "alive",
	     "seen " .. seen_ok .. "/" .. seen, "events " .. n, "recorded " .. ok .. "/" .. total, string.format ("worst %.2f dB", worst))
	Session:save_state ("", false, false, false, false, false)
	close_session ()

elseif step == "reopen" then
	assert (load_session (dir, name), "cannot load session")
	local route = Session:route_by_name ("vox")
	local gs = gainsteer_of (route)
	local ride = control (gs, find_param (gs, "Ride"))
	local n, ok, total, worst = score_list (ride)
	out ("ROW", "reopen", state_name, "alive", "events " .. n, "recorded " .. ok .. "/" .. total, string.format ("worst %.2f dB", worst))
	close_session ()

elseif step == "read" then
	assert (create_session (dir, name, rate), "cannot create session")
	AudioEngine:set_buffer_size (512)
	local t, gen, gs, meter = setup_track ()
	-- One steady level in; Gainsteer in Read mode plays a drawn Ride curve of 2-second steps.
	ARDOUR.LuaAPI.set_processor_param (gen, 0, 1)
	ARDOUR.LuaAPI.set_processor_param (gen, 1, -20)
	ARDOUR.LuaAPI.set_processor_param (gs, find_param (gs, "Mode"), 1)
	local ride = control (gs, find_param (gs, "Ride"))
	local curve = { 0, -6, 6, -3, 3, -9, 9 }
	local al = ride:alist ()
	al:clear_list ()
	al:set_interpolation (Evoral.InterpolationStyle.Discrete)
	for k, v in ipairs (curve) do
		al:add (Temporal.timepos_t ((k - 1) * 2 * rate), ride_norm (v), false, false)
	end
	ride:set_automation_state (ARDOUR.AutoState.Play)

	-- Reference: the same input with Ride at 0 dB.
	local shm = meter:to_insert ():plugin (0):to_luaproc ():shmem ():to_float (0):array ()
	local levels = {}
	roll_until (#curve * 2, function (now) levels[#levels + 1] = { now, shm[1], ride_db (ride:get_value ()) } end)
	if os.getenv ("GS_DEBUG") then for _, l in ipairs (levels) do print (string.format ("%.2f %.2f %.2f", l[1], l[2], l[3])) end end

	local ok, total, worst = 0, 0, 0
	local reference = nil
	for k, v in ipairs (curve) do
		local sum, n = 0, 0
		for _, l in ipairs (levels) do
			local t0 = (k - 1) * 2
			if l[1] >= t0 + 0.8 and l[1] <= t0 + 1.8 then sum = sum + l[2]; n = n + 1 end
		end
		if n > 0 then
			local level = sum / n
			if k == 1 then reference = level end
			local gain = level - reference
			local err = math.abs (gain - v)
			total = total + 1
			if err <= 0.1 then ok = ok + 1 end
			if err > worst then worst = err end
			out ("STEP", "read", k, string.format ("curve %+.1f dB", v), string.format ("output gain %+.3f dB", gain))
		end
	end
	out ("ROW", "read", "Play", "alive", "steps within 0.1 dB " .. ok .. "/" .. total, string.format ("worst %.3f dB", worst))
	close_session ()

elseif step == "lookahead" then
	assert (create_session (dir, name, rate), "cannot create session")
	AudioEngine:set_buffer_size (512)
	local t, gen, gs, meter = setup_track ()
	local pi = gs:to_insert ()
	local li = find_param (gs, "Lookahead")
	local look = control (gs, li)
	look:set_automation_state (ARDOUR.AutoState.Write)
	local latencies = {}
	local function choose (label)
		return function ()
			local pr = pi:plugin (0):preset_by_label (label)
			assert (pr, "no preset " .. label)
			pi:plugin (0):load_preset (pr)
		end
	end
	local function lookahead (ms)
		return function () look:set_value (lookahead_norm (ms), PBD.GroupControlDisposition.NoGroup) end
	end
	-- What the user does, and when (seconds into the roll).
	local steps = {
		{ 1, choose ("Warm Lead") }, { 2, lookahead (20) }, { 3.5, choose ("Live Vocal") }, { 4.5, lookahead (50) },
	}
	local chosen = 0
	roll_until (6, function (now)
		local step = steps[chosen + 1]
		if step and now > step[1] then
			step[2] ()
			chosen = chosen + 1
		end
		local l = gs:signal_latency ()
		if latencies[#latencies] ~= l then latencies[#latencies + 1] = l end
	end)
	sleep (1)
	out ("ROW", "lookahead", "Write", "alive", "presets chosen " .. (chosen >= 3 and 2 or 0),
	     "latencies seen " .. table.concat (latencies, ","), "final " .. gs:signal_latency (),
	     string.format ("Lookahead %.1f ms", lookahead_ms (look:get_value ())), "events " .. look:alist ():size ())
	Session:save_state ("", false, false, false, false, false)
	close_session ()
end
