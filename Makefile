# Front door. `make run` installs what is missing, builds and starts the archive;
# `make test` does the same and then runs every test; `make bench` runs the benchmarks.
.PHONY: run test bench bootstrap frontend release test-build test-cpp test-frontend test-e2e clean

JOBS ?= 2
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench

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

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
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

test: test-cpp test-frontend test-e2e

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTRELLE_TESTS=OFF \
	  -DVISTRELLE_BENCH=ON

bench: bootstrap frontend $(BENCH_DIR)/build.ninja
	scripts/bootstrap --bench
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run $(BENCH_DIR)

clean:
	rm -rf build
