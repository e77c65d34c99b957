# Entry points. `make test` works on a fresh Debian 12 machine: it installs the
# packages, configures, builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test bench demo models priors retrieval-index crossfit regression-inputs clean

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
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanel-urdf vantorel-reader-worker vantorel-physics-worker
	@$(BUILD_DIR)/src/orvanel-urdf convert examples/arm/arm.step -o out/demo

bench: build
	@$(BUILD_DIR)/bench/vantorel_bench

# Trains the shipped learned models from the local corpus into data/models/,
# deterministically, with the command, seed and sources recorded beside them.
# The segmentation network is trained too but stays in $(MODELS_WORK)/segment
# until its out-of-sample figures reach their aim.
MODELS_CORPUS ?= ../shared/data/corpus
MODELS_WORK ?= out/models-build
models: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorel-pointclouds vantorel-train-pointnet vantorel_torch \
	  vantorel-graphs vantorel-train-gnn vantorel-corpus-examples vantorel-train vantorel-segments vantorel-train-segment
	@scripts/train-pointnet-model $(BUILD_DIR) $(MODELS_CORPUS) $(MODELS_WORK)/pointnet
	@scripts/train-gnn-model $(BUILD_DIR) $(MODELS_CORPUS) $(MODELS_WORK)/gnn
	@scripts/train-tier1-model $(BUILD_DIR) $(MODELS_CORPUS) $(MODELS_WORK)/tier1
	@scripts/train-segment-model $(BUILD_DIR) $(MODELS_CORPUS) $(MODELS_WORK)/segment

# Mines the shipped joint prior tables (data/joints/) from the permissively
# licensed robots of the local corpus, with commands and sources recorded in
# data/joints/priors.provenance.json. The robots that quality is scored on
# (../shared/data/robots) stay out, so the priors never see them.
PRIORS_ROOTS ?= ../shared/data/corpus
PRIORS_WORK ?= out/priors-build
priors: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorel-catalog vantorel-build-catalog vantorel-priors vantorel-train-priors
	@scripts/build-prior-tables $(BUILD_DIR) $(PRIORS_WORK) $(PRIORS_ROOTS)

# Builds the shipped retrieval indexes from the permissively licensed robots
# of the local corpus, each with its provenance beside it: the robot index of
# the nearest-robot query and the warm start (data/retrieval/robot_index.json)
# and the file index of the candidate query (data/retrieval/urdf_index.json,
# rows under datasets/corpus/ of the checkout); the scored robots
# (../shared/data/robots) stay out, as for the priors.
RETRIEVAL_ROOTS ?= ../shared/data/corpus
RETRIEVAL_WORK ?= out/retrieval-index-build
retrieval-index: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorel-catalog vantorel-build-catalog vantorel-build-index \
	  vantorel-build-file-index
	@scripts/build-retrieval-index $(BUILD_DIR) $(RETRIEVAL_WORK) $(RETRIEVAL_ROOTS)

# Cross-fitted evaluation of the learned joint models on the local robots: the
# description folders split into K folds, every model trained per fold on the
# other folds only, each fold scored before (rules only), after (models on) and
# with each model alone, beside the constant answer and the contact screw
# alone; the pooled table goes to out/crossfit/crossfit.md and crossfit.json.
# With CROSSFIT_PUBLISH=data the serving figures and the confidence
# calibration of the run are written into the package data folder; with
# CROSSFIT_RULES_ONLY=1 nothing is trained and only the rules and the
# yardsticks are scored.
CROSSFIT_K ?= 5
CROSSFIT_SEED ?= 0
CROSSFIT_OUT ?= out/crossfit
CROSSFIT_PUBLISH ?=
crossfit: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorel-crossfit vantorel-corpus-examples vantorel-pointclouds \
	  vantorel-graphs vantorel-train vantorel-train-pointnet vantorel-train-gnn vantorel_torch
	@scripts/crossfit-eval "$(BUILD_DIR)" "$(CROSSFIT_OUT)" "$(CROSSFIT_K)" "$(CROSSFIT_SEED)" "$(CROSSFIT_PUBLISH)"

# The rest-pose GLB scenes of the shared robot descriptions that the
# validation set (validation/validation_set.json) and the golden regression
# suite (benchmark/regression_golden.json) read, written into
# out/regression-inputs/, and the same robots one part per body as a CAD
# export gives them (<stem>_bodies.glb) with their validation entries
# (out/regression-inputs/validation_set_bodies.json: each part mapped to its
# link). Skipped when the shared robots are not here; uses the existing build
# (run after `make build` or `make test`).
REGRESSION_ROBOTS ?= ../shared/data/robots
REGRESSION_INPUTS ?= out/regression-inputs
regression-inputs:
	@if [ -d "$(REGRESSION_ROBOTS)" ]; then \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target regression_inputs && \
	  $(BUILD_DIR)/examples/regression_inputs "$(REGRESSION_ROBOTS)" "$(REGRESSION_INPUTS)" \
	    --bodies-manifest "$(REGRESSION_INPUTS)/validation_set_bodies.json"; \
	else \
	  echo "regression inputs skipped: $(REGRESSION_ROBOTS) is not here"; \
	fi

clean:
	@rm -rf $(BUILD_DIR)
