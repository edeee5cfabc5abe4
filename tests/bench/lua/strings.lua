-- String building and methods.
n = 0
for rep = 1, 600 do
    parts = {}
    for i = 0, 999 do
        parts[#parts + 1] = string.format("item%d", i)
    end
    s = table.concat(parts, ",")
    words = {}
    for w in string.gmatch(s, "[^,]+") do
        words[#words + 1] = w
    end
    for _, w in ipairs(words) do
        if w:sub(1, 5) == "item1" and w:sub(-1) == "7" then
            n = n + #w:upper()
        end
    end
end
local _, nines = s:gsub("9", "")
print(#s, #words, n, nines, s:find("item19999", 1, true) or -1)
