# The firmware core: every source of the interpreter, supervisor, modules and port,
# with the interned-string and message tables generated from those same sources.
zn_glob_library(ZN_CORE py extmod shared supervisor shared-bindings shared-module
                ports/zephyr-vq/common-hal ports/zephyr-vq/supervisor)
file(GLOB ZN_PORT_TOP CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/*.cpp)
list(APPEND ZN_CORE_SOURCES ${ZN_PORT_TOP})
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
set(ZN_SCANNED ${ZN_CORE_SOURCES} ${ZN_CORE_HEADERS})
list(FILTER ZN_SCANNED EXCLUDE REGEX "/platform/")
set(ZN_SCAN_LIST ${CMAKE_BINARY_DIR}/zn_scanned_sources.txt)
string(REPLACE ";" "\n" ZN_SCAN_TEXT "${ZN_SCANNED}")
file(WRITE ${ZN_SCAN_LIST}.new "${ZN_SCAN_TEXT}\n")
file(COPY_FILE ${ZN_SCAN_LIST}.new ${ZN_SCAN_LIST} ONLY_IF_DIFFERENT)

set(ZN_GENERATED)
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
function(zn_core_library name)
  add_library(${name} STATIC ${ZN_CORE_SOURCES} ${ZN_GENERATED})
  add_dependencies(${name} zn_genhdr)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  if(TARGET zn_platform)
    target_link_libraries(${name} PUBLIC zn_platform)
  endif()
  if(TARGET zn_fatfs)
    target_link_libraries(${name} PUBLIC zn_fatfs)
    # The FAT kit calls the disk hooks that the core defines: the core's archive again after it.
    target_link_libraries(${name} INTERFACE "$<TARGET_FILE:${name}>")
  endif()
  target_link_libraries(${name} PUBLIC m Threads::Threads)
endfunction()

if(ZN_CORE_SOURCES)
  zn_core_library(zn_core)
  # The test tool: one program in a fresh interpreter, as CPython's command line runs it.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
    add_executable(zn-run ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
    target_link_libraries(zn-run zn_core)
  endif()
  # The same test tool with the core built with UBSan, for the fuzzing of the compiler and the
  # runtime (tests/scripts/test_runtime_fuzz.py), when the 32-bit toolchain has it.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp AND NOT ZN_SANITIZE)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-m32 -fsanitize=undefined")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-m32;-fsanitize=undefined")
    check_cxx_source_compiles("int main() { return 0; }" ZN_HAVE_UBSAN_M32)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(ZN_HAVE_UBSAN_M32)
      set(ZN_UBSAN_FLAGS -O1 -fsanitize=undefined -fno-sanitize-recover=undefined)
      zn_core_library(zn_core_ubsan)
      target_compile_options(zn_core_ubsan PRIVATE ${ZN_UBSAN_FLAGS})
      add_executable(zn-run-ubsan ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/zn_run.cpp)
      target_compile_options(zn-run-ubsan PRIVATE ${ZN_UBSAN_FLAGS})
      target_link_libraries(zn-run-ubsan zn_core_ubsan)
      target_link_options(zn-run-ubsan PRIVATE -fsanitize=undefined)
    endif()
  endif()
  # The host board: boots the firmware with the flash image in the current directory.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/board_main.cpp)
    add_executable(velvane ${CMAKE_SOURCE_DIR}/ports/zephyr-vq/host/board_main.cpp)
    target_link_libraries(velvane zn_core)
  endif()
endif()
