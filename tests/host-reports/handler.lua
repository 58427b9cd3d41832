-- Answers every request at once with a price.
function handle()
  return '{ "amount": 12 }'
end
