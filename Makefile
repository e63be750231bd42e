# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# Formatting and lint tools live in the root package (package.json).
.PHONY: run dev test test-sanitize lint format deps page page-test contract-test fakes fakes-test fakes-test-after-native e2e e2e-deps e2e-bench demo native native-configure native-test bench page-bench clean

# A file target whose recipe fails is removed, so the next run builds it again.
.DELETE_ON_ERROR:

# Prerequisite of rules that must run every time and decide themselves whether anything changed.
FORCE:

deps:
	@bash scripts/install-deps.sh

# npm ci only when the lock file changed since the last install.
page/node_modules/.package-lock.json: page/package-lock.json
	@cd page && npm ci --no-audit --no-fund --loglevel=error

# The page's VITE_ build settings come from the environment; this stamp (a hash, never the values)
# changes only when they do, so a changed setting rebuilds the page like a changed source.
PAGE_SETTINGS_STAMP = page/node_modules/.quon-page-settings
$(PAGE_SETTINGS_STAMP): page/node_modules/.package-lock.json FORCE
	@env | grep '^VITE_' | LC_ALL=C sort | sha256sum > $@.new; \
	if cmp -s $@.new $@; then rm $@.new; else mv $@.new $@; fi

PAGE_INPUTS = $(shell find page/src page/public -type f) $(wildcard page/.env*) page/index.html \
	page/vite.config.ts page/tsconfig.json page/package.json page/node_modules/.package-lock.json

# The native build embeds dist/, so the page is built first; only when one of its inputs changed.
dist/index.html: $(PAGE_INPUTS) $(PAGE_SETTINGS_STAMP)
	@cd page && npm run --silent build -- --logLevel warn
	@touch $@

page: deps page/node_modules/.package-lock.json dist/index.html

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

# The page's command bindings against the native router's table (`quon-ipc --commands`).
contract-test: native page/node_modules/.package-lock.json
	@cd page && QUON_IPC=$(abspath $(BUILD_DIR))/tools/quon-ipc npx vitest run tests/contract

test: lint page-test fakes-test-after-native native-test contract-test e2e

# The native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a build of their
# own without the window program, its end-to-end tests and the benchmarks.
SANITIZE_DIR ?= build-sanitize
test-sanitize: deps page
	@cmake -S native -B $(SANITIZE_DIR) -G Ninja -DQUON_SANITIZE=ON -DQUON_BUILD_WINDOW=OFF -DQUON_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR)
	@cd $(SANITIZE_DIR) && ctest --output-on-failure --timeout 900 -j 4

node_modules/.package-lock.json: package-lock.json
	@npm ci --no-audit --no-fund --loglevel=error

NATIVE_SOURCES = git ls-files -z '*.cpp' '*.hpp'

# A conflict always opens and closes with these markers, so they are enough to find one.
CONFLICT_MARKERS = git grep -n -I -E '^(<<<<<<<|>>>>>>>)( |$$)'

lint: deps node_modules/.package-lock.json
	@! $(CONFLICT_MARKERS) || { echo 'merge-conflict markers in tracked files (above)' >&2; exit 1; }
	@npx --no-install prettier --check --log-level warn .
	@npx --no-install eslint page fakes e2e
	@$(NATIVE_SOURCES) | xargs -0 clang-format --dry-run --Werror

format: deps node_modules/.package-lock.json
	@npx --no-install prettier --write --log-level warn .
	@$(NATIVE_SOURCES) | xargs -0 clang-format -i

# Only the program (and the page it embeds): the tests and benchmarks wait for `make test`.
run: native-configure
	@cmake --build $(BUILD_DIR) --target quon-desktop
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
	rm -rf $(BUILD_DIR) build-dev $(SANITIZE_DIR) dist
