# The two commands of the README: `make run` and `make test`. Each installs what it needs first.
BUILD := build
JOBS  ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all setup build run test test-release test-asan test-fuzz bench clean

all: build

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

run: build
	$(BUILD)/release/app/lumora

test: setup
	$(MAKE) --no-print-directory test-release test-asan test-fuzz

test-release: build
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)

# The engine and command tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_GUI=OFF
	cmake --build $(BUILD)/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS) -L 'unit|per_kernel'

# Short, bounded libFuzzer runs (clang) of the parsers of outside input and the kernels.
test-fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMORA_FUZZ=ON -DLUMORA_GUI=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_all
	ctest --test-dir $(BUILD)/fuzz --output-on-failure -L fuzz

bench: build
	$(BUILD)/release/bench/lumora-bench-extract

clean:
	rm -rf $(BUILD)
