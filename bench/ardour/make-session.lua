-- An 8-track session for session-load.sh, with Gainsteer on every track when WITH_PLUGIN is 1.
local dir, name, withPlugin = os.getenv ("SESSION_DIR"), os.getenv ("SESSION_NAME"), os.getenv ("WITH_PLUGIN")
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (dir, name, 48000)
assert (s)
local tracks = s:new_audio_track (1, 2, nil, 8, "Vox", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if withPlugin == "1" then
  for t in tracks:iter () do
    local p = ARDOUR.LuaAPI.new_plugin (s, "Gainsteer", ARDOUR.PluginType.VST3, "")
    assert (not p:isnil ())
    t:to_route ():add_processor_by_index (p, 0, nil, true)
  end
end
s:save_state ("", false, false, false, false, false)
close_session ()
