--[[
A sound played block by block: a voice makes the samples as the source needs them, and a queueable
source plays them, so nothing waits for the whole sound to be rendered. Space plays another
explosion; Esc quits.

Run it with chirpel.lua and libchirpel.so.1 beside this file (or libchirpel1 installed):
  cp lua/chirpel.lua build/src/api/libchirpel.so.1 lua/examples/stream/
  love lua/examples/stream
With --check it plays one sound to its end, prints what it queued and quits (the tests run it so).
]]

-- Inside the source tree chirpel.lua is two folders up; a game of its own keeps it beside main.lua.
package.path = package.path .. ";" .. love.filesystem.getSource() .. "/../../?.lua"
local chirpel = require("chirpel")

local BLOCK = 2048 -- samples per queued buffer: 46 ms at 44100 Hz
local source = love.audio.newQueueableSource(44100, 16, 1, 4)
local voice, code, queued, blocks, checking

local function start(seed)
  code = chirpel.preset("explosion", seed)
  voice = chirpel.voice(code)
  queued, blocks = 0, 0
end

function love.load(args)
  checking = args[1] == "--check"
  start(3)
end

function love.update()
  -- Keep the source fed: each free buffer takes the voice's next block.
  while voice and source:getFreeBufferCount() > 0 do
    local block = voice:next(BLOCK)
    if not block then
      voice:free()
      voice = nil
      break
    end
    source:queue(block)
    queued, blocks = queued + block:getSampleCount(), blocks + 1
  end
  if not source:isPlaying() then
    if voice then
      source:play()
    elseif checking then
      print(string.format("stream: %s %d samples in %d blocks", code, queued, blocks))
      love.event.quit(0)
    end
  end
end

function love.keypressed(key)
  if key == "space" then
    if voice then
      voice:free()
    end
    source:stop()
    start(love.math.random(0, 2 ^ 32 - 1))
  elseif key == "escape" then
    love.event.quit()
  end
end

function love.draw()
  love.graphics.print(string.format("%d samples queued in %d blocks of up to %d", queued, blocks,
                                    BLOCK), 16, 16)
  love.graphics.print("Space: another explosion   Esc: quit", 16, 48)
end
