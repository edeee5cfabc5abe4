-- Small-int arithmetic in nested loops.
acc = 0
for i = 0, 1399 do
    for j = 0, 1399 do
        acc = (acc + i * j - (i ~ j)) % 1000003
        if acc & 1 ~= 0 then
            acc = acc + 7
        end
    end
end
print(acc)
