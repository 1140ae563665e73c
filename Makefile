# make run: build and start the program.  make test: install, build and run every test.
# make fuzz: run each fuzzing target for FUZZ_SECONDS (60) seconds.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/debug

FUZZ_SECONDS ?= 60

.PHONY: run test deps build build-test frontend clean bench fuzz

deps:
	@bash scripts/setup-deps

# The page is built again only when its sources (or the bridge contract it is generated from)
# changed since the last build.
FRONTEND_STAMP := frontend/dist/index.html
FRONTEND_SOURCES := $(shell find frontend/src frontend/public frontend/scripts -type f 2>/dev/null) \
	$(wildcard frontend/index.html frontend/package.json frontend/package-lock.json frontend/vite.config.ts \
	frontend/tsconfig*.json contract/bridge.json)

frontend: $(FRONTEND_STAMP)

$(FRONTEND_STAMP): $(FRONTEND_SOURCES) | deps
	@if [ -f frontend/package.json ]; then cd frontend && npm run build --silent && touch dist/index.html; fi

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON

build: deps frontend $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ombrel-vexlor

run: build
	./$(RELEASE_DIR)/ombrel-vexlor $(ARGS)

build-test: deps frontend $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# Every stage in order (scripts/test-all); their times are printed at the end.
test: deps frontend $(TEST_DIR)/build.ninja
	@JOBS=$(JOBS) bash scripts/test-all $(TEST_DIR)

bench: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@bash scripts/run-bench $(RELEASE_DIR)

fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz run

clean:
	rm -rf build
