ardour { ["type"] = "dsp", name = "GS Test Meter", category = "Utility", license = "MIT",
	author = "Gainsteer tests", description = "Publishes each block's RMS level and timeline position for the script that drives the session" }

function dsp_ioconfig () return { { audio_in = 1, audio_out = 1 } } end

function dsp_init (rate)
	self:shmem ():allocate (2)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local a = ins[1]:array ()
	local sum = 0
	for i = 1, n_samples do sum = sum + a[i] * a[i] end
	if ins[1] ~= outs[1] then ARDOUR.DSP.copy_vector (outs[1], ins[1], n_samples) end
	local shm = self:shmem ():to_float (0):array ()
	shm[1] = 10 * math.log (sum / n_samples + 1e-20, 10)
	shm[2] = Session:transport_sample ()
end
