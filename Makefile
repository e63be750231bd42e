# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: run test deps native native-configure native-test bench clean

deps:
	@bash scripts/install-deps.sh

native-configure: deps
	@cmake -S native -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

native: native-configure
	@cmake --build $(BUILD_DIR)

native-test: native
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j 4

test: native-test

run: native
	@echo "the window program arrives with the framework; quon-ipc is at $(BUILD_DIR)/tools/quon-ipc"

bench: native
	@for b in $(BUILD_DIR)/bench/*/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) dist
