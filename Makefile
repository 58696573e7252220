# Front door: every target installs what is missing first, so a fresh machine needs nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run demo test test-asan test-tsan fuzz fuzz-smoke bench package translations clean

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

# With clang present, every fuzz target also runs for a few seconds (fuzz-smoke).
FUZZ_SMOKE ?= 1
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@if [ "$(FUZZ_SMOKE)" = 1 ] && command -v clang++ >/dev/null 2>&1; then $(MAKE) --no-print-directory fuzz-smoke; \
	else echo "fuzz-smoke skipped (no clang++)"; fi

# The Debian packages korvadesk and korvadesk-device (VERSION_ARCH.deb files in $(BUILD)),
# built by dpkg-buildpackage from debian/.
package: deps
	@bash scripts/build-packages.sh $(BUILD) $(JOBS)

# Sanitizer builds live in their own folders so they never mix with the normal one.
test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKORVADESK_SANITIZE=address,undefined" FUZZ_SMOKE=0

test-tsan:
	@$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKORVADESK_SANITIZE=thread" FUZZ_SMOKE=0

# Every libFuzzer target of fuzz/ in build-fuzz (clang). Run one with its seeds, e.g.
#   build-fuzz/fuzz_profile_file -max_total_time=300 /tmp/new-corpus fuzz/corpus/profile_file
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVADESK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target korvadesk_fuzzers

# Each target for FUZZ_SECONDS (10) from its seed corpus, all at once.
FUZZ_SECONDS ?= 10
fuzz-smoke: fuzz
	@bash scripts/fuzz-smoke.sh build-fuzz $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)

# The translators' template: every text of the window, from src/ui (core has no texts of
# the window's own). A language is added as data/translations/korvadesk_<lang>.ts.
LUPDATE ?= /usr/lib/qt6/bin/lupdate
translations: deps
	@$(LUPDATE) -silent -locations none -no-obsolete -I src src/ui -ts data/translations/korvadesk.ts \
	    $(wildcard data/translations/korvadesk_*.ts)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
