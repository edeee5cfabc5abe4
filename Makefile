# The two commands of the README: `make run` boots the host board, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
TYPE ?= Release

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@tools/ensure-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The board boots on the flash image flash.img in the current directory (created on first start);
# Ctrl-\ ends it.
run: build
	@$(BUILD)/velvane

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

bench: build
	@python3 tools/bench.py $(BUILD)/zn-run

clean:
	rm -rf $(BUILD)
