# exec, eval and compile
print(eval('1 + 2'), eval('x * 2', {'x': 21}), eval('y', {}, {'y': 'local'}))
g = {}
exec('x = 5\ndef f():\n    return x\n', g)
print(g['x'], g['f']())
c = compile('y = 1\ndef h():\n    return y', 'f', 'exec')
d1 = {}
d2 = {'marker': 2}
exec(c, d1)
exec(c, d2)
d2['y'] = 99
print(d1['y'], d1['h'](), d2['h']())
e = compile('3 * 7', '<expr>', 'eval')
print(eval(e))
exec(compile('1 + 1', 'f', 'single'))
for src in ["compile('x', 'f', 'bad')", "exec('1', 5)", "exec(5)", "eval('1 +')"]:
    try:
        eval(src)
    except Exception as ex:
        print(src, '->', type(ex).__name__)
try:
    exec('a = 1\nb = (')
except SyntaxError as ex:
    print('SyntaxError')
