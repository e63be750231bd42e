# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# Formatting and lint tools live in the root package (package.json).
.PHONY: run dev test lint format deps page page-test fakes fakes-test fakes-test-after-native e2e e2e-deps e2e-bench demo native native-configure native-test bench page-bench clean

deps:
	@bash scripts/install-deps.sh

# npm ci only when the lock file changed since the last install.
page/node_modules/.package-lock.json: page/package-lock.json
	@cd page && npm ci --no-audit --no-fund --loglevel=error

# The native build embeds dist/, so the page is built first.
page: deps page/node_modules/.package-lock.json
	@cd page && npm run --silent build -- --logLevel warn

page-test: page fakes/node_modules/.package-lock.json
	@cd page && npm run --silent typecheck && npx vitest run

fakes/node_modules/.package-lock.json: fakes/package-lock.json
	@cd fakes && npm ci --no-audit --no-fund --loglevel=error

fakes: deps fakes/node_modules/.package-lock.json

# The first-run tests of the fakes drive the native build; they skip, saying so, when it is missing.
fakes-test: fakes
	@cd fakes && BUILD_DIR=$(abspath $(BUILD_DIR)) node --test test/

# In `make test` they run after the native build, so nothing skips.
fakes-test-after-native: native fakes
	@cd fakes && BUILD_DIR=$(abspath $(BUILD_DIR)) node --test test/

e2e/node_modules/.package-lock.json: e2e/package-lock.json
	@cd e2e && npm ci --no-audit --no-fund --loglevel=error

e2e-deps: fakes e2e/node_modules/.package-lock.json

# The real program under Xvfb through WebKitWebDriver, against the fakes.
e2e: native e2e-deps
	@cd e2e && BUILD_DIR=$(abspath $(BUILD_DIR)) node --test --test-concurrency=1 test/

# The program against the fakes, with a throw-away home (see README, Development).
demo: native e2e-deps
	@BUILD_DIR=$(abspath $(BUILD_DIR)) node e2e/src/demo.mjs

native-configure: deps page
	@cmake -S native -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

native: native-configure
	@cmake --build $(BUILD_DIR)

native-test: native
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j 4

test: lint page-test fakes-test-after-native native-test e2e

node_modules/.package-lock.json: package-lock.json
	@npm ci --no-audit --no-fund --loglevel=error

NATIVE_SOURCES = git ls-files -z '*.cpp' '*.hpp'

lint: deps node_modules/.package-lock.json
	@npx --no-install prettier --check --log-level warn .
	@npx --no-install eslint page fakes e2e
	@$(NATIVE_SOURCES) | xargs -0 clang-format --dry-run --Werror

format: deps node_modules/.package-lock.json
	@npx --no-install prettier --write --log-level warn .
	@$(NATIVE_SOURCES) | xargs -0 clang-format -i

run: native
	@$(BUILD_DIR)/quon-desktop

# Loads the page from its development server (http://127.0.0.1:1420/) instead of the embedded one.
dev:
	@$(MAKE) --no-print-directory native BUILD_DIR=build-dev CMAKE_FLAGS="-DQUON_DEV_RUN=ON -DQUON_BUILD_TESTS=OFF -DQUON_BUILD_BENCH=OFF"
	@build-dev/quon-desktop --dev

page-bench: page
	@node page/bench/first-view.mjs

# Benchmarks in the real window against the fakes: every e2e/bench/*.bench.mjs.
e2e-bench: native e2e-deps
	@for b in e2e/bench/*.bench.mjs; do BUILD_DIR=$(abspath $(BUILD_DIR)) node "$$b"; done; true

bench: native page-bench e2e-bench
	@for b in $(BUILD_DIR)/bench/*/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) build-dev dist
