// Display and bus slots: allocation, release, the tick hook, the reset between runs and the
// collector roots.
#include "shared-module/displayio/__init__.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/reload.h"

// Keeps displays and their buses in static storage, outside the program's heap, and sends each
// operation to the right driver by the slot's type word. An allocated slot stays marked as free
// until its caller stores a concrete type; from then on the background tick refreshes it and the
// collector hook reports its heap pointers. Between runs reset_displays moves heap buses into the
// slots, while a release empties the slots altogether. The primary display is held as a slot
// number, with -1 for none.
primary_display_t displays[DISPLAYIO_DISPLAY_SLOTS];
primary_display_bus_t display_buses[DISPLAYIO_DISPLAY_SLOTS];
int primary_display_number = -1;

// Static storage starts with a null type, and a released slot holds NoneType; both count as free.
static inline bool slot_free(const zn_obj_base_t *base) { return base->type == nullptr || base->type == &zn_type_NoneType; }

// Returns null when the slot is taken. The slot is not reserved by this call: a second call before
// the caller has set a type gets the same slot, cleared again.
primary_display_t *allocate_display(void) {
    if (!slot_free(&displays[0].base)) {
        return nullptr;
    }
    // Clears from just past the type word, so nothing from an earlier display remains and the slot
    // reads as free throughout.
    memset(reinterpret_cast<uint8_t *>(&displays[0]) + sizeof(zn_obj_base_t), 0, sizeof(displays[0]) - sizeof(zn_obj_base_t));
    displays[0].base.type = &zn_type_NoneType;
    return &displays[0];
}

primary_display_t *allocate_display_or_raise(void) {
    primary_display_t *d = allocate_display();
    if (d == nullptr) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Too many displays"));
    }
    return d;
}

// Works as allocate_display does, on the bus slot: null if taken, otherwise cleared and still
// marked NoneType.
primary_display_bus_t *allocate_display_bus(void) {
    if (!slot_free(&display_buses[0].base)) {
        return nullptr;
    }
    memset(reinterpret_cast<uint8_t *>(&display_buses[0]) + sizeof(zn_obj_base_t), 0,
           sizeof(display_buses[0]) - sizeof(zn_obj_base_t));
    display_buses[0].base.type = &zn_type_NoneType;
    return &display_buses[0];
}

primary_display_bus_t *allocate_display_bus_or_raise(void) {
    primary_display_bus_t *b = allocate_display_bus();
    if (b == nullptr) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Too many display busses; forgot displayio.release_displays() ?"));
    }
    return b;
}

// The type word tells which union member is live, so it has to be tested before a member is
// touched and must still be intact here; the caller overwrites it afterwards.
static void release_display_slot(primary_display_t *d) {
    if (d->base.type == &busdisplay_busdisplay_type) {
        release_busdisplay(&d->display);
    } else if (d->base.type == &framebufferio_framebufferdisplay_type) {
        release_framebufferdisplay(&d->framebuffer_display);
    } else if (d->base.type == &epaperdisplay_epaperdisplay_type) {
        release_epaperdisplay(&d->epaper_display);
    }
}

// The Sharp framebuffer sits in a bus slot, not a display slot, because it drives its SPI bus
// itself.
static void release_bus_slot(primary_display_bus_t *b) {
    if (b->base.type == &fourwire_fourwire_type) {
        common_hal_fourwire_fourwire_deinit(&b->fourwire_bus);
    } else if (b->base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&b->i2cdisplay_bus);
    } else if (b->base.type == &sharpdisplay_framebuffer_type) {
        common_hal_sharpdisplay_framebuffer_deinit(&b->sharpdisplay);
    }
}

// Displays go before buses, so that a display's release still finds the bus it refers to. Slots
// that are already free are just marked again, which makes repeated calls harmless.
void common_hal_displayio_release_displays(void) {
    primary_display_number = -1;
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        if (!slot_free(&displays[i].base)) {
            release_display_slot(&displays[i]);
        }
        displays[i].base.type = &zn_type_NoneType;
    }
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        if (!slot_free(&display_buses[i].base)) {
            release_bus_slot(&display_buses[i]);
        }
        // displayio_display_bus_begin_transaction looks at this type word, so a display still
        // pointing here is refused a transaction.
        display_buses[i].base.type = &zn_type_NoneType;
    }
    // The hook can be null, in which case there is no terminal to stop.
    if (supervisor_stop_terminal) {
        supervisor_stop_terminal();
    }
}

// Starts no refresh while an interrupt or a reload is pending, so that drawing does not hold up
// the end of the program. Free slots match none of the types and are passed over.
void displayio_background(void) {
    if (zn_hal_is_interrupted() || autoreload_ready()) {
        return;
    }
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        if (displays[i].base.type == &busdisplay_busdisplay_type) {
            busdisplay_busdisplay_background(&displays[i].display);
        } else if (displays[i].base.type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_background(&displays[i].framebuffer_display);
        } else if (displays[i].base.type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_background(&displays[i].epaper_display);
        }
    }
}

// A bus object of the program's heap moves into the slot's own copy, so the display keeps
// working after the heap is gone; the board's static buses stay in use as they are.
template <typename Bus>
static void adopt_bus(Bus **bus, Bus *inline_bus, void (*mark_deinit)(Bus *)) {
    // Three cases need no move: the slot's own copy is already in use, there is no bus, or the bus
    // lies outside the heap.
    if (*bus != inline_bus && *bus != nullptr && gc_ptr_on_heap(*bus)) {
        // The copy comes first so that it holds the live state. The old object is then marked as
        // deinitialised, leaving the copy as the one owner of the hardware, and the slot is
        // pointed at it.
        memcpy(inline_bus, *bus, sizeof(Bus));
        mark_deinit(*bus);
        *bus = inline_bus;
    }
}

// Has to run before the program's heap is given up, since it copies from there. Buses are handled
// before displays, so the display resets already see the adopted bus pointers.
void reset_displays(void) {
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        primary_display_bus_t *b = &display_buses[i];
        if (slot_free(&b->base)) {
            // Turns a null type into NoneType, so code that tests for NoneType alone also sees the
            // slot as free.
            b->base.type = &zn_type_NoneType;
        } else if (b->base.type == &fourwire_fourwire_type) {
            adopt_bus(&b->fourwire_bus.bus, &b->fourwire_bus.inline_bus, common_hal_busio_spi_mark_deinit);
        } else if (b->base.type == &i2cdisplaybus_i2cdisplaybus_type) {
            adopt_bus(&b->i2cdisplay_bus.bus, &b->i2cdisplay_bus.inline_bus, common_hal_busio_i2c_mark_deinit);
        } else if (b->base.type == &sharpdisplay_framebuffer_type) {
            adopt_bus(&b->sharpdisplay.bus, &b->sharpdisplay.inline_bus, common_hal_busio_spi_mark_deinit);
        }
    }
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        if (displays[i].base.type == &busdisplay_busdisplay_type) {
            reset_busdisplay(&displays[i].display);
        } else if (displays[i].base.type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_reset(&displays[i].framebuffer_display);
        } else if (displays[i].base.type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_reset(&displays[i].epaper_display);
        }
    }
}

// The slots lie outside the heap, so a heap object reachable just through them would be freed if
// it were not reported here.
void displayio_gc_collect(void) {
    for (size_t i = 0; i < DISPLAYIO_DISPLAY_SLOTS; i++) {
        if (displays[i].base.type == &busdisplay_busdisplay_type) {
            busdisplay_busdisplay_collect_ptrs(&displays[i].display);
        } else if (displays[i].base.type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_collect_ptrs(&displays[i].framebuffer_display);
        } else if (displays[i].base.type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_collect_ptrs(&displays[i].epaper_display);
        }
        // This bus kind is itself a framebuffer object with pointers of its own to report.
        if (display_buses[i].base.type == &sharpdisplay_framebuffer_type) {
            common_hal_sharpdisplay_framebuffer_collect_ptrs(&display_buses[i].sharpdisplay);
        }
    }
}

// The slot is checked along with the number, so a stale number gives None and not a released
// display.
zn_obj_t common_hal_displayio_get_primary_display(void) {
    if (primary_display_number == 0 && !slot_free(&displays[0].base)) {
        return ZN_OBJ_FROM_PTR(&displays[0]);
    }
    return zn_const_none;
}

// Accepts None or the live display in slot 0. Anything else, including that slot once it is free,
// raises a TypeError and leaves the choice as it was.
void common_hal_displayio_set_primary_display(zn_obj_t display) {
    if (display == zn_const_none) {
        primary_display_number = -1;
        return;
    }
    if (display != ZN_OBJ_FROM_PTR(&displays[0]) || slot_free(&displays[0].base)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZN_QSTR_Display, ZN_QSTR_AnyDisplay,
                                ZN_QSTR_None, zn_obj_get_type_qstr(display));
    }
    primary_display_number = 0;
}

// Keeps a choice already made. Setting None also stores -1, so a later call here selects the
// display again.
void common_hal_displayio_auto_primary_display(void) {
    if (primary_display_number == -1 && !slot_free(&displays[0].base)) {
        primary_display_number = 0;
    }
}
