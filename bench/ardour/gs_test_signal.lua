ardour { ["type"] = "dsp", name = "GS Test Signal", category = "Utility", license = "MIT",
	author = "Gainsteer tests", description = "A 1 kHz sine whose RMS level follows the timeline: alternating loud and quiet stretches, or one steady level" }

-- Stretches of `seconds`, loud first, as the rider check needs them; or one level throughout.
function dsp_params ()
	return {
		{ ["type"] = "input", name = "Steady", min = 0, max = 1, default = 0, toggled = true },
		{ ["type"] = "input", name = "Loud dBFS", min = -60, max = 0, default = -12 },
		{ ["type"] = "input", name = "Quiet dBFS", min = -60, max = 0, default = -30 },
		{ ["type"] = "input", name = "Stretch s", min = 0.5, max = 10, default = 3 },
	}
end

function dsp_ioconfig () return { { audio_in = 1, audio_out = 1 } } end

function dsp_init (rate) sr = rate; phase = 0 end

function dsp_run (ins, outs, n_samples)
	local ctrl = CtrlPorts:array ()
	local pos = Session:transport_sample ()
	local out = outs[1]:array ()
	local step = 2 * math.pi * 1000 / sr
	for i = 1, n_samples do
		local t = (pos + i - 1) / sr
		local db = ctrl[2]
		if ctrl[1] < 0.5 and math.floor (t / ctrl[4]) % 2 == 1 then db = ctrl[3] end
		out[i] = math.sqrt (2) * 10 ^ (db / 20) * math.sin (phase)
		phase = phase + step
		if phase > 2 * math.pi then phase = phase - 2 * math.pi end
	end
end
