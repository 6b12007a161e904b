# The two commands a new user runs: `make demo` and `make test`. Both install missing packages first.
BUILD   ?= build
CONFIG  ?= Release
JOBS    ?= $(shell nproc)
ARTEFACTS = $(BUILD)/source/Olvanto_artefacts/$(CONFIG)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo install clean

all: build

deps:
	@scripts/install-deps --check >/dev/null 2>&1 || scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	@echo
	@echo "Olvanto is built:"
	@echo "  VST3:       $(abspath $(ARTEFACTS)/VST3/Olvanto.vst3)"
	@echo "  LV2:        $(abspath $(ARTEFACTS)/LV2/Olvanto.lv2)"
	@echo "  Standalone: $(abspath $(ARTEFACTS)/Standalone/Olvanto)"
	@echo "Run 'make install' to copy the plug-ins to ~/.vst3 and ~/.lv2."

install: build
	mkdir -p $(HOME)/.vst3 $(HOME)/.lv2
	rm -rf $(HOME)/.vst3/Olvanto.vst3 $(HOME)/.lv2/Olvanto.lv2
	cp -r $(ARTEFACTS)/VST3/Olvanto.vst3 $(HOME)/.vst3/
	cp -r $(ARTEFACTS)/LV2/Olvanto.lv2 $(HOME)/.lv2/
	@echo "Installed to $(HOME)/.vst3/Olvanto.vst3 and $(HOME)/.lv2/Olvanto.lv2"

clean:
	rm -rf $(BUILD)
