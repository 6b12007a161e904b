-- Shared by the session scripts: starts Ardour's dummy backend at 48 kHz with 1024-sample cycles.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")

-- The plug-in on a processor by format; LV2 and VST3 name it alike.
function new_olvanto (format)
	local proc
	if format == "LV2" then
		proc = ARDOUR.LuaAPI.new_plugin (Session, "https://olvanto.dev/plugins/olvanto", ARDOUR.PluginType.LV2, "")
	else
		proc = ARDOUR.LuaAPI.new_plugin (Session, "Olvanto", ARDOUR.PluginType.VST3, "")
	end
	assert (not proc:isnil (), "Ardour does not find Olvanto as " .. format)
	return proc
end

-- Records on `track` while the transport rolls from where it stands for `seconds`, as a user records a
-- take; the track is disarmed again (and the change has taken effect) when it returns.
function record_for (track, seconds)
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (500000)
	Session:disable_record (false, false)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	ARDOUR.LuaAPI.usleep (300000)
end

-- The plug-in's controls as Ardour's mixer and automation lanes see them, by name. Where two share a
-- name (the VST3 wrapper adds a host bypass named "Bypass" after the plug-in's own), the first counts.
function controls_of (proc)
	local t = {}
	for p in proc:to_automatable ():all_automatable_params ():iter () do
		local ac = proc:to_automatable ():automation_control (p, false)
		if not ac:isnil () and ac:name () ~= "hidden" and not t[ac:name ()] then t[ac:name ()] = ac end
	end
	return t
end
