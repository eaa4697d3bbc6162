function love.conf(t)
  t.identity = "chirpel-stream"
  t.window.title = "chirpel streaming"
  t.window.width = 480
  t.window.height = 120
end
