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
