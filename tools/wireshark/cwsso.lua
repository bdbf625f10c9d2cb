-- Wireshark / tshark dissector for the client's SSO packets over TCP.
--
--   tshark -X lua_script:cwsso.lua -o cwsso.tcp_port:43121 \
--          -o cwsso.key_file:keys.txt -r capture.pcapng
--
-- Every packet starts with a 4-byte big-endian total that counts itself. A
-- request (client to gateway) is
--   total | leadWord | encryptType (1) | d2 (LV) | callerFlag (1) | uin (LV) | body
-- and a response (gateway to client)
--   total | leadWord | encryptType (1) | callerFlag (1) | uin (LV) | body
-- (LV: a 4-byte big-endian length that counts itself, then the value). The
-- body is in clear for encryptType 0 (and 3 on responses), under the
-- account's session key for 1 and under the fallback key for 2, in a padded
-- chained mode over a 16-cycle big-endian TEA. Plain request body:
--   headLength | seq | appParam1 | appParam2 | 12 reserved bytes |
--   a2, serviceCmd, reqToken, imei, ksid (LVs) | payload
-- plain response body:
--   headLength | seq | retCode | respText, serviceCmd, reqToken (LVs) | payload
--
-- Packets are cut where the client's receive loop cuts them: a total of 0 or
-- above the maximum leaves the client's stream stuck, totals 1 to 3 are
-- undecodable packets of that size, and a packet cut off by the end of the
-- connection is reported at its FIN or RST. Which side is the gateway comes
-- from the port that selected this dissector (the port preference or Decode
-- As). Connections are numbered from 1 in the order they first carry a
-- packet, as the simulator and the demo number them. Tokens are shown as
-- their lengths, and login.auth requests (the credentials) and answers (the
-- issued session key and tokens) without their payload, unless the "Show
-- secrets" preference is on. A request's empty LV (00 00 00 04) and a
-- response that ends after its head show as no payload.

local proto = Proto("cwsso", "Codec wrapper SSO")

-- The project's version. The build writes it into its copy of this file
-- (tools/wireshark/cwsso.lua in the build tree); this file as it stands in
-- the sources says so instead.
local VERSION = "@PROJECT_VERSION@"
if VERSION:find("^@") then VERSION = "source tree" end
if set_plugin_info then  -- About Wireshark -> Plugins, tshark -G plugins
  set_plugin_info({
    version = VERSION,
    description = "Codec wrapper SSO dissector",
  })
end

-- ---- bit operations (bit32 in Lua 5.2, operators in later Lua) -------------

local band, bxor, lshift, rshift
if bit32 then
  band, bxor, lshift, rshift = bit32.band, bit32.bxor, bit32.lshift, bit32.rshift
else
  band, bxor, lshift, rshift = load([[
    return function(a, b) return (a & b) & 0xFFFFFFFF end,
           function(a, b, c) return (a ~ b ~ (c or 0)) & 0xFFFFFFFF end,
           function(a, n) return (a << n) & 0xFFFFFFFF end,
           function(a, n) return (a & 0xFFFFFFFF) >> n end]])()
end

local TWO32 = 4294967296

-- ---- the cipher --------------------------------------------------------------

local DELTA = 0x9E3779B9
local DECRYPT_SUM = 0xE3779B90  -- DELTA * 16, modulo 2^32

local function key_words(bytes16)
  local b = { bytes16:byte(1, 16) }
  local k = {}
  for i = 0, 3 do
    k[i + 1] = ((b[4 * i + 1] * 256 + b[4 * i + 2]) * 256 + b[4 * i + 3]) * 256 + b[4 * i + 4]
  end
  return k
end

-- One 8-byte block, as two big-endian words.
local function tea_encrypt(y, z, k)
  local k0, k1, k2, k3 = k[1], k[2], k[3], k[4]
  local sum = 0
  for _ = 1, 16 do
    sum = (sum + DELTA) % TWO32
    y = (y + bxor(lshift(z, 4) + k0, z + sum, rshift(z, 5) + k1)) % TWO32
    z = (z + bxor(lshift(y, 4) + k2, y + sum, rshift(y, 5) + k3)) % TWO32
  end
  return y, z
end

local function tea_decrypt(y, z, k)
  local k0, k1, k2, k3 = k[1], k[2], k[3], k[4]
  local sum = DECRYPT_SUM
  for _ = 1, 16 do
    z = (z - bxor(lshift(y, 4) + k2, y + sum, rshift(y, 5) + k3)) % TWO32
    y = (y - bxor(lshift(z, 4) + k0, z + sum, rshift(z, 5) + k1)) % TWO32
    sum = (sum - DELTA) % TWO32
  end
  return y, z
end

local function word_bytes(w)
  return math.floor(w / 16777216) % 256, math.floor(w / 65536) % 256, math.floor(w / 256) % 256, w % 256
end

-- Decrypts a chained frame: X(i) = D(C(i) ^ X(i-1)), P(i) = X(i) ^ C(i-1),
-- with C(-1) = X(-1) = 0. The plain frame is a header byte (low 3 bits: the
-- filler length), the filler, two salt bytes, the payload and seven zero
-- bytes. Returns the payload, or nil when the frame does not check out.
local function decrypt_frame(cipher, k)
  local n = #cipher
  if n < 16 or n % 8 ~= 0 then return nil end
  local out = {}
  local cy, cz, xy, xz = 0, 0, 0, 0
  local byte, char = string.byte, string.char
  for i = 1, n, 8 do
    local b1, b2, b3, b4, b5, b6, b7, b8 = byte(cipher, i, i + 7)
    local y = ((b1 * 256 + b2) * 256 + b3) * 256 + b4
    local z = ((b5 * 256 + b6) * 256 + b7) * 256 + b8
    local ny, nz = tea_decrypt(bxor(y, xy), bxor(z, xz), k)
    local py, pz = bxor(ny, cy), bxor(nz, cz)
    xy, xz, cy, cz = ny, nz, y, z
    local p1, p2, p3, p4 = word_bytes(py)
    local p5, p6, p7, p8 = word_bytes(pz)
    out[#out + 1] = char(p1, p2, p3, p4, p5, p6, p7, p8)
  end
  local plain = table.concat(out)
  local pad = band(plain:byte(1), 7)
  local payload_len = n - pad - 10
  if payload_len < 0 then return nil end
  if plain:sub(n - 6) ~= "\0\0\0\0\0\0\0" then return nil end
  return plain:sub(4 + pad, 3 + pad + payload_len)
end

-- ---- hex and keys ------------------------------------------------------------

local function from_hex(text)
  if #text % 2 ~= 0 or text:find("[^0-9a-fA-F]") then return nil end
  return (text:gsub("..", function(h) return string.char(tonumber(h, 16)) end))
end

local function to_hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- The cipher over plain Lua strings, for its known-answer tests (each script
-- tshark loads has an environment of its own; _G is shared).
_G.cwsso_cipher = {
  key_words = key_words,
  tea_encrypt = tea_encrypt,
  tea_decrypt = tea_decrypt,
  decrypt_frame = decrypt_frame,
  from_hex = from_hex,
  to_hex = to_hex,
}

-- ---- preferences ---------------------------------------------------------------

proto.prefs.tcp_port = Pref.uint("Gateway TCP port", 0,
  "The TCP port the gateway listens on (0: none; Decode As works as well)")
proto.prefs.key_file = Pref.string("Key file", "",
  "A file of UIN=HEX lines (32 hex digits each; blank lines and # comments ignored), "
  .. "as gateway_sim --capture and the demo write them")
proto.prefs.fallback_key = Pref.string("Fallback key", string.rep("0", 32),
  "The key of encryptType 2 bodies, 32 hex digits (the build's CODECWRAPPER_FALLBACK_KEY)")
proto.prefs.max_total = Pref.uint("Largest total", 1048576,
  "A packet total above this, as above the client's maximum package size, leaves the stream stuck")
proto.prefs.show_secrets = Pref.bool("Show secrets", false,
  "Show the bytes of d2, a2 and reqToken, the payload of login.auth requests (the credentials) "
  .. "and of login.auth and sim.inspect answers")

-- The keys in use: uin -> key words, the fallback key's words, and what went
-- wrong loading them: the key file's problem and the fallback key's, each
-- shown where a packet fails for want of that key.
local account_keys = {}
local fallback_words = key_words(string.rep("\0", 16))
local key_file_problem, fallback_problem = nil, nil

-- A key file is a few lines; anything larger is not one.
local KEY_FILE_LIMIT = 1048576

-- The key file's bytes, or nil and why not. The path comes from a
-- preference, so it may name anything: only a regular file is read, and never
-- more than KEY_FILE_LIMIT bytes. Plain Lua has no stat: a directory is told by
-- Dir.exists; a FIFO by its failing seek, once open, but opening one for
-- reading alone waits for a writer, so the file is opened for reading and
-- writing (which returns at once; nothing is written). A file that may not be
-- written is opened for reading alone. A device that seeks (/dev/zero) is
-- told by the bytes it gives, which its size does not account for.
local EACCES, EPERM, EROFS = 13, 1, 30
local function read_key_file(path)
  if Dir and Dir.exists and Dir.exists(path) == true then return nil, "it is a directory" end
  local f, err, code = io.open(path, "r+b")
  if not f and (code == EACCES or code == EPERM or code == EROFS) then f, err = io.open(path, "rb") end
  if not f then return nil, tostring(err) end
  local size = f:seek("end")
  if not size then
    f:close()
    return nil, "it is not a regular file (it cannot seek: a FIFO, socket or terminal)"
  end
  if size > KEY_FILE_LIMIT then
    f:close()
    return nil, "it is larger than " .. KEY_FILE_LIMIT .. " bytes"
  end
  f:seek("set")
  local data, rerr = f:read(KEY_FILE_LIMIT + 1)
  f:close()
  if data == nil and rerr then return nil, tostring(rerr) end
  data = data or ""
  if #data ~= size then return nil, "it is not a regular file (it gives bytes beyond its size)" end
  return data
end

local function load_keys()
  account_keys = {}
  key_file_problem, fallback_problem = nil, nil
  local fallback = from_hex(proto.prefs.fallback_key or "")
  if fallback and #fallback == 16 then
    fallback_words = key_words(fallback)
  else
    fallback_problem = "the fallback key preference is not 32 hex digits; the zero key is used"
    fallback_words = key_words(string.rep("\0", 16))
  end
  local path = proto.prefs.key_file or ""
  if path == "" then return end
  local text, why = read_key_file(path)
  if not text then
    key_file_problem = "cannot read the key file: " .. why
    return
  end
  local number = 0
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    number = number + 1
    line = line:gsub("^%s+", ""):gsub("%s+$", "")
    if line ~= "" and line:sub(1, 1) ~= "#" then
      local uin, hex = line:match("^([^=]+)=(.*)$")
      local key = hex and from_hex(hex)
      if uin and key and #key == 16 then
        account_keys[uin] = key_words(key)
      elseif not key_file_problem then
        key_file_problem = "key file line " .. number .. " is not UIN=<32 hex digits>"
      end
    end
  end
end

-- The key problem behind an undecodable packet, if any: the key file's for
-- the account key, the fallback key preference's for encryptType 2.
local function key_problem_of(p)
  if p.error == "no account key" or (p.error == "decryption failed" and p.encryptType == 1) then
    return key_file_problem
  end
  if p.error == "decryption failed" and p.encryptType == 2 then return fallback_problem end
  return nil
end

-- ---- fields --------------------------------------------------------------------

local protection_names = { [0] = "clear", [1] = "account key", [2] = "fallback key", [3] = "clear" }

local f = {
  direction = ProtoField.string("cwsso.direction", "Direction"),
  connection = ProtoField.uint32("cwsso.connection", "Connection",  base.DEC, nil, nil,
    "The connections in the order the capture shows them, from 1, as the simulator and the demo count them"),
  total = ProtoField.int32("cwsso.total", "Total"),
  leadWord = ProtoField.int32("cwsso.leadWord", "Lead word"),
  encryptType = ProtoField.uint8("cwsso.encryptType", "Encrypt type", base.DEC, protection_names),
  d2_length = ProtoField.uint32("cwsso.d2_length", "d2 length"),
  d2 = ProtoField.bytes("cwsso.d2", "d2"),
  callerFlag = ProtoField.uint8("cwsso.callerFlag", "Caller flag", base.HEX),
  uin = ProtoField.string("cwsso.uin", "uin"),
  body_length = ProtoField.uint32("cwsso.body_length", "Body length"),
  headLength = ProtoField.int32("cwsso.headLength", "Head length"),
  seq = ProtoField.int32("cwsso.seq", "Sequence number"),
  appParam1 = ProtoField.int32("cwsso.appParam1", "appParam1"),
  appParam2 = ProtoField.int32("cwsso.appParam2", "appParam2"),
  reserved = ProtoField.bytes("cwsso.reserved", "Reserved"),
  a2_length = ProtoField.uint32("cwsso.a2_length", "a2 length"),
  a2 = ProtoField.bytes("cwsso.a2", "a2"),
  serviceCmd = ProtoField.string("cwsso.serviceCmd", "Service command"),
  reqToken_length = ProtoField.uint32("cwsso.reqToken_length", "reqToken length"),
  reqToken = ProtoField.bytes("cwsso.reqToken", "reqToken"),
  imei = ProtoField.string("cwsso.imei", "imei"),
  ksid = ProtoField.bytes("cwsso.ksid", "ksid"),
  headForm = ProtoField.string("cwsso.headForm", "Head form"),
  retCode = ProtoField.int32("cwsso.retCode", "Return code"),
  result = ProtoField.int32("cwsso.result", "Client result code"),
  respText = ProtoField.string("cwsso.respText", "Response text"),
  payload_length = ProtoField.uint32("cwsso.payload_length", "Payload length"),
  payload = ProtoField.bytes("cwsso.payload", "Payload"),
  error = ProtoField.string("cwsso.error", "Undecodable"),
  stream_end = ProtoField.string("cwsso.stream_end", "Stream end"),
  declared_total = ProtoField.int32("cwsso.declared_total", "Declared total"),
  available = ProtoField.uint32("cwsso.available", "Bytes present"),
  ignored = ProtoField.uint32("cwsso.ignored", "Bytes the stuck client ignores"),
}
-- Registered in wire order, so that field lists read like the packet.
local field_order = { "direction", "connection", "total", "leadWord", "encryptType", "d2_length", "d2", "callerFlag", "uin",
  "body_length", "headLength", "seq", "appParam1", "appParam2", "reserved", "retCode", "result", "respText",
  "a2_length", "a2", "serviceCmd", "reqToken_length", "reqToken", "imei", "ksid", "headForm", "payload_length",
  "payload", "error", "stream_end", "declared_total", "available", "ignored" }
local registered = {}
for _, name in ipairs(field_order) do registered[#registered + 1] = assert(f[name], name) end
for name in pairs(f) do
  local listed = false
  for _, n in ipairs(field_order) do listed = listed or n == name end
  assert(listed, "field " .. name .. " is not in field_order")
end
proto.fields = registered

local e = {
  undecodable = ProtoExpert.new("cwsso.undecodable.expert", "Undecodable packet",
    expert.group.UNDECODED, expert.severity.WARN),
  bad_total = ProtoExpert.new("cwsso.bad_total", "Bad total: the client's stream is stuck",
    expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("cwsso.truncated", "The connection ends inside a packet",
    expert.group.MALFORMED, expert.severity.ERROR),
  stuck = ProtoExpert.new("cwsso.stuck", "Data after a bad total",
    expert.group.SEQUENCE, expert.severity.WARN),
  keys = ProtoExpert.new("cwsso.keys", "Key preferences", expert.group.PROTOCOL, expert.severity.WARN),
  internal = ProtoExpert.new("cwsso.internal", "Dissector fault", expert.group.MALFORMED, expert.severity.ERROR),
}
proto.experts = { e.undecodable, e.bad_total, e.truncated, e.stuck, e.keys, e.internal }

local tcp_stream = Field.new("tcp.stream")
local tcp_nxtseq = Field.new("tcp.nxtseq")
local tcp_fin = Field.new("tcp.flags.fin")
local tcp_rst = Field.new("tcp.flags.reset")
local tcp_srcport = Field.new("tcp.srcport")
local tcp_dstport = Field.new("tcp.dstport")

-- "1 byte", "2 bytes".
local function bytes_count(n) return n .. (n == 1 and " byte" or " bytes") end

-- ---- packet parsing --------------------------------------------------------------

-- The reasons match cw_dissect's, so the two can be compared.
local TRUNCATED, BAD_LENGTH = "truncated", "length word below 4"

local function be32(s, at)  -- 1-based, unsigned
  local b1, b2, b3, b4 = s:byte(at, at + 3)
  return ((b1 * 256 + b2) * 256 + b3) * 256 + b4
end

local EMPTY_LV = "\0\0\0\4"

local function signed(u) return u >= 2147483648 and u - TWO32 or u end

-- Bounded reader over the Lua string s (positions 1-based). Every read checks
-- what is left first; one that does not fit fails the reader, and from then
-- on every read returns nil, so no later field is read from where an earlier
-- one should have been.
local Reader = {}
Reader.__index = Reader
local function reader(s) return setmetatable({ s = s, pos = 1, failed = false }, Reader) end
function Reader:left() return #self.s - self.pos + 1 end
function Reader:at() return self.pos - 1 end  -- 0-based offset of the next read
function Reader:fail()
  self.failed = true
  return nil
end
function Reader:u8()
  if self.failed or self:left() < 1 then return self:fail() end
  local v = self.s:byte(self.pos)
  self.pos = self.pos + 1
  return v
end
function Reader:i32()
  if self.failed or self:left() < 4 then return self:fail() end
  local v = signed(be32(self.s, self.pos))
  self.pos = self.pos + 4
  return v
end
function Reader:skip(n)
  if self.failed or self:left() < n then return self:fail() end
  self.pos = self.pos + n
  return true
end
-- An LV: returns the offset (0-based) of its length word and the value, or
-- nil and why.
function Reader:lv()
  local at = self:at()
  local word = self:i32()
  if not word then return nil, TRUNCATED end
  if word < 4 then
    self:fail()
    return nil, BAD_LENGTH
  end
  if word - 4 > self:left() then
    self:fail()
    return nil, TRUNCATED
  end
  local value = self.s:sub(self.pos, self.pos + word - 5)
  self.pos = self.pos + word - 4
  return at, value
end

-- The client's resultCode for a gateway retCode.
local result_map = { [0] = 1000, [6] = 1002, [9] = 2001, [12] = 2002, [13] = 2003 }

-- Parses one whole packet (the Lua string s). Returns a table of what was
-- read, with offsets for the tree; `error` is set when it is undecodable.
local function parse_packet(s, is_request)
  local p = { is_request = is_request }
  local r = reader(s)
  p.total = r:i32()
  p.leadWord = r:i32()
  p.encryptType_at = r:at()
  p.encryptType = r:u8()
  if not p.encryptType then p.error = TRUNCATED; return p end
  if is_request then
    local at, d2 = r:lv()
    if not at then p.error = d2; return p end
    p.d2_at, p.d2 = at, d2
  end
  p.callerFlag_at = r:at()
  p.callerFlag = r:u8()
  if not p.callerFlag then p.error = TRUNCATED; return p end
  local at, uin = r:lv()
  if not at then p.error = uin; return p end
  p.uin_at, p.uin = at, uin
  p.body_at = r.pos - 1
  local body = s:sub(r.pos)

  local t = p.encryptType
  local plain
  if t == 0 or (t == 3 and not is_request) then
    plain = body
  elseif t == 1 or t == 2 then
    local k
    if t == 2 then
      k = fallback_words
    else
      k = account_keys[uin]
      if not k then p.error = "no account key"; return p end
    end
    plain = decrypt_frame(body, k)
    if not plain then p.error = "decryption failed"; return p end
    p.decrypted = true
  else
    p.error = "unknown encrypt type"
    return p
  end
  p.plain = plain

  local b = reader(plain)
  p.headLength = b:i32()
  p.seq = b:i32()
  if is_request then
    p.appParam1 = b:i32()
    p.appParam2 = b:i32()
    p.reserved_at = b:at()
    if not b:skip(12) then p.error = TRUNCATED; return p end
    for _, name in ipairs({ "a2", "serviceCmd", "reqToken", "imei", "ksid" }) do
      local vat, value = b:lv()
      if not vat then p.error = value; return p end
      p[name .. "_at"], p[name] = vat, value
    end
    if p.headLength < 0 or p.headLength ~= b.pos - 1 then p.error = "head length mismatch"; return p end
    p.headForm = (p.a2 == "" and p.imei == "" and p.ksid == "") and "short" or "full"
  else
    p.retCode = b:i32()
    if not p.retCode then p.error = TRUNCATED; return p end
    for _, name in ipairs({ "respText", "serviceCmd", "reqToken" }) do
      local vat, value = b:lv()
      if not vat then p.error = value; return p end
      p[name .. "_at"], p[name] = vat, value
    end
    p.result = result_map[p.retCode] or p.retCode
  end
  p.payload_at = b:at()
  p.payload = plain:sub(b.pos)
  -- The client writes an empty LV where a request has no payload; a response
  -- without one simply ends after its head.
  p.no_payload = p.payload == "" or (is_request and p.payload == EMPTY_LV)
  return p
end

-- ---- the tree --------------------------------------------------------------------

-- Commands compare lower-cased in A to Z only, as the library compares them.
local function ascii_lower(text) return (text:gsub("[A-Z]", function(c) return string.char(c:byte() + 32) end)) end

-- Payloads that are secret, and what they hold: a login.auth request carries
-- the credentials, its answer the issued session key and tokens, and a
-- sim.inspect answer echoes the request's tokens.
local secret_requests = { ["login.auth"] = "the credentials" }
local secret_answers = { ["login.auth"] = "the issued session key and tokens", ["sim.inspect"] = "the request's tokens" }
local function secret_payload(p)
  if not p.serviceCmd or p.no_payload or proto.prefs.show_secrets then return nil end
  return (p.is_request and secret_requests or secret_answers)[ascii_lower(p.serviceCmd)]
end

-- A range of tvb, or nil where it would run past the end (an out-of-range
-- range is a Lua error) or hold nothing.
local function span(tvb, at, length)
  if at == nil or length == nil or at < 0 or length <= 0 or at + length > tvb:len() then return nil end
  return tvb(at, length)
end

-- Adds a field over a range when the range fits, else as a value alone.
local function add_at(tree, field, range, value)
  if range then
    if value ~= nil then return tree:add(field, range, value) end
    return tree:add(field, range)
  end
  if value ~= nil then return tree:add(field, value) end
end

local function add_lv(tree, tvb, at, value, field, length_field)
  if length_field then
    add_at(tree, length_field, span(tvb, at, 4), #value)
    local bytes = span(tvb, at + 4, #value)
    if proto.prefs.show_secrets and bytes then tree:add(field, bytes) end
  else
    add_at(tree, field, span(tvb, at, 4 + #value), value)
  end
end

local function first_hex(s, n)
  if #s <= n then return to_hex(s) end
  return to_hex(s:sub(1, n)) .. ".."
end

-- Length of the well-formed UTF-8 sequence at position i of s (1 to 4), or 0
-- when there is none (overlong forms, surrogates, code points above U+10FFFF).
local function utf8_length(s, i)
  local b = s:byte(i)
  if b < 0x80 then return 1 end
  local function cont(k)
    local c = s:byte(i + k)
    return c ~= nil and c >= 0x80 and c <= 0xBF
  end
  local function second(lo, hi)
    local c = s:byte(i + 1)
    return c ~= nil and c >= lo and c <= hi
  end
  if b >= 0xC2 and b <= 0xDF then return cont(1) and 2 or 0 end
  if b == 0xE0 then return (second(0xA0, 0xBF) and cont(2)) and 3 or 0 end
  if (b >= 0xE1 and b <= 0xEC) or b == 0xEE or b == 0xEF then return (cont(1) and cont(2)) and 3 or 0 end
  if b == 0xED then return (second(0x80, 0x9F) and cont(2)) and 3 or 0 end
  if b == 0xF0 then return (second(0x90, 0xBF) and cont(2) and cont(3)) and 4 or 0 end
  if b >= 0xF1 and b <= 0xF3 then return (cont(1) and cont(2) and cont(3)) and 4 or 0 end
  if b == 0xF4 then return (second(0x80, 0x8F) and cont(2) and cont(3)) and 4 or 0 end
  return 0
end

-- Text as the Info column and labels show it, escaped as every tool of the
-- project escapes wire text: the C0 controls and DEL, the C1 controls and
-- every byte outside well-formed UTF-8 as \xNN (a zero byte would end the
-- column's text there, control bytes would steer a terminal or break a line),
-- a backslash as \\; other UTF-8 stays as it is.
local function printable(text)
  if text == nil then return "?" end
  local out, i, n = {}, 1, #text
  while i <= n do
    local len = utf8_length(text, i)
    local b = text:byte(i)
    local c1 = len == 2 and b == 0xC2 and text:byte(i + 1) <= 0x9F
    if len == 0 or c1 or (len == 1 and (b < 0x20 or b == 0x7F)) then
      local k = len == 0 and 1 or len
      for j = i, i + k - 1 do out[#out + 1] = string.format("\\x%02x", text:byte(j)) end
      i = i + k
    else
      local piece = text:sub(i, i + len - 1)
      out[#out + 1] = piece == "\\" and "\\\\" or piece
      i = i + len
    end
  end
  return table.concat(out)
end

local function payload_words(p)
  if p.no_payload then return "no payload" end
  local secret = secret_payload(p)
  if secret then return "payload <" .. secret .. ", not shown>" end
  return "payload " .. first_hex(p.payload, 12)
end

-- The Info column text of one packet, in the demo transcript's form.
local function info_line(p, conn, size)
  local arrow = p.is_request and "->" or "<-"
  local head = string.format("%s c%d %5d B  type=%s", arrow, conn, size, p.encryptType or "?")
  if p.error then
    -- A key that could not be loaded shows where it is missed, not only
    -- among the expert infos.
    local problem = key_problem_of(p)
    return head .. "  UNDECODABLE (" .. p.error .. ")" .. (problem and ("  [" .. printable(problem) .. "]") or "")
  end
  local form = p.is_request and p.headForm or "resp"
  local line = string.format("%s  head=%-5s  seq=%-3d %-20s", head, form, p.seq, printable(p.serviceCmd))
  if p.is_request then
    line = line .. "  body " .. first_hex(p.raw_body, 12)
    if p.no_payload or secret_payload(p) then line = line .. "  " .. payload_words(p) end
    return line
  end
  return line .. "  retCode=" .. p.retCode .. " result=" .. p.result .. " " .. payload_words(p)
end

local function add_packet(tvb, tree, p, conn)
  local n = tvb:len()
  local label = (p.is_request and "Request" or "Response")
  if p.error then
    label = label .. ", undecodable (" .. p.error .. ")"
  else
    label = label .. ", seq " .. p.seq .. ", " .. printable(p.serviceCmd)
    if not p.is_request then label = label .. ", retCode=" .. p.retCode .. " result=" .. p.result end
  end
  local item = tree:add(proto, tvb(), "Codec wrapper SSO " .. label)
  item:add(f.direction, p.is_request and "request" or "response"):set_generated()
  item:add(f.connection, conn):set_generated()
  add_at(item, f.total, span(tvb, 0, 4))
  add_at(item, f.leadWord, span(tvb, 4, 4))
  if p.encryptType then add_at(item, f.encryptType, span(tvb, p.encryptType_at, 1)) end
  if p.d2_at then add_lv(item, tvb, p.d2_at, p.d2, f.d2, f.d2_length) end
  if p.callerFlag then add_at(item, f.callerFlag, span(tvb, p.callerFlag_at, 1)) end
  if p.uin_at then add_lv(item, tvb, p.uin_at, p.uin, f.uin) end
  if p.body_at then item:add(f.body_length, n - p.body_at) end

  if p.plain and #p.plain > 0 then
    local body_tvb
    if p.decrypted then
      body_tvb = ByteArray.new(p.plain, true):tvb("Decrypted body")
    else
      body_tvb = tvb(p.body_at, n - p.body_at):tvb()
    end
    local pn = body_tvb:len()
    local head = item:add(proto, body_tvb(), (p.decrypted and "Decrypted body" or "Body"))
    local function int_at(field, at) add_at(head, field, span(body_tvb, at, 4)) end
    int_at(f.headLength, 0)
    int_at(f.seq, 4)
    if p.is_request then
      int_at(f.appParam1, 8)
      int_at(f.appParam2, 12)
      add_at(head, f.reserved, span(body_tvb, p.reserved_at, 12))
    else
      int_at(f.retCode, 8)
      if p.result then head:add(f.result, p.result):set_generated() end
    end
    if p.a2_at then add_lv(head, body_tvb, p.a2_at, p.a2, f.a2, f.a2_length) end
    if p.respText_at then add_lv(head, body_tvb, p.respText_at, p.respText, f.respText) end
    if p.serviceCmd_at then add_lv(head, body_tvb, p.serviceCmd_at, p.serviceCmd, f.serviceCmd) end
    if p.reqToken_at then add_lv(head, body_tvb, p.reqToken_at, p.reqToken, f.reqToken, f.reqToken_length) end
    if p.imei_at then add_lv(head, body_tvb, p.imei_at, p.imei, f.imei) end
    if p.ksid_at then add_at(head, f.ksid, span(body_tvb, p.ksid_at + 4, #p.ksid)) end
    if p.headForm then head:add(f.headForm, p.headForm):set_generated() end
    if p.payload_at then
      local plen = pn - p.payload_at
      local range = span(body_tvb, p.payload_at, plen)
      local secret = secret_payload(p)
      if p.no_payload then
        -- A request's empty LV is no payload: its length shows as 0.
        add_at(head, f.payload_length, range, 0)
        head:add("Payload: none" .. (plen > 0 and " (an empty LV, 00 00 00 04)" or ""))
      else
        add_at(head, f.payload_length, range, plen)
        if secret then
          head:add("Payload: " .. secret .. ", not shown (preference \"Show secrets\")")
        elseif range then
          head:add(f.payload, range)
        end
      end
    end
  end
  if p.error then
    item:add(f.error, p.error)
    local why = p.error
    if p.error == "no account key" then
      why = why .. ": add a line " .. printable(p.uin or "UIN") .. "=<key> to the key file"
    elseif p.error == "decryption failed" and p.encryptType == 2 then
      why = why .. ": check the fallback key preference"
    end
    item:add_proto_expert_info(e.undecodable, "Undecodable packet: " .. why)
    local problem = key_problem_of(p)
    if problem then item:add_proto_expert_info(e.keys, problem) end
  end
  return item
end

-- ---- stream state ------------------------------------------------------------------
--
-- Set on the first pass only (pinfo.visited false), read on every pass:
--   stuck[key]    frame of the bad total after which the client takes nothing
--   pending[key]  an unfinished packet: where it starts (stream offset), its
--                 total, the bytes of it seen so far and its first frame
--   ended[frame]  what a FIN or RST frame says about its direction's stream
--   gateway_port[stream]
--   connection[stream]  the connection's number, from 1 in the order the
--                 connections first carry a packet (tcp.stream counts from 0
--                 and counts every TCP connection of the capture)
local stuck, pending, ended, gateway_port, connection = {}, {}, {}, {}, {}
local connections = 0

function proto.init()
  stuck, pending, ended, gateway_port, connection = {}, {}, {}, {}, {}
  connections = 0
  load_keys()
end

local function connection_number(stream, visited)
  local n = connection[stream]
  if n == nil and not visited then
    connections = connections + 1
    n = connections
    connection[stream] = n
  end
  return n or 0
end

local DESEGMENT_MORE = DESEGMENT_ONE_MORE_SEGMENT

local function field_value(extractor)
  local v = extractor()
  return v and v.value
end

local function end_item(tree, range, is_request, conn, kind, declared, available, expert_field, text)
  local label = "Codec wrapper SSO stream end: " .. text
  local item = range and tree:add(proto, range, label) or tree:add(proto, label)
  item:add(f.direction, is_request and "request" or "response"):set_generated()
  item:add(f.connection, conn):set_generated()
  item:add(f.stream_end, kind)
  item:add(f.declared_total, declared)
  item:add(f.available, available)
  item:add_proto_expert_info(expert_field, text)
  return item
end

-- A fault of this dissector is shown as an item of its own (expert info on
-- the root of the tree would show nowhere) instead of ending the dissection
-- of the segment; the tests look for it as they look for Lua errors.
local function report_fault(tree, err)
  tree:add(proto, "Codec wrapper SSO: dissector fault"):add_proto_expert_info(e.internal,
    "Dissector fault: " .. tostring(err))
end

local function dissect_segment(tvb, pinfo, tree)
  local len = tvb:len()
  if len ~= tvb:reported_len() then
    tree:add_proto_expert_info(e.truncated, "Packet cut short by the capture's snapshot length")
    return len
  end
  local gw = pinfo.match_uint
  local is_request = pinfo.dst_port == gw
  local stream = field_value(tcp_stream) or 0
  if not pinfo.visited then gateway_port[stream] = gw end
  local conn = connection_number(stream, pinfo.visited)
  local key = stream .. (is_request and ">" or "<")
  pinfo.cols.protocol = "CWSSO"

  local stuck_frame = stuck[key]
  if stuck_frame and pinfo.number > stuck_frame then
    local item = tree:add(proto, tvb(), "Codec wrapper SSO: ignored by the client")
    item:add(f.connection, conn):set_generated()
    item:add(f.ignored, tvb(), len)
    item:add_proto_expert_info(e.stuck, "The client's stream is stuck since the bad total in frame "
      .. stuck_frame .. "; it ignores " .. (len == 1 and "this byte" or ("these " .. len .. " bytes")))
    pinfo.cols.info = (is_request and "-> " or "<- ") .. "c" .. conn .. " " .. len .. " B after a bad total"
    return len
  end

  local nxtseq = field_value(tcp_nxtseq)
  local base = nxtseq and (nxtseq - len) or nil  -- stream offset of the tvb's first byte
  local first_info, more = nil, 0
  local offset = 0
  local waiting = nil
  while offset < len do
    local left = len - offset
    if left < 4 then
      waiting = { at = offset, total = 0 }
      break
    end
    local total = tvb(offset, 4):int()
    if total == 0 or total > proto.prefs.max_total then
      local kind = total == 0 and "zero_total" or "too_large"
      local text = total == 0 and "declared total 0" or
        ("declared total " .. total .. " above the maximum " .. proto.prefs.max_total)
      end_item(tree, tvb(offset), is_request, conn, kind, total, left, e.bad_total,
        "Bad total: " .. text .. "; the client reports it as invalid data and the stream is stuck")
      if not pinfo.visited and not stuck[key] then stuck[key] = pinfo.number end
      first_info = first_info or string.format("%s c%d bad total %d: the stream is stuck",
        is_request and "->" or "<-", conn, total)
      offset = len
      break
    end
    local size = total
    local p
    if total < 0 then
      size = left
      p = { is_request = is_request, error = "negative total " .. total .. "; the client drops everything buffered" }
    elseif total < 4 then
      p = { is_request = is_request, error = "total " .. total .. " is shorter than its own length word" }
    elseif total > left then
      waiting = { at = offset, total = total }
      break
    end
    local sub = tvb(offset, size):tvb()
    if not p then
      local raw = sub:raw()
      p = parse_packet(raw, is_request)
      p.raw_body = p.body_at and raw:sub(p.body_at + 1) or ""
    end
    local ok, err = pcall(add_packet, sub, tree, p, conn)
    if not ok then report_fault(tree, err) end
    local shown, line = pcall(info_line, p, conn, size)
    if not shown then
      report_fault(tree, line)
      line = (is_request and "-> c" or "<- c") .. conn .. " " .. size .. " B"
    end
    if first_info then more = more + 1 else first_info = line end
    offset = offset + size
  end

  if waiting then
    -- One segment more at a time, also when the total says how many bytes
    -- are missing: each call then shows how much of the packet has come, which
    -- is what the end of the connection reports (TCP gives no word of the
    -- bytes it holds back).
    pinfo.desegment_offset = waiting.at
    pinfo.desegment_len = DESEGMENT_MORE
    if not pinfo.visited then
      local start = base and (base + waiting.at)
      local prev = pending[key]
      local frame = (prev and prev.start == start) and prev.frame or pinfo.number
      pending[key] = { start = start, total = waiting.total, present = len - waiting.at, frame = frame }
    end
  elseif not pinfo.visited then
    pending[key] = nil
  end
  if first_info then
    if more > 0 then first_info = first_info .. "  [+" .. more .. " more]" end
    -- A segment that ends a reassembled packet and then holds packets of its
    -- own is dissected twice; TCP fences the column after the first, so the
    -- second text is appended to it: separated, so both read.
    local shown = tostring(pinfo.cols.info)
    if shown:find("^[-<][->] c%d") then first_info = "  |  " .. first_info end
    pinfo.cols.info = first_info
  end
  return len
end

function proto.dissector(tvb, pinfo, tree)
  local ok, result = pcall(dissect_segment, tvb, pinfo, tree)
  if not ok then
    report_fault(tree, result)
    return tvb:len()
  end
  return result
end

-- ---- the end of a connection ---------------------------------------------------------
--
-- TCP never hands a reassembly that waits for more bytes back when the
-- connection closes, so a packet cut off by the end is found here: at a FIN
-- or RST, the direction's unfinished packet (if any) is reported.

local ender = Proto("cwsso_end", "Codec wrapper SSO connection end")

function ender.dissector(tvb, pinfo, tree)
  if next(pending) == nil and next(ended) == nil then return end
  local verdict = ended[pinfo.number]
  if verdict == nil and not pinfo.visited then
    if not (field_value(tcp_fin) or field_value(tcp_rst)) then return end
    local stream = field_value(tcp_stream)
    local gw = stream and gateway_port[stream]
    if not gw then return end
    local is_request = field_value(tcp_dstport) == gw
    local key = stream .. (is_request and ">" or "<")
    local p = pending[key]
    if not p then return end
    -- The bytes of the packet that came before the end, as the dissector saw
    -- them: not the FIN's or RST's sequence number, which a reordered or
    -- retransmitted segment, or a gap before it, puts anywhere.
    verdict = { is_request = is_request, total = p.total, present = p.present, frame = p.frame, stream = stream }
    ended[pinfo.number] = verdict
    pending[key] = nil
  end
  if not verdict then return end
  local text
  if verdict.total == 0 then
    text = string.format("the connection ends %s into a packet, too few for a total", bytes_count(verdict.present))
  else
    text = string.format("the connection ends inside a packet: declared total %d, %s present",
      verdict.total, bytes_count(verdict.present))
  end
  end_item(tree, nil, verdict.is_request, connection[verdict.stream] or 0, "partial", verdict.total, verdict.present, e.truncated,
    "Truncated: " .. text .. " (it starts in frame " .. verdict.frame .. ")")
end

register_postdissector(ender)

-- ---- registration ------------------------------------------------------------------

local registered_port = 0

-- Wireshark applies -o and saved preferences after the script has loaded,
-- and then calls prefs_changed: the port is registered there.
local function apply_prefs()
  local tcp_table = DissectorTable.get("tcp.port")
  if registered_port ~= 0 then tcp_table:remove(registered_port, proto) end
  registered_port = proto.prefs.tcp_port
  if registered_port ~= 0 then tcp_table:add(registered_port, proto) end
  load_keys()
end

proto.prefs_changed = apply_prefs
DissectorTable.get("tcp.port"):add_for_decode_as(proto)
apply_prefs()
