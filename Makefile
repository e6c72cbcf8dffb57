# Both targets run as root: the simulator makes private mount and IPC namespaces.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test fuzz demo clean

deps:
	@./.ci/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DDV_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The fuzz targets run first so that the closing summary is the whole test suite's.
test: build
	$(MAKE) fuzz
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Every fuzz target runs briefly as a libFuzzer target in a clang build.
fuzz: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDV_SANITIZE=ON -DDV_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzzers
	cd $(BUILD)-fuzz && ctest --output-on-failure -j$(JOBS) -L fuzz

# ostrel-sim in a copy of demo/, against the simulated adapters of demo/fleet.json:
# each operation of DEMO_OPS, then the default update run (control file demo/ostrel.properties),
# which writes DV2562.mbi (made here by the fixture builder) to the jfxx adapter.
DEMO_OPS ?= /v /l /i /q
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target ostrel-sim sim-run cmpsetup demo-image
	rm -rf $(BUILD)/demo-run && cp -r demo $(BUILD)/demo-run
	$(abspath $(BUILD))/sim/demo-image $(BUILD)/demo-run/DV2562.mbi
	@cd $(BUILD)/demo-run && for op in $(DEMO_OPS); do \
	  echo "\$$ ostrel $$op"; \
	  DVSIM_FLEET=fleet.json $(abspath $(BUILD))/sim/ostrel-sim $$op; \
	  echo "(exit status $$?)"; echo; \
	done
	@cd $(BUILD)/demo-run && echo "\$$ ostrel" && \
	  DVSIM_FLEET=fleet.json $(abspath $(BUILD))/sim/ostrel-sim; echo "(exit status $$?)"
	@cd $(BUILD)/demo-run && echo && cp ../sim/ostrel-sim ostrel && DVSIM_FLEET=fleet.json \
	  ../sim/sim-run --installer sh cmpsetup-demo.sh $(abspath $(BUILD))/installer/cmpsetup

clean:
	rm -rf $(BUILD)
