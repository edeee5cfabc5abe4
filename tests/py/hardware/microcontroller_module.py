# microcontroller: the module table, the processor, the enumerations and the argument checks
# (reset and the run modes that reset are tested on the booted board).
import microcontroller
from microcontroller import ResetReason, RunMode

def attempt(label, f):
    try:
        print(label, "->", f())
    except Exception as e:
        print(label, type(e).__name__ + ":", e)

print(sorted(n for n in dir(microcontroller) if not n.startswith("_")))
print(microcontroller.nvm, microcontroller.watchdog, type(microcontroller.cpu) is microcontroller.Processor)
cpu = microcontroller.cpu
print(cpu.frequency, cpu.temperature, cpu.voltage, type(cpu.voltage).__name__)
uid = cpu.uid
print(type(uid).__name__, len(uid), uid == cpu.uid, cpu.uid is not uid)
print(cpu.reset_reason, cpu.reset_reason is ResetReason.POWER_ON)
attempt("set frequency", lambda: setattr(cpu, "frequency", 5))
attempt("Processor()", lambda: microcontroller.Processor())

for name in ("POWER_ON", "BROWNOUT", "SOFTWARE", "DEEP_SLEEP_ALARM", "RESET_PIN", "WATCHDOG", "UNKNOWN", "RESCUE_DEBUG"):
    print(getattr(ResetReason, name))
for mode in (RunMode.UF2, RunMode.NORMAL, RunMode.SAFE_MODE, RunMode.BOOTLOADER):
    print(mode, mode is RunMode.NORMAL)

# delay_us takes an int and returns at once.
attempt("delay_us(1000000)", lambda: microcontroller.delay_us(1000000))
attempt("delay_us(1.5)", lambda: microcontroller.delay_us(1.5))
attempt("delay_us('1')", lambda: microcontroller.delay_us("1"))

# on_next_reset: only the four RunMode objects; only SAFE_MODE would change the next start.
attempt("BOOTLOADER", lambda: microcontroller.on_next_reset(RunMode.BOOTLOADER))
attempt("NORMAL", lambda: microcontroller.on_next_reset(RunMode.NORMAL))
attempt("UF2", lambda: microcontroller.on_next_reset(RunMode.UF2))
attempt("1", lambda: microcontroller.on_next_reset(1))
attempt("ResetReason", lambda: microcontroller.on_next_reset(ResetReason.SOFTWARE))

# The critical section nests; the program leaves it balanced.
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print("balanced")
