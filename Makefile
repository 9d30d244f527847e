# Front door. `make run` installs what is missing, builds and starts the archive;
# `make test` does the same and then runs every test; `make bench` runs the benchmarks.
.PHONY: run test bench bootstrap frontend release test-build test-cpp test-frontend test-e2e clean \
  fuzz fuzz-build test-fuzz stress windows windows-bootstrap test-windows format

JOBS ?= 2
# Clones side by side share ccache's results: absolute paths under the folder that holds this
# clone are hashed relative to the build directory, so a fresh clone reuses what another compiled.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := base64 image json_body route query guard time archive_json zip_import

bootstrap:
	@scripts/bootstrap

# The client is built only when it exists; the executable embeds frontend/build or a placeholder.
frontend: bootstrap
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTRELLE_TESTS=OFF

release: frontend $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target vistrelle

run: release
	./$(RELEASE_DIR)/vistrelle

# The test build is not optimised: the sanitizers check the same at -O0, the suites take as long
# (docs/BUILDING.md), and the compiler's optimiser was most of the build's time.
$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g" \
	  -DVISTRELLE_SANITIZE=ON

test-build: frontend $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

test-cpp: test-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

test-frontend: frontend
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent test; fi

test-e2e: test-build
	@if [ -f frontend/package.json ]; then \
	  cd frontend && VISTRELLE_BINARY=$(CURDIR)/$(TEST_DIR)/vistrelle npm run --silent e2e; fi

# The fuzz targets need clang (libFuzzer); they build in their own directory.
$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVISTRELLE_SANITIZE=ON -DVISTRELLE_FUZZ=ON -DVISTRELLE_TESTS=OFF

fuzz-build: bootstrap $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)

# Every fuzz target for FUZZ_SECONDS each; `make test` runs them for 15 seconds each.
fuzz: fuzz-build
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_DIR) 15 $(FUZZ_TARGETS)

# The stress suites in their long form (more crash rounds, writers and hostile images); their
# short form runs with the other C++ suites in `make test`.
stress: test-build
	VISTRELLE_STRESS_LONG=1 $(TEST_DIR)/stress_tests

test: test-cpp test-fuzz test-frontend test-e2e

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTRELLE_TESTS=OFF \
	  -DVISTRELLE_BENCH=ON

bench: bootstrap frontend $(BENCH_DIR)/build.ninja
	scripts/bootstrap --bench
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run $(BENCH_DIR)

# Windows: the same sources cross-built with MinGW-w64 into one self-contained vistrelle.exe, and
# the C++ suites run under Wine. The libraries are built once per machine (scripts/windows-libs);
# the program and the suites share one build directory, so nothing is compiled twice.
WINDOWS_DIR := build/windows

windows-bootstrap:
	@scripts/bootstrap --windows

$(WINDOWS_DIR)/build.ninja:
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVISTRELLE_SUITE_OPTIONS=-O1

windows: frontend windows-bootstrap $(WINDOWS_DIR)/build.ninja
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target vistrelle
	rm -rf $(WINDOWS_DIR)/package $(WINDOWS_DIR)/vistrelle-windows.zip
	mkdir -p $(WINDOWS_DIR)/package/vistrelle
	cp $(WINDOWS_DIR)/vistrelle.exe $(WINDOWS_DIR)/package/vistrelle/
	sed 's/$$/\r/' cmake/windows/README.txt >$(WINDOWS_DIR)/package/vistrelle/README.txt
	cd $(WINDOWS_DIR)/package && zip -qrX ../vistrelle-windows.zip vistrelle
	@echo "windows: $(WINDOWS_DIR)/vistrelle.exe, $(WINDOWS_DIR)/vistrelle-windows.zip"

# The C++ suites cross-built and run under Wine, each executable whole (scripts/windows-tests).
# The app suite starts the program on port 9090: run it in a network namespace, as `make test`.
test-windows: frontend windows-bootstrap $(WINDOWS_DIR)/build.ninja
	scripts/windows-tests $(WINDOWS_DIR) $(JOBS)

# Formats every C++ source by .clang-format.
format: bootstrap
	git ls-files -z 'src/*.[ch]pp' 'tests/*.[ch]pp' 'bench/*.[ch]pp' 'fuzz/*.[ch]pp' | xargs -0 clang-format -i

clean:
	rm -rf build
