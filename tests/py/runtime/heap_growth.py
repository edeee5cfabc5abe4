# The heap grows into further areas from the port heap when it fills and hands empty ones back
# after a collection; growing must still succeed when the port heap can't give the doubled size.
import gc
for k in range(6):
    gc.collect()
    junk = [bytearray(b'\xa5' * 700) for _ in range(30)]
    print(k, len(junk), sum(len(b) for b in junk), junk[-1][699])
    del junk
big = [bytearray(2000) for _ in range(20)]
print(len(big))
# Tens of kilobytes of small objects live at once, with large joins and splits between them.
for rep in range(3):
    parts = ['item%d' % i for i in range(1000)]
    s = ','.join(parts)
    words = s.split(',')
    print(rep, len(s), len(words), words[-1])
