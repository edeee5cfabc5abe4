// The colour wheel: three thirds of 85 positions, each fading one primary into the next.
#include "shared-bindings/rainbowio/__init__.h"

#include <math.h>

// 0 to 255 across a third of the wheel. NaN (from a NaN or infinite position) gives 0, as the
// chip's float-to-int conversion does.
static int32_t wheel_level(zn_float_t pos) {
    zn_float_t v = truncf(pos * 3.0f);
    if (v != v) {
        return 0;
    }
    return v > 255.0f ? 255 : static_cast<int32_t>(v);
}

int32_t colorwheel(zn_float_t pos) {
    pos = pos - 256.0f * truncf(pos / 256.0f);
    if (pos < 0.0f) {
        pos += 256.0f;
    }
    if (pos < 85.0f) {
        int32_t v = wheel_level(pos);
        return (255 - v) << 16 | v << 8;
    }
    if (pos < 170.0f) {
        int32_t v = wheel_level(pos - 85.0f);
        return (255 - v) << 8 | v;
    }
    int32_t v = wheel_level(pos - 170.0f);
    return (255 - v) | v << 16;
}
