-- ardour7-lua arrange.lua DIR: moves the take of DIR/session one second into the session, so that
-- playing from the session's start reaches it after Ardour's pre-roll, and adds a stereo track "Out"
-- that records what the track "Take" puts out (its own output goes nowhere, so it never plays along).
local dir = arg[1]
dofile (dir .. "/engine.lua")
assert (load_session (dir .. "/session", "session"))
local take = Session:route_by_name ("Take"):to_track ()
for r in take:playlist ():region_list ():iter () do r:set_position (Temporal.timepos_t (48000)) end

local out = Session:new_audio_track (2, 2, nil, 1, "Out", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
out:input ():disconnect_all (nil)
out:output ():disconnect_all (nil)
for c = 0, 1 do out:input ():connect (out:input ():audio (c), take:output ():audio (c):name (), nil) end
ARDOUR.LuaAPI.usleep (300000)
Session:save_state ("", false, false, false, false, false)
close_session ()
