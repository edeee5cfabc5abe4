// Logging: one line per message on the kernel's console print, as "<err> module: text".
#pragma once

#include <zephyr/sys/printk.h>

enum { LOG_LEVEL_NONE = 0, LOG_LEVEL_ERR = 1, LOG_LEVEL_WRN = 2, LOG_LEVEL_INF = 3, LOG_LEVEL_DBG = 4 };

void zn_log(int level, const char *module, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#define LOG_MODULE_REGISTER(name, ...) static constexpr const char *zn_log_module_name = #name
#define LOG_MODULE_DECLARE(name, ...) static constexpr const char *zn_log_module_name = #name
#define LOG_ERR(...) zn_log(LOG_LEVEL_ERR, zn_log_module_name, __VA_ARGS__)
#define LOG_WRN(...) zn_log(LOG_LEVEL_WRN, zn_log_module_name, __VA_ARGS__)
#define LOG_INF(...) zn_log(LOG_LEVEL_INF, zn_log_module_name, __VA_ARGS__)
#define LOG_DBG(...) ((void)0)
