# Entry points. `make test` works on a fresh Debian 12 machine: it installs the
# packages, configures, builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test bench demo models clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 900

# Converts the bundled sample arm into out/demo/ and prints the report.
# Builds only the tool and what it runs (not the tests and benchmarks).
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanel-urdf vantorel-reader-worker
	@$(BUILD_DIR)/src/orvanel-urdf convert examples/arm/arm.step -o out/demo

# Trains the shipped learned models from the local corpus into data/models/,
# each with its provenance beside it. Deterministic: the same corpus gives the
# same bytes.
CORPUS_DIR ?= ../shared/data/corpus
models: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorel-corpus-examples vantorel-train
	@scripts/train-tier1 $(BUILD_DIR) $(CORPUS_DIR)

bench: build
	@$(BUILD_DIR)/bench/vantorel_bench

clean:
	@rm -rf $(BUILD_DIR)
