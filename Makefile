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

# Fuzz the JSON parser and the import readers under AddressSanitizer (a build of its own
# in build-asan), each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
FUZZ_DRIVERS = base/json_fuzz csvload/csv_fuzz csvload/xlsx_fuzz csvload/dbf_fuzz csvload/vcard_fuzz
fuzz: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target $(notdir $(FUZZ_DRIVERS))
	@for d in $(FUZZ_DRIVERS); do build-asan/src/$$d $(FUZZ_SECONDS) || exit 1; done

clean:
	rm -rf $(BUILD) build-asan
