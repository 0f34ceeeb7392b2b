# The two commands users need: `make run` and `make test`. Each sets up whatever is missing on a
# fresh Debian 12 machine first (scripts/install-deps), then builds what changed.

BUILD ?= build
JOBS ?= $(shell nproc)
# Whether the tests are built; `make run` needs neither them nor their library.
TESTING ?= ON

.PHONY: all deps ui build run test reliability bench lint package clean

all: build

deps:
	@scripts/install-deps

ui: deps
	@cd ui && npm run --silent build

build: ui
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(TESTING) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: TESTING = OFF
run: build
	@scripts/run $(BUILD)

test: build
	@scripts/test $(BUILD)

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
	rm -rf $(BUILD) ui/dist dist
