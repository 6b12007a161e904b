ardour { ["type"] = "dsp", name = "Olvanto Test Player", category = "Utility", license = "MIT", author = "Olvanto",
         description = [[Plays a mono take from shared memory while the transport rolls]] }

-- shared memory: ints 0 state (1 = play), 1 length, 2 position; floats from 16 on: the take
function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end

function dsp_init (rate)
	self:shmem ():allocate (16 + 48000 * 40)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	for c = 1, #outs do ARDOUR.DSP.memset (outs[c], 0, n_samples) end
	if shm:atomic_get_int (0) ~= 1 or not Session:transport_rolling () then return end
	local len = shm:atomic_get_int (1)
	local pos = shm:atomic_get_int (2)
	local data = shm:to_float (16):array ()
	for c = 1, #outs do
		local o = outs[c]:array ()
		for i = 1, n_samples do
			local p = pos + i
			if p <= len then o[i] = data[p] end
		end
	end
	shm:atomic_set_int (2, pos + n_samples)
end
