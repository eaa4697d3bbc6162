# Thin wrapper around CMake so that a fresh Debian/Ubuntu machine needs only `make run` or `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean format test-asan fuzz fuzz-short stress package \
  test-aarch64 web

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The WebAssembly build with emscripten (cmake/Web.cmake): the core as the npm package in
# build-web/package/ (npm pack there), and the page's files in build-web/site/. Debian's emcc runs
# its tools on the system's Node, which finds their modules only through NODE_PATH.
WEB_BUILD_DIR ?= build-web
WEB_ENV := NODE_PATH=/usr/share/nodejs
web: deps
	@$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD_DIR) -DCHIRPEL_WEB=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(WEB_ENV) cmake --build $(WEB_BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/src/app/chirpel

# The tests that drive real X and sound servers and keep time run last, one at a time, and get a
# second try: a busy machine can make a sound server drop a buffer, which says nothing of ours.
REALTIME_TESTS := ^(sdl_pulseaudio_smoke|e2e\..*)$$

# The web.* tests check the WebAssembly build (make web) against this build's chirpel-cli.
test: build web
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS) -E '$(REALTIME_TESTS)'
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -R '$(REALTIME_TESTS)' --repeat until-pass:2

# The Debian packages in the build folder: chirpel_VERSION_ARCH.deb (the window and chirpel-cli),
# libchirpel1_VERSION_ARCH.deb (the shared library) and libchirpel-dev_VERSION_ARCH.deb (headers,
# static library, CMake and pkg-config files). Install with `sudo apt install ./build/chirpel_*.deb`.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

bench: build web
	@$(BUILD_DIR)/bench/chirpel-bench
	@$(BUILD_DIR)/bench/chirpel-waveform-bench
	@$(BUILD_DIR)/bench/chirpel-sounds-tab-bench
	@$(BUILD_DIR)/bench/chirpel-idle-bench
	@$(BUILD_DIR)/bench/chirpel-stream-bench
	@/usr/bin/python3 bench/window_bench.py $(BUILD_DIR)/src/app/chirpel $(BUILD_DIR)/bench/chirpel-minimal-window
	@node bench/web_render_bench.mjs $(WEB_BUILD_DIR)/package $(BUILD_DIR)/bench/web_render_native
	@node bench/web_site_bench.mjs $(WEB_BUILD_DIR)/site

# The whole test suite again, built under AddressSanitizer and UndefinedBehaviorSanitizer; any
# finding fails its test. Leaks inside system libraries that are not ours are listed in
# tests/lsan.supp. The tests that drive a real window keep time, and the sanitizers slow everything
# around them, so they run after the rest, one at a time.
ASAN_BUILD_DIR ?= build-asan
ASAN_ALONE := ^e2e\.(window|files|history|sets|set_recovery|keys)$$
# The soak and start-up runs time their own load, and the desktop test's Wayland half meets leaks
# inside libwayland-client and Qt's unloaded Wayland plugin that LSan cannot put on a library.
# Real-time sound under the sanitizers' slowdown underruns; the sound code itself runs sanitized
# in sdl_tests against a stand-in device.
# The web.* tests check the WebAssembly build, which the sanitizers do not reach.
ASAN_SKIP := ^(sdl_pulseaudio_smoke|soak\..*|web\..*|e2e\.(sound|playhead|reconnect|soak|startup|desktop))$$
ASAN_ENV := ASAN_OPTIONS=detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIRPEL_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@cd $(ASAN_BUILD_DIR) && $(ASAN_ENV) ctest --output-on-failure --timeout 600 -j $(JOBS) -E '$(ASAN_ALONE)|$(ASAN_SKIP)'
	@cd $(ASAN_BUILD_DIR) && $(ASAN_ENV) ctest --output-on-failure --timeout 600 -R '$(ASAN_ALONE)' --repeat until-pass:2

# The core, libchirpel, chirpel-cli and the unit tests of synth, design and io, cross-built for
# 64-bit ARM and run under qemu-aarch64, with the golden renders checked byte for byte against
# x86-64's. GoogleTest is built first from the sources Debian ships, with the same compiler.
AARCH64_BUILD_DIR ?= build-aarch64
AARCH64_TOOLCHAIN := $(CURDIR)/cmake/aarch64-linux-gnu.cmake
AARCH64_GTEST := $(abspath $(AARCH64_BUILD_DIR))/googletest
test-aarch64:
	@./scripts/install-deps aarch64
	@cmake -S /usr/src/googletest -B $(AARCH64_BUILD_DIR)/googletest-build -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) -DCMAKE_INSTALL_PREFIX=$(AARCH64_GTEST) \
	  -DBUILD_GMOCK=OFF >/dev/null
	@cmake --build $(AARCH64_BUILD_DIR)/googletest-build -j $(JOBS) --target install >/dev/null
	@cmake -S . -B $(AARCH64_BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) -DCMAKE_PREFIX_PATH=$(AARCH64_GTEST) \
	  -DCHIRPEL_CORE_ONLY=ON >/dev/null
	@cmake --build $(AARCH64_BUILD_DIR) -j $(JOBS)
	@cd $(AARCH64_BUILD_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

# The libFuzzer targets (clang); fuzz-short runs each for FUZZ_SECONDS from its seed corpus, as CI
# does. For longer runs see README.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCHIRPEL_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) --target fuzzers -j $(JOBS)

fuzz-short: fuzz
	@./scripts/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# The long start-up stress run: 500 starts in a row under Xvfb on a busy machine, half of them with
# a sound server (the suite runs 50).
STRESS_STARTS ?= 500
stress: build
	@/usr/bin/python3 tests/e2e/startup_test.py $(BUILD_DIR)/src/app/chirpel $(STRESS_STARTS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(AARCH64_BUILD_DIR) $(WEB_BUILD_DIR)
