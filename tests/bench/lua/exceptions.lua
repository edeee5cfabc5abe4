-- Raising and catching errors with pcall.
function check(i)
    if i % 3 == 0 then
        error({i})
    end
    return i
end
caught = 0
total = 0
for i = 0, 799999 do
    local ok, r = pcall(check, i)
    if ok then
        total = total + r
    else
        caught = caught + 1
    end
    total = total + 1
end
print(caught, total)
