# Two commands do everything on a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
STAMP := .deps-installed

.PHONY: deps build run test bench clean

# Installs Debian and npm packages when the stamp is missing or older than what it covers.
$(STAMP): scripts/install-deps.sh package.json package-lock.json
	bash scripts/install-deps.sh

deps: $(STAMP)

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: the workbench needs a graphical session."; \
	  echo "Without one, run it under a virtual X server:  xvfb-run -a make run"; \
	  exit 1; \
	fi
	./$(BUILD)/lumerith-workbench

test: deps
	bash scripts/run-tests.sh

bench: deps
	bash scripts/run-benchmarks.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-none-gcc build-none-clang build-bench
