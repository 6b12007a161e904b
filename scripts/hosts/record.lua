-- ardour7-lua record.lua DIR: a session DIR/session whose track "Take" holds DIR/phrase.f32 (mono float,
-- 48 kHz) as a recorded region. The take is played by the test player on a track "Source" whose output
-- the track "Take" records, as a singer's take would be. Prints the recorded file.
local dir = arg[1]
dofile (dir .. "/engine.lua")
assert (create_session (dir .. "/session", "session", 48000))

local function track (name)
	local tl = Session:new_audio_track (1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	return tl:front ()
end
local source, take = track ("Source"), track ("Take")
local player = ARDOUR.LuaAPI.new_luaproc (Session, "Olvanto Test Player")
assert (not player:isnil ())
source:add_processor_by_index (player, 0, nil, true)
take:input ():disconnect_all (nil)
source:output ():disconnect_all (nil)
take:input ():connect (take:input ():audio (0), source:output ():audio (0):name (), nil)

local f = assert (io.open (dir .. "/phrase.f32", "rb"))
local bytes = f:read ("a")
f:close ()
local n = #bytes // 4
local shm = player:to_insert ():plugin (0):to_luaproc ():shmem ()
local a = shm:to_float (16):array ()
for i = 1, n do a[i] = string.unpack ("<f", bytes, 4 * i - 3) end
shm:atomic_set_int (1, n)
shm:atomic_set_int (2, 0)
shm:atomic_set_int (0, 1)

record_for (take, n / 48000 + 1.5)
source:set_active (false, nil)

for r in take:playlist ():region_list ():iter () do print ("take " .. r:source (0):to_filesource ():path ()) end
Session:save_state ("", false, false, false, false, false)
close_session ()
