-- ardour7-lua reopen.lua DIR create|reopen: "create" makes DIR/params with Olvanto (LV2) on a track and
-- sets Key A, Scale Minor, Amount 40 and Max Shift 150 through Ardour's controls; "reopen" loads it
-- again. Both print the values of Ardour's controls for every parameter and save the session.
local dir, mode = arg[1], arg[2]
dofile (dir .. "/engine.lua")
local proc
if mode == "create" then
	assert (create_session (dir .. "/params", "params", 48000))
	local tl = Session:new_audio_track (1, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	proc = new_olvanto ("LV2")
	tl:front ():add_processor_by_index (proc, 0, nil, true)
	ARDOUR.LuaAPI.usleep (300000)
	local line = "at load:"
	for _, name in ipairs ({ "Bypass", "Key", "Scale", "Amount", "Vibrato", "Max Shift", "Keep Outside" }) do
		line = line .. string.format (" %s=%g", name, controls_of (proc)[name]:get_value ())
	end
	print (line)
	local set = { Key = 9, Scale = 1, Amount = 40, ["Max Shift"] = 150 }
	for name, value in pairs (set) do controls_of (proc)[name]:set_value (value, PBD.GroupControlDisposition.NoGroup) end
else
	assert (load_session (dir .. "/params", "params"))
	proc = Session:route_by_name ("Voice"):nth_plugin (0)
end
ARDOUR.LuaAPI.usleep (500000)
local line = (mode == "create" and "after setting:" or "after reopening:")
for _, name in ipairs ({ "Bypass", "Key", "Scale", "Amount", "Vibrato", "Max Shift", "Keep Outside" }) do
	line = line .. string.format (" %s=%g", name, controls_of (proc)[name]:get_value ())
end
print (line)
Session:save_state ("", false, false, false, false, false)
close_session ()
