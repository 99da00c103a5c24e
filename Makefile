# Velmaris: `make run` builds and starts the app, `make test` runs every test.
# Each target runs the idempotent machine set-up first.
BUILD ?= build
# `make test` and `make bench` use their own build, compiled with the test hooks (test settings
# file, end-to-end commands) and with the test suites and benchmarks; `make run` builds only the
# application, without either.
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup ui configure configure-test build build-test run test test-cpp test-ui bench fmt clean

setup:
	@JOBS=$(JOBS) scripts/setup

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIS_TEST_HOOKS=OFF -DVELMARIS_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null

build: ui configure
	@cmake --build $(BUILD) -j$(JOBS)

configure-test: setup
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIS_TEST_HOOKS=ON -DVELMARIS_BUILD_TESTS=ON $(CMAKE_FLAGS) >/dev/null

build-test: ui configure-test
	@cmake --build $(TEST_BUILD) -j$(JOBS)

run: build
	@$(BUILD)/bin/velmaris

test: build-test
	@JOBS=$(JOBS) scripts/run-tests $(TEST_BUILD)

bench: build-test
	@scripts/run-bench $(TEST_BUILD)

fmt:
	@find base host src audio-engine tests bench -name '*.[ch]pp' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
