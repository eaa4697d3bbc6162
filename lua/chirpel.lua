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
  chirpel.random(seed [, locks [, base]]) -> a code, as `chirpel-cli random --seed SEED`; locks
      (a table or comma-separated string of chirpel_sound's field names, "attack,wave_type")
      keep base's values (a code; the default sound's when none), as `--lock ... --base-code`
  chirpel.preset(name, seed)              -> a code of the family name ("coin", "laser",
      "explosion", "powerup", "hit", "jump", "blip"), as `chirpel-cli preset NAME --seed SEED`
  chirpel.mutate(code, seed [, locks])    -> a variation of code, as `chirpel-cli mutate`; the
      locked fields keep code's values
  chirpel.load_set(path)                  -> the entries of a sound set (NAME.bsfset) in order, as
      {name = ..., code = ...} tables, and the lines that are not entries as {line = N, why = ...}
  chirpel.presets                         -> the family names, in the window's order
  chirpel.version()                       -> the loaded library's version, "MAJOR.MINOR.PATCH"

A sound can also be played block by block, made as it plays, through a queueable source:

  local voice = chirpel.voice(code [, seed])   -- the synthesizer's samples at 44100 Hz
  local source = love.audio.newQueueableSource(44100, 16, 1)
  -- in love.update: while source:getFreeBufferCount() > 0 and not voice:done() do
  --   source:queue(voice:next(1024)) end; source:play()

  voice:next(n)        -> a SoundData of up to n samples (16-bit mono, 44100 Hz), nil once ended:
      the raw samples times voice.scale, the finished render's own scale, so as loud as
      chirpel.render's (a sample may differ from it by one step, and the quiet tail is kept)
  voice:fill(out, n)   -> how many raw float samples went into out, an FFI float buffer of n
      (ffi.new("float[?]", n)); fewer than n only once the sound has ended. Blocks of any sizes,
      one after another, equal the whole raw render bit for bit.
  voice:done()         -> true once the last sample has been given
  voice:free()         -> frees the voice now rather than when it is collected

Every error (a text that is not a code, an unknown family, a rate out of range) is raised with the
library's own message, a refused rate in the library's words: "rate 7999 is outside 8000 to
192000". The functions keep no state and may be called from any thread (love.thread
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
if not pcall(ffi.typeof, "chirpel_voice") then
  ffi.cdef([[
typedef struct chirpel_voice chirpel_voice;
int chirpel_voice_start(const chirpel_sound* sound, uint32_t seed, chirpel_voice** voice);
int chirpel_voice_next(chirpel_voice* voice, float* out, size_t n, size_t* written);
int chirpel_voice_done(const chirpel_voice* voice, int* done);
void chirpel_voice_free(chirpel_voice* voice);
int chirpel_render_scale(const chirpel_sound* sound, uint32_t seed, float* scale, size_t* trimmed);
typedef struct chirpel_export_options {
  uint32_t size;
  int32_t container;
  uint32_t rate;
  int32_t sample_format;
  int32_t has_peak;
  double peak_dbfs;
  double fade_ms;
} chirpel_export_options;
int chirpel_check_export_options(const chirpel_export_options* options, int* option,
                                 char* complaint, size_t capacity, size_t* size);
]])
end
if not pcall(ffi.typeof, "chirpel_set_entry_fn") then
  ffi.cdef([[
int chirpel_random_locked(uint32_t seed, const chirpel_sound* keep, uint32_t locks,
                          chirpel_sound* out, size_t count);
int chirpel_mutate_locked(const chirpel_sound* input, uint32_t seed, uint32_t locks,
                          chirpel_sound* out, size_t count);
int chirpel_lock_mask(const char* names, uint32_t* mask);
int chirpel_default_sound(chirpel_sound* out);
typedef void (*chirpel_set_entry_fn)(void* context, const char* name, const chirpel_sound* sound);
typedef void (*chirpel_set_problem_fn)(void* context, size_t line, const char* why);
int chirpel_set_read(const char* path, chirpel_set_entry_fn entry, chirpel_set_problem_fn problem,
                     void* context, int* error_number);
char* strerror(int error_number);
]])
end

-- The soname: the binary interface these declarations are written for.
local LIBRARY = "libchirpel.so.1"
local CODE_LENGTH = 132
local INT16 = 0 -- CHIRPEL_INT16
local UNKNOWN_PRESET = 4 -- CHIRPEL_ERROR_UNKNOWN_PRESET
local BAD_OPTION = 9 -- CHIRPEL_ERROR_BAD_OPTION
local FILE_ERROR = 11 -- CHIRPEL_ERROR_FILE
local PRESET_COUNT = 7
local VOICE_RATE = 44100 -- CHIRPEL_SAMPLE_RATE, the voice's
local COMPLAINT_SIZE = 256 -- CHIRPEL_COMPLAINT_SIZE
local WAV, SAMPLE_S16 = 0, 1 -- CHIRPEL_WAV, CHIRPEL_SAMPLE_S16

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

-- What the library says is wrong with a 16-bit WAV at rate (chirpel_render_samples takes what such
-- a file takes), or nil when the library is one from before it could say (0.5 and older).
local function rateComplaint(rate)
  local found, check = pcall(function()
    return lib.chirpel_check_export_options
  end)
  if not found then
    return nil
  end
  local options = ffi.new("chirpel_export_options")
  options.size = ffi.sizeof(options)
  options.container, options.rate, options.sample_format = WAV, rate, SAMPLE_S16
  local complaint = ffi.new("char[?]", COMPLAINT_SIZE)
  local option, size = ffi.new("int[1]"), ffi.new("size_t[1]")
  if check(options, option, complaint, COMPLAINT_SIZE, size) ~= BAD_OPTION then
    return nil
  end
  return ffi.string(complaint)
end

-- A rate the render takes, or an error that names it and the library's range.
local function checkRate(rate, level)
  if type(rate) ~= "number" or rate ~= math.floor(rate) or rate < 0 or rate > 4294967295 then
    -- 0 is outside every range, so the library's complaint about it gives the range.
    local range = (rateComplaint(0) or ""):match("^is outside (.+)$")
    error("chirpel: rate " .. tostring(rate) .. " is not a whole number"
          .. (range and " from " .. range or ""), level + 1)
  end
  local complaint = rateComplaint(rate)
  if complaint then
    error("chirpel: rate " .. tostring(rate) .. " " .. complaint, level + 1)
  end
  return rate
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
  rate = checkRate(rate or 44100, 2)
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

-- A function of a later library than the oldest this file loads (0.7 for the locks and sets), or
-- an error that says which is missing.
local function newer(name, level)
  local found, call = pcall(function()
    return lib[name]
  end)
  if not found then
    error("chirpel: the loaded libchirpel " .. ffi.string(lib.chirpel_version())
          .. " has no " .. name .. "; it needs 0.7 or later", level + 1)
  end
  return call
end

-- The lock bits of locks: nil or a comma-separated string or a table of chirpel_sound's member
-- names ("attack,decay" or {"attack", "decay"}).
local function lockMask(locks, level)
  if locks == nil then
    return 0
  end
  if type(locks) == "table" then
    locks = table.concat(locks, ",")
  end
  if type(locks) ~= "string" then
    error("chirpel: locks are a string or a table of field names, not " .. type(locks), level + 1)
  end
  if locks == "" then
    return 0
  end
  local mask = ffi.new("uint32_t[1]")
  if locks:find("\0", 1, true) or newer("chirpel_lock_mask", level + 1)(locks, mask) ~= 0 then
    error("chirpel: cannot lock '" .. locks .. "': every name must be a field of chirpel_sound"
          .. " other than size and pad_byte", level + 1)
  end
  return mask[0]
end

function chirpel.random(seed, locks, base)
  seed = checkUnsigned(seed, "the seed", 2)
  local mask = lockMask(locks, 2)
  local sound = newSound()
  local status
  if mask == 0 and base == nil then
    status = lib.chirpel_random(seed, sound, 1)
  else
    local keep = base == nil and newSound() or decode(base, 2)
    if base == nil then
      lib.chirpel_default_sound(keep)
    end
    status = newer("chirpel_random_locked", 2)(seed, keep, mask, sound, 1)
  end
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

function chirpel.mutate(code, seed, locks)
  local sound = decode(code, 2)
  seed = checkUnsigned(seed, "the seed", 2)
  local mask = lockMask(locks, 2)
  local out = newSound()
  local status
  if mask == 0 then
    status = lib.chirpel_mutate(sound, seed, out, 1)
  else
    status = newer("chirpel_mutate_locked", 2)(sound, seed, mask, out, 1)
  end
  if status ~= 0 then
    fail(status, 2)
  end
  return encode(out)
end

function chirpel.load_set(path)
  if type(path) ~= "string" or path:find("\0", 1, true) then
    error("chirpel: a set's path is a string without NUL", 2)
  end
  local read = newer("chirpel_set_read", 2)
  local entries, problems = {}, {}
  -- Callbacks are made for this one call and freed after it: each holds a slot of a fixed table.
  local entry = ffi.cast("chirpel_set_entry_fn", function(_, name, sound)
    entries[#entries + 1] = {name = ffi.string(name), code = encode(sound)}
  end)
  local problem = ffi.cast("chirpel_set_problem_fn", function(_, line, why)
    problems[#problems + 1] = {line = tonumber(line), why = ffi.string(why)}
  end)
  local errorNumber = ffi.new("int[1]")
  local status = read(path, entry, problem, nil, errorNumber)
  entry:free()
  problem:free()
  if status == FILE_ERROR then
    error("chirpel: cannot read '" .. path .. "': " .. ffi.string(ffi.C.strerror(errorNumber[0])),
          2)
  elseif status ~= 0 then
    fail(status, 2)
  end
  return entries, problems
end

-- A streaming voice: the record's raw samples block by block (chirpel_voice_*), and the scale of
-- the finished render (chirpel_render_scale) to make SoundData of them.
local Voice = {}
Voice.__index = Voice

function chirpel.voice(code, seed)
  local sound = decode(code, 2)
  seed = checkUnsigned(seed or 1, "the seed", 2)
  local scale, trimmed = ffi.new("float[1]"), ffi.new("size_t[1]")
  local status = lib.chirpel_render_scale(sound, seed, scale, trimmed)
  if status ~= 0 then
    fail(status, 2)
  end
  local handle = ffi.new("chirpel_voice*[1]")
  status = lib.chirpel_voice_start(sound, seed, handle)
  if status ~= 0 then
    fail(status, 2)
  end
  return setmetatable({
    handle = ffi.gc(handle[0], lib.chirpel_voice_free),
    scale = tonumber(scale[0]),
    buffer = nil,
    capacity = 0,
  }, Voice)
end

local function checkCount(n, level)
  if type(n) ~= "number" or n ~= math.floor(n) or n < 0 or n > 4294967295 then
    error("chirpel: a sample count must be a whole number from 0 to 4294967295, not "
          .. tostring(n), level + 1)
  end
  return n
end

function Voice:fill(out, n)
  n = checkCount(n, 2)
  if not self.handle then
    error("chirpel: the voice has been freed", 2)
  end
  local written = ffi.new("size_t[1]")
  local status = lib.chirpel_voice_next(self.handle, out, n, written)
  if status ~= 0 then
    fail(status, 2)
  end
  return tonumber(written[0])
end

function Voice:next(n)
  n = checkCount(n or 1024, 2)
  if n > self.capacity then
    self.buffer, self.capacity = ffi.new("float[?]", n), n
  end
  local count = self:fill(self.buffer, n)
  if count == 0 then
    return nil
  end
  local data = love.sound.newSoundData(count, VOICE_RATE, 16, 1)
  local samples = ffi.cast("int16_t*", data:getFFIPointer())
  local scale = self.scale * 32768
  for i = 0, count - 1 do
    local v = math.floor(self.buffer[i] * scale + 0.5)
    if v ~= v then
      v = 0 -- NaN is silence, as in the WAV image
    end
    samples[i] = math.max(-32768, math.min(32767, v))
  end
  return data
end

function Voice:done()
  if not self.handle then
    return true
  end
  local done = ffi.new("int[1]")
  lib.chirpel_voice_done(self.handle, done)
  return done[0] ~= 0
end

function Voice:free()
  if self.handle then
    lib.chirpel_voice_free(ffi.gc(self.handle, nil))
    self.handle = nil
  end
end

chirpel.presets = {}
for index = 0, PRESET_COUNT - 1 do
  local name = ffi.new("const char*[1]")
  if lib.chirpel_preset_name(index, name) == 0 then
    chirpel.presets[#chirpel.presets + 1] = ffi.string(name[0])
  end
end

return chirpel
