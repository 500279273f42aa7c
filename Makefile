# Set-up and everyday commands. Each target installs the Debian packages it needs first.
BUILD     ?= build
SANBUILD  ?= build-sanitize
FUZZBUILD ?= build-fuzz
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
DESTDIR   ?=
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

# What building and running the player needs (file and dpkg-dev for the package's dependencies).
BUILD_PACKAGES := build-essential cmake ninja-build pkg-config file zlib1g-dev libsdl2-dev libpulse-dev \
                  libpng-dev unifont scdoc
# What the tests add: GoogleTest, libgme (VGM playback), tmux, Xvfb and sox for the end-to-end
# tests, the checkers of the desktop entry and the bash completion, and PulseAudio for a private
# sound server the audio tests play through.
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libgmock-dev libgme-dev tmux sox xvfb xauth \
                  desktop-file-utils bash-completion man-db groff-base pulseaudio pulseaudio-utils
# What the benchmarks add: Google Benchmark, and cmus to measure beside.
BENCH_PACKAGES := $(TEST_PACKAGES) libbenchmark-dev cmus
# What the fuzz targets add: clang with libFuzzer.
FUZZ_PACKAGES  := $(BUILD_PACKAGES) clang
# What formatting the sources needs.
FORMAT_PACKAGES := clang-format

# $(call need,PACKAGES): installs the missing ones as root, else prints the line to run.
need = @missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi

.PHONY: all deps deps-test deps-bench deps-fuzz deps-format build demo test test-sanitize bench fuzz compare \
        install uninstall package package-check screenshot format format-check clean

all: build

deps:
	$(call need,$(BUILD_PACKAGES))
deps-test:
	$(call need,$(TEST_PACKAGES))
deps-bench:
	$(call need,$(BENCH_PACKAGES))
deps-fuzz:
	$(call need,$(FUZZ_PACKAGES))
deps-format:
	$(call need,$(FORMAT_PACKAGES))

# A new build directory builds the player and tools alone; `make test` and `make bench` turn the
# tests and benchmarks on in it, and it keeps them.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DQNKW_BUILD_TESTS=OFF -DQNKW_BUILD_BENCHMARKS=OFF

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target qnkw qn music
	$(BUILD)/bin/qnkw $(BUILD)/music

test: deps-test $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DQNKW_BUILD_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps-test
	cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DQNKW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DQNKW_BUILD_TESTS=ON -DQNKW_BUILD_BENCHMARKS=OFF
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp ctest --output-on-failure -j $(JOBS) -LE nosan

bench: deps-bench $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DQNKW_BUILD_TESTS=ON -DQNKW_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

# Each libFuzzer target of fuzz/ for FUZZ_SECONDS, from its seeds in fuzz/corpus/<name> (read only);
# what it finds stays in $(FUZZBUILD)/corpus/<name>, a crash in $(FUZZBUILD)/crash-<name>-*.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) $(CMAKE_GEN) -DQNKW_FUZZ=ON -DQNKW_WERROR=OFF \
	  -DQNKW_BUILD_TESTS=OFF -DQNKW_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZBUILD) --target fuzzers -j $(JOBS)
	@for f in $(FUZZBUILD)/bin/fuzz_*; do \
	  name=$${f##*/fuzz_}; log=$(FUZZBUILD)/fuzz-$$name.log; mkdir -p $(FUZZBUILD)/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  ASAN_OPTIONS=detect_leaks=1 $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZBUILD)/crash-$$name- $(FUZZBUILD)/corpus/$$name fuzz/corpus/$$name >$$log 2>&1 \
	    || { tail -n 40 $$log; exit 1; }; \
	  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' $$log; \
	done

# Our renders against MAME's and libgme's (a measurement, printed; renders stay in $(BUILD)/compare).
# COMPARE_ARGS passes options on, e.g. COMPARE_ARGS='--only opna_ --spectrogram opna_alg4'.
COMPARE_JOBS ?= 4
COMPARE_ARGS ?=
compare: deps-test $(BUILD)/CMakeCache.txt
	@if ! command -v mame >/dev/null 2>&1 && [ ! -x /usr/games/mame ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mame; \
	  else \
	    echo "MAME is missing. Run:"; echo "  sudo apt-get install mame"; exit 1; \
	  fi; \
	fi
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DQNKW_BUILD_TESTS=ON
	cmake --build $(BUILD) --target fmrender qnkw_compare -j $(JOBS)
	$(BUILD)/bin/qnkw_compare --work $(BUILD)/compare --jobs $(COMPARE_JOBS) \
	  --ours '$(BUILD)/bin/fmrender {in} -o {out}' $(COMPARE_ARGS)

# make install [PREFIX=/usr/local] [DESTDIR=...]: the prefix is built into the man pages and the
# desktop entry, so it is configured, not only given to the install step.
install: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# What the last make install wrote (its list leaves DESTDIR out, so give the same DESTDIR).
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do rm -fv "$(DESTDIR)$$f"; done < $(BUILD)/install_manifest.txt

# $(BUILD)/qnkw_VERSION_ARCH.deb, for /usr.
package: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

# The package as a user gets it: unpacked into a scratch root, its dependencies resolved by apt
# (as root; SDL2 named among them, which the player loads at run time), then --version, one start
# without a screen on the demo pieces from the unpacked files, the first-start QNKW.DEF, and the
# man page.
package-check: package
	@set -e; deb=$$(ls $(BUILD)/qnkw_*.deb | tail -1); root=$$(mktemp -d); trap 'rm -rf "$$root"' EXIT; \
	if [ "$$(id -u)" = 0 ]; then apt-get install -s -qq "./$$deb" >/dev/null; fi; \
	dpkg -x "$$deb" "$$root"; \
	dpkg-deb -f "$$deb" Depends | grep -q 'libsdl2-2.0-0'; \
	"$$root/usr/bin/qnkw" --version; \
	printf q | XDG_CONFIG_HOME="$$root/config" QNKW_DISPLAY=none QNKW_AUDIO=none \
	  "$$root/usr/bin/qnkw" -P "C:$$root/usr/share/qnkw/music" >/dev/null; \
	grep -q '^;KW_PLAY_MODE 0' "$$root/config/qnkw/QNKW.DEF"; \
	man -l "$$root/usr/share/man/man1/qnkw.1.gz" 2>&1 | grep -q 'PC-9801 style FM music player'; \
	ls "$$root/usr/share/qnkw/music/"*.FM >/dev/null; \
	echo "$$deb: installs, starts and quits"

# docs/screenshot.png, the README's picture: the player's own screenshot (SIGUSR1) of the demo
# pieces, the first playing, with the built-in settings.
screenshot: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target qnkw music
	@rm -f $(BUILD)/screenshot.pid docs/screenshot.png; mkdir -p $(BUILD)/screenshot-home; \
	{ sleep 3; kill -USR1 $$(cat $(BUILD)/screenshot.pid); sleep 1; printf q; } | \
	  QNKW_HOME=$(CURDIR)/$(BUILD)/screenshot-home QNKW_DISPLAY=none QNKW_AUDIO=none \
	  QNKW_SCREENSHOT=$(CURDIR)/docs/screenshot.png \
	  sh -c 'echo $$$$ > $(BUILD)/screenshot.pid; exec $(BUILD)/bin/qnkw -P C:$(CURDIR)/$(BUILD)/music' >/dev/null
	@test -s docs/screenshot.png && echo "docs/screenshot.png written"

# Every tracked C++ source in the style of .clang-format, in place; format-check only names the
# files that are not in it and fails.
FORMAT_SOURCES = git ls-files -z '*.cpp' '*.h'
format: deps-format
	$(FORMAT_SOURCES) | xargs -0 -r -n 32 -P $(JOBS) clang-format -i

format-check: deps-format
	@$(FORMAT_SOURCES) | xargs -0 -r -I{} -P $(JOBS) sh -c \
	  'clang-format --dry-run --Werror "$$1" >/dev/null 2>&1 || { echo "$$1"; exit 1; }' sh {} \
	  || { echo "not formatted (make format formats them)"; exit 1; }

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
