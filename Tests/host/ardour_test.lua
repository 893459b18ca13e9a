-- The built bundles in Ardour's own plug-in hosts, driven from its headless Lua session
-- (ardour7-lua, dummy audio backend). Run by ardour_test.sh, which prepares HOME and the plug-in
-- paths:
--
--   ardour7-lua ardour_test.lua lv2 SESSION_DIR       LV2: values, toggles, automation, reopening
--   ardour7-lua ardour_test.lua vst3-preset SESSION_DIR  VST3: save a user preset and recall it
--
-- Prints one line per check ("ok" / "FAIL") and ends with an error if any check failed.

local mode, sessionDir = arg[1], arg[2]
local sessionName = "quorvex"
local failures = 0

local function check (ok, what, detail)
	if not ok then failures = failures + 1 end
	print ((ok and "ok   " or "FAIL ") .. what .. (detail and ("  [" .. tostring (detail) .. "]") or ""))
end

local function near (a, b) return a ~= nil and math.abs (a - b) <= 1e-4 * math.max (1, math.abs (b)) end

-- name as the host shows it, default, test value, switch; the order of the plug-in's parameters.
local parameters = {
	{ "In Trim",   0,     3.4,   false },
	{ "Out Trim",  0,     -2.5,  false },
	{ "Dry/Wet",   100,   60,    false },
	{ "Bias",      0.1,   0.55,  false },
	{ "Output",    0,     1.25,  false },
	{ "Low-Pass",  20000, 12000, false },
	{ "High-Pass", 20,    65,    false },
	{ "Ultra",     0,     1,     true },
	{ "Power",     1,     1,     true },
	{ "Overdrive", 0,     1,     true },
	{ "Impedance", 0,     1,     true },
	{ "Auto Gain", 1,     0,     true },
	{ "Phase",     0,     1,     true },
}

-- The plug-in on the first track; its control inputs by the names the host shows.
local function findPlugin ()
	local proc = Session:route_by_name ("Quorvex"):nth_plugin (0)
	local plugin = proc:to_insert ():plugin (0)
	local controls = {}
	for n = 0, 100 do
		local port, ok = plugin:nth_parameter (n, true)
		if not ok[2] then break end
		controls[plugin:parameter_label (port)] = { index = n, port = port }
	end
	return proc, plugin, controls
end

local function value (proc, control) return ARDOUR.LuaAPI.get_processor_param (proc, control.index, true) end

local function wait (seconds) ARDOUR.LuaAPI.usleep (math.floor (seconds * 1e6)) end

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (sessionDir, sessionName, 44100), "could not create a session")
local track = Session:new_audio_track (2, 2, nil, 1, "Quorvex", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()

if mode == "lv2" then
	local inserted = ARDOUR.LuaAPI.new_plugin (Session, "https://kestrovane.audio/plugins/quorvex", ARDOUR.PluginType.LV2, "")
	check (not inserted:isnil (), "Ardour inserts the LV2 plug-in")
	track:add_processor_by_index (inserted, 0, nil, true)
	local proc, plugin, controls = findPlugin ()

	for _, p in ipairs (parameters) do
		local c = controls[p[1]]
		check (c ~= nil, p[1] .. ": a control input")
		if c then
			local _, pd = plugin:get_parameter_descriptor (c.port, ARDOUR.ParameterDescriptor ())
			check (pd[2].toggled == p[4], p[1] .. (p[4] and ": shown as a switch" or ": shown as a continuous control"))
			check (near (value (proc, c), p[2]), p[1] .. ": a fresh insert shows the default " .. p[2], value (proc, c))
		end
	end
	if failures > 0 then error ("the plug-in's controls are not what Ardour must show") end

	for _, p in ipairs (parameters) do
		ARDOUR.LuaAPI.set_processor_param (proc, controls[p[1]].index, p[3])
	end
	wait (0.5)
	for _, p in ipairs (parameters) do
		check (near (value (proc, controls[p[1]]), p[3]), p[1] .. ": reads back as set, " .. p[3], value (proc, controls[p[1]]))
	end
	-- The processor itself got the values: Ultra at 44.1 kHz reports its latency to Ardour.
	check (proc:signal_latency () == 38, "Ultra set in Ardour: the plug-in reports 38 samples of latency", proc:signal_latency ())

	-- Automation moves the control and reaches the processor: Ultra automated off.
	local ultra = controls["Ultra"]
	local list = ARDOUR.LuaAPI.plugin_automation (proc, ultra.index)
	list:list ():add (Temporal.timepos_t (0), 0, false, true)
	local automation = proc:to_insert ():to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, ultra.port), false)
	automation:set_automation_state (ARDOUR.AutoState.Play)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	wait (1.0)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait (0.3)
	check (near (value (proc, ultra), 0), "Ultra automated off: the control follows", value (proc, ultra))
	check (proc:signal_latency () == 3, "Ultra automated off: the plug-in reports the 2x oversampler's 3 samples", proc:signal_latency ())
	automation:set_automation_state (ARDOUR.AutoState.Off)
	ARDOUR.LuaAPI.set_processor_param (proc, ultra.index, 1)
	wait (0.3)

	-- Saved with the session, and the same values after reopening it.
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	assert (load_session (sessionDir, sessionName), "could not reopen the session")
	proc, plugin, controls = findPlugin ()
	wait (0.5)
	for _, p in ipairs (parameters) do
		check (near (value (proc, controls[p[1]]), p[3]), p[1] .. ": reopened as " .. p[3], value (proc, controls[p[1]]))
	end
	check (proc:signal_latency () == 38, "reopened in Ultra: the plug-in reports 38 samples of latency", proc:signal_latency ())

elseif mode == "vst3-preset" then
	local inserted = ARDOUR.LuaAPI.new_plugin (Session, "Quorvex", ARDOUR.PluginType.VST3, "")
	check (not inserted:isnil (), "Ardour inserts the VST3 plug-in")
	track:add_processor_by_index (inserted, 0, nil, true)
	local proc, plugin, controls = findPlugin ()
	local outtrim, overdrive = controls["Out Trim"], controls["Overdrive"]

	ARDOUR.LuaAPI.set_processor_param (proc, outtrim.index, -2.5)
	ARDOUR.LuaAPI.set_processor_param (proc, overdrive.index, 1)
	wait (0.3)
	local preset = plugin:save_preset ("Quorvex recall test")
	check (preset.valid, "a user preset is saved", preset.uri)

	ARDOUR.LuaAPI.set_processor_param (proc, outtrim.index, 6)
	ARDOUR.LuaAPI.set_processor_param (proc, overdrive.index, 0)
	wait (0.3)
	-- ardour_test.sh tells Ardour 7.3's known recall deadlock from any other hang by these two
	-- lines around the call (and the hung thread's stack): nothing else may come between them.
	print ("RECALL-START")
	local recalled = plugin:load_preset (preset)
	print ("RECALL-END")
	check (recalled, "recalling the user preset returns")
	wait (0.3)
	check (near (value (proc, outtrim), -2.5), "Out Trim recalled as -2.5", value (proc, outtrim))
	check (near (value (proc, overdrive), 1), "Overdrive recalled as on", value (proc, overdrive))
else
	error ("unknown check " .. tostring (mode))
end

close_session ()
if failures > 0 then error (failures .. " Ardour check(s) failed") end
print ("All Ardour checks passed")
