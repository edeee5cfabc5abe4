# The firmware core: every source of the interpreter, supervisor, modules and port,
# with the interned-string and message tables generated from those same sources.
zn_glob_library(ZN_CORE py extmod shared supervisor shared-bindings shared-module
                ports/zephyr-vq/common-hal ports/zephyr-vq/supervisor)
file(GLOB ZN_PORT_TOP CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/*.cpp)
list(APPEND ZN_CORE_SOURCES ${ZN_PORT_TOP} ${ZN_KIT_SOURCES})
# The supervisor's start-up and main loop.
if(EXISTS ${CMAKE_SOURCE_DIR}/main.cpp)
  list(APPEND ZN_CORE_SOURCES ${CMAKE_SOURCE_DIR}/main.cpp)
endif()
file(GLOB_RECURSE ZN_CORE_HEADERS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/py/*.h ${CMAKE_SOURCE_DIR}/extmod/*.h ${CMAKE_SOURCE_DIR}/shared/*.h
     ${CMAKE_SOURCE_DIR}/supervisor/*.h ${CMAKE_SOURCE_DIR}/shared-bindings/*.h
     ${CMAKE_SOURCE_DIR}/shared-module/*.h ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/*.h)

set(ZN_GENHDR ${CMAKE_BINARY_DIR}/genhdr)
file(MAKE_DIRECTORY ${ZN_GENHDR})
# The board's pin objects and tables, from its description; scanned for interned strings too.
set(ZN_BOARD_PINS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/boards/nordic_nrf54l15dk/pins.txt)
set(ZN_BOARD_PINS_HEADER ${ZN_GENHDR}/board_pins.generated.h)
set(ZN_SCANNED ${ZN_CORE_SOURCES} ${ZN_CORE_HEADERS})
list(FILTER ZN_SCANNED EXCLUDE REGEX "/platform/")
list(APPEND ZN_SCANNED ${ZN_BOARD_PINS_HEADER})
set(ZN_SCAN_LIST ${CMAKE_BINARY_DIR}/zn_scanned_sources.txt)
string(REPLACE ";" "\n" ZN_SCAN_TEXT "${ZN_SCANNED}")
file(WRITE ${ZN_SCAN_LIST}.new "${ZN_SCAN_TEXT}\n")
file(COPY_FILE ${ZN_SCAN_LIST}.new ${ZN_SCAN_LIST} ONLY_IF_DIFFERENT)

set(ZN_GENERATED)
add_custom_command(
  OUTPUT ${ZN_BOARD_PINS_HEADER}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_board.py ${ZN_BOARD_PINS} ${ZN_BOARD_PINS_HEADER}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_board.py ${ZN_BOARD_PINS}
  COMMENT "Generating the board's pins")
list(APPEND ZN_GENERATED ${ZN_BOARD_PINS_HEADER})
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/gen_qstr.py)
  add_custom_command(
    OUTPUT ${ZN_GENHDR}/qstrdefs.generated.h
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_qstr.py ${ZN_SCAN_LIST} ${ZN_GENHDR}/qstrdefs.generated.h
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_qstr.py ${ZN_SCANNED} ${ZN_SCAN_LIST}
    COMMENT "Generating interned strings")
  list(APPEND ZN_GENERATED ${ZN_GENHDR}/qstrdefs.generated.h)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/gen_messages.py)
  add_custom_command(
    OUTPUT ${ZN_GENHDR}/messages.generated.h
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py ${ZN_SCAN_LIST} ${ZN_GENHDR}/messages.generated.h
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_messages.py ${ZN_SCANNED} ${ZN_SCAN_LIST}
    COMMENT "Generating compressed messages")
  list(APPEND ZN_GENERATED ${ZN_GENHDR}/messages.generated.h)
endif()
add_custom_target(zn_genhdr DEPENDS ${ZN_GENERATED})

# A library of the whole core under the given name, with what it links to.
function(zn_core_library name platform)
  add_library(${name} STATIC ${ZN_CORE_SOURCES} ${ZN_GENERATED})
  add_dependencies(${name} zn_genhdr)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  if(TARGET ${platform})
    target_link_libraries(${name} PUBLIC ${platform})
  endif()
  if(TARGET zn_fatfs)
    target_link_libraries(${name} PUBLIC zn_fatfs)
    # The FAT kit calls the disk hooks that the core defines: the core's archive again after it.
    target_link_libraries(${name} INTERFACE "$<TARGET_FILE:${name}>")
  endif()
  target_link_libraries(${name} PUBLIC ${ZN_KIT_LIBS} m Threads::Threads)
endfunction()

if(ZN_CORE_SOURCES)
  zn_core_library(zn_core zn_platform)
  # The test tool: one program in a fresh interpreter, as CPython's command line runs it.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
    add_executable(zn-run ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
    target_link_libraries(zn-run zn_core)
  endif()
  # The test tool again over the core built with AddressSanitizer and UBSan, for the sanitizer and
  # fuzz tests (tests/scripts/test_runtime_fuzz.py, test_parser_fuzz.py).
  if(ZN_BUILD_TESTS AND ZN_HAVE_ASAN_UBSAN_M32 AND TARGET zn_platform_asan)
    zn_core_library(zn_core_asan zn_platform_asan)
    target_compile_options(zn_core_asan PRIVATE ${ZN_ASAN_FLAGS})
    target_link_options(zn_core_asan INTERFACE -fsanitize=address,undefined)
    add_executable(zn-run-asan ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
    target_compile_options(zn-run-asan PRIVATE ${ZN_ASAN_FLAGS})
    target_link_libraries(zn-run-asan zn_core_asan)
  endif()
  # The host board: boots the firmware with the flash image in the current directory.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/board_main.cpp)
    add_executable(velvane ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/board_main.cpp)
    target_link_libraries(velvane zn_core)
  endif()
endif()
