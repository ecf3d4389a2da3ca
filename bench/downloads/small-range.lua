-- Random 1 KiB byte ranges within a 200 MB file: the answer is mostly the
-- connection's own cost.
local size = 200 * 1000 * 1000
local block = 1024
math.randomseed(os.time())
request = function()
  local start = math.random(0, size - block)
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. start .. "-" .. (start + block - 1) })
end
