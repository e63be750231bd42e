# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: page run dev test deps native native-configure native-test bench clean

deps:
	@bash scripts/install-deps.sh

native-configure: deps
	@cmake -S native -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

native: native-configure
	@cmake --build $(BUILD_DIR)

native-test: native
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j 4

test: native-test

# The page is built first when its sources are there; without it the program embeds its
# built-in check page.
page:
	@if [ -f page/package.json ]; then cd page && npm ci --no-audit --no-fund && npm run build; fi

run: page native
	@$(BUILD_DIR)/quon-desktop

# Loads the page from its development server (http://127.0.0.1:1420/) instead of the embedded one.
dev: native
	@$(BUILD_DIR)/quon-desktop --dev

bench: native
	@for b in $(BUILD_DIR)/bench/*/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) dist
