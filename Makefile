# Two commands do everything on a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
STAMP := .deps-installed
PREFIX ?= /usr/local
PACKAGE_BUILD ?= build-package

.PHONY: deps build run test bench install package windows clean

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

# Installs under PREFIX, stripped (DESTDIR=… stages it elsewhere). An icon cache
# that is already there would hide the new icon, so it is refreshed; none is made.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	@cache="$(DESTDIR)$(PREFIX)/share/icons/hicolor"; \
	if [ -f "$$cache/icon-theme.cache" ]; then gtk-update-icon-cache -q -t -f "$$cache"; fi

# The .deb in $(PACKAGE_BUILD)/: an optimised build of the programs alone, with
# Debian's hardening flags, packed by CPack.
package: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DLUMERITH_BENCH=OFF \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack

# build-windows/lumerith-bridge.exe and the Windows tests (MinGW-w64), run under Wine.
windows: deps
	bash scripts/run-windows-tests.sh

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) build-asan build-tsan build-none-gcc build-none-clang build-bench \
	  build-windows
