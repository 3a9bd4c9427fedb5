# Entry points: `make test`, `make demo`, `make bench`.
# SANITIZE=address (with undefined behaviour, whose GCC group includes the
# vptr checks of calls on half-built or wrongly cast objects) or
# SANITIZE=thread builds into a folder of its own and runs the same tests.

SANITIZE ?=
ifeq ($(SANITIZE),)
BUILD_DIR ?= build
else
BUILD_DIR ?= build-$(SANITIZE)
endif

JOBS ?= $(shell nproc)
# The optimisation level of a sanitizer build (-O1; CI takes -O0).
SANITIZE_OPTIMIZE ?= -O1

# Debian packages the build, the tests and the tools need (libfftw3-dev:
# the benchmarks' comparison rows only).
PACKAGES := cmake ninja-build g++ ccache pkg-config \
	qtbase5-dev libqt5xml5 libboost-dev \
	libgtest-dev libgmock-dev googletest libbenchmark-dev libfftw3-dev \
	libsndfile1-dev zip unzip python3 locales \
	fonts-dejavu-core fonts-liberation2 fonts-bebas-neue ardour \
	qtbase5-private-dev libxcb1-dev libxcb-xtest0-dev xvfb xauth

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build test demo bench clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@# A comma-decimal locale, so the locale-independence tests really run.
	@locale -a 2>/dev/null | grep -qi '^de_DE.utf8$$' || $(SUDO) localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
	  -DZOKA_SANITIZE=$(SANITIZE) -DZOKA_SANITIZE_OPTIMIZE=$(SANITIZE_OPTIMIZE)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD_DIR) --target run_benchmarks

# The program-files folder of the platform layer (Qt's generic data
# location), where the plug-in finds its content and factory presets.
CONTENT_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/Noxtone/Zoka
# A Standard MIDI File holding the first pattern's key (60) for 8 bars at 480
# ticks per quarter note: the sequencer plays that pattern while it is held.
DEMO_MIDI := $(BUILD_DIR)/demo-pattern.mid

demo: build
	@if [ -x $(BUILD_DIR)/tools/plughost/plughost ] && [ -d $(BUILD_DIR)/Zoka.vst3 ]; then \
	  $(BUILD_DIR)/tools/contentbuilder/contentbuilder --out "$(CONTENT_DIR)" --presets "$(CONTENT_DIR)/Presets" && \
	  printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\015\000\220\074\144\370\000\200\074\000\000\377\057\000' > $(DEMO_MIDI) && \
	  QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-offscreen} \
	  $(BUILD_DIR)/tools/plughost/plughost render $(BUILD_DIR)/Zoka.vst3 --out demo.wav --tempo 120 --bars 8 --midi $(DEMO_MIDI) && \
	  QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-offscreen} \
	  $(BUILD_DIR)/tools/plughost/plughost editor $(BUILD_DIR)/Zoka.vst3 --png editor.png; \
	else \
	  echo "The plug-in bundle is not built yet: nothing to render (see README)."; \
	fi

clean:
	rm -rf build build-address build-thread
