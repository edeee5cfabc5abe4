-- Classes as tables with a shared metatable, attribute access and method calls.
Point = {}
Point.__index = Point
function Point.new(x, y)
    local self = setmetatable({}, Point)
    self.x = x
    self.y = y
    return self
end
function Point:add(other)
    return Point.new(self.x + other.x, self.y + other.y)
end
function Point:norm1()
    return math.abs(self.x) + math.abs(self.y)
end
p = Point.new(0, 0)
step = Point.new(1, -2)
acc = 0
for i = 0, 999999 do
    p = p:add(step)
    acc = acc + p:norm1() % 7
end
print(p.x, p.y, acc)
