# Two commands do everything on a fresh Debian machine:
#   make test   set up, build every target and run the tests under Wine
#   make run    build and install Vostrel into the Wine prefix that stands for the PC
SHELL := /bin/bash
BUILD    ?= build
DEPS_DIR ?= $(CURDIR)/.deps
JOBS     ?= $(shell nproc)
BUILD_ABS := $(abspath $(BUILD))
# The build's own make runs below this one: what it prints about entering and
# leaving folders means nothing to a user.
MAKEFLAGS += --no-print-directory

export WINEPREFIX       := $(BUILD_ABS)/wineprefix
export WINEDEBUG        := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
export WINEARCH         := win64

INSTALL_DIR := $(WINEPREFIX)/drive_c/Program Files/Kelmar Verozaru/Vostrel
PRODUCT_KEY := HKLM\SOFTWARE\Kelmar Verozaru\Vostrel

.PHONY: all setup configure build prefix test run bench fuzz trust-diff clean wait-wine every-order

all: build

setup:
	@tools/setup-host.sh "$(DEPS_DIR)"

# Configure once; afterwards CMake's own checks decide whether to re-run.
$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	      -DVOSTREL_DEPS_DIR="$(DEPS_DIR)"

configure: $(BUILD)/CMakeCache.txt

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

# The prefix is made beside its place and moved there whole, marked made
# only once wineboot and its wineserver have ended well: a make cut off half
# way leaves no half-made prefix behind, and the next one makes it again
# (tools/make-prefix.sh).
$(WINEPREFIX)/.prefix-made: | setup
	@tools/make-prefix.sh "$(WINEPREFIX)"

# Window tests: Japanese dialog fonts and one virtual desktop (tools/prefix-windows.sh).
# It waits only for the Wine session it started itself, never for a road of
# `make run` still running (run and test stop the road after this step).
$(WINEPREFIX)/windows.stamp: tools/prefix-windows.sh | $(WINEPREFIX)/.prefix-made
	tools/prefix-windows.sh
	@touch "$@"

prefix: $(WINEPREFIX)/.prefix-made $(WINEPREFIX)/windows.stamp

# The wineserver is waited for so that no Wine process keeps our output open.
wait-wine:
	@wineserver -w 2>/dev/null || true

# The window tests draw on a private Xvfb display that lives as long as the
# run (tools/with-xvfb.sh stops it by its process id); tools/wine-session.sh
# holds one Wine session open around ctest and waits for the wineserver, a
# minute at most: what the session left running in the prefix then is named
# and ended.
# A service left running by `make run` would meet the tests' own: it is
# stopped first.
test: build prefix
	@tools/run-main-road.sh "$(BUILD_ABS)" stop
	@tools/with-xvfb.sh tools/wine-session.sh \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The logging service and the live stand-in driver keep running afterwards,
# so the wineserver is waited for only before they start.
run: build prefix
	@tools/run-main-road.sh "$(BUILD_ABS)" stop
	@tools/install.sh "$(BUILD_ABS)" "$(INSTALL_DIR)"
	@wineserver -w 2>/dev/null || true
	@tools/run-main-road.sh "$(BUILD_ABS)" start

# bench_logger's rescan is measured once more on a prefix that holds as many
# load points as a Windows PC: a fresh copy of the build's prefix (plain cp -a;
# the build's own prefix is never written), filled by --populate-pc. The copy
# is replaced by every run and left in $(BUILD)/bench-pc-prefix to look at
# (make clean removes it); its wineserver is waited for, a minute at most (the
# copy's programs are all the bench's: what still runs then is ended).
PC_PREFIX := $(BUILD_ABS)/bench-pc-prefix

# Everything the programs print also goes to $(BUILD)/bench.log, from which
# the last line counts the targets met and missed, and names the programs that
# failed (tools/bench-summary.sh).
# With the road of `make run` running, the programs draw on the road's display
# (tools/road-display.sh): the prefix's Wine desktop is there, and a window on
# any other display fails; bench_ui's part 9 then measures the running road.
# Without it they get a private Xvfb display.
bench: build prefix
	@set -o pipefail; status=0; \
	{ if display=$$(tools/road-display.sh "$(BUILD_ABS)"); then \
	    echo "== the road of make run runs: the benchmarks draw on its display ($$display)"; \
	    on_display="env DISPLAY=$$display"; \
	  else on_display=tools/with-xvfb.sh; fi; \
	$$on_display tools/wine-session.sh tools/run-benchmarks.sh "$(BUILD)" || status=$$?; \
	if [ -e $(BUILD)/bin/bench_logger.exe ]; then \
	  echo "== $(BUILD)/bin/bench_logger.exe --rescan-only on a PC-sized copy of the prefix ($(PC_PREFIX))"; \
	  rm -rf "$(PC_PREFIX)" && cp -a "$(WINEPREFIX)" "$(PC_PREFIX)" && \
	  WINEPREFIX="$(PC_PREFIX)" tools/run-bench-program.sh $(BUILD)/bin/bench_logger.exe --populate-pc && \
	  WINEPREFIX="$(PC_PREFIX)" tools/run-bench-program.sh $(BUILD)/bin/bench_logger.exe --rescan-only \
	    || status=$$?; \
	  WINEPREFIX="$(PC_PREFIX)" timeout 60 wineserver -w 2>/dev/null || { \
	    echo "== programs still ran in $(PC_PREFIX) a minute after bench_logger: ended"; \
	    WINEPREFIX="$(PC_PREFIX)" wineserver -k 2>/dev/null; \
	    WINEPREFIX="$(PC_PREFIX)" timeout 30 wineserver -w 2>/dev/null; }; \
	fi; exit $$status; } 2>&1 | tee $(BUILD)/bench.log || status=$$?; \
	tools/bench-summary.sh $(BUILD)/bench.log; \
	exit $$status

# Bounded fuzzing of the host-built pure decoders (clang, ASan, UBSan): the
# driver-record parser, the scheduled-task file reader, the readers of XML
# from outside (console answers, survey and rating responses) and the reader
# of a program's certificate table, each for a quarter of FUZZ_SECONDS, so the
# whole run stays within it. All run even when one finds a fault. New inputs
# collect in $(BUILD)/fuzz/work, $(BUILD)/fuzz/task_work,
# $(BUILD)/fuzz/xml_work and $(BUILD)/fuzz/table_work; the seed corpora stay
# as built.
FUZZ_SECONDS ?= 120
# The logging service's every-family table with every order of every
# family's values (make test runs a representative set of orders).
every-order: build prefix
	@tools/with-xvfb.sh tools/wine-session.sh env VOSTREL_EVERY_ORDER_FULL=1 \
	  tools/run-gtest.sh $(BUILD)/bin/logger_tests.exe \
	  --gtest_filter='ReplayedRecords.EveryRegisteredFamily*:WritesAcrossTheGrace.*'

fuzz: build
	@mkdir -p $(BUILD)/fuzz/work $(BUILD)/fuzz/task_work $(BUILD)/fuzz/xml_work $(BUILD)/fuzz/table_work
	@quarter=$$(( $(FUZZ_SECONDS) / 4 )); [ $$quarter -ge 1 ] || quarter=1; status=0; \
	echo "== record parser, $$quarter s"; \
	$(BUILD)/fuzz/record_parser_fuzz -max_total_time=$$quarter -max_len=107204 \
	    -print_final_stats=1 $(BUILD)/fuzz/work $(BUILD)/fuzz/seeds || status=$$?; \
	echo "== task-file reader, $$quarter s"; \
	$(BUILD)/fuzz/task_definition_fuzz -max_total_time=$$quarter -max_len=16384 \
	    -print_final_stats=1 $(BUILD)/fuzz/task_work $(BUILD)/fuzz/task_seeds || status=$$?; \
	echo "== XML readers of outside data, $$quarter s"; \
	$(BUILD)/fuzz/outside_xml_fuzz -max_total_time=$$quarter -max_len=65536 \
	    -print_final_stats=1 $(BUILD)/fuzz/xml_work $(BUILD)/fuzz/xml_seeds || status=$$?; \
	echo "== certificate-table reader, $$quarter s"; \
	$(BUILD)/fuzz/certificate_table_fuzz -max_total_time=$$quarter -max_len=4096 \
	    -print_final_stats=1 $(BUILD)/fuzz/table_work $(BUILD)/fuzz/table_seeds || status=$$?; \
	exit $$status

# The generated differential check of the trust decision (tools/trust-diff.py):
# CASES chains made at random from SEED (SEED=new draws one), each signing a
# program, the product's verdict (trust_diff_checker.exe under Wine, in a
# prefix of its own, $(BUILD)/trust-diff-prefix) against openssl's. No new
# batch starts after TRUST_DIFF_SECONDS; faults keep their files in
# $(BUILD)/trust-diff/faults.
SEED ?= 84
CASES ?= 2000
TRUST_DIFF_JOBS ?= 4
TRUST_DIFF_SECONDS ?= 900
PYTHON3 ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)

# The numbers given to a target are checked before anything is built or run:
# $(call check_number,NAME,MIN,MAX[,WORD]) stops make with the reason when
# NAME's value is no whole number from MIN to MAX (nor WORD). The value is
# checked as the recipes will use it, whole: a newline, which $(shell) would
# drop from the command, a tab and a carriage return go to the check written
# as \n, \t and \r, and nothing of the value is expanded on the way (neither
# here nor in what the check says).
define number_newline


endef
number_tab := $(subst x,,x	x)
number_cr = $(shell printf '\r')
number_shown = $(subst $(number_cr),\r,$(subst $(number_tab),\t,$(subst $(number_newline),\n,$(1))))
number_refused = $(if $(1),$(error $(1)))
check_number = $(call number_refused,$(shell tools/check-number.sh $(if $(4),--or $(4)) \
  $(1) '$(subst ','\'',$(call number_shown,$(value $(1))))' $(2) $(3)))
ifneq ($(filter fuzz,$(MAKECMDGOALS)),)
  $(call check_number,FUZZ_SECONDS,1,2147483647)
endif
# tools/run-bench-program.sh gives each benchmark program this long (its
# default when unset).
ifneq ($(filter bench,$(MAKECMDGOALS)),)
  ifneq ($(origin BENCH_PROGRAM_SECONDS),undefined)
    $(call check_number,BENCH_PROGRAM_SECONDS,1,2147483647)
  endif
  # and, once asked to end, this long to put the product's state back.
  ifneq ($(origin BENCH_END_SECONDS),undefined)
    $(call check_number,BENCH_END_SECONDS,1,2147483647)
  endif
endif
ifneq ($(filter trust-diff,$(MAKECMDGOALS)),)
  $(call check_number,SEED,0,999999999,new)
  $(call check_number,CASES,1,1000000)
  $(call check_number,TRUST_DIFF_JOBS,1,64)
  $(call check_number,TRUST_DIFF_SECONDS,1,2147483647)
endif
trust-diff: setup configure
	cmake --build $(BUILD) -j $(JOBS) --target trust_diff_checker testsupport_child
	$(PYTHON3) tools/trust-diff.py --build $(BUILD) --seed $(SEED) --cases $(CASES) \
	  --jobs $(TRUST_DIFF_JOBS) --seconds $(TRUST_DIFF_SECONDS)

clean:
	rm -rf $(BUILD)
