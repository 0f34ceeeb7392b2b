# The two commands users need: `make run` and `make test`. Each sets up whatever is missing on a
# fresh Debian 12 machine first (scripts/install-deps), then builds what changed.

BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
# Whether the tests are built; `make run` needs neither them nor their library.
TESTING ?= ON

.PHONY: all deps ui build windows windows-release run test reliability bench lint package clean

all: build

deps:
	@scripts/install-deps

ui: deps
	@cd ui && npm run --silent build

build: ui
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(TESTING) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The Windows program, cross-built with mingw-w64 (docs/windows.md). The page is embedded by the
# native build's generator, so this builds that first.
windows: build
	@scripts/windows-sources $(WINDOWS_BUILD)/third-party
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZEFKO_EMBED_ASSETS=$(abspath $(BUILD))/host/embed_assets >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j$(JOBS)

# dist/zefko-<version>-windows-x64.zip: zefko.exe, the WebView2 loader and README.txt.
windows-release: windows
	@scripts/windows-release $(WINDOWS_BUILD)

run: TESTING = OFF
run: build
	@scripts/run $(BUILD)

test: build windows
	@scripts/test $(BUILD) $(WINDOWS_BUILD)

# The long form of the reliability suite (make test runs the short one); prints its figures.
reliability: build
	@ZEFKO_RELIABILITY=long $(BUILD)/host/tests/zefko-reliability-tests

bench: build
	@scripts/bench $(BUILD)

# dist/zefko_<version>_amd64.deb, installing below /usr.
package: build
	@cd $(BUILD) && cpack -G DEB

lint: deps
	@cd ui && npm run --silent lint

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) ui/dist dist
