-- Coroutines standing for generators, yield from and a filtering generator expression.
function gen(n)
    return coroutine.wrap(function()
        for i = 0, n - 1 do
            coroutine.yield(i * 3)
        end
    end)
end
function chain(n)
    return coroutine.wrap(function()
        for v in gen(n) do coroutine.yield(v) end
        for v in gen(n) do coroutine.yield(v) end
    end)
end
function odd(it)
    return coroutine.wrap(function()
        for x in it do
            if x % 2 ~= 0 then coroutine.yield(x) end
        end
    end)
end
total = 0
for x in odd(chain(600000)) do
    total = total + x
end
c = 0
for _ in gen(600000) do
    c = c + 1
end
print(total, c)
