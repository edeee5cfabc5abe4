# _asyncio: a small event loop written in Python over Task and TaskQueue: three tasks with
# sleeps, one of them cancelled, tasks awaiting tasks (also two awaiting the same one), and the
# queue's ordering in the 29-bit tick space. Under CPython, which has no such module, the same
# loop runs on a plain-Python model of the two classes, so both must print the same.
try:
    from _asyncio import Task, TaskQueue
    import supervisor

    def ticks():
        return supervisor.ticks_ms()
except ImportError:
    import time

    def ticks():
        return (time.monotonic_ns() // 1000000) & (2**29 - 1)

    def _lt(a, b):
        return ((a.ph_key - b.ph_key) & (1 << 28)) != 0

    class TaskQueue:
        def __init__(self):
            self.items = []

        def peek(self):
            best = None
            for t in self.items:
                if best is None or _lt(t, best):
                    best = t
            return best

        def push(self, task, key=None):
            task.data = None
            task.ph_key = ticks() if key is None else key
            self.items.append(task)

        def pop(self):
            t = self.peek()
            if t is None:
                raise IndexError("empty heap")
            self.items.remove(t)
            return t

        def remove(self, task):
            if task in self.items:
                self.items.remove(task)

    class Task:
        def __init__(self, coro, context=None):
            global _context
            self.coro, self.data, self.state, self.ph_key = coro, None, True, 0
            if context is not None:
                _context = context

        def done(self):
            return self.state is None or self.state is False

        def cancel(self):
            if self.done():
                return False
            if _context["cur_task"] is self:
                raise RuntimeError("can't cancel self")
            t = self
            while isinstance(t.data, Task):
                t = t.data
            if hasattr(t.data, "remove"):
                t.data.remove(t)
                _context["_task_queue"].push(t, ticks())
            elif ((t.ph_key - ticks() + (1 << 28)) & (2**29 - 1)) - (1 << 28) > 0:
                _context["_task_queue"].remove(t)
                _context["_task_queue"].push(t, ticks())
            t.data = _context["CancelledError"]
            return True

        def __await__(self):
            if self.done():
                self.state = False
            elif self.state is True:
                self.state = TaskQueue()
            while not self.done():
                cur = _context["cur_task"]
                self.state.push(cur, ticks())
                cur.data = self
                yield None
            if self.data is None:
                return None
            if isinstance(self.data, StopIteration):
                return self.data.value
            raise self.data

MASK = 2**29 - 1


class CancelledError(BaseException):
    pass


_task_queue = TaskQueue()
ctx = {"cur_task": None, "_task_queue": _task_queue, "CancelledError": CancelledError}
# Logical time: a task's "now" is the key it was scheduled with; the loop never waits, and the
# start lies far ahead of the real ticks, so that a sleeping task is always in the future.
START = (ticks() + 100000) & MASK


class sleep_ms:
    def __init__(self, ms):
        self.ms = ms

    def __await__(self):
        cur = ctx["cur_task"]
        _task_queue.push(cur, (cur.ph_key + self.ms) & MASK)
        yield None


class Event:
    # Waiters sit in a queue of their own: cancelling one takes it off through remove().
    def __init__(self):
        self.waiting = TaskQueue()

    def __await__(self):
        cur = ctx["cur_task"]
        self.waiting.push(cur, cur.ph_key)
        cur.data = self.waiting
        yield None


def at(task):
    # The logical time of a task; a cancelled task is woken at the real ticks, before START.
    d = (task.ph_key - START) & MASK
    return d if d < 2**28 else "now"


def create_task(coro, name):
    t = Task(coro, ctx)
    cur = ctx["cur_task"]
    _task_queue.push(t, cur.ph_key if cur is not None else START)
    return t


def run(coro):
    main = create_task(coro, "main")
    while True:
        t = _task_queue.peek()
        if t is None:
            break
        _task_queue.pop()
        ctx["cur_task"] = t
        exc = t.data
        try:
            if exc is None:
                t.coro.send(None)
            else:
                t.data = None
                t.coro.throw(exc)
        except BaseException as er:
            # The task is done: wake everything that waits on it.
            now = t.ph_key
            if t.state is True:
                t.state = None
            else:
                while t.state.peek() is not None:
                    _task_queue.push(t.state.pop(), now)
                t.state = False
            t.data = er
            if not isinstance(er, (StopIteration, CancelledError)):
                print("task raised", type(er).__name__, er)
        ctx["cur_task"] = None
    return main


def say(task_name, text):
    print(at(ctx["cur_task"]), task_name, text)


async def ticker(n, step):
    for i in range(n):
        say("ticker", "tick %d" % i)
        await sleep_ms(step)
    return "ticker done"


async def slow(value):
    await sleep_ms(250)
    say("slow", "finished")
    return value


async def sleeper():
    try:
        say("sleeper", "going to sleep")
        await sleep_ms(10000)
        say("sleeper", "woke (not expected)")
    except CancelledError:
        say("sleeper", "cancelled")
        raise


async def waiter(name, task):
    say(name, "waiting")
    r = await task
    say(name, "got %r" % (r,))
    return r


async def failing():
    await sleep_ms(5)
    raise ValueError("task failed")


async def event_waiter(ev):
    try:
        await ev
        say("event", "set (not expected)")
    except CancelledError:
        say("event", "waiter cancelled")
        return "gave up"


async def main():
    t1 = create_task(ticker(4, 100), "ticker")
    t2 = create_task(slow(42), "slow")
    t3 = create_task(sleeper(), "sleeper")
    w1 = create_task(waiter("w1", t2), "w1")
    w2 = create_task(waiter("w2", t2), "w2")
    await sleep_ms(150)
    say("main", "cancelling sleeper: %r" % t3.cancel())
    await sleep_ms(1)
    say("main", "sleeper done %r, cancel again %r" % (t3.done(), t3.cancel()))
    try:
        ctx["cur_task"].cancel()
    except RuntimeError as e:
        say("main", "self: %s" % e)
    r = await t1
    say("main", "ticker gave %r" % r)
    r = await w1
    say("main", "w1 gave %r, w2 done %r" % (r, w2.done()))
    r = await t2
    say("main", "awaiting a finished task again gives %r" % r)
    ev = Event()
    t5 = create_task(event_waiter(ev), "event")
    await sleep_ms(2)
    say("main", "event queue holds the waiter %r" % (ev.waiting.peek() is t5))
    say("main", "cancel the event waiter %r" % t5.cancel())
    say("main", "event queue now %r, waiter gave %r" % (ev.waiting.peek(), await t5))
    t4 = create_task(failing(), "failing")
    try:
        await t4
    except ValueError as e:
        say("main", "awaited task raised %r, done %r" % (str(e), t4.done()))
    return "main done"


m = run(main())
print("main result", m.data.value, m.done(), m.state)

print("--- queue ordering")


def nothing():
    yield


q = TaskQueue()
print(q.peek())
try:
    q.pop()
except IndexError as e:
    print("IndexError", e)
ts = [Task(nothing()) for i in range(3)]
q.push(ts[0], 5)
q.push(ts[1], 5)
q.push(ts[2], 3)
print([ts.index(q.pop()) for i in range(3)])
a, b = Task(nothing()), Task(nothing())
q.push(a, 5)
q.push(b, 2**29 - 10)
print("wrapped key first:", q.pop() is b, q.pop() is a)
keys = [7, 3, 9, 1, 8, 2, 6]
tasks = [Task(nothing()) for k in keys]
for t, k in zip(tasks, keys):
    q.push(t, k)
q.remove(tasks[2])
q.remove(tasks[3])
print([q.pop().ph_key for i in range(5)], q.peek())
t = Task(nothing())
print(t.state, t.data, t.ph_key, t.done(), t.cancel() if t.done() else "running")
