# `make run` installs what is missing, builds and starts the program; `make test` installs,
# builds and runs every test. ARGS passes flags to the program: make run ARGS="--no-browser".
BUILD ?= build
JOBS ?= $(shell nproc)
PRESET_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test test-unit test-web fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(PRESET_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/orvaneforms $(ARGS)

test: build
	@scripts/run-tests $(BUILD) $(JOBS)

# Fuzz the JSON parser under AddressSanitizer (a build of its own in build-asan).
fuzz: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target json_fuzz
	build-asan/src/base/json_fuzz

clean:
	rm -rf $(BUILD) build-asan
