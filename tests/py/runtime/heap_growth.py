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
