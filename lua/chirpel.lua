--[==[
chirpel.lua: Chirpel FX Generator's sounds inside a LÖVE game, through LuaJIT's FFI and libchirpel.

Drop this file and libchirpel.so.1 into the game's folder (beside main.lua; for a fused game,
beside its executable), or install libchirpel1, which puts the library on the system's library
path; a game shipped as a .love file uses the installed one. Then:

  local chirpel = require("chirpel")
  local coin = chirpel.preset("coin", 7)                   -- a sound code, 132 characters
  local source = love.audio.newSource(chirpel.render(coin), "static")
  source:play()

A sound is its code, a plain string: it is what the window and chirpel-cli print, it can be kept in
the game's source or saved, and it renders to the same samples everywhere.

  chirpel.render(code [, rate [, seed]])  -> love.sound.SoundData, 16-bit mono at rate (44100 by
      default, 8000 to 192000): the samples `chirpel-cli render --rate RATE --bits 16` writes,
      exactly. seed (default 1, as chirpel-cli's) drives noise; another one varies a noise sound.
  chirpel.random(seed)                    -> a code, as `chirpel-cli random --seed SEED`
  chirpel.preset(name, seed)              -> a code of the family name ("coin", "laser",
      "explosion", "powerup", "hit", "jump", "blip"), as `chirpel-cli preset NAME --seed SEED`
  chirpel.mutate(code, seed)              -> a variation of code, as `chirpel-cli mutate`
  chirpel.presets                         -> the family names, in the window's order
  chirpel.version()                       -> the loaded library's version, "MAJOR.MINOR.PATCH"

Every error (a text that is not a code, an unknown family, a rate out of range) is raised with the
library's own message. The functions keep no state and may be called from any thread (love.thread
included, each thread requiring this file itself).
]==]

local ffi = require("ffi")

-- The parts of include/chirpel/chirpel.h this file calls, as the header declares them. The record
-- is the header's, size member first: the library checks that size against the layouts it knows.
-- Declared once per Lua state, so that loading this file again (a hot reload) does not fail on a
-- redefinition.
if not pcall(ffi.typeof, "chirpel_sound") then
  ffi.cdef([[
typedef struct chirpel_sound {
  uint32_t size;
  int32_t wave_type;
  float base_freq, freq_limit, ramp, d_ramp, square_duty, duty_sweep, vibrato_strength,
    vibrato_speed, vibrato_delay, attack, sustain, decay, punch, lpf_resonance, lpf_freq,
    lpf_ramp, hpf_freq, hpf_ramp, phase_offset, phase_ramp, repeat_speed, arp_speed, arp_amount;
  int32_t super_sample;
  int32_t pad_byte;
} chirpel_sound;
const char* chirpel_version(void);
const char* chirpel_strerror(int status);
void chirpel_free(void* memory);
int chirpel_decode_strict(const char* text, size_t length, chirpel_sound* out);
int chirpel_encode(const chirpel_sound* sound, char* out, size_t capacity, size_t* size);
int chirpel_render_samples_alloc(const chirpel_sound* sound, uint32_t seed, uint32_t rate,
                                 int type, void** out, size_t* count);
int chirpel_random(uint32_t seed, chirpel_sound* out, size_t count);
int chirpel_preset(const char* name, uint32_t seed, chirpel_sound* out, size_t count);
int chirpel_mutate(const chirpel_sound* input, uint32_t seed, chirpel_sound* out, size_t count);
int chirpel_preset_name(size_t index, const char** name);
]])
end

-- The soname: the binary interface these declarations are written for.
local LIBRARY = "libchirpel.so.1"
local CODE_LENGTH = 132
local INT16 = 0 -- CHIRPEL_INT16
local UNKNOWN_PRESET = 4 -- CHIRPEL_ERROR_UNKNOWN_PRESET
local PRESET_COUNT = 7

-- The library of the game itself first (in its folder, or beside a fused game's executable), then
-- the system's library path. The name is always the soname, and only the game's own folder is
-- looked in: never the folder that holds the game folder or a .love file, where anything
-- downloaded beside the game may lie, nor a path from the environment or the game's data.
local function load()
  local tried, folders = {}, {}
  if love and love.filesystem then
    -- The game's folder when it runs from one. A .love file or a fused executable is a file,
    -- so nothing opens beneath it.
    folders[1] = love.filesystem.getSource()
    -- The executable's folder is the game's own only when the game is fused into it.
    if love.filesystem.isFused() then
      folders[2] = love.filesystem.getSourceBaseDirectory()
    end
  end
  for i = 1, 2 do
    local path = folders[i] and folders[i] .. "/" .. LIBRARY
    local file = path and io.open(path, "rb")
    if file then
      file:close()
      local ok, loaded = pcall(ffi.load, path)
      if ok then
        return loaded
      end
      tried[#tried + 1] = loaded
    end
  end
  local ok, loaded = pcall(ffi.load, LIBRARY)
  if ok then
    return loaded
  end
  tried[#tried + 1] = loaded
  error("chirpel: cannot load " .. LIBRARY .. " (put it beside the game or install libchirpel1): "
        .. table.concat(tried, "; "), 2)
end

local lib = load()
local SOUND_SIZE = ffi.sizeof("chirpel_sound")

local chirpel = {}

local function fail(status, level)
  error("chirpel: " .. ffi.string(lib.chirpel_strerror(status)), level + 1)
end

local function newSound()
  local sound = ffi.new("chirpel_sound")
  sound.size = SOUND_SIZE
  return sound
end

-- A whole number that fits the library's uint32_t; anything else would be truncated or wrapped
-- by the conversion, so it is refused here.
local function checkUnsigned(value, what, level)
  if type(value) ~= "number" or value ~= math.floor(value) or value < 0 or value > 4294967295 then
    error("chirpel: " .. what .. " must be a whole number from 0 to 4294967295, not "
          .. tostring(value), level + 1)
  end
  return value
end

local function decode(code, level)
  if type(code) ~= "string" then
    error("chirpel: a sound code is a string, not " .. type(code), level + 1)
  end
  local sound = newSound()
  local status = lib.chirpel_decode_strict(code, #code, sound)
  if status ~= 0 then
    fail(status, level + 1)
  end
  return sound
end

local function encode(sound)
  local text = ffi.new("char[?]", CODE_LENGTH + 1)
  local size = ffi.new("size_t[1]")
  local status = lib.chirpel_encode(sound, text, CODE_LENGTH + 1, size)
  if status ~= 0 then
    fail(status, 3)
  end
  return ffi.string(text, CODE_LENGTH)
end

function chirpel.version()
  return ffi.string(lib.chirpel_version())
end

function chirpel.render(code, rate, seed)
  if not (love and love.sound) then
    error("chirpel: render makes a love.sound.SoundData, and needs LÖVE's sound module", 2)
  end
  local sound = decode(code, 2)
  rate = checkUnsigned(rate or 44100, "the rate", 2)
  seed = checkUnsigned(seed or 1, "the seed", 2)
  local samples = ffi.new("void*[1]")
  local count = ffi.new("size_t[1]")
  local status = lib.chirpel_render_samples_alloc(sound, seed, rate, INT16, samples, count)
  if status ~= 0 then
    fail(status, 2)
  end
  local n = tonumber(count[0])
  -- SoundData cannot be empty; a sound that is silence from its start plays as one silent sample.
  local made, data = pcall(love.sound.newSoundData, math.max(n, 1), rate, 16, 1)
  if made and n > 0 then
    ffi.copy(data:getFFIPointer(), samples[0], n * 2)
  end
  lib.chirpel_free(samples[0])
  if not made then
    error("chirpel: " .. tostring(data), 2)
  end
  return data
end

function chirpel.random(seed)
  seed = checkUnsigned(seed, "the seed", 2)
  local sound = newSound()
  local status = lib.chirpel_random(seed, sound, 1)
  if status ~= 0 then
    fail(status, 2)
  end
  return encode(sound)
end

function chirpel.preset(name, seed)
  if type(name) ~= "string" then
    error("chirpel: a preset name is a string, not " .. type(name), 2)
  end
  seed = checkUnsigned(seed, "the seed", 2)
  local sound = newSound()
  -- A name holding a NUL would be cut there in C; it is no family's name.
  local status = UNKNOWN_PRESET
  if not name:find("\0", 1, true) then
    status = lib.chirpel_preset(name, seed, sound, 1)
  end
  if status ~= 0 then
    fail(status, 2)
  end
  return encode(sound)
end

function chirpel.mutate(code, seed)
  local sound = decode(code, 2)
  seed = checkUnsigned(seed, "the seed", 2)
  local out = newSound()
  local status = lib.chirpel_mutate(sound, seed, out, 1)
  if status ~= 0 then
    fail(status, 2)
  end
  return encode(out)
end

chirpel.presets = {}
for index = 0, PRESET_COUNT - 1 do
  local name = ffi.new("const char*[1]")
  if lib.chirpel_preset_name(index, name) == 0 then
    chirpel.presets[#chirpel.presets + 1] = ffi.string(name[0])
  end
end

return chirpel
