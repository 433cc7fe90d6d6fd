# The two commands of the README: `make run` and `make test`.
# Both install what is missing on a Debian machine, configure and build first.
# Only installing needs root: when every package is there, nothing does.

# What building and running need (lrzsz for the transfers of `make telnet`),
# then what the tests add.
RUN_PACKAGES := cmake ninja-build g++ libcrypt-dev lrzsz
DEB_PACKAGES := $(RUN_PACKAGES) clang libgtest-dev \
                python3-pytest python3-pexpect telnet nkf socat curl \
                chromium fonts-ipafont-gothic screen dovecot-pop3d python3-aiosmtpd uucp
BENCH_PACKAGES := wrk nginx-light
# What the soak's callers need beside the programs.
SOAK_PACKAGES := python3-pytest python3-pexpect
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_BUILD := build/release
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 5
SOAK_SECONDS ?= 600
SOAK_BUILD ?= test
# The soak host's telnet and web ports (empty: free ports are picked).
SOAK_TELNET_PORT ?=
SOAK_WEB_PORT ?=
RUN_DIR := run
# This tree (for `make -f <tree>/Makefile telnet` started elsewhere).
SOURCE_DIR := $(dir $(abspath $(lastword $(MAKEFILE_LIST))))

# The telnet port of the running site (run/ once made, else the default),
# found from this tree wherever make was started.
TELNET_PORT = $(shell sed -n 's/^net_port[[:space:]]*//p' $(if $(wildcard $(SOURCE_DIR)$(RUN_DIR)/bbsdata/net.def),$(SOURCE_DIR)$(RUN_DIR),$(SOURCE_DIR)site)/bbsdata/net.def)

.PHONY: all deps run-deps install-packages build test run telnet fuzz bench soak clean

all: build

deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEB_PACKAGES) $(EXTRA_PACKAGES)"

run-deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(RUN_PACKAGES) $(EXTRA_PACKAGES)"

install-packages:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq >/dev/null && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

# The programs only (the host and its tools), not the tests.
build: run-deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target programs

$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_SANITIZE=ON >/dev/null

test: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)
	$(MAKE) --no-print-directory fuzz
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# A short libFuzzer run of every target when clang is present.
fuzz: deps
	@if command -v clang++ >/dev/null; then \
	  CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_FUZZ=ON -DKAVO_SANITIZE=ON >/dev/null && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) >/dev/null && \
	  for t in $(FUZZ_BUILD)/fuzz/*_fuzz; do \
	    [ -x "$$t" ] || continue; n=$$(basename $$t); mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	    echo "fuzzing $$n for $(FUZZ_SECONDS)s"; \
	    $$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 $(FUZZ_BUILD)/corpus/$$n fuzz/seeds/$$n \
	      >$(FUZZ_BUILD)/corpus/$$n.log 2>&1 || { tail -n 40 $(FUZZ_BUILD)/corpus/$$n.log; exit 1; }; \
	  done; \
	else echo "clang++ not found: fuzzing skipped"; fi

run: build
	@if [ ! -d $(RUN_DIR) ]; then cp -a site $(RUN_DIR); echo "set up $(RUN_DIR)/ from site/"; fi
	cd $(RUN_DIR) && exec ../$(RELEASE_BUILD)/kavobbs

# A telnet caller for a UTF-8 terminal: tools/sjis_telnet.py converts between
# the host's Shift-JIS and the terminal (`make run` in another terminal first).
telnet:
	@command -v rz >/dev/null || $(MAKE) --no-print-directory run-deps
	/usr/bin/python3 $(SOURCE_DIR)tools/sjis_telnet.py 127.0.0.1 $(TELNET_PORT)

bench:
	$(MAKE) --no-print-directory build EXTRA_PACKAGES="$(BENCH_PACKAGES)"
	@failed=""; for b in bench/*.py; do /usr/bin/python3 $$b $(RELEASE_BUILD)/kavobbs || failed="$$failed $$b"; done; \
	if [ -n "$$failed" ]; then echo "benchmarks missing their targets:$$failed"; exit 1; fi

# The mixed load of tests/soak/soak.py for SOAK_SECONDS against the
# sanitizer build, or with SOAK_BUILD=release against the release build
# (whose memory figures are the host's own); fails when calls fail beyond
# the refusals it expects. Not part of `make test`.
SOAK_RUN = SOAK_TELNET_PORT=$(SOAK_TELNET_PORT) SOAK_WEB_PORT=$(SOAK_WEB_PORT) /usr/bin/python3 tests/soak/soak.py

soak:
ifeq ($(SOAK_BUILD),release)
	$(MAKE) --no-print-directory build EXTRA_PACKAGES="$(SOAK_PACKAGES)"
	$(SOAK_RUN) $(RELEASE_BUILD)/kavobbs $(SOAK_SECONDS)
else
	$(MAKE) --no-print-directory install-packages PACKAGES="$(RUN_PACKAGES) libgtest-dev $(SOAK_PACKAGES)"
	$(MAKE) --no-print-directory $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS) --target kavobbs
	$(SOAK_RUN) $(TEST_BUILD)/kavobbs $(SOAK_SECONDS)
endif

clean:
	rm -rf build
