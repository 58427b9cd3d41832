-- kiv-peer handler of the request benchmark: "echo" answers with the request's
-- JSON text at once; "hold" is never answered.
function handle(req)
  if req.name == "echo" then return req.json or "null" end
  return nil
end
