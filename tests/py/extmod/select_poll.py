# select: poll objects and select over the console streams (standard output never reports
# POLLOUT), timeouts, register/modify/unregister, and the errors of objects without a usable
# stream ioctl. Console input is tested on the booted board.
import io
import select
import supervisor
import sys

print(select.POLLIN, select.POLLOUT, select.POLLERR, select.POLLHUP)
t = supervisor.ticks_ms()
print(select.select([], [sys.stdout], [sys.stdout], 0.05))
dt = supervisor.ticks_ms() - t
print(dt >= 50, dt < 1000)
p = select.poll()
p.register(sys.stdout)
p.register(sys.stdout, select.POLLOUT)
t = supervisor.ticks_ms()
print(p.poll(30), list(p.ipoll(0)), list(p.ipoll(0, 1)))
dt = supervisor.ticks_ms() - t
print(dt >= 30, dt < 1000)
p.modify(sys.stdout, select.POLLIN | select.POLLOUT)
p.unregister(sys.stdout); p.unregister(sys.stdout)
print(p.poll(0))
for f in [lambda: p.modify(sys.stdout, 1), lambda: p.register(5), lambda: select.select([5], [], []), lambda: p.register(io.BytesIO(b"x")) or p.poll(0)]:
    try:
        f()
        print("no error")
    except OSError as e:
        print("OSError", e.errno, e)
