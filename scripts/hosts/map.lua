-- ardour7-lua map.lua DIR SESSION FORMAT SNAPSHOT STEP...: loads the snapshot SNAPSHOT of the session in
-- DIR/SESSION, puts a new Olvanto (LV2 or VST3) on the track "Take" unless the snapshot has one, and
-- runs the steps in order:
--   bounce NAME   bounces the take through the track into a region NAME; prints "bounced NAME LEFT RIGHT"
--                 (the files of the two channels)
--   play NAME     plays the session from its start in real time while the track "Out" records the
--                 track "Take"; prints "played NAME POSITION LEFT RIGHT", POSITION where the recording lies
--   export NAME   exports the take's stretch of the session as DIR/NAME.wav; prints "exported NAME FILE"
--   save NAME     saves the session as the snapshot NAME
--   offers        prints the items Ardour offers for Key and Scale: "offers Key C=0 C#=1 ..."
local dir, session, format, snapshot = arg[1], arg[2], arg[3], arg[4]
dofile (dir .. "/engine.lua")
assert (load_session (dir .. "/" .. session, snapshot))
local take = Session:route_by_name ("Take"):to_track ()
local proc = take:nth_plugin (0)
if proc:isnil () then
	proc = new_olvanto (format)
	take:add_processor_by_index (proc, 0, nil, true)
end
ARDOUR.LuaAPI.usleep (300000)

local region
for r in take:playlist ():region_list ():iter () do region = r end
local s, e = region:position ():samples (), (region:position () + region:length ()):samples ()

local i = 5
while arg[i] do
	local step, name = arg[i], arg[i + 1]
	if step == "bounce" then
		local out = take:bounce_range (s, e, ARDOUR.InterThreadInfo (), take:main_outs (), false, name, false)
		print ("bounced " .. name .. " " .. out:source (0):to_filesource ():path () .. " " .. out:source (1):to_filesource ():path ())
	elseif step == "play" then
		local out = Session:route_by_name ("Out"):to_track ()
		Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
		ARDOUR.LuaAPI.usleep (500000)
		record_for (out, e / 48000 + 1.0)
		local recorded
		for r in out:playlist ():region_list ():iter () do recorded = r end
		print ("played " .. name .. " " .. recorded:position ():samples () .. " " .. recorded:source (0):to_filesource ():path ()
		       .. " " .. recorded:source (1):to_filesource ():path ())
		out:playlist ():remove_region (recorded)
	elseif step == "export" then
		local ex = Session:simple_export ()
		ex:set_range (s, e)
		ex:set_folder (dir)
		ex:set_name (name)
		ex:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348") -- "WAV @ session-rate"
		assert (ex:run_export (), "the export failed")
		print ("exported " .. name .. " " .. dir .. "/" .. name .. ".wav")
		ARDOUR.LuaAPI.usleep (1000000) -- Ardour settles its transport after an export; a locate meanwhile upsets it
	elseif step == "save" then
		Session:save_state (name, false, false, false, false, false)
	elseif step == "offers" then
		i = i - 1
		local plugin = proc:to_insert ():plugin (0)
		for _, label in ipairs ({ "Key", "Scale" }) do
			local points = {}
			for p = 0, plugin:parameter_count () - 1 do
				if plugin:parameter_label (p) == label then
					local _, refs = plugin:get_parameter_descriptor (p, ARDOUR.ParameterDescriptor ())
					for text, value in pairs (ARDOUR.LuaAPI.desc_scale_points (refs[2])) do points[#points + 1] = { value, text } end
				end
			end
			table.sort (points, function (a, b) return a[1] < b[1] end)
			local line = "offers " .. label
			for _, p in ipairs (points) do line = line .. string.format (" %s=%g", p[2], p[1]) end
			print (#points > 0 and line or line .. " nothing by name")
		end
	end
	i = i + 2
end
close_session ()
