-- ardour7-lua bounce.lua DIR FORMAT BYPASS NAME [BYPASS NAME ...]: puts Olvanto (LV2 or VST3) on the
-- track "Take" of DIR/session and bounces the take through it once per pair, with the plug-in's own
-- Bypass parameter set to BYPASS (0 or 1) before the bounce, into a region NAME. One instance serves all
-- bounces, as when a user bounces again after changing a setting. Prints each bounced file's left and
-- right channel.
local dir, format = arg[1], arg[2]
dofile (dir .. "/engine.lua")
assert (load_session (dir .. "/session", "session"))
local take = Session:route_by_name ("Take"):to_track ()
local proc = new_olvanto (format)
take:add_processor_by_index (proc, 0, nil, true)
ARDOUR.LuaAPI.usleep (300000)

local region
for r in take:playlist ():region_list ():iter () do region = r end
local s, e = region:position ():samples (), (region:position () + region:length ()):samples ()
local i = 3
while arg[i] do
	local bypass = controls_of (proc)["Bypass"]
	bypass:set_value (tonumber (arg[i]), PBD.GroupControlDisposition.NoGroup)
	ARDOUR.LuaAPI.usleep (300000)
	local out = take:bounce_range (s, e, ARDOUR.InterThreadInfo (), take:main_outs (), false, arg[i + 1], false)
	print ("bounced " .. arg[i + 1] .. " " .. out:source (0):to_filesource ():path () .. " " .. out:source (1):to_filesource ():path ())
	i = i + 2
end
close_session ()
