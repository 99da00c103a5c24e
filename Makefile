# Velmaris: `make run` builds and starts the app, `make test` runs every test.
# Each target runs the idempotent machine set-up first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup ui configure build run test test-cpp test-ui bench fmt clean

setup:
	@JOBS=$(JOBS) scripts/setup

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: ui configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@$(BUILD)/bin/velmaris

test: build
	@scripts/run-tests $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

fmt:
	@find base host src audio-engine tests bench -name '*.[ch]pp' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD)
