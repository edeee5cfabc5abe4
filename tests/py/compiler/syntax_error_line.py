# A SyntaxError in exec'd text reports "<string>" and the line within the text, below the
# caller's own frame; the program ends with it.
src = 'a = 1\nb = 2\n\nif a:\n    c = (a +\n         b\nd = 4\n'
print('before')
exec(src)
print('not reached')
