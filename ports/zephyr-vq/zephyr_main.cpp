// Zephyr's application entry: the supervisor on the main thread, never returning.
#include "ports/zephyr-vq/zephyr_main.h"

#include "supervisor/shared/main.h"

#if defined(__linux__)
int zn_zephyr_main(void) { return velvane_main(); }
#else
int main(void) { return velvane_main(); }
#endif
