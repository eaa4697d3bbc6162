--[[
A sound board made at run time: keys 1 to 7 play a sound of each preset family, R a random sound,
M a mutation of the last one, Space plays the last one again at a lower rate, N draws new sounds.
Nothing is loaded from disk but the library: every sound is a code, rendered when the game starts.

Run it with chirpel.lua and libchirpel.so.1 beside this file (or libchirpel1 installed):
  cp lua/chirpel.lua build/src/api/libchirpel.so.1 lua/examples/sfx-board/
  love lua/examples/sfx-board
]]

-- Inside the source tree chirpel.lua is two folders up; a game of its own keeps it beside main.lua.
package.path = package.path .. ";" .. love.filesystem.getSource() .. "/../../?.lua"
local chirpel = require("chirpel")

local board = {} -- one entry per key: {label, code, source}
local last

local function newSeed()
  return love.math.random(0, 2 ^ 32 - 1)
end

local function put(key, label, code)
  board[key] = {label = label, code = code,
                source = love.audio.newSource(chirpel.render(code), "static")}
end

local function draw()
  for index, family in ipairs(chirpel.presets) do
    put(tostring(index), family, chirpel.preset(family, newSeed()))
  end
  put("r", "random", chirpel.random(newSeed()))
end

local function play(entry)
  entry.source:stop()
  entry.source:play()
  last = entry
end

function love.load(args)
  draw()
  -- --check: the sounds were made; end here (the tests run the example this way).
  if args[1] == "--check" then
    love.event.quit(0)
  end
end

function love.keypressed(key)
  if board[key] then
    play(board[key])
  elseif key == "m" and last then
    put("m", "mutation of " .. last.label, chirpel.mutate(last.code, newSeed()))
    play(board.m)
  elseif key == "space" and last then
    -- The same code at half the rate plays an octave lower and twice as long.
    love.audio.newSource(chirpel.render(last.code, 22050), "static"):play()
  elseif key == "n" then
    draw()
  elseif key == "escape" then
    love.event.quit()
  end
end

function love.draw()
  local y = 16
  for _, key in ipairs({"1", "2", "3", "4", "5", "6", "7", "r", "m"}) do
    local entry = board[key]
    if entry then
      love.graphics.print(string.format("%s  %-22s %s", key:upper(), entry.label,
                                        entry.code:sub(1, 48) .. "..."), 16, y)
      y = y + 20
    end
  end
  love.graphics.print("Space: the last sound an octave lower   N: new sounds   Esc: quit", 16,
                      y + 16)
end
