-- Function calls; the Python program's keyword call becomes optional trailing arguments.
function add(a, b)
    return a + b
end
function kw(a, b, c)
    b = b or 1
    c = c or 2
    return a + b + c
end
total = 0
for i = 0, 2999999 do
    total = add(total, i)
    total = kw(total, nil, 1) - 2
end
print(total)
