# `make run` installs what is missing, builds and starts the local account server and the
# program; `make test` installs, builds and runs every test. ARGS passes flags to the program:
# make run ARGS="--no-browser".
BUILD ?= build
JOBS ?= $(shell nproc)
PRESET_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The loopback port of the local account server; the page signs in there by default.
HOSTED_PORT ?= 47301

.PHONY: all deps configure build run test test-unit test-web fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(PRESET_FLAGS) -DORVANE_HOSTED_ORIGIN=http://127.0.0.1:$(HOSTED_PORT) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-local $(BUILD) $(HOSTED_PORT) $(ARGS)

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
