-- ardour7-lua latency.lua DIR: Olvanto (LV2) on a track of a new session in DIR/latency; sets Mode to
-- Live and back to Studio while the transport rolls, and prints the latency Ardour then compensates for
-- the plug-in and the track after each change.
local dir = arg[1]
dofile (dir .. "/engine.lua")
assert (create_session (dir .. "/latency", "latency", 48000))
local tl = Session:new_audio_track (1, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tl:front ()
local proc = new_olvanto ("LV2")
track:add_processor_by_index (proc, 0, nil, true)
ARDOUR.LuaAPI.usleep (500000)
local pi = proc:to_insert ()
local plugin = pi:plugin (0)

-- Mode is not automatable, so it has no control to set: it is set as the plug-in's nth control port.
local which, controls = -1, 0
for i = 0, plugin:parameter_count () - 1 do
	if plugin:parameter_is_control (i) then
		if plugin:parameter_label (i) == "Mode" then which = controls end
		controls = controls + 1
	end
end
assert (which >= 0, "no Mode port")

local function report (what)
	print (string.format ("latency %s: plug-in %d, track %d", what, proc:signal_latency (), track:signal_latency ()))
end
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
report ("Studio")
for _, step in ipairs ({ { 1, "Live" }, { 0, "Studio again" } }) do
	assert (ARDOUR.LuaAPI.set_plugin_insert_param (pi, which, step[1]))
	ARDOUR.LuaAPI.usleep (1500000)
	report (step[2])
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
close_session ()
