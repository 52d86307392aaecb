# `make run` installs what is missing, builds the program and the local account server (not
# the tests and benchmarks) and starts both; `make build` builds everything; `make test`
# builds everything and runs every test. ARGS passes flags to the program:
# make run ARGS="--no-browser".
BUILD ?= build
JOBS ?= $(shell nproc)
PRESET_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The loopback port of the local account server; the page signs in there by default.
HOSTED_PORT ?= 47301

.PHONY: all deps configure build program run test test-unit test-web fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(PRESET_FLAGS) -DORVANE_HOSTED_ORIGIN=http://127.0.0.1:$(HOSTED_PORT) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what `make run` starts: the program (with its page) and the local account server.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvaneforms orvane-hosted

run: program
	@scripts/run-local $(BUILD) $(HOSTED_PORT) $(ARGS)

test: build
	@scripts/run-tests $(BUILD) $(JOBS)

# Fuzz the JSON parser, the import readers, the model reply reader, the
# assistant's document readers and the shared-spreadsheet readers under
# AddressSanitizer (a build of its own in build-asan), each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
FUZZ_DRIVERS = base/json_fuzz csvload/csv_fuzz csvload/xlsx_fuzz csvload/dbf_fuzz csvload/vcard_fuzz \
               csvload/plan_fuzz assistant/reply_fuzz doctext/doctext_fuzz sheetimport/sheet_fuzz
fuzz: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target $(notdir $(FUZZ_DRIVERS))
	@for d in $(FUZZ_DRIVERS); do build-asan/src/$$d $(FUZZ_SECONDS) || exit 1; done

clean:
	rm -rf $(BUILD) build-asan
