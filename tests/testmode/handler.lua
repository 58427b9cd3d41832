-- Handler of the test-mode scripts: the request name says what to do.
--   echo     answers the request's own value
--   silent   never answers
--   fail     raises an error
--   odd      returns a table it cannot send
local actions = {
  echo = function(req) return { value = req.value } end,
  silent = function() return nil end,
  fail = function() error("the handler fails on purpose", 0) end,
  odd = function() return { ok = true } end,
}

function handle(req)
  return actions[req.name](req)
end
