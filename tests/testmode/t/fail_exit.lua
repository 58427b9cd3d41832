-- Fails: it ends its process with os.exit and a code other than 0.
host.after(1, function() os.exit(5) end)
