-- Table work standing for dict, sorted list, set and a filtered list.
d = {}
for i = 0, 1499999 do
    local k = i % 997
    d[k] = (d[k] or 0) + i
end
l = {}
for _, v in pairs(d) do
    l[#l + 1] = v
end
table.sort(l)
s = {}
ns = 0
for _, v in ipairs(l) do
    local k = v % 1013
    if not s[k] then
        s[k] = true
        ns = ns + 1
    end
end
t = {}
for x = 0, 2999 do
    if x % 3 ~= 0 then
        t[#t + 1] = x * 2
    end
end
sum = 0
for _, v in ipairs(t) do
    sum = sum + v
end
print(#l, l[1], l[#l], ns, sum)
