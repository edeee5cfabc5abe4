// The simulated devices that answer on the board's test channel, by their command word.
#include <zn_devchan.h>

// The devices' own handlers, each in its folder.
void gpio_devchan(int argc, char **argv, struct zn_devchan_reply *reply);

namespace {

// "devices": the words of the devices this firmware build answers for.
void devices_devchan(int argc, char **argv, struct zn_devchan_reply *reply) {
    zn_devchan_printf(reply, "ok");
    for (size_t i = 0; i < zn_devchan_verb_count; i++) {
        zn_devchan_printf(reply, " %s", zn_devchan_verbs[i].word);
    }
}

}  // namespace

void i2c_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void spi_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void sd_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void panel_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void zn_radio_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void memlcd_devchan(int argc, char **argv, struct zn_devchan_reply *reply);
void epaper_devchan(int argc, char **argv, struct zn_devchan_reply *reply);

const struct zn_devchan_verb zn_devchan_verbs[] = {
    {"devices", devices_devchan},
    {"gpio", gpio_devchan},
    {"i2c", i2c_devchan},
    {"spi", spi_devchan},
    {"sd", sd_devchan},
    {"panel", panel_devchan},
    {"radio", zn_radio_devchan},
    {"memlcd", memlcd_devchan},
    {"epaper", epaper_devchan},
};

const size_t zn_devchan_verb_count = sizeof zn_devchan_verbs / sizeof zn_devchan_verbs[0];
