// The static display and display-bus slots, which keep a display working across program runs.
#pragma once

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

// Gives each display, and each bus, one static slot big enough for whichever kind is in use. The
// members overlap and each begins with the object base, so base.type can be read at any time and
// tells which other member is valid.
typedef union {
    zn_obj_base_t base; // null or NoneType: free
    busdisplay_busdisplay_obj_t display;
    framebufferio_framebufferdisplay_obj_t framebuffer_display;
    epaperdisplay_epaperdisplay_obj_t epaper_display;
} primary_display_t;

// A free slot is marked as in primary_display_t.
typedef union {
    zn_obj_base_t base;
    fourwire_fourwire_obj_t fourwire_bus;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplay_bus;
    sharpdisplay_framebuffer_obj_t sharpdisplay;
} primary_display_bus_t;

// The allocators and the primary-display functions work on slot 0 alone, so a larger count needs
// changes there too.
#define DISPLAYIO_DISPLAY_SLOTS (1)
extern primary_display_t displays[DISPLAYIO_DISPLAY_SLOTS];
extern primary_display_bus_t display_buses[DISPLAYIO_DISPLAY_SLOTS];
// -1 for none, otherwise the index into displays.
extern int primary_display_number;

primary_display_t *allocate_display(void);
primary_display_t *allocate_display_or_raise(void);
primary_display_bus_t *allocate_display_bus(void);
primary_display_bus_t *allocate_display_bus_or_raise(void);
void common_hal_displayio_release_displays(void);
void displayio_background(void);
void reset_displays(void);
void displayio_gc_collect(void);
zn_obj_t common_hal_displayio_get_primary_display(void);
void common_hal_displayio_set_primary_display(zn_obj_t display);
void common_hal_displayio_auto_primary_display(void);
