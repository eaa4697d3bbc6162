--[[
The test game of love_test.py: chirpel.lua (copied beside this file, as a game holds it) against
the cases the script writes, one per line, fields separated by tabs:

  render NAME CODE RATE SEED WAV   chirpel.render's SoundData holds the data of WAV (chirpel-cli's)
  random NAME - SEED EXPECTED      chirpel.random(SEED) is EXPECTED
  preset NAME FAMILY SEED EXPECTED chirpel.preset(FAMILY, SEED) is EXPECTED
  mutate NAME CODE SEED EXPECTED   chirpel.mutate(CODE, SEED) is EXPECTED
  locked NAME FUNCTION CODE SEED LOCKS EXPECTED   chirpel.random(SEED, LOCKS, CODE) or
                                   chirpel.mutate(CODE, SEED, LOCKS) is EXPECTED ("-": no code)
  set NAME PATH EXPECTED           chirpel.load_set(PATH) gives EXPECTED: "name:code" per entry,
                                   joined by ";", then "|" and the problems' lines joined by ";"
  error NAME FUNCTION ARG1 ARG2 TEXT   chirpel.FUNCTION(ARG1, ARG2) raises an error holding TEXT
                                       (an argument "nil" is nil, one that reads as a number is one)
  empty NAME CODE RATE WAV         WAV holds no samples; chirpel.render gives one silent sample
  thread NAME CODE WAV             a love.thread that requires chirpel.lua renders WAV's data
  reload NAME                      chirpel.lua required again (a hot reload) works as before
  play NAME CODE                   the rendered sound plays to its end through a love.audio Source
  voice NAME CODE SEED RAW SCALED  chirpel.voice's raw blocks of uneven sizes are RAW (float32) and
                                   its SoundData blocks SCALED (int16), each the whole render

Usage: love GAME CASES RESULT. RESULT gets "ok NAME" or "fail NAME WHY" per case, "library PATH"
(the libchirpel the process mapped), and "done" last; the exit status is 0 when every case passed.
]]

local ffi = require("ffi")
local results, failures = {}, 0
local resultPath
local playing

local function report(...)
  results[#results + 1] = table.concat({...}, "\t")
end

local function finish()
  local file = assert(io.open(resultPath, "w"))
  file:write(table.concat(results, "\n"), "\n")
  file:close()
  love.event.quit(failures == 0 and 0 or 1)
end

local function check(name, ok, why)
  if ok then
    report("ok", name)
  else
    failures = failures + 1
    report("fail", name, tostring(why))
  end
end

-- An error anywhere ends the run with a report rather than LÖVE's error screen, which would wait.
function love.errorhandler(message)
  failures = failures + 1
  report("crash", tostring(message))
  if resultPath then
    local file = io.open(resultPath, "w")
    if file then
      file:write(table.concat(results, "\n"), "\n")
      file:close()
    end
  end
  return nil
end

local function readFile(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return bytes
end

local function u32(bytes, at)
  local a, b, c, d = bytes:byte(at, at + 3)
  return a + b * 256 + c * 65536 + d * 16777216
end

-- The rate and the data chunk of a WAV file.
local function wavData(bytes)
  local rate, at = nil, 13
  while at + 7 <= #bytes do
    local id, size = bytes:sub(at, at + 3), u32(bytes, at + 4)
    if id == "fmt " then
      rate = u32(bytes, at + 12)
    elseif id == "data" then
      return rate, bytes:sub(at + 8, at + 7 + size)
    end
    at = at + 8 + size + size % 2
  end
  error("no data chunk")
end

local function value(text)
  if text == "nil" then
    return nil
  end
  return tonumber(text) or text
end

local function mappedLibrary()
  for line in io.lines("/proc/self/maps") do
    local path = line:match("(/%S*libchirpel%.so[%.%d]*)$")
    if path then
      return path
    end
  end
  return "none"
end

-- A thread of its own: the modules it needs, chirpel.lua, and one render handed back.
local THREAD = [[
require("love.filesystem")
require("love.sound")
local code, rate = ...
local ok, result = pcall(function() return require("chirpel").render(code, rate) end)
love.thread.getChannel("chirpel-test"):push({ok, result})
]]

local function run(chirpel, fields)
  local kind, name = fields[1], fields[2]
  if kind == "render" then
    local rate, seed = tonumber(fields[4]), tonumber(fields[5])
    local data = chirpel.render(fields[3], rate, seed)
    local wavRate, expected = wavData(readFile(fields[6]))
    local got = ffi.string(data:getFFIPointer(), data:getSize())
    check(name, wavRate == rate and data:getSampleRate() == rate and data:getBitDepth() == 16
                  and data:getChannelCount() == 1 and got == expected,
          string.format("rate %d/%d, %d channels, %d bits, %d bytes against %d, equal: %s",
                        data:getSampleRate(), wavRate, data:getChannelCount(), data:getBitDepth(),
                        #got, #expected, tostring(got == expected)))
  elseif kind == "random" or kind == "preset" or kind == "mutate" then
    local got
    if kind == "random" then
      got = chirpel.random(tonumber(fields[4]))
    else
      got = chirpel[kind](fields[3], tonumber(fields[4]))
    end
    check(name, got == fields[5], got)
  elseif kind == "locked" then
    local code, seed, locks = fields[4] ~= "-" and fields[4] or nil, tonumber(fields[5]), fields[6]
    local got
    if fields[3] == "random" then
      got = chirpel.random(seed, locks, code)
    else
      got = chirpel.mutate(code, seed, locks)
    end
    check(name, got == fields[7], got)
  elseif kind == "set" then
    local entries, problems = chirpel.load_set(fields[3])
    local got = {}
    for i, entry in ipairs(entries) do
      got[i] = entry.name .. ":" .. entry.code
    end
    local lines = {}
    for i, problem in ipairs(problems) do
      lines[i] = tostring(problem.line)
    end
    got = table.concat(got, ";") .. "|" .. table.concat(lines, ";")
    check(name, got == fields[4], got)
  elseif kind == "error" then
    local ok, message = pcall(chirpel[fields[3]], value(fields[4]), value(fields[5]))
    check(name, not ok and tostring(message):find(fields[6], 1, true) ~= nil, message)
  elseif kind == "empty" then
    local data = chirpel.render(fields[3], tonumber(fields[4]))
    local _, expected = wavData(readFile(fields[5]))
    check(name, expected == "" and data:getSampleCount() == 1 and data:getSample(0) == 0,
          string.format("%d samples in the WAV, %d in the SoundData", #expected / 2,
                        data:getSampleCount()))
  elseif kind == "voice" then
    local seed = tonumber(fields[4])
    local raw, scaled = readFile(fields[5]), readFile(fields[6])
    local voice = chirpel.voice(fields[3], seed)
    local sizes, parts = {1, 7, 512, 4096, 333}, {}
    local buffer = ffi.new("float[?]", 4096)
    local got, n
    repeat
      n = sizes[#parts % #sizes + 1]
      got = voice:fill(buffer, n)
      parts[#parts + 1] = ffi.string(buffer, got * 4)
    until got < n
    local ended = voice:done() and voice:fill(buffer, 10) == 0
    local blocks, stream = {}, chirpel.voice(fields[3], seed)
    local block = stream:next(1000)
    while block do
      blocks[#blocks + 1] = ffi.string(block:getFFIPointer(), block:getSize())
      block = stream:next(1000)
    end
    stream:free()
    local gotRaw, gotScaled = table.concat(parts), table.concat(blocks)
    check(name, gotRaw == raw and ended and gotScaled == scaled and stream:done(),
          string.format("raw %d bytes against %d, equal: %s; ended: %s; scaled %d bytes against "
                        .. "%d, equal: %s", #gotRaw, #raw, tostring(gotRaw == raw),
                        tostring(ended), #gotScaled, #scaled, tostring(gotScaled == scaled)))
  elseif kind == "reload" then
    package.loaded.chirpel = nil
    local again = require("chirpel")
    check(name, again ~= chirpel and again.random(5) == chirpel.random(5), "not the same")
  elseif kind == "thread" then
    local thread = love.thread.newThread(THREAD)
    thread:start(fields[3], 44100)
    local answer = love.thread.getChannel("chirpel-test"):demand(30)
    thread:wait()
    if not answer then
      check(name, false, thread:getError() or "no answer within 30 s")
    elseif not answer[1] then
      check(name, false, answer[2])
    else
      local _, expected = wavData(readFile(fields[4]))
      local data = answer[2]
      check(name, ffi.string(data:getFFIPointer(), data:getSize()) == expected,
            "the thread's samples differ")
    end
  elseif kind == "play" then
    local data = chirpel.render(fields[3])
    local source = love.audio.newSource(data, "static")
    source:play()
    playing = {name = name, source = source, duration = data:getDuration(),
               start = love.timer.getTime(), furthest = 0}
    if not source:isPlaying() then
      check(name, false, "the source does not play")
      playing = nil
    end
  else
    check(name, false, "unknown case " .. kind)
  end
end

function love.load(args)
  resultPath = args[2]
  local loaded, chirpel = pcall(require, "chirpel")
  if not loaded then
    failures = failures + 1
    report("load-error", chirpel)
    return finish()
  end
  report("library", mappedLibrary())
  for line in io.lines(args[1]) do
    if line ~= "" then
      local fields = {}
      for field in (line .. "\t"):gmatch("([^\t]*)\t") do
        fields[#fields + 1] = field
      end
      local ok, why = pcall(run, chirpel, fields)
      if not ok then
        check(fields[2], false, why)
      end
    end
  end
  if not playing then
    report("done")
    finish()
  end
end

-- A played sound moves its position forward, and stops once its samples are through, no sooner.
function love.update()
  if not playing then
    return
  end
  local elapsed = love.timer.getTime() - playing.start
  playing.furthest = math.max(playing.furthest, playing.source:tell("seconds"))
  if not playing.source:isPlaying() then
    check(playing.name, playing.furthest > 0 and elapsed >= 0.8 * playing.duration,
          string.format("stopped after %.3f s of a %.3f s sound, furthest at %.3f s", elapsed,
                        playing.duration, playing.furthest))
    playing = nil
  elseif elapsed > playing.duration + 10 then
    check(playing.name, false, string.format("still playing after %.3f s", elapsed))
    playing = nil
  end
  if not playing then
    report("done")
    finish()
  end
end
