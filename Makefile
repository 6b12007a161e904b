# The two commands a new user runs: `make demo` and `make test`. Both install missing packages first.
BUILD   ?= build
CONFIG  ?= Release
JOBS    ?= $(shell nproc)
ARTEFACTS = $(BUILD)/source/Olvanto_artefacts/$(CONFIG)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo install clean fuzz tsan asan

all: build

deps:
	@scripts/install-deps --check >/dev/null 2>&1 || scripts/install-deps

# CMAKE_FLAGS reach every build folder, also one configured before (CI passes -DOLVANTO_WERROR=ON).
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) $(CMAKE_FLAGS); \
	elif [ -n "$(CMAKE_FLAGS)" ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null; fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The plug-in validator at its strictest level on the built VST3 and LV2, headless and with its GUI tests.
.PHONY: validate
validate: build
	BUILD=$(BUILD) CONFIG=$(CONFIG) scripts/validate

# The built plug-in headless in Ardour 7 and jalv, with the figures; slow, so not part of `make test`.
.PHONY: hosts
hosts: build
	BUILD=$(BUILD) CONFIG=$(CONFIG) scripts/hosts/run

# A synthesised singer's phrase in A minor, tuned by the plug-in's processor through olvanto-render.
DEMO = $(BUILD)/demo
demo: build
	@mkdir -p $(DEMO)
	@$(BUILD)/tools/olvanto-phrase $(DEMO)/phrase.wav
	@summary=$$($(BUILD)/tools/olvanto-render $(DEMO)/phrase.wav $(DEMO)/phrase-tuned.wav --key A --scale minor \
		--passes 2 --measure --plot $(DEMO)/phrase.png --notes $(DEMO)/phrase-notes.csv --midi $(DEMO)/phrase-notes.mid) && \
	echo && \
	echo "Olvanto tuned a sung phrase (A minor):" && \
	echo "  sung:       $(abspath $(DEMO)/phrase.wav)" && \
	echo "  tuned:      $(abspath $(DEMO)/phrase-tuned.wav)" && \
	echo "  plot:       $(abspath $(DEMO)/phrase.png)" && \
	echo "  notes:      $(abspath $(DEMO)/phrase-notes.csv)" && \
	echo "  MIDI:       $(abspath $(DEMO)/phrase-notes.mid)" && \
	echo "  $$summary"
	@echo
	@echo "Olvanto is built:"
	@echo "  VST3:       $(abspath $(ARTEFACTS)/VST3/Olvanto.vst3)"
	@echo "  LV2:        $(abspath $(ARTEFACTS)/LV2/Olvanto.lv2)"
	@echo "  Standalone: $(abspath $(ARTEFACTS)/Standalone/Olvanto)"
	@echo "  Renderer:   $(abspath $(BUILD)/tools/olvanto-render) (--help for its options)"
	@echo "Run 'make install' to copy the plug-ins to ~/.vst3 and ~/.lv2."

install: build
	mkdir -p $(HOME)/.vst3 $(HOME)/.lv2
	rm -rf $(HOME)/.vst3/Olvanto.vst3 $(HOME)/.lv2/Olvanto.lv2
	cp -r $(ARTEFACTS)/VST3/Olvanto.vst3 $(HOME)/.vst3/
	cp -r $(ARTEFACTS)/LV2/Olvanto.lv2 $(HOME)/.lv2/
	@echo "Installed to $(HOME)/.vst3/Olvanto.vst3 and $(HOME)/.lv2/Olvanto.lv2"

clean:
	rm -rf $(BUILD)

# Not part of `make test`: the fuzzers (clang's libFuzzer with AddressSanitizer, FUZZ_SECONDS each;
# CI runs them) and, under ThreadSanitizer, the edit and audio threads and the map view ticking and
# painting while the audio thread plays. Each keeps a build folder of its own. A fuzzer starts from its
# corpus in the tree (tests/fuzz/seeds for saved states, tests/fuzz/corpus/<reader> for the others) and
# writes what it finds to a corpus of its own in the build folder; a crash leaves its input there too.
# FUZZ_SEED fixes the fuzzers' random choices, so a run on a fresh build folder repeats the one before
# it as far as it gets (CI's verdict on a change does not depend on luck); FUZZ_SEED=0 draws a new seed.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 45
FUZZ_SEED ?= 1
TSAN_BUILD ?= build-tsan
FUZZERS = state_fuzz:tests/fuzz/seeds:-dict=tests/fuzz/state.dict map_text_fuzz:tests/fuzz/corpus/map: \
	scale_file_fuzz:tests/fuzz/corpus/scale: midi_fuzz:tests/fuzz/corpus/midi:

fuzz: deps
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Release -DOLVANTO_SANITIZE=address,fuzzer-no-link -DOLVANTO_PLUGIN=OFF -DOLVANTO_BENCH=OFF $(CMAKE_FLAGS); \
	elif [ -n "$(CMAKE_FLAGS)" ]; then cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) >/dev/null; fi
	cmake --build $(FUZZ_BUILD) --target $(foreach f,$(FUZZERS),$(word 1,$(subst :, ,$(f)))) -j$(JOBS)
	@set -e; for f in $(FUZZERS); do \
		name=$${f%%:*}; rest=$${f#*:}; seeds=$${rest%%:*}; extra=$${rest#*:}; \
		mkdir -p $(FUZZ_BUILD)/$$name-corpus; \
		echo "== $$name: $(FUZZ_SECONDS) s from $$seeds"; \
		if ! $(FUZZ_BUILD)/tests/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) -max_len=65536 -timeout=10 \
			-artifact_prefix=$(FUZZ_BUILD)/$$name- -rss_limit_mb=4096 -print_final_stats=1 $$extra \
			$(FUZZ_BUILD)/$$name-corpus $$seeds > $(FUZZ_BUILD)/$$name.log 2>&1; then \
			tail -n 60 $(FUZZ_BUILD)/$$name.log; echo "$$name failed; its input is in $(FUZZ_BUILD)/$$name-crash-*"; exit 1; \
		fi; \
		grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" $(FUZZ_BUILD)/$$name.log || true; \
	done

# The whole test suite, plug-in and hosting included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer at -O1 (the usual level for sanitized runs; much quicker to compile than
# -O3); any report fails it.
ASAN_BUILD ?= build-asan
asan: deps
	@if [ ! -f $(ASAN_BUILD)/build.ninja ]; then cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
		-DOLVANTO_SANITIZE=address,undefined -DOLVANTO_BENCH=OFF $(CMAKE_FLAGS); \
	elif [ -n "$(CMAKE_FLAGS)" ]; then cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) >/dev/null; fi
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
	UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
	LSAN_OPTIONS="suppressions=$(abspath tests/sanitizers/lsan.supp):print_suppressions=0" \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

tsan: deps
	@if [ ! -f $(TSAN_BUILD)/build.ninja ]; then cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
		-DOLVANTO_SANITIZE=thread -DOLVANTO_PLUGIN=OFF -DOLVANTO_BENCH=OFF $(CMAKE_FLAGS); \
	elif [ -n "$(CMAKE_FLAGS)" ]; then cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) >/dev/null; fi
	cmake --build $(TSAN_BUILD) --target processor_tests reliability_tests mapview_tests -j$(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" OLVANTO_STRESS_SECONDS=4 \
		$(TSAN_BUILD)/tests/processor_tests --gtest_filter='MapEdits.EditsWhileAudioRuns:State.SavedWhilePlayingRestores:CaptureStore.*:HostMisbehaviour.StateRestoredWhileProcessing:HostMisbehaviour.PrepareFromAnotherThreadBetweenBlocks'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		$(TSAN_BUILD)/tests/reliability_tests --gtest_filter='ManyInstances.*'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		$(TSAN_BUILD)/tests/mapview_tests --gtest_filter='MapViewThreads.*'
