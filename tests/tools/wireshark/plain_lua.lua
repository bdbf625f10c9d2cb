-- Loads cwsso.lua outside Wireshark, with Wireshark's API stubbed out, and
-- runs the cipher's known-answer tests: in Lua 5.3 and later (Wireshark 4.4
-- and later) there is no bit32, and the dissector uses the operators instead.
--   lua5.4 plain_lua.lua tools/wireshark/cwsso.lua tests/tools/wireshark/cipher_kat.lua tests/crypt/data
local script, kat, data = ...

-- Anything of Wireshark's: every field and call gives the stub again, and the
-- preferences read as unset.
local stub
stub = setmetatable({}, {
  __index = function(_, key)
    if key == "prefs" then return setmetatable({}, { __newindex = function() end }) end
    return stub
  end,
  __call = function() return stub end,
  __newindex = function() end,
})
local env = setmetatable({}, {
  __index = function(_, key)
    local value = _G[key]
    if value ~= nil or key == "bit32" then return value end
    return stub
  end,
})
env._G = env

assert(not bit32, "this interpreter has bit32: run it with Lua 5.3 or later")
assert(loadfile(script, "t", env))()
assert(loadfile(kat, "t", env))(data)
