-- A small window, as a game has one; no joystick module, which would scan the machine's devices.
function love.conf(t)
  t.identity = "chirpel-test"
  t.window.title = "chirpel test"
  t.window.width = 320
  t.window.height = 240
  t.modules.joystick = false
end
