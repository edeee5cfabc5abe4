# Whole program: a discrete-event scheduler full of small classes: jobs with steps pass through
# machines with queues, driven by an event queue; attribute access and method calls throughout.
class Step:
    def __init__(self, machine, duration):
        self.machine = machine
        self.duration = duration


class Job:
    def __init__(self, ident, steps, release):
        self.ident = ident
        self.steps = steps
        self.next_step = 0
        self.release = release
        self.finished = -1

    def current(self):
        return self.steps[self.next_step]

    def advance(self):
        self.next_step += 1
        return self.next_step < len(self.steps)


class Event:
    def __init__(self, time, kind, job, machine):
        self.time = time
        self.kind = kind
        self.job = job
        self.machine = machine

    def before(self, other):
        if self.time != other.time:
            return self.time < other.time
        return self.job.ident < other.job.ident


class EventQueue:
    def __init__(self):
        self.heap = []

    def push(self, ev):
        h = self.heap
        h.append(ev)
        i = len(h) - 1
        while i > 0:
            parent = (i - 1) // 2
            if h[i].before(h[parent]):
                h[i], h[parent] = h[parent], h[i]
                i = parent
            else:
                break

    def pop(self):
        h = self.heap
        top = h[0]
        last = h.pop()
        if h:
            h[0] = last
            i, n = 0, len(h)
            while True:
                c = 2 * i + 1
                if c >= n:
                    break
                if c + 1 < n and h[c + 1].before(h[c]):
                    c += 1
                if h[c].before(h[i]):
                    h[i], h[c] = h[c], h[i]
                    i = c
                else:
                    break
        return top

    def __len__(self):
        return len(self.heap)


class Machine:
    def __init__(self, ident, speed):
        self.ident = ident
        self.speed = speed
        self.busy = False
        self.waiting = []
        self.worked = 0

    def duration(self, step):
        return (step.duration + self.speed - 1) // self.speed


class Simulator:
    ARRIVE, DONE = 0, 1

    def __init__(self, machines):
        self.machines = machines
        self.events = EventQueue()
        self.now = 0
        self.completed = []

    def start(self, machine, job):
        machine.busy = True
        d = machine.duration(job.current())
        machine.worked += d
        self.events.push(Event(self.now + d, self.DONE, job, machine))

    def arrive(self, job):
        m = self.machines[job.current().machine]
        if m.busy:
            m.waiting.append(job)
        else:
            self.start(m, job)

    def run(self):
        while len(self.events):
            ev = self.events.pop()
            self.now = ev.time
            if ev.kind == self.ARRIVE:
                self.arrive(ev.job)
                continue
            m = ev.machine
            m.busy = False
            if m.waiting:
                self.start(m, m.waiting.pop(0))
            job = ev.job
            if job.advance():
                self.arrive(job)
            else:
                job.finished = self.now
                self.completed.append(job)


def simulate(njobs, seed):
    machines = [Machine(i, 1 + i % 3) for i in range(6)]
    sim = Simulator(machines)
    x = seed
    for j in range(njobs):
        steps = []
        for _ in range(3 + j % 4):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            steps.append(Step(x % 6, 5 + (x >> 8) % 40))
        job = Job(j, steps, j * 7)
        sim.events.push(Event(job.release, Simulator.ARRIVE, job, None))
    sim.run()
    late = sum(job.finished - job.release for job in sim.completed)
    return sim.now, late, [m.worked for m in machines]


result = None
for rnd in range(150):
    result = simulate(120, 99 + rnd)
print(result)
