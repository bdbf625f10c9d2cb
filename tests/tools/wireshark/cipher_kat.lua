-- Known-answer tests of the dissector's cipher, loaded by tshark after
-- cwsso.lua with the folder of the vectors as its argument:
--   tshark -G protocols -X lua_script:cwsso.lua -X lua_script:cipher_kat.lua \
--          -X lua_script2:tests/crypt/data
-- Prints "cipher_kat: B blocks, F frames, N failures" and a line per failure.
local dir = ...
local c = cwsso_cipher
local blocks, frames, failures = 0, 0, 0

local function fail(what)
  failures = failures + 1
  print("cipher_kat: FAIL " .. what)
end

local function words(s)
  local b = { s:byte(1, 8) }
  return ((b[1] * 256 + b[2]) * 256 + b[3]) * 256 + b[4], ((b[5] * 256 + b[6]) * 256 + b[7]) * 256 + b[8]
end

local function rows(name)
  local f = assert(io.open(dir .. "/" .. name, "rb"))
  local out = {}
  for line in f:lines() do
    if line ~= "" and line:sub(1, 1) ~= "#" then
      local cols = {}
      for col in line:gmatch("[^\t]+") do cols[#cols + 1] = col end
      out[#out + 1] = cols
    end
  end
  f:close()
  return out
end

if not c then
  fail("cwsso.lua did not load (no cwsso_cipher)")
else
  -- key, plain, cipher of one block.
  for _, r in ipairs(rows("tea16-blocks.tsv")) do
    blocks = blocks + 1
    local k = c.key_words(c.from_hex(r[1]))
    local py, pz = words(c.from_hex(r[2]))
    local cy, cz = words(c.from_hex(r[3]))
    local ey, ez = c.tea_encrypt(py, pz, k)
    if ey ~= cy or ez ~= cz then fail("encrypt block " .. r[2] .. " under " .. r[1]) end
    local dy, dz = c.tea_decrypt(cy, cz, k)
    if dy ~= py or dz ~= pz then fail("decrypt block " .. r[3] .. " under " .. r[1]) end
  end
  -- key, seed, payload ("-" for none), cipher text of a whole frame.
  for _, r in ipairs(rows("cipher-frames.tsv")) do
    frames = frames + 1
    local k = c.key_words(c.from_hex(r[1]))
    local payload = r[3] == "-" and "" or c.from_hex(r[3])
    local cipher = c.from_hex(r[4])
    local plain = c.decrypt_frame(cipher, k)
    if plain ~= payload then fail("frame " .. frames .. " decrypts to " .. (plain and c.to_hex(plain) or "nothing")) end
    -- Any change of the last block breaks the zero tail.
    local last = #cipher
    local damaged = cipher:sub(1, last - 1) .. string.char((cipher:byte(last) + 1) % 256)
    if c.decrypt_frame(damaged, k) ~= nil then fail("frame " .. frames .. " with a changed last byte decrypts") end
  end
end
print(string.format("cipher_kat: %d blocks, %d frames, %d failures", blocks, frames, failures))
