# Both targets run as root: the simulator makes private mount and IPC namespaces.
# Every path is quoted in the recipes: the checkout and the trees may lie in a
# folder whose name holds spaces.
BUILD ?= build
FUZZ_BUILD ?= $(BUILD)-fuzz
TSAN_BUILD ?= $(BUILD)-tsan
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs: a short pass in `make test` (CI), a campaign
# in `make fuzz`.
TEST_FUZZ_SECONDS ?= 3
FUZZ_SECONDS ?= 240

# The build's own progress lines are the output; make's directory lines are not.
MAKEFLAGS += --no-print-directory
empty :=
space := $(empty) $(empty)

# -g1: line tables for the sanitizers' reports, without the full debug info
# that would triple the trees on disk and slow every link.
#
# One clang tree serves the tests and the fuzz targets: the libraries are
# built once, with AddressSanitizer, UBSan and libFuzzer's edge counters, and
# the fuzz targets link them as libFuzzer targets beside the test suites.
# ThreadSanitizer cannot share a process with AddressSanitizer: its tree is a
# second one, built only for the threaded tests.
CLANG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
SANITIZE_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DDV_SANITIZE=ON $(CLANG) -DDV_FUZZ=ON
TSAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DDV_TSAN=ON $(CLANG)
# What the ThreadSanitizer tree builds and runs: the code that runs many
# threads at once (the diagnostic I/O workers over the simulator's bsg face
# and fault table). A report fails the test.
TSAN_TARGETS = test_sysfs_diagio
TSAN_TESTS = ^test_sysfs_diagio\.DiagIo$$

.PHONY: deps configure build test sweep-full fuzz tsan-build demo clean

deps:
	@./.ci/install-deps

# The tests' tree runs each fuzz target for TEST_FUZZ_SECONDS, without the
# comparison hooks that only a campaign gains from (DV_FUZZ_CMP).
configure: deps
	@cmake -S . -B "$(BUILD)" --log-level=WARNING $(SANITIZE_FLAGS) -DDV_FUZZ_CMP=OFF \
	  -DDV_FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

build: configure
	@cmake --build "$(BUILD)" -j$(JOBS)

tsan-build: deps
	@cmake -S . -B "$(TSAN_BUILD)" --log-level=WARNING $(TSAN_FLAGS)
	@cmake --build "$(TSAN_BUILD)" -j$(JOBS) --target $(TSAN_TARGETS)

# CI: each tree built once with every core, the threaded tests under
# ThreadSanitizer, then the whole suite, every fuzz target among it (its seeds
# first, then TEST_FUZZ_SECONDS of fuzzing); the race pass runs first so that
# the closing summary is the whole suite's.
test: build tsan-build
	@cd "$(TSAN_BUILD)" && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  ctest --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'
	@cd "$(BUILD)" && ctest --output-on-failure -j$(JOBS)

# The full fault sweep, which `make test` samples: every write, erase and
# activation of every sweep scenario under every fault, kill points included
# (tests/sweep/sweep-full; its logs and figures in $(BUILD)/tests/sweep/sweep-full).
sweep-full: build
	@./tests/sweep/sweep-full "$(BUILD)/tests/sweep" $(JOBS)

# A fuzz campaign: every target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600;
# FUZZ_TARGETS="fuzz_flt fuzz_ilt" picks some), in a tree of its own whose
# libraries hook their comparisons too. The corpora grow in
# $(FUZZ_BUILD)/tests/.../corpus_<target> and are kept between campaigns.
FUZZ_TARGETS ?=
fuzz: deps
	@cmake -S . -B "$(FUZZ_BUILD)" --log-level=WARNING $(SANITIZE_FLAGS) \
	  -DDV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	@cmake --build "$(FUZZ_BUILD)" -j$(JOBS) --target fuzzers
	@cd "$(FUZZ_BUILD)" && ctest --output-on-failure -j$(JOBS) -L fuzz \
	  $(if $(FUZZ_TARGETS),-R '^fuzz\.($(subst $(space),|,$(strip $(FUZZ_TARGETS))))$$')

# ostrel-sim in a copy of demo/, against the simulated adapters of demo/fleet.json:
# each operation of DEMO_OPS, then the default update run (control file demo/ostrel.properties),
# which writes DV2562.mbi to the jfxx adapter, DV2692.mbi online to the Tolva DV2692, DV2872.mbi
# online to the Gresk DV2872 and DV8362.mbi to the converged DV8362 (all made here by the fixture
# builder, with each adapter's flash), then "/q" over the flash that
# run left.
DEMO_OPS ?= /v /l /i /q /pbc
demo: configure
	@cmake --build "$(BUILD)" -j$(JOBS) --target ostrel-sim sim-run cmpsetup demo-image
	@rm -rf "$(BUILD)/demo-run" && cp -r demo "$(BUILD)/demo-run"
	@cd "$(BUILD)/demo-run" && ../sim/demo-image --dv2562 DV2562.mbi DV2562.flash && \
	  ../sim/demo-image --dv8362 DV8362.mbi DV8362.flash && \
	  ../sim/demo-image --dv2872 DV2872.mbi DV2872.flash && \
	  ../sim/demo-image --dv2692 DV2692.mbi DV2692.flash
	@cd "$(BUILD)/demo-run" && for op in $(DEMO_OPS); do \
	  echo "\$$ ostrel $$op"; \
	  DVSIM_FLEET=fleet.json ../sim/ostrel-sim $$op; \
	  echo "(exit status $$?)"; echo; \
	done
	@cd "$(BUILD)/demo-run" && echo "\$$ ostrel" && \
	  DVSIM_FLEET=fleet.json ../sim/ostrel-sim; echo "(exit status $$?)"
	@cd "$(BUILD)/demo-run" && echo && echo "\$$ ostrel /q" && \
	  DVSIM_FLEET=fleet.json ../sim/ostrel-sim /q; echo "(exit status $$?)"
	@cd "$(BUILD)/demo-run" && echo && cp ../sim/ostrel-sim ostrel && DVSIM_FLEET=fleet.json \
	  ../sim/sim-run --installer sh cmpsetup-demo.sh "$$PWD/../installer/cmpsetup"

clean:
	rm -rf "$(BUILD)" "$(FUZZ_BUILD)" "$(TSAN_BUILD)"
