# Front door: every target installs what is missing first, so a fresh machine needs nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run demo test test-asan test-tsan fuzz bench package clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The application, started in the current directory (its setup.ini lives there).
run: build
	@$(BUILD)/korvadesk

# 30 stand-in devices on 127.0.0.2-127.0.0.31 and the application in $(BUILD)/demo,
# preset for a unicast scan of them; the devices stop when the application exits.
demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The Debian package (korvadesk_VERSION_ARCH.deb in $(BUILD)).
package: build
	@cd $(BUILD) && cpack -G DEB

# Sanitizer builds live in their own folders so they never mix with the normal one.
test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKORVADESK_SANITIZE=address,undefined"

test-tsan:
	@$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKORVADESK_SANITIZE=thread"

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKORVADESK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_decode_device_info

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
