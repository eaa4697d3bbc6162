function love.conf(t)
  t.identity = "chirpel-sfx-board"
  t.window.title = "chirpel sound board"
  t.window.width = 640
  t.window.height = 360
end
