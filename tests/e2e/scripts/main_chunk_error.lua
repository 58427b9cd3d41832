-- An error in the main chunk is printed with a traceback and the host exits 1
-- without running its message loop.
-- expect-exit: 1
-- expect-stderr: tamoipc-host: main_chunk_error.lua:7: deliberate error in the main chunk
-- expect-stderr: stack traceback:
host.after(0, function() host.quit(0) end)
error("deliberate error in the main chunk")
