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
	for _, name in ipairs ({ "Key", "Scale" }) do
		local points = {}
		local plugin = proc:to_insert ():plugin (0)
		for i = 0, plugin:parameter_count () - 1 do
			if plugin:parameter_label (i) == name then
				local _, refs = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
				for label, value in pairs (ARDOUR.LuaAPI.desc_scale_points (refs[2])) do
					points[#points + 1] = { value, label }
				end
			end
		end
		table.sort (points, function (a, b) return a[1] < b[1] end)
		local text = "at load: " .. name .. " offers"
		for _, p in ipairs (points) do text = text .. string.format (" %s=%g", p[2], p[1]) end
		print (text)
	end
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
