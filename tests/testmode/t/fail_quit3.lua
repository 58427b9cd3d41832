-- Fails: it quits with code 3.
host.after(1, function() host.quit(3) end)
